// RudaDoradu: one titled deck, a slide list beside a canvas, presenting mode, outline import and export.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { str } from '../../../storage/shapes';
import { setItemOrReport } from '../../../storage/storageFull';
import { downloadFile, fileBaseName, withoutExtension } from '../download';
import { imageDataUrl } from '../image';
import {
  deckHtml,
  deckShape,
  DECK_KEYS,
  DEFAULT_DECK_TITLE,
  MAX_IMAGE_BYTES,
  newSlide,
  parseOutline,
  removeSlide,
  seedSlides,
  type Background,
  type Layout,
  type Slide,
} from '../slides';
import { useStoredFields } from '../storedFields';
import type { OfficeToolProps } from '../toolContract';

const SNAPSHOT_PREFIX = 'quorvane_deck_';
const LAYOUT_BUTTONS: [string, Layout][] = [
  ['Title Hero', 'hero'],
  ['Bullets', 'bullets'],
  ['2 Columns', 'two-col'],
  ['KPI Stat', 'kpi'],
  ['Quote', 'quote'],
  ['Visual + Text', 'image-text'],
];
const FONTS: [string, string][] = [
  ['Modern Sans (Inter)', "'Inter', sans-serif"],
  ['Editorial (Georgia)', "'Georgia', serif"],
  ['Classic (Times)', "'Times New Roman', Times, serif"],
  ['Monospace', "'JetBrains Mono', monospace"],
];
const BACKGROUND_OPTIONS: [string, Background][] = [
  ['Theme: Dark', 'dark'],
  ['Theme: Clean Light', 'light'],
  ['Theme: Deep Navy', 'navy'],
  ['Theme: Emerald Tint', 'emerald'],
  ['Theme: Warm Paper', 'warm'],
];
const SWATCHES = ['#10b981', '#38bdf8', '#6366f1', '#f59e0b', '#f43f5e'];
const GRAPHICS: [string, string][] = [
  ['Graphic: None', ''],
  ['📊 Growth Chart', '📊'],
  ['🚀 Launch / Scale', '🚀'],
  ['🛡️ Security Shield', '🛡️'],
  ['💡 Key Insight', '💡'],
  ['🌐 Global Network', '🌐'],
  ['⚡ High Speed', '⚡'],
];
const BACKGROUND_CSS: Record<Background, string> = {
  light: '#f8fafc',
  navy: 'linear-gradient(135deg, #0f172a, #1e293b)',
  emerald: 'linear-gradient(135deg, #06281e, #0f172a)',
  warm: '#fefce8',
  dark: 'var(--bg-surface)',
};
const LIST_HEIGHT = 480;
const CARD_HEIGHT = 52;
const CARD_STRIDE = 58;
const CARD_OVERSCAN = 4;
const QUOTE_DEFAULT = '"Simplicity is about subtracting the obvious and adding the meaningful."';

const small: CSSProperties = { height: 30, padding: '0 9px', borderRadius: 6, fontSize: '0.78rem' };
const field = (color: string): CSSProperties => ({
  width: '100%',
  background: 'transparent',
  border: '1px dashed transparent',
  color,
  padding: '4px 6px',
  boxSizing: 'border-box',
  fontFamily: 'inherit',
});

