import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invokeOrPreviewBare } from '../../bridge/invoke';
import { desktopChannel, setLaunchOnStartup } from '../../bridge/desktop';
import type { RootSettings } from '../../root/useRootSettings';
import { readRaw, RAW_KEYS, writeRaw } from '../../storage/rawKeys';
import { backupFileName, backupText, buildBackup, readBackup, type BackupValues } from './backup';
import { GeneralTab } from './GeneralTab';
import { ModelsTab } from './ModelsTab';
import { MultiDeviceSyncDialog, SAMPLE_DEVICES, type SyncDevice } from './MultiDeviceSyncDialog';
import { GuideTab, PrivacyTab, RewardsTab, StorageTab } from './OtherTabs';
import { readSavedPrefs, readVoiceProfile, writeSavedPrefs, type SavedPrefs, type VoiceProfile } from './prefs';
import './settings.css';

export const TOAST_MS = 3000;
export const CLOSE_AFTER_SAVE_MS = 400;

export const SETTINGS_TABS = [
  ['general', 'General & Workspace'],
  ['models', 'AI Models & Runtime'],
  ['p2p', 'Dira Vodivu & Privacy'],
  ['security', 'Rewards & Wallet'],
  ['database', 'Storage & Backups'],
  ['guide', 'User Guide & FAQ'],
] as const;
type TabId = (typeof SETTINGS_TABS)[number][0];

export interface SettingsPageProps extends RootSettings {
  isOpen: boolean;
  inlinePage?: boolean;
  onClose: () => void;
  nodeName: string;
  setNodeName: (name: string) => void;
  isLightMode: boolean;
  setIsLightMode: (light: boolean) => void;
  onReplayOnboarding?: () => void;
  onNavigateTab?: (tab: string) => void;
  onOpenMemoryModal?: () => void;
  onOpenAddAIModal?: () => void;
  onOpenShortcuts?: () => void;
  onOpenFeedback?: () => void;
}

