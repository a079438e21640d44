import { useState } from 'react';
import { endpoint } from '../endpoints';
import { Modal } from './Modal';

/** Adds a labelled entry to the chat model selector. */
export function AddAiDialog({ onAdd, onClose }: { onAdd: (label: string) => void; onClose: () => void }) {
  const [label, setLabel] = useState('');
  const [target, setTarget] = useState('');
  return (
    <Modal label="Add Custom AI Model" onClose={onClose}>
      <h2>Add Custom AI Model</h2>
      <button
        type="button"
        onClick={() => {
          setLabel('NVIDIA NIM Free (~40 RPM)');
          setTarget(endpoint('nvidia_chat_completions'));
        }}
      >
        ⚡ NVIDIA NIM Free Tier
      </button>
      <label className="field">
        <span>Model Name / Label</span>
        <input type="text" placeholder="e.g. Llama-3-70B" value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <label className="field">
        <span>API Endpoint or Local Identifier</span>
        <input type="text" placeholder="e.g. http://localhost:11434/api/chat" value={target} onChange={(e) => setTarget(e.target.value)} />
      </label>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>Cancel</button>
        <button type="button" className="primary-btn" onClick={() => label.trim() && onAdd(label)}>Add Model</button>
      </div>
    </Modal>
  );
}
