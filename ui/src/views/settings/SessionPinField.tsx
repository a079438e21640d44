import { useState } from 'react';
import { CHAT_KEYS } from '../../chat/storedKeys';
import { clearSessionPin, isSessionPin, PIN_DIGITS, setSessionPin } from '../../approval/verify';

function pinIsSet(): boolean {
  try {
    return !!globalThis.localStorage?.getItem(CHAT_KEYS.sessionPin);
  } catch {
    return false;
  }
}

/**
 * The approval gate's session PIN: set or cleared at once (it is kept only as a salted hash and is
 * never part of a backup), so the gate offers "Session PIN" from the next request on.
 */
export function SessionPinField() {
  const [pin, setPin] = useState('');
  const [isSet, setIsSet] = useState(pinIsSet);
  const [note, setNote] = useState('');

  const save = async () => {
    if (!isSessionPin(pin)) {
      setNote(`The session PIN is exactly ${PIN_DIGITS} digits.`);
      return;
    }
    const stored = await setSessionPin(pin);
    setPin('');
    setIsSet(pinIsSet());
    setNote(stored ? 'Session PIN set: tool approvals can now be confirmed with it.' : 'The session PIN could not be stored.');
  };
  const clear = () => {
    clearSessionPin();
    setIsSet(false);
    setNote('Session PIN cleared.');
  };

  return (
    <div className="field" aria-label="Approval Session PIN">
      <span>Approval Session PIN {isSet ? '(set)' : '(not set)'}</span>
      <div className="field-row">
        <input
          type="password"
          inputMode="numeric"
          autoComplete="off"
          placeholder="****"
          maxLength={PIN_DIGITS}
          value={pin}
          aria-label="New session PIN"
          onChange={(e) => setPin(e.target.value.replace(/\D/g, '').slice(0, PIN_DIGITS))}
        />
        <button type="button" onClick={() => void save()} disabled={pin.length !== PIN_DIGITS}>
          Set PIN
        </button>
        {isSet && (
          <button type="button" onClick={clear}>
            Clear PIN
          </button>
        )}
      </div>
      {note && <span className="settings-note">{note}</span>}
    </div>
  );
}
