import { useEffect, useRef, useState } from 'react';
import type { PendingToolRequest } from '../chat/types';
import { availableMethods, METHOD_LABELS, verifyApproval, type AuthMethod } from './verify';

export const INVALID_JSON = 'Invalid JSON syntax in edited payload.';

interface Props {
  task: PendingToolRequest;
  /** Requests waiting behind this one; a new request never replaces the one under review. */
  queued: number;
  onApprove: (payload: unknown) => void;
  onDeny: () => void;
}

/**
 * Nothing that acts on the machine runs from the chat without this dialog's approval. Focus starts
 * on Reject, Escape rejects, and Approve needs a deliberate click (or the chosen method's secret).
 * The parent mounts one dialog per request (keyed by its id), so each starts afresh.
 */
export function ApprovalGateDialog({ task, queued, onApprove, onDeny }: Props) {
  const [methods, setMethods] = useState<AuthMethod[] | null>(null);
  const [method, setMethod] = useState<AuthMethod | null>(null);
  const [pin, setPin] = useState('');
  const [password, setPassword] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [editing, setEditing] = useState(false);
  const [payloadText, setPayloadText] = useState(() => JSON.stringify(task.payload, null, 2));
  const [error, setError] = useState('');
  const rejectRef = useRef<HTMLButtonElement | null>(null);
  const denyRef = useRef(onDeny);
  denyRef.current = onDeny;

  useEffect(() => {
    let live = true;
    void availableMethods().then((found) => {
      if (!live) return;
      setMethods(found);
      setMethod(found[0] ?? null);
    });
    rejectRef.current?.focus();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      denyRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const approve = async () => {
    let payload: unknown;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      setError(INVALID_JSON);
      return;
    }
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) {
      setError(INVALID_JSON);
      return;
    }
    setError('');
    setVerifying(true);
    const refusal = await verifyApproval(method, method === 'pin' ? pin : password);
    setVerifying(false);
    if (refusal) {
      setError(refusal);
      return;
    }
    onApprove(payload);
  };

  const isMcp = task.tool === 'mcp_tool_call';
  const approveDisabled = verifying || methods === null || (method === 'pin' && pin.length < 4);
  return (
    <div className="modal-overlay">
      <div
        className="settings-modal approval-gate"
        role="alertdialog"
        aria-modal="true"
        aria-label={isMcp ? 'MCP Tool Execution Gate' : 'God Mode Authorization'}
      >
        <h2>🛡️ {isMcp ? 'MCP Tool Execution Gate' : 'God Mode Authorization'}</h2>
        <p className="approval-description">{task.description}</p>
        <div className="approval-payload">
          <button type="button" className="approval-toggle" onClick={() => setEditing((v) => !v)}>
            {editing ? '👁️ View Preview' : '✏️ Edit Payload'}
          </button>
          {editing ? (
            <textarea aria-label="Payload JSON" rows={7} value={payloadText} onChange={(e) => setPayloadText(e.target.value)} />
          ) : (
            <pre tabIndex={0} aria-label="Payload">{payloadText}</pre>
          )}
        </div>
        <p className="approval-note">Review parameters or edit JSON before execution. Nothing runs until explicitly approved.</p>
        {methods && methods.length > 0 && (
          <label className="approval-method">
            Authorization Method
            <select value={method ?? ''} onChange={(e) => setMethod(e.target.value as AuthMethod)}>
              {methods.map((m) => (
                <option key={m} value={m}>
                  {METHOD_LABELS[m]}
                </option>
              ))}
            </select>
          </label>
        )}
        {method === 'pin' && (
          <label className="approval-secret">
            Enter 4-Digit PIN
            <input
              type="password"
              inputMode="numeric"
              autoComplete="off"
              placeholder="****"
              maxLength={4}
              value={pin}
              onChange={(e) => setPin(e.target.value.replace(/\D/g, '').slice(0, 4))}
            />
          </label>
        )}
        {method === 'password' && (
          <label className="approval-secret">
            Enter Password
            <input
              type="password"
              autoComplete="current-password"
              placeholder="••••••••"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
        )}
        {error && (
          <div className="approval-error" role="alert">
            {error}
          </div>
        )}
        {queued > 0 && (
          <div className="approval-queue">
            {queued} more request{queued === 1 ? '' : 's'} waiting for review
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="cancel-btn" ref={rejectRef} disabled={verifying} onClick={onDeny}>
            ✕ Reject
          </button>
          <button type="button" className="submit-btn" disabled={approveDisabled} onClick={() => void approve()}>
            {verifying ? 'Verifying...' : '✓ Approve & Execute'}
          </button>
        </div>
      </div>
    </div>
  );
}
