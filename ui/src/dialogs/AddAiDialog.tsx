import { useState } from 'react';
import { isChatEndpoint } from '../cloud/customEndpoint';
import { endpoint } from '../endpoints';
import { Modal } from './Modal';

/**
 * Adds an entry to the chat model selector. With an endpoint, the entry is the custom
 * OpenAI-compatible provider pointed at it, so the chat sends there; without one it is a label only.
 */
export function AddAiDialog({ onAdd, onClose }: { onAdd: (label: string, endpoint: string) => void; onClose: () => void }) {
  const [label, setLabel] = useState('');
  const [target, setTarget] = useState('');
  const [error, setError] = useState('');
  const add = () => {
    if (!label.trim()) return;
    if (target.trim() && !isChatEndpoint(target)) {
      setError('The endpoint must be an http:// or https:// address of an OpenAI-compatible chat-completions API.');
      return;
    }
    onAdd(label, target.trim());
  };
  return (
    <Modal label="Add Custom AI Model" onClose={onClose}>
      <h2>Add Custom AI Model</h2>
      <button
        type="button"
        onClick={() => {
          setLabel('NVIDIA NIM Free (~40 RPM)');
          setTarget(endpoint('nvidia_chat_completions'));
          setError('');
        }}
      >
        ⚡ NVIDIA NIM Free Tier
      </button>
      <label className="field">
        <span>Model Name / Label</span>
        <input type="text" placeholder="e.g. Llama-3-70B" value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <label className="field">
        <span>API Endpoint (OpenAI-compatible chat completions, optional)</span>
        <input
          type="text"
          placeholder="e.g. http://localhost:11434/v1/chat/completions"
          value={target}
          onChange={(e) => {
            setTarget(e.target.value);
            setError('');
          }}
        />
      </label>
      <p className="form-note">
        With an endpoint, chats on this entry are sent there (add its API key in Integrations → Cloud &amp; API if it needs one).
        Without one, the entry only labels replies of the local engine.
      </p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="modal-actions">
        <button type="button" onClick={onClose}>Cancel</button>
        <button type="button" className="primary-btn" onClick={add}>Add Model</button>
      </div>
    </Modal>
  );
}
