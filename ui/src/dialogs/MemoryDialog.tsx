import { useState } from 'react';
import type { ChatShortcut } from '../chat/ChatView';
import { Modal } from './Modal';

interface Props {
  memoryProfile: string;
  onMemoryProfile: (text: string) => void;
  shortcuts: ChatShortcut[];
  onShortcuts: (shortcuts: ChatShortcut[]) => void;
  onClose: () => void;
}

export function MemoryDialog({ memoryProfile, onMemoryProfile, shortcuts, onShortcuts, onClose }: Props) {
  const [label, setLabel] = useState('');
  const [prompt, setPrompt] = useState('');
  const add = () => {
    if (!label.trim() || !prompt.trim()) return;
    onShortcuts([...shortcuts, { label: label.trim(), prompt: prompt.trim(), custom: true }]);
    setLabel('');
    setPrompt('');
  };
  return (
    <Modal label="Personal AI Memory & Shortcuts" onClose={onClose} wide>
      <h2>🧠 Personal AI Memory &amp; Shortcuts</h2>
      <p className="modal-lead">
        Saved locally on your device. Automatically included in every chat so you don't have to repeat yourself.
      </p>
      <label className="field">
        <span>About Me &amp; Standing Preferences</span>
        <textarea
          rows={4}
          placeholder="e.g. I work in operations. Keep replies concise with bullet points, avoid jargon, and write emails in a friendly professional tone."
          value={memoryProfile}
          onChange={(e) => onMemoryProfile(e.target.value)}
        />
      </label>
      <div className="field">
        <span>Custom Chat Shortcuts</span>
        <div className="shortcut-list">
          {shortcuts.map((s, i) => (
            <div key={`${s.label}-${i}`} className="shortcut-item">
              <span>
                <strong>{s.label}</strong> — {s.prompt}
              </span>
              {s.custom && (
                <button
                  type="button"
                  className="remove"
                  title="Remove shortcut"
                  onClick={() => onShortcuts(shortcuts.filter((_, j) => j !== i))}
                >
                  ✕
                </button>
              )}
            </div>
          ))}
        </div>
        <div className="field-row">
          <input type="text" placeholder="Button label (e.g. Weekly Update)" value={label} onChange={(e) => setLabel(e.target.value)} />
          <input type="text" placeholder="Prompt text..." value={prompt} onChange={(e) => setPrompt(e.target.value)} />
          <button type="button" onClick={add}>+ Add</button>
        </div>
      </div>
      <div className="modal-actions">
        <button type="button" className="primary-btn" onClick={onClose}>Done</button>
      </div>
    </Modal>
  );
}