function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function SettingsPage(props: SettingsPageProps) {
  const { isOpen, inlinePage = false, onClose } = props;
  const [tab, setTab] = useState<TabId>('general');
  const [visited, setVisited] = useState<Set<TabId>>(() => new Set(['general']));
  const [prefs, setPrefs] = useState<SavedPrefs>(readSavedPrefs);
  const [keepAwake, setKeepAwakeState] = useState(() => readRaw(RAW_KEYS.keepAwake) === 'true');
  const [remoteGrid, setRemoteGridState] = useState(() => readRaw(RAW_KEYS.remoteGridFallback) === 'true');
  const [voice, setVoiceState] = useState<VoiceProfile>(readVoiceProfile);
  const [toast, setToast] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [syncOpen, setSyncOpen] = useState(false);
  const [syncDevices, setSyncDevices] = useState<SyncDevice[]>(SAMPLE_DEVICES);
  const toastTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const closeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const showToast = useCallback((text: string) => {
    setToast(`✓ ${text}`);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  const showInfo = useCallback((text: string) => setInfo(text), []);
  useEffect(
    () => () => {
      clearTimeout(toastTimer.current);
      clearTimeout(closeTimer.current);
    },
    [],
  );

  // As a dialog, Escape closes it.
  useEffect(() => {
    if (inlinePage || !isOpen) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [inlinePage, isOpen, onClose]);

  // Keep-awake and remote-grid fallback are stored at once, on mount and on every change.
  useEffect(() => {
    writeRaw(RAW_KEYS.keepAwake, keepAwake ? 'true' : 'false');
    invokeOrPreviewBare('set_keep_awake_cmd', { enabled: keepAwake }).catch(() => undefined);
  }, [keepAwake]);
  useEffect(() => {
    writeRaw(RAW_KEYS.remoteGridFallback, remoteGrid ? 'true' : 'false');
  }, [remoteGrid]);
  const setVoice = (next: VoiceProfile) => {
    setVoiceState(next);
    writeRaw(RAW_KEYS.voiceProfile, JSON.stringify(next));
  };

  const editPrefs = useCallback((patch: Partial<SavedPrefs>) => setPrefs((p) => ({ ...p, ...patch })), []);
  const setOllamaEndpoint = useCallback((url: string) => editPrefs({ ollamaEndpoint: url }), [editPrefs]);
  const setOllamaModelTag = useCallback((tag: string) => editPrefs({ ollamaModelTag: tag }), [editPrefs]);

  const save = async () => {
    writeSavedPrefs(prefs, props.nodeName, props.isLightMode);
    showToast('Settings saved successfully!');
    // The autostart entry follows the saved switch. Turning it on outside the desktop, or any failure of
    // the desktop, is shown and the page stays open.
    const failure = await setLaunchOnStartup(prefs.autoLaunch).then(() => null, errorText);
    if (failure && (prefs.autoLaunch || desktopChannel())) {
      showInfo(`Launch on Startup could not be ${prefs.autoLaunch ? 'set up' : 'removed'}: ${failure}`);
      return;
    }
    closeTimer.current = setTimeout(onClose, CLOSE_AFTER_SAVE_MS);
  };

  const backupValues = (): BackupValues => ({
    nodeName: props.nodeName,
    perfProfile: prefs.perfProfile,
    defaultAuthMethod: props.defaultAuthMethod,
    godModeEnabled: props.godModeEnabled,
    allowedPaths: props.allowedPaths,
    ollamaEndpoint: prefs.ollamaEndpoint,
    ollamaModelTag: prefs.ollamaModelTag,
    coldVaultAddress: prefs.coldVaultAddress,
    bridgeRequirePin: prefs.bridgeRequirePin,
    bridgeAllowRag: prefs.bridgeAllowRag,
    maxCpuLimit: props.maxCpuLimit,
    idleTimeout: props.idleTimeout,
    autoRedactPii: props.autoRedactPii,
    autoStakeYorn: props.autoStakeYorn,
    theme: props.isLightMode ? 'light' : 'dark',
  });

  const exportBackup = () => {
    const now = new Date();
    download(backupText(buildBackup(backupValues(), now)), backupFileName(now.getTime()));
    showToast('Backup exported as JSON.');
  };

  const restoreBackup = async (file: File) => {
    const restored = readBackup(await file.text());
    if (!restored) {
      showToast('Failed to parse backup JSON file.');
      return;
    }
    const v = restored.values;
    if (v.nodeName !== undefined) props.setNodeName(v.nodeName);
    if (v.defaultAuthMethod !== undefined) props.setDefaultAuthMethod(v.defaultAuthMethod);
    if (v.godModeEnabled !== undefined) props.setGodModeEnabled(v.godModeEnabled);
    if (v.allowedPaths !== undefined) props.setAllowedPaths(v.allowedPaths);
    if (v.maxCpuLimit !== undefined) props.setMaxCpuLimit(v.maxCpuLimit);
    if (v.idleTimeout !== undefined) props.setIdleTimeout(v.idleTimeout);
    if (v.autoRedactPii !== undefined) props.setAutoRedactPii(v.autoRedactPii);
    if (v.autoStakeYorn !== undefined) props.setAutoStakeYorn(v.autoStakeYorn);
    editPrefs({
      ...(v.perfProfile !== undefined && { perfProfile: v.perfProfile }),
      ...(v.ollamaEndpoint !== undefined && { ollamaEndpoint: v.ollamaEndpoint }),
      ...(v.ollamaModelTag !== undefined && { ollamaModelTag: v.ollamaModelTag }),
      ...(v.coldVaultAddress !== undefined && { coldVaultAddress: v.coldVaultAddress }),
      ...(v.bridgeAllowRag !== undefined && { bridgeAllowRag: v.bridgeAllowRag }),
    });
    if (v.theme !== undefined) {
      props.setIsLightMode(v.theme === 'light');
      writeRaw(RAW_KEYS.theme, v.theme);
    }
    showToast('Settings backup restored. Click Save Changes to persist all fields.');
    const notes = [
      restored.secrets.length && `secrets are never restored (${restored.secrets.join(', ')})`,
      restored.rejected.length && `wrong type or range (${restored.rejected.join(', ')})`,
      restored.unknown.length && `unknown (${restored.unknown.join(', ')})`,
    ].filter(Boolean);
    if (notes.length) showInfo(`Some backup fields were not applied: ${notes.join('; ')}.`);
  };

  const purgeMemory = () => {
    if (!window.confirm('Clear the AI memory journal (~/.quorvane/quorvane_memory.json)? Indexed documents and chats stay.')) return;
    invokeOrPreviewBare('clear_local_memory').then(
      () => showToast('AI memory journal cleared.'),
      (error) => console.error('Failed to clear the memory journal:', error),
    );
  };
  const clearChat = () => {
    if (!window.confirm('Clear persistent SQLite chat message history?')) return;
    invokeOrPreviewBare('clear_chat_history').then(
      () => showToast('SQLite chat history cleared.'),
      (error) => console.error('Failed to clear chat history:', error),
    );
  };

  const choose = (next: TabId) => {
    setTab(next);
    setVisited((v) => (v.has(next) ? v : new Set(v).add(next)));
  };

  if (!isOpen && !inlinePage) return null;

  const tools = [
    props.onOpenMemoryModal && { label: '🧠 Personal AI Memory & Shortcuts', action: props.onOpenMemoryModal },
    props.onNavigateTab && { label: '🤖 Auto-Agents & Tax Prep', action: () => props.onNavigateTab?.('agents') },
    props.onNavigateTab && { label: '🌉 Dira Vodivu Pairing Station', action: () => props.onNavigateTab?.('bridge') },
    props.onNavigateTab && { label: '📚 Knowledge Base & RAG', action: () => props.onNavigateTab?.('rag') },
    props.onNavigateTab && { label: '⚡ Node Status & PoCD Health', action: () => props.onNavigateTab?.('status') },
    props.onOpenAddAIModal && { label: '➕ Add Custom AI Endpoint', action: props.onOpenAddAIModal },
    props.onOpenShortcuts && { label: '⌨️ Keyboard Shortcuts (?)', action: props.onOpenShortcuts },
    props.onOpenFeedback && { label: '💬 Send Feedback', action: props.onOpenFeedback },
  ].filter((t): t is { label: string; action: () => void } => !!t);

  const body = (
    <div className="settings-page" data-testid="settings-page">
      <header className="settings-header">
        <div>
          <h1>Settings &amp; App Management</h1>
          <p className="settings-note">
            Configure appearance, Personal AI Memory, local models, Dira Vodivu privacy, backups, and the User Guide.
          </p>
        </div>
        <div className="field-row">
          <button type="button" className="primary-btn" onClick={() => void save()}>Save Changes</button>
          {inlinePage ? (
            <button type="button" title="Back to Chat" onClick={onClose}>← Back to Chat</button>
          ) : (
            <button type="button" title="Close (Esc)" onClick={onClose}>✕ Close</button>
          )}
        </div>
      </header>
      {/* Over the view, wherever the page is scrolled: the buttons that report here sit far down the tabs. */}
      {(toast || info) && (
        <div className="settings-notices">
          {toast && <div className="settings-toast" role="status">{toast}</div>}
          {info && (
            <div className="settings-info" role="status" data-testid="settings-info">
              <span>ℹ️ {info}</span>
              <button type="button" aria-label="Dismiss" onClick={() => setInfo(null)}>✕</button>
            </div>
          )}
        </div>
      )}
      <nav className="settings-tabs" role="tablist" aria-label="Settings sections">
        {SETTINGS_TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" data-tab={id} aria-selected={tab === id} onClick={() => choose(id)}>
            {label}
          </button>
        ))}
      </nav>
      {tab === 'general' && (
        <GeneralTab
          root={props}
          nodeName={props.nodeName}
          setNodeName={props.setNodeName}
          isLightMode={props.isLightMode}
          setIsLightMode={props.setIsLightMode}
          prefs={prefs}
          editPrefs={editPrefs}
          keepAwake={keepAwake}
          setKeepAwake={setKeepAwakeState}
          remoteGrid={remoteGrid}
          setRemoteGrid={setRemoteGridState}
          voice={voice}
          setVoice={setVoice}
          tools={tools}
          onReplayTour={
            props.onReplayOnboarding &&
            (() => {
              onClose();
              props.onReplayOnboarding?.();
            })
          }
        />
      )}
      {/* Once opened, the models tab stays mounted while the page is, so its downloads keep their bars. */}
      {visited.has('models') && (
        <ModelsTab
          active={tab === 'models'}
          ollamaEndpoint={prefs.ollamaEndpoint}
          setOllamaEndpoint={setOllamaEndpoint}
          ollamaModelTag={prefs.ollamaModelTag}
          setOllamaModelTag={setOllamaModelTag}
          showToast={showToast}
          showInfo={showInfo}
        />
      )}
      {tab === 'p2p' && <PrivacyTab root={props} prefs={prefs} editPrefs={editPrefs} onPairDevice={() => setSyncOpen(true)} />}
      {tab === 'security' && <RewardsTab root={props} prefs={prefs} editPrefs={editPrefs} />}
      {tab === 'database' && (
        <StorageTab root={props} onPurgeMemory={purgeMemory} onClearChat={clearChat} onExport={exportBackup} onRestore={(f) => void restoreBackup(f)} />
      )}
      {tab === 'guide' && <GuideTab />}
      {!inlinePage && (
        <footer className="modal-actions">
          <button type="button" onClick={onClose}>Cancel</button>
          <button type="button" className="primary-btn" onClick={() => void save()}>Save Changes</button>
        </footer>
      )}
      <MultiDeviceSyncDialog
        isOpen={syncOpen}
        onClose={() => setSyncOpen(false)}
        nodeName={props.nodeName}
        devices={syncDevices}
        setDevices={(update) => setSyncDevices(update)}
      />
    </div>
  );

  if (inlinePage) return <div className="dashboard-view settings-inline">{body}</div>;
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className="settings-modal" role="dialog" aria-modal="true" aria-label="Settings & App Management" onClick={(e) => e.stopPropagation()}>
        {body}
      </div>
    </div>
  );
}
