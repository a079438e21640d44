import { useState } from 'react';
import type { AuthMethod } from '../views/settings/backup';
import { isGodModeEnabled, storeGodMode } from './godMode';

// Folders named for the AI's file work: this platform's home folders, not a Windows drive.
export const DEFAULT_ALLOWED_PATHS = '~/Projects, ~/Documents';

/** The settings values the root holds for the settings page (in memory, but God Mode, which is stored). */
export interface RootSettings {
  godModeEnabled: boolean;
  setGodModeEnabled: (on: boolean) => void;
  allowedPaths: string;
  setAllowedPaths: (paths: string) => void;
  defaultAuthMethod: AuthMethod;
  setDefaultAuthMethod: (method: AuthMethod) => void;
  maxCpuLimit: number;
  setMaxCpuLimit: (percent: number) => void;
  idleTimeout: number;
  setIdleTimeout: (minutes: number) => void;
  autoRedactPii: boolean;
  setAutoRedactPii: (on: boolean) => void;
  autoStakeYorn: boolean;
  setAutoStakeYorn: (on: boolean) => void;
}

export function useRootSettings(): RootSettings {
  const [godModeEnabled, setGodMode] = useState(isGodModeEnabled);
  const [allowedPaths, setAllowedPaths] = useState(DEFAULT_ALLOWED_PATHS);
  const [defaultAuthMethod, setDefaultAuthMethod] = useState<AuthMethod>('passkey');
  const [maxCpuLimit, setMaxCpuLimit] = useState(50);
  const [idleTimeout, setIdleTimeout] = useState(15);
  const [autoRedactPii, setAutoRedactPii] = useState(true);
  const [autoStakeYorn, setAutoStakeYorn] = useState(false);
  return {
    godModeEnabled,
    setGodModeEnabled: (on) => {
      setGodMode(on);
      storeGodMode(on);
    },
    allowedPaths,
    setAllowedPaths,
    defaultAuthMethod,
    setDefaultAuthMethod,
    maxCpuLimit,
    setMaxCpuLimit,
    idleTimeout,
    setIdleTimeout,
    autoRedactPii,
    setAutoRedactPii,
    autoStakeYorn,
    setAutoStakeYorn,
  };
}
