import { useState, type FormEvent } from 'react';
import { Emblem } from '../brand/Brand';
import type { UnlockResult } from './useAppLock';

interface Props {
  nodeName: string;
  onUnlock: (password: string) => Promise<UnlockResult>;
}

export function LockScreen({ nodeName, onUnlock }: Props) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      const result = await onUnlock(password);
      if (result.ok) {
        setPassword('');
        setError('');
      } else {
        setError(result.message);
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="lock-screen">
      <form className="lock-form" onSubmit={submit}>
        <Emblem size={48} />
        <h1>🔒 Unlock {nodeName}</h1>
        <p>Enter your local Quorvane app lock password to access your chats, RozeVazavi, and wallet.</p>
        <input
          type="password"
          placeholder="App Lock Password"
          autoFocus
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error && <div className="form-error" role="alert">{error}</div>}
        <button type="submit" className="primary-btn" disabled={busy}>Unlock Workspace</button>
      </form>
    </div>
  );
}
