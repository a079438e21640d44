import { useState } from 'react';
import { endpoint } from '../endpoints';
import { cutGraphemes } from '../text/length';
import type { CustomApp } from './appGroups';

export type CustomAppDraft = Omit<CustomApp, 'id' | 'createdAt'>;

const SWATCHES = ['#10b981', '#06b6d4', '#6366f1', '#ec4899', '#f59e0b', '#3b82f6'];
const DEFAULT_COLOR = '#10b981';
/** The icon field holds at most this many characters as the user sees them (an emoji is one). */
const ICON_LENGTH = 4;

const URL_PRESETS = [
  { label: 'Jupiter', url: () => endpoint('preset_swap') },
  { label: 'Solana FM', url: () => endpoint('preset_explorer') },
  { label: 'DexScreener', url: () => endpoint('preset_screener') },
  { label: 'HuggingFace', url: () => endpoint('preset_model_hub') },
];

interface Props {
  app: CustomApp | null;
  onSave: (draft: CustomAppDraft) => void;
  onClose: () => void;
}

/** The record a save builds from the editor's fields. */
export function draftFromFields(f: {
  icon: string;
  name: string;
  category: string;
  type: CustomApp['type'];
  url: string;
  prompt: string;
  notes: string;
  color: string;
}): CustomAppDraft {
  const draft: CustomAppDraft = {
    name: f.name.trim(),
    icon: f.icon.trim() || '⭐',
    category: f.category.trim() || 'General',
    type: f.type,
    accentColor: f.color,
  };
  if (f.type === 'web') draft.url = f.url.trim();
  if (f.type === 'agent') draft.systemPrompt = f.prompt.trim();
  if (f.type === 'doc') draft.notes = f.notes;
  return draft;
}

export function CustomAppEditor({ app, onSave, onClose }: Props) {
  const [icon, setIcon] = useState(app?.icon ?? '🚀');
  const [name, setName] = useState(app?.name ?? '');
  const [category, setCategory] = useState(app?.category ?? 'General');
  const [type, setType] = useState<CustomApp['type']>(app?.type ?? 'web');
  const [url, setUrl] = useState(app ? app.url ?? '' : 'https://');
  const [prompt, setPrompt] = useState(app?.systemPrompt ?? '');
  const [notes, setNotes] = useState(app?.notes ?? '');
  const [color, setColor] = useState(app?.accentColor ?? DEFAULT_COLOR);

  const blocked = !name.trim() || (type === 'web' && !url.trim());

  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className="modal-panel" role="dialog" aria-label="Custom App Editor" onClick={(e) => e.stopPropagation()}>
        <h2>{app ? `Edit "${app.name}"` : 'Create Custom App'}</h2>
        <div className="field-row">
          <label className="field" style={{ width: 80 }}>
            <span>Icon</span>
            <input type="text" value={icon} onChange={(e) => setIcon(cutGraphemes(e.target.value, ICON_LENGTH))} />
          </label>
          <label className="field" style={{ flex: 1 }}>
            <span>App Name *</span>
            <input type="text" placeholder="e.g. Jupiter DEX, Notion, TradingView..." value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        </div>
        <div className="field-row">
          <label className="field" style={{ flex: 1 }}>
            <span>Type</span>
            <select value={type} onChange={(e) => setType(e.target.value as CustomApp['type'])}>
              <option value="web">🌐 Web App / URL (Sandboxed Frame)</option>
              <option value="agent">🤖 AI Agent / Specialist</option>
              <option value="doc">📝 Private Notes / Document</option>
            </select>
          </label>
          <label className="field" style={{ flex: 1 }}>
            <span>Category</span>
            <input type="text" placeholder="e.g. DeFi, Research, Dev Tools..." value={category} onChange={(e) => setCategory(e.target.value)} />
          </label>
        </div>
        {type === 'web' && (
          <>
            <label className="field">
              <span>Web App URL (HTTPS) *</span>
              <input type="url" placeholder={`${endpoint('preset_swap')}/`} value={url} onChange={(e) => setUrl(e.target.value)} />
            </label>
            <div className="field-row">
              <span style={{ fontSize: 12, color: 'var(--text-dim)' }}>Presets:</span>
              {URL_PRESETS.map((preset) => (
                <button
                  key={preset.label}
                  type="button"
                  onClick={() => {
                    setUrl(preset.url());
                    if (!name) setName(preset.label);
                  }}
                >
                  {preset.label}
                </button>
              ))}
            </div>
          </>
        )}
        {type === 'agent' && (
          <label className="field">
            <span>System Prompt / Instructions</span>
            <textarea rows={4} placeholder="Define this agent's specialty, personality, and instructions..." value={prompt} onChange={(e) => setPrompt(e.target.value)} />
          </label>
        )}
        {type === 'doc' && (
          <label className="field">
            <span>Initial Notes / Outline</span>
            <textarea rows={5} placeholder={'# Project Notes\n\nEnter initial content...'} value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
        )}
        <div className="field">
          <span>Accent Color</span>
          <div className="swatches">
            {SWATCHES.map((swatch) => (
              <button
                key={swatch}
                type="button"
                aria-label={`Accent ${swatch}`}
                className={swatch === color ? 'active' : ''}
                style={{ background: swatch }}
                onClick={() => setColor(swatch)}
              />
            ))}
          </div>
        </div>
        <div className="modal-actions">
          <button type="button" onClick={onClose}>Cancel</button>
          <button
            type="button"
            className="primary-btn"
            disabled={blocked}
            onClick={() => onSave(draftFromFields({ icon, name, category, type, url, prompt, notes, color }))}
          >
            {app ? '✓ Update App' : '➕ Create App'}
          </button>
        </div>
      </div>
    </div>
  );
}
