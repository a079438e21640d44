import { useState } from 'react';
import type { AppLock } from './useAppLock';

/** The app lock part of the account dialog. */
export function LockControls({ lock, onLockNow }: { lock: AppLock; onLockNow: () => void }) {
  const [field, setField] = useState('');
  const [note, setNote] = useState('');
  const enabled = !!lock.lockRecord;

  const save = async () => {
    if (await lock.setPassword(field)) {
      setField('');
      setNote('✓ App Lock password saved locally.');
    }
  };

  return (
    <div className="field">
      <span>Optional Local App Lock Password ({enabled ? 'Enabled' : 'Not Set'})</span>
      <div className="field-row">
        <input
          type="password"
          placeholder={enabled ? 'Enter new password to update' : 'Set optional startup password'}
          value={field}
          onChange={(e) => setField(e.target.value)}
        />
        <button type="button" onClick={() => void save()}>Set</button>
        {enabled && (
          <button
            type="button"
            onClick={() => {
              lock.clearPassword();
              setNote('App Lock password removed.');
            }}
          >
            Clear
          </button>
        )}
      </div>
      {note && <div className="form-note">{note}</div>}
      {enabled && (
        <button type="button" onClick={onLockNow}>🔒 Lock Now</button>
      )}
    </div>
  );
}