function clock(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function SlideDecksTool({ showToast, active = true }: OfficeToolProps) {
  const [title, setTitle] = useState(() => SovereignStorage.readChecked(DECK_KEYS.title, str, DEFAULT_DECK_TITLE));
  const [slides, setSlides] = useState<Slide[]>(() => SovereignStorage.readChecked(DECK_KEYS.slides, deckShape, seedSlides()));
  const [current, setCurrent] = useState(0);
  const [presenting, setPresenting] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [listTop, setListTop] = useState(0);
  const outlineInput = useRef<HTMLInputElement | null>(null);
  const imageInput = useRef<HTMLInputElement | null>(null);

  useStoredFields({ [DECK_KEYS.title]: title, [DECK_KEYS.slides]: slides });

  const index = Math.min(current, slides.length - 1);
  const slide = slides[index];
  // Only the cards in view (and a margin) are rendered, so long decks open at once.
  const firstCard = Math.max(0, Math.floor(listTop / CARD_STRIDE) - CARD_OVERSCAN);
  const lastCard = Math.min(slides.length - 1, Math.ceil((listTop + LIST_HEIGHT) / CARD_STRIDE) + CARD_OVERSCAN);

  useEffect(() => {
    if (!presenting || !active) return;
    setElapsed(0);
    const timer = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => {
      clearInterval(timer);
      setElapsed(0);
    };
  }, [presenting, active]);

  const update = (patch: Partial<Slide>) => setSlides((all) => all.map((s, i) => (i === index ? { ...s, ...patch } : s)));

  const save = () => {
    if (setItemOrReport(SNAPSHOT_PREFIX + title, JSON.stringify(slides))) showToast(`Saved "${title}" presentation deck`, 3500);
  };

  const openOutline = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setTitle(withoutExtension(file.name));
    const imported = parseOutline(await file.text());
    if (imported.length) {
      setSlides(imported);
      setCurrent(0);
    }
  };

  const pickImage = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      update({ graphicImage: await imageDataUrl(file, MAX_IMAGE_BYTES) });
    } catch {
      showToast(`Could not use "${file.name}" as a slide image.`, 3500);
    }
  };

  const move = (delta: number) => setCurrent((c) => Math.min(slides.length - 1, Math.max(0, c + delta)));

  const textColour = slide.bgStyle === 'light' || slide.bgStyle === 'warm' ? '#0f172a' : 'var(--text-main)';
  const accent = slide.accentColor ?? 'var(--primary-accent)';

  if (presenting && active) {
    return (
      <div role="dialog" aria-label="Presentation" style={{ position: 'fixed', inset: 0, zIndex: 9999, background: '#090d16', padding: '40px 60px', overflowY: 'auto', color: '#f8fafc' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, color: accent, fontWeight: 700, letterSpacing: '0.06em' }}>
          <span style={{ flex: 1 }}>PRESENTATION MODE • {clock(elapsed)}</span>
          <button type="button" style={small} onClick={() => move(-1)}>
            ◀ Prev
          </button>
          <button type="button" style={small} onClick={() => move(1)}>
            Next ▶
          </button>
          <button type="button" style={small} onClick={() => setPresenting(false)}>
            ✕ Exit
          </button>
        </div>
        <div style={{ maxWidth: 960, margin: '60px auto 0', textAlign: 'center' }}>
          <h1 style={{ fontSize: '3rem', fontWeight: 800, color: 'var(--primary-accent)' }}>{slide.title}</h1>
          <p style={{ fontSize: '1.4rem', color: '#94a3b8' }}>{slide.subtitle}</p>
          {slide.layout === 'kpi' && <div style={{ fontSize: '4.2rem', fontWeight: 800, color: 'var(--accent-cyan)' }}>{slide.statValue || '10,000 Nodes'}</div>}
          <ul style={{ fontSize: '1.25rem', lineHeight: 2, color: '#f8fafc', textAlign: 'left', display: 'inline-block' }}>
            {slide.bullets.map((b, i) => (
              <li key={i}>{b}</li>
            ))}
          </ul>
        </div>
      </div>
    );
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
        <span aria-hidden="true" style={{ fontSize: '1.4rem' }}>
          📽️
        </span>
        <input aria-label="Presentation Title" placeholder="Presentation Title" value={title} onChange={(e) => setTitle(e.target.value)} style={{ flex: '1 1 240px', fontWeight: 700, height: 34 }} />
        <input ref={outlineInput} type="file" accept=".txt,.md,.json" hidden aria-label="Open outline file" onChange={(e) => void openOutline(e.currentTarget)} />
        <button type="button" style={small} title="Save presentation deck locally" onClick={save}>
          💾 Save
        </button>
        <button type="button" style={small} onClick={() => outlineInput.current?.click()}>
          📂 Open Outline
        </button>
        <button
          type="button"
          style={small}
          onClick={() => {
            setSlides((all) => [...all, newSlide()]);
            setCurrent(slides.length);
          }}
        >
          + Slide
        </button>
        <button type="button" style={small} onClick={() => setPresenting(true)}>
          ▶ Present
        </button>
        <button type="button" style={small} onClick={() => downloadFile(`${fileBaseName(title)}_presentation.html`, 'text/html', [deckHtml(title, slides)])}>
          Export (.html)
        </button>
      </div>

      <div role="toolbar" aria-label="Slide format" style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' }}>
        <span style={{ fontSize: '0.8rem', color: 'var(--text-dim)' }}>Layout:</span>
        {LAYOUT_BUTTONS.map(([label, layout]) => (
          <button key={layout} type="button" style={small} aria-pressed={slide.layout === layout} onClick={() => update({ layout })}>
            {label}
          </button>
        ))}
        <select title="Slide Font" value={slide.fontFamily ?? FONTS[0][1]} style={{ height: 30 }} onChange={(e) => update({ fontFamily: e.target.value })}>
          {FONTS.map(([label, value]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select title="Slide Background" value={slide.bgStyle ?? 'dark'} style={{ height: 30 }} onChange={(e) => update({ bgStyle: e.target.value as Background })}>
          {BACKGROUND_OPTIONS.map(([label, value]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <span style={{ fontSize: '0.8rem', color: 'var(--text-dim)' }}>Color:</span>
        {SWATCHES.map((c) => (
          <button
            key={c}
            type="button"
            title={`Accent ${c}`}
            aria-label={`Accent ${c}`}
            onClick={() => update({ accentColor: c })}
            style={{ width: 22, height: 22, borderRadius: '50%', padding: 0, background: c, border: slide.accentColor === c ? '2px solid #fff' : '1px solid var(--border-light)' }}
          />
        ))}
        <select title="Add Graphic Badge" value={slide.graphicIcon ?? ''} style={{ height: 30 }} onChange={(e) => update({ graphicIcon: e.target.value || undefined })}>
          {GRAPHICS.map(([label, value]) => (
            <option key={label} value={value}>
              {label}
            </option>
          ))}
        </select>
        <input ref={imageInput} type="file" accept="image/*" hidden aria-label="Slide image file" onChange={(e) => void pickImage(e.currentTarget)} />
        <button type="button" style={small} title="Upload an image graphic to this slide" onClick={() => imageInput.current?.click()}>
          🖼️ Image
        </button>
        <span style={{ fontSize: '0.8rem', color: 'var(--text-dim)' }}>
          Slide {index + 1} of {slides.length}
        </span>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '180px 1fr', gap: 12, minHeight: 440 }}>
        <nav
          aria-label="Slides"
          onScroll={(e) => setListTop(e.currentTarget.scrollTop)}
          style={{ background: 'var(--bg-sidebar)', borderRadius: 8, padding: 8, maxHeight: LIST_HEIGHT, overflowY: 'auto', boxSizing: 'border-box' }}
        >
          <div style={{ height: firstCard * CARD_STRIDE }} />
          {slides.slice(firstCard, lastCard + 1).map((s, offset) => {
            const i = firstCard + offset;
            return (
              <div
                key={s.id + i}
                role="button"
                tabIndex={0}
                aria-current={i === index}
                onClick={() => setCurrent(i)}
                onKeyDown={(e) => e.key === 'Enter' && setCurrent(i)}
                style={{
                  height: CARD_HEIGHT,
                  marginBottom: CARD_STRIDE - CARD_HEIGHT,
                  boxSizing: 'border-box',
                  overflow: 'hidden',
                  borderRadius: 6,
                  padding: '6px 8px',
                  cursor: 'pointer',
                  border: i === index ? '2px solid var(--primary-accent)' : '1px solid var(--border-light)',
                  background: i === index ? 'rgba(16, 185, 129, 0.12)' : 'transparent',
                }}
              >
                <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: '0.7rem', color: 'var(--text-dim)' }}>
                  <span>Slide {i + 1}</span>
                  {slides.length > 1 && (
                    <button
                      type="button"
                      aria-label={`Remove slide ${i + 1}`}
                      style={{ padding: '0 4px', fontSize: '0.7rem', lineHeight: 1.2 }}
                      onClick={(e) => {
                        e.stopPropagation();
                        const next = removeSlide(slides, i, index);
                        setSlides(next.slides);
                        setCurrent(next.current);
                      }}
                    >
                      ✕
                    </button>
                  )}
                </div>
                <div style={{ fontSize: '0.78rem', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{s.title}</div>
              </div>
            );
          })}
          <div style={{ height: Math.max(0, slides.length - lastCard - 1) * CARD_STRIDE }} />
        </nav>

        <div
          aria-label="Slide canvas"
          style={{
            padding: '28px 36px',
            borderRadius: 12,
            fontFamily: slide.fontFamily ?? FONTS[0][1],
            background: BACKGROUND_CSS[slide.bgStyle ?? 'dark'],
            color: textColour,
            display: 'flex',
            flexDirection: 'column',
            gap: 10,
            border: '1px solid var(--border-light)',
          }}
        >
          {(slide.graphicIcon || slide.graphicImage) && (
            <div style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
              {slide.graphicIcon && <span style={{ fontSize: '2.1rem' }}>{slide.graphicIcon}</span>}
              {slide.graphicImage && (
                <span style={{ position: 'relative' }}>
                  <img src={slide.graphicImage} alt="Slide graphic" style={{ maxHeight: 90, borderRadius: 8 }} />
                  <button
                    type="button"
                    title="Remove image"
                    aria-label="Remove image"
                    onClick={() => update({ graphicImage: undefined })}
                    style={{ position: 'absolute', top: -8, right: -8, width: 20, height: 20, borderRadius: '50%', padding: 0, background: '#ef4444', color: '#fff', border: 'none', fontSize: '0.7rem' }}
                  >
                    ✕
                  </button>
                </span>
              )}
            </div>
          )}
          <input aria-label="Slide title" value={slide.title} onChange={(e) => update({ title: e.target.value })} style={{ ...field(accent), fontSize: '1.75rem', fontWeight: 800 }} />
          <input aria-label="Slide subtitle" value={slide.subtitle} onChange={(e) => update({ subtitle: e.target.value })} style={field(textColour)} />
          {slide.layout === 'two-col' && (
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12 }}>
              <textarea aria-label="Left column" rows={5} value={slide.leftColText ?? ''} placeholder={'Left Column\n• Key point 1\n• Key point 2'} onChange={(e) => update({ leftColText: e.target.value })} style={field(textColour)} />
              <textarea aria-label="Right column" rows={5} value={slide.rightColText ?? ''} placeholder={'Right Column\n• Key point 1\n• Key point 2'} onChange={(e) => update({ rightColText: e.target.value })} style={field(textColour)} />
            </div>
          )}
          {slide.layout === 'quote' && (
            <>
              <textarea aria-label="Quote" rows={3} value={slide.quoteText ?? ''} placeholder={QUOTE_DEFAULT} onChange={(e) => update({ quoteText: e.target.value })} style={{ ...field(textColour), fontStyle: 'italic', fontSize: '1.2rem' }} />
              <input aria-label="Quote author" value={slide.quoteAuthor ?? ''} placeholder="— Team Presentation" onChange={(e) => update({ quoteAuthor: e.target.value })} style={field(textColour)} />
            </>
          )}
          {slide.layout === 'image-text' && (
            <div style={{ display: 'grid', gridTemplateColumns: '200px 1fr', gap: 12, alignItems: 'center' }}>
              <div style={{ textAlign: 'center', border: '1px dashed var(--border-light)', borderRadius: 8, padding: 12 }}>
                {slide.graphicImage ? (
                  <img src={slide.graphicImage} alt="Slide visual" style={{ maxWidth: '100%', borderRadius: 8 }} />
                ) : (
                  <div style={{ fontSize: '2.6rem' }}>{slide.graphicIcon || '🖼️'}</div>
                )}
                <div style={{ fontSize: '0.7rem', color: 'var(--text-dim)' }}>Use the Graphic or Image picker above</div>
              </div>
              <textarea
                aria-label="Visual explanation"
                rows={5}
                value={slide.leftColText ?? ''}
                placeholder="Explain your visual, key takeaway, or product highlight here."
                onChange={(e) => update({ leftColText: e.target.value })}
                style={field(textColour)}
              />
            </div>
          )}
          {slide.layout === 'kpi' && (
            <>
              <input aria-label="KPI figure" value={slide.statValue ?? ''} placeholder="10,000 Nodes" onChange={(e) => update({ statValue: e.target.value })} style={{ ...field('var(--accent-cyan)'), fontSize: '2.4rem', fontWeight: 800 }} />
              <input aria-label="KPI caption" value={slide.statLabel ?? ''} placeholder="Active High-Throughput Decentralized Workers" onChange={(e) => update({ statLabel: e.target.value })} style={field(textColour)} />
            </>
          )}
          <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
            {slide.bullets.map((b, i) => (
              <li key={i} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                <span aria-hidden="true">•</span>
                <input
                  aria-label={`Bullet ${i + 1}`}
                  value={b}
                  onChange={(e) => update({ bullets: slide.bullets.map((x, j) => (j === i ? e.target.value : x)) })}
                  style={{ ...field(textColour), flex: 1 }}
                />
                <button type="button" aria-label={`Remove bullet ${i + 1}`} style={{ padding: '0 6px' }} onClick={() => update({ bullets: slide.bullets.filter((_, j) => j !== i) })}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
          <button type="button" style={{ ...small, alignSelf: 'flex-start' }} onClick={() => update({ bullets: [...slide.bullets, 'New key milestone or point'] })}>
            + Add Bullet
          </button>
        </div>
      </div>
    </div>
  );
}
