import { useCallback, useState } from 'react';
import { readRaw, removeRaw, RAW_KEYS, writeRaw } from '../storage/rawKeys';
import {
  afterFailure,
  checkLockPassword,
  createLockRecord,
  parseBackoff,
  secondsToWait,
} from './lockHash';

export type UnlockResult = { ok: true } | { ok: false; message: string };

export const WRONG_PASSWORD = 'Incorrect password. Please try again.';

export function waitMessage(seconds: number): string {
  return `Too many attempts. Try again in ${seconds} s.`;
}

export interface AppLock {
  lockRecord: string;
  locked: boolean;
  lockNow: () => void;
  setPassword: (password: string) => Promise<boolean>;
  clearPassword: () => void;
  unlock: (password: string) => Promise<UnlockResult>;
}

export function useAppLock(): AppLock {
  const [lockRecord, setLockRecord] = useState(() => readRaw(RAW_KEYS.appLockHash) ?? '');
  const [locked, setLocked] = useState(() => !!readRaw(RAW_KEYS.appLockHash));

  const setPassword = useCallback(async (password: string) => {
    if (!password.trim()) return false;
    const record = await createLockRecord(password);
    writeRaw(RAW_KEYS.appLockHash, record);
    removeRaw(RAW_KEYS.appLockBackoff);
    setLockRecord(record);
    return true;
  }, []);

  const clearPassword = useCallback(() => {
    removeRaw(RAW_KEYS.appLockHash);
    removeRaw(RAW_KEYS.appLockBackoff);
    setLockRecord('');
  }, []);

  const lockNow = useCallback(() => setLocked(true), []);

  const unlock = useCallback(
    async (password: string): Promise<UnlockResult> => {
      const backoff = parseBackoff(readRaw(RAW_KEYS.appLockBackoff));
      const wait = secondsToWait(backoff, Date.now());
      if (wait > 0) return { ok: false, message: waitMessage(wait) };

      const check = await checkLockPassword(password, lockRecord);
      if (!check.ok) {
        writeRaw(RAW_KEYS.appLockBackoff, JSON.stringify(afterFailure(backoff, Date.now())));
        return { ok: false, message: WRONG_PASSWORD };
      }
      removeRaw(RAW_KEYS.appLockBackoff);
      if (check.upgraded) {
        writeRaw(RAW_KEYS.appLockHash, check.upgraded);
        setLockRecord(check.upgraded);
      }
      setLocked(false);
      return { ok: true };
    },
    [lockRecord],
  );

  return { lockRecord, locked: locked && !!lockRecord, lockNow, setPassword, clearPassword, unlock };
}
