// RudaDoradu's rules: slide records, seeds, the outline import and the HTML presentation export.
import { listOf, maybe, oneOf, record, str, type Shape } from '../../storage/shapes';
import { escapeHtml } from './sanitize';

export const LAYOUTS = ['hero', 'bullets', 'two-col', 'kpi', 'quote', 'image-text'] as const;
export type Layout = (typeof LAYOUTS)[number];
export const BACKGROUNDS = ['dark', 'light', 'navy', 'emerald', 'warm'] as const;
export type Background = (typeof BACKGROUNDS)[number];

export interface Slide {
  id: string;
  title: string;
  subtitle: string;
  layout: Layout;
  bullets: string[];
  statValue?: string;
  statLabel?: string;
  leftColText?: string;
  rightColText?: string;
  quoteText?: string;
  quoteAuthor?: string;
  fontFamily?: string;
  bgStyle?: Background;
  accentColor?: string;
  graphicIcon?: string;
  graphicImage?: string;
}

export const DECK_KEYS = { title: 'office_deck_title', slides: 'office_deck_slides' } as const;
export const DEFAULT_DECK_TITLE = 'Sovereign Compute & AI Ecosystem';
export const MAX_IMAGE_BYTES = 500 * 1024;

const dataImage: Shape<string> = (v) => (typeof v === 'string' && /^data:image\/[a-z0-9.+-]+[;,]/i.test(v) ? v : undefined);
const colour: Shape<string> = (v) => (typeof v === 'string' && /^(#[0-9a-f]{3,8}|var\(--[a-z-]+\))$/i.test(v) ? v : undefined);

export const slideShape: Shape<Slide> = record<Slide>({
  id: str,
  title: str,
  subtitle: str,
  layout: oneOf(...LAYOUTS),
  bullets: listOf(str),
  statValue: maybe(str),
  statLabel: maybe(str),
  leftColText: maybe(str),
  rightColText: maybe(str),
  quoteText: maybe(str),
  quoteAuthor: maybe(str),
  fontFamily: maybe(str),
  bgStyle: maybe(oneOf(...BACKGROUNDS)),
  accentColor: maybe(colour),
  graphicIcon: maybe(str),
  graphicImage: maybe(dataImage),
});

/** A stored deck: a list of slides (bad ones dropped); an empty or wrong value is no deck. */
export const deckShape: Shape<Slide[]> = (v) => {
  const slides = listOf(slideShape)(v);
  return slides && slides.length ? slides : undefined;
};

export function seedSlides(): Slide[] {
  return [
    {
      id: 'slide-1',
      title: 'The Quorvane Protocol',
      subtitle: 'Next-Generation Decentralized Edge Intelligence & Altruistic Compute Grid',
      layout: 'hero',
      bullets: [],
    },
    {
      id: 'slide-2',
      title: 'Four Core Architectural Pillars',
      subtitle: 'What makes a sovereign node different',
      layout: 'bullets',
      bullets: [
        'Local models first: prompts and documents never leave the device',
        'The gatekeeper routes each request to the smallest capable expert',
        'A token barter rate of 1 $YORN = 1,000 Compute Units settles shared work',
        'A data-cleanliness proof travels with every shared dataset',
      ],
    },
    {
      id: 'slide-3',
      title: 'Dira Vodivu & Weekly Open Models',
      subtitle: 'Openly licensed weights, refreshed every week',
      layout: 'kpi',
      statValue: 'Apache-2.0',
      statLabel: 'Licence of every model in the weekly bundle',
      bullets: ['New checkpoints each week, verified before release', 'Runs on consumer GPUs and Apple silicon'],
    },
    {
      id: 'slide-4',
      title: 'The Sovereign Office Revolution',
      subtitle: 'Documents, sheets and decks that stay yours',
      layout: 'two-col',
      leftColText:
        'Legacy Cloud Suites\n• Files live on someone else’s servers\n• Assistants read everything you write\n• Subscriptions rise every year\n• Offline means read-only',
      rightColText:
        'Quorvane Sovereign Suite\n• Files stay in local storage\n• A local model polishes and indexes\n• No subscription for the core tools\n• Works fully offline',
      bullets: [],
    },
  ];
}

export function newSlide(now: number = Date.now()): Slide {
  return {
    id: `slide-${now}`,
    title: 'New Presentation Slide',
    subtitle: 'Click here to customize the subtitle or narrative focus',
    layout: 'bullets',
    bullets: ['Key insight or supporting data point', 'Second strategic milestone or observation'],
  };
}

/** The deck after removing slide `index`, and the new current index (one less, not below 0). */
export function removeSlide(slides: Slide[], index: number, current: number): { slides: Slide[]; current: number } {
  if (slides.length <= 1) return { slides, current };
  return { slides: slides.filter((_, i) => i !== index), current: Math.max(0, current - 1) };
}

/** Slides from a plain-text outline: pieces cut at "---" and before "# " after a blank line. */
export function parseOutline(text: string): Slide[] {
  const pieces = text
    .replace(/\r\n?/g, '\n')
    .split(/---|\n\s*\n(?=# )/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  return pieces.map((piece, index) => {
    const lines = piece.split('\n');
    const title = lines[0].replace(/^[#\s]+/, '').trim() || `Slide ${index + 1}`;
    const subtitle = (lines[1] ?? '').replace(/^#{2,}\s*/, '').trim() || 'Imported outline summary';
    const bullets = lines
      .slice(2)
      .map((line) => line.trim())
      .filter((line) => line.startsWith('-') || line.startsWith('•'))
      .map((line) => line.replace(/^[-•]\s*/, ''));
    return {
      id: `slide-imp-${index}`,
      title,
      subtitle,
      layout: 'bullets',
      bullets: bullets.length ? bullets : ['Key insight from imported outline'],
    };
  });
}

/** The self-contained HTML presentation; every text of the deck is escaped. */
export function deckHtml(title: string, slides: Slide[]): string {
  const t = escapeHtml(title);
  const boxes = slides
    .map((slide, i) => {
      const kpi =
        slide.layout === 'kpi'
          ? `<div class="stat">${escapeHtml(slide.statValue ?? '')}</div><div class="stat-label">${escapeHtml(slide.statLabel ?? '')}</div>`
          : '';
      const bullets = slide.bullets.length ? `<ul>${slide.bullets.map((b) => `<li>${escapeHtml(b)}</li>`).join('')}</ul>` : '';
      return (
        `<section class="slide"${i === 0 ? '' : ' hidden'}><h1>${escapeHtml(slide.title)}</h1>` +
        `<h2>${escapeHtml(slide.subtitle)}</h2>${kpi}${bullets}` +
        `<footer>Slide ${i + 1} of ${slides.length} • ${t}</footer></section>`
      );
    })
    .join('\n');
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>${t}</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; background: #0b0f17; color: #f8fafc; font-family: 'Inter', sans-serif; }
.slide { box-sizing: border-box; width: 80vw; max-width: 960px; min-height: 540px; background: #121826; border: 1px solid #10b981; border-radius: 20px; padding: 60px; position: relative; }
.slide[hidden] { display: none; }
h1 { font-size: 2.8rem; color: #10b981; margin: 0 0 12px; }
h2 { font-size: 1.3rem; color: #94a3b8; font-weight: 400; margin: 0 0 24px; }
.stat { font-size: 3.5rem; font-weight: 800; color: #38bdf8; }
.stat-label { font-size: 1.1rem; color: #94a3b8; margin-bottom: 20px; }
li { font-size: 1.2rem; line-height: 2; }
footer { position: absolute; bottom: 24px; left: 60px; color: #64748b; font-size: 0.85rem; }
</style></head><body>
${boxes}
<script>
(function () {
  var slides = document.querySelectorAll('.slide');
  var current = 0;
  function show(i) { slides[current].hidden = true; current = i; slides[current].hidden = false; }
  document.addEventListener('keydown', function (e) {
    if (e.key === 'ArrowRight' && current < slides.length - 1) show(current + 1);
    if (e.key === 'ArrowLeft' && current > 0) show(current - 1);
  });
})();
</script>
</body></html>`;
}
