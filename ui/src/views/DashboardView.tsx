import { lazy, Suspense, useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { invokeOrPreviewBare } from '../bridge/invoke';
import { copyText } from '../clipboard';
import { readRaw, writeRaw } from '../storage/rawKeys';
import { MissionPicker } from './dashboard/MissionPicker';
import { RewardsContent } from './dashboard/RewardsContent';
import { StatusContent } from './dashboard/StatusContent';
import {
  addContribution,
  findMission,
  missionBatchLine,
  missionChangeLine,
  readActiveMissionId,
  readContributions,
} from './dashboard/missions';
import { CACHED_POCD_STATS, PEER_ID_PLACEHOLDER, START_UPTIME_MINUTES, fetchCentralStats, mergeCentralStats, withLogLine } from './dashboard/nodeStats';
import { DASHBOARD_KEYS, readPerfProfile, readSwitch, type PerfProfile } from './dashboard/settings';
import './dashboard/dashboard.css';

const DailyBriefView = lazy(() => import('./DailyBriefView').then((m) => ({ default: m.DailyBriefView })));
const LibraryView = lazy(() => import('./LibraryView').then((m) => ({ default: m.LibraryView })));

const UPTIME_TICK_MS = 60_000;
const MISSION_TICK_MS = 7_000;
const BATCH_LINE_CHANCE = 0.25;

export type DashboardMode = 'brief' | 'rag' | 'status' | 'rewards' | 'yield';

interface Props {
  nodeRunning?: boolean;
  toggleNode?: () => void;
  isIdleMining?: boolean;
  setIsIdleMining?: (on: boolean) => void;
  yornEarned?: number;
  setYornEarned?: (value: number) => void;
  logs?: string[];
  setLogs?: Dispatch<SetStateAction<string[]>>;
  showLogs?: boolean;
  setShowLogs?: (show: boolean) => void;
  logsEndRef?: RefObject<HTMLDivElement | null>;
  initialDashboardMode?: string;
  onNavigateTab?: (tab: string) => void;
  onAskInChat?: (question: string) => void;
}

const noop = () => undefined;

interface Notice {
  text: string;
  id: number;
}

/** The node's view: status and performance, earnings and wallet, the node log; also hosts the brief and the library by mode. */
export function DashboardView(props: Props) {
  const {
    nodeRunning = false,
    yornEarned = 0,
    logs = [],
    showLogs = false,
    initialDashboardMode = 'brief',
    onNavigateTab,
    onAskInChat,
  } = props;
  const setLogs = props.setLogs ?? noop;
  const [mode, setMode] = useState(initialDashboardMode || 'brief');
  useEffect(() => {
    if (initialDashboardMode) setMode(initialDashboardMode);
  }, [initialDashboardMode]);

  const [peerId, setPeerId] = useState(PEER_ID_PLACEHOLDER);
  const [stats, setStats] = useState(CACHED_POCD_STATS);
  const [uptimeMinutes, setUptimeMinutes] = useState(START_UPTIME_MINUTES);
  const [profile, setProfile] = useState<PerfProfile>(readPerfProfile);
  const [keepWarm, setKeepWarm] = useState(() => readSwitch(DASHBOARD_KEYS.keepWarm));
  const [pocdOptIn, setPocdOptIn] = useState(() => readSwitch(DASHBOARD_KEYS.pocdOptIn));
  const [activeMissionId, setActiveMissionId] = useState(readActiveMissionId);
  const [contributions, setContributions] = useState(readContributions);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mission = findMission(activeMissionId);

  const showNotice = useCallback((text: string, ms: number) => {
    clearTimeout(noticeTimer.current);
    setNotice({ text, id: Date.now() });
    noticeTimer.current = setTimeout(() => setNotice(null), ms);
  }, []);

  /** Appends a line after the last 40 of the root's log. */
  const log = useCallback((line: string) => setLogs((lines) => withLogLine(lines, line)), [setLogs]);

  // Once per mount: the identity, the stored standby preference (the backend flag starts off with each
  // process), and the central statistics.
  useEffect(() => {
    let mounted = true;
    invokeOrPreviewBare<{ peer_id?: unknown }>('get_node_identity_cmd').then(
      (identity) => {
        if (mounted && typeof identity?.peer_id === 'string' && identity.peer_id) setPeerId(identity.peer_id);
      },
      () => undefined,
    );
    invokeOrPreviewBare('set_keep_warm_on_close_cmd', { enabled: readRaw(DASHBOARD_KEYS.keepWarm) !== 'false' }).catch(() => undefined);
    void fetchCentralStats().then(([pocd, manifest]) => {
      if (mounted) setStats((previous) => mergeCentralStats(previous, pocd, manifest));
    });
    return () => {
      mounted = false;
      clearTimeout(noticeTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!nodeRunning) return;
    const timer = setInterval(() => setUptimeMinutes((m) => m + 1), UPTIME_TICK_MS);
    return () => clearInterval(timer);
  }, [nodeRunning]);

  // The mission timer: made-up progress while the node is on.
  useEffect(() => {
    if (!nodeRunning) return;
    const timer = setInterval(() => {
      setContributions((counts) => {
        const next = addContribution(counts, mission.id, Math.random);
        writeRaw(DASHBOARD_KEYS.contributions, JSON.stringify(next));
        return next;
      });
      if (Math.random() < BATCH_LINE_CHANCE) log(missionBatchLine(mission));
    }, MISSION_TICK_MS);
    return () => clearInterval(timer);
  }, [nodeRunning, mission, log]);

  const selectMission = (id: string) => {
    writeRaw(DASHBOARD_KEYS.activeMission, id);
    setActiveMissionId(id);
    setLogs((lines) => [...lines, missionChangeLine(findMission(id))]);
  };

  const chooseProfile = (value: PerfProfile) => {
    setProfile(value);
    writeRaw(DASHBOARD_KEYS.perfProfile, value);
  };

  /** Flips and stores the canary opt-in; `lines` are the log lines for on and off, where the control logs. */
  const flipPocd = (lines?: readonly [on: string, off: string]) => {
    const next = !pocdOptIn;
    setPocdOptIn(next);
    writeRaw(DASHBOARD_KEYS.pocdOptIn, String(next));
    if (lines) log(next ? lines[0] : lines[1]);
  };

  const flipKeepWarm = () => {
    const next = !keepWarm;
    setKeepWarm(next);
    writeRaw(DASHBOARD_KEYS.keepWarm, String(next));
    invokeOrPreviewBare('set_keep_warm_on_close_cmd', { enabled: next }).catch(() => undefined);
    showNotice(
      next
        ? 'Background Standby ON: Closing the window minimizes to the taskbar so your node stays ready for Dira Vodivu & idle $YORN tasks.'
        : 'Background Standby OFF: Closing the window will exit the application.',
      4000,
    );
  };

  const copyPeerId = () => {
    void copyText(peerId);
    showNotice('Copied Node ID to clipboard.', 2500);
  };

  const onHarvestSuccess = (amount: number, signature: string) => {
    props.setYornEarned?.(0);
    log(`[SOLANA ESCROW] Settled ${amount.toFixed(3)} $YORN to Cold Vault (Tx: ${signature.slice(0, 12)}...)`);
  };

  const picker = (
    <MissionPicker
      isOpen={pickerOpen}
      onClose={() => setPickerOpen(false)}
      activeMissionId={activeMissionId}
      onSelectMission={selectMission}
      personalContributions={contributions}
    />
  );

  if (mode === 'brief' || mode === 'rag') {
    return (
      <>
        <Suspense fallback={<div className="loading-fallback">⚡ Loading module...</div>}>
          {mode === 'brief' ? (
            <DailyBriefView onNavigateTab={onNavigateTab} />
          ) : (
            <LibraryView onAskInChat={(question: string) => (onAskInChat ? onAskInChat(question) : onNavigateTab?.('chat'))} />
          )}
        </Suspense>
        {picker}
      </>
    );
  }

  const status = mode === 'status';
  return (
    <div className="dashboard-view" data-testid="dashboard-view">
      <div className="dash-header">
        <div>
          <h1 className="view-title dashboard-title">
            <span className="dash-dot" style={{ background: nodeRunning ? '#10b981' : '#94a3b8' }} aria-hidden="true" />
            {status ? 'Node Status & Performance' : 'Earnings'}
          </h1>
          <p className="view-subtitle">
            {status
              ? 'Local hardware health, thermal protection (<45°C), and network connectivity.'
              : 'Track your earned $YORN, standby rewards, and Solana wallet settlements.'}
          </p>
        </div>
        {status ? (
          <div className="apple-pill-group" role="group" aria-label="Compute profile">
            {(
              [
                ['eco', 'Whisper', 'Eco: 25% CPU ceiling, silent operation'],
                ['balanced', 'Balanced', 'Balanced: 50% dynamic load balancing'],
                ['turbo', 'Turbo', 'Turbo: 100% compute capacity for maximum yield'],
              ] as const
            ).map(([value, label, tip]) => (
              <button key={value} type="button" title={tip} className={`apple-pill-btn${profile === value ? ' active' : ''}`} onClick={() => chooseProfile(value)}>
                {label}
              </button>
            ))}
          </div>
        ) : (
          <div className="dash-balance">Balance: {yornEarned.toFixed(3)} $YORN</div>
        )}
      </div>
      {notice && (
        <div className="dash-notice" role="status" key={notice.id}>
          {notice.text}
        </div>
      )}
      {status ? (
        <StatusContent
          nodeRunning={nodeRunning}
          toggleNode={props.toggleNode ?? noop}
          yornEarned={yornEarned}
          profile={profile}
          uptimeMinutes={uptimeMinutes}
          mission={mission}
          missionCount={contributions[mission.id] ?? 0}
          onOpenPicker={() => setPickerOpen(true)}
          stats={stats}
          pocdOptIn={pocdOptIn}
          onFlipPocd={flipPocd}
          log={log}
          logs={logs}
          setLogs={setLogs}
          showLogs={showLogs}
          setShowLogs={props.setShowLogs ?? noop}
          logsEndRef={props.logsEndRef}
          onNavigateTab={onNavigateTab}
        />
      ) : (
        <RewardsContent
          peerId={peerId}
          onCopyPeerId={copyPeerId}
          keepWarm={keepWarm}
          onFlipKeepWarm={flipKeepWarm}
          uptimeMinutes={uptimeMinutes}
          pocdOptIn={pocdOptIn}
          onFlipPocd={() => flipPocd()}
          nodeRunning={nodeRunning}
          yornEarned={yornEarned}
          missionTitle={mission.title}
          stats={stats}
          onHarvestSuccess={onHarvestSuccess}
        />
      )}
      {picker}
    </div>
  );
}
