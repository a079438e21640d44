import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeOrPreview, listenOrNoop } from '../bridge/invoke';
import { CHAT_PRESETS, DEFAULT_RAG_WORKSPACES, estimateTokens, type ChatPreset } from '../bridge/defaults';
import type { ApiServerStatus, HostTelemetry, NodeEventPayload, RagWorkspace, SystemAiStatus } from '../bridge/records';
import { getApiServerStatus, listRagWorkspaces, setApiServerRunning } from '../bridge/services';
import { ApprovalGateDialog } from '../approval/ApprovalGateDialog';
import { extractArtifacts, type Artifact } from '../chat/artifacts';
import { ADD_AI_VALUE, ChatView, type ChatShortcut } from '../chat/ChatView';
import { recordReplyFeedback } from '../chat/feedback';
import type { Rating } from '../chat/MessageList';
import { isTaxPrepAgent } from '../chat/pipeline';
import { askLocalEngine, localEngine as createLocalEngine, type LocalEngineState } from '../chat/localEngineStart';
import { localModelLabel } from '../chat/modelEntries';
import { CHAT_KEYS } from '../chat/storedKeys';
import type { ModelEntry } from '../chat/types';
import { useChatPipeline } from '../chat/useChatPipeline';
import { useThreads } from '../chat/useThreads';
import { useVoice } from '../chat/useVoice';
import { WorkspaceErrorBoundary } from '../chat/WorkspaceErrorBoundary';
import { copyText } from '../clipboard';
import { migrateStoredCloudKeys, usableCloudProviders, withCloudEntries } from '../cloud/providers';
import { CommandPalette } from '../palette/CommandPalette';
import { setItemOrReport } from '../storage/storageFull';
import { AccountDialog } from '../dialogs/AccountDialog';
import { AddAiDialog } from '../dialogs/AddAiDialog';
import { FeedbackDialog, type FeedbackStatus } from '../dialogs/FeedbackDialog';
import { ShortcutsSheet } from '../dialogs/ShortcutsSheet';
import { saveCustomEndpoint } from '../cloud/customEndpoint';
import { hubPinProblem } from '../team/hubPin';
import { useRootSettings } from './useRootSettings';
import { AgreementDialog } from '../dialogs/AgreementDialog';
import { MemoryDialog } from '../dialogs/MemoryDialog';
import { OnboardingTour } from '../dialogs/OnboardingTour';
import { endpoint } from '../endpoints';
import { ID_PREFIXES, makeId } from '../ids';
import { LockScreen } from '../lock/LockScreen';
import { useAppLock } from '../lock/useAppLock';
import { APPS_ORDER_KEY, CUSTOM_APPS_KEY, DEFAULT_APPS_ORDER, type CustomApp } from '../nav/appGroups';
import { AppsLauncher } from '../nav/AppsLauncher';
import { BreadcrumbHeader } from '../nav/BreadcrumbHeader';
import type { CustomAppDraft } from '../nav/CustomAppEditor';
import { INITIAL_NAV, navigate, type NavState } from '../nav/tabs';
import { PopoutOffice, ViewHost } from '../nav/ViewHost';
import { WorkspaceSidebar } from '../nav/WorkspaceSidebar';
import { readRaw, RAW_KEYS, writeRaw } from '../storage/rawKeys';
import { SovereignStorage } from '../storage/sovereignStorage';
import { StorageFullNotice } from '../storage/StorageFullNotice';
import { ownHubPort, readTeamBrainConfig } from '../team/config';
import { localDate } from '../time';
import { useTransient } from '../useTransientFlag';
import { globalKeyAction, isTextField } from './globalKeys';
import { useAgents } from './useAgents';
import {
  CHAT_SHORTCUTS_KEY,
  DEFAULT_CHAT_SHORTCUTS,
  DEFAULT_MODELS,
  HEARTBEAT_INTERVAL_MS,
  HEARTBEAT_TIMEOUT_MS,
  INITIAL_LOG_LINE,
  LOCAL_MODEL_ID,
  MEMORY_PROFILE_KEY,
  SWARM_MODEL_ID,
} from './defaults';
import { chosenIn, modelsFromStatus, withHeartbeat, withNodeEvent, withSyncedModels } from './startupRules';

const COPIED_MS = 2000;
const FOCUS_DELAY_MS = 50;
const FULL_HEIGHT_TABS = ['chat', 'office', 'coding'];
const ACCEPTED_FILES =
  '.docx,.pdf,.txt,.md,.csv,.json,.ts,.tsx,.js,.jsx,.py,.rs,.html,.css,.sql,.log,.xml,.yaml,.yml,.toml';

const WELCOME_MESSAGE =
  "✨ **Welcome to Quorvane Sovereign AI!**\n\nYour private edge node is now online and active in the background. Your prompts and files never leave your device, and you're already earning passive $YORN rewards. How can I help you today?";
const GRID_ROUTING_MESSAGE =
  '**[Grid Routing Active]**\nTo subsidize your Swarm compute usage, your local node has been automatically activated in the background to route P2P traffic. You are now earning passive $YORN!';

function startNode(): void {
  invokeOrPreview('start_node_command').catch((error) => console.error('Failed to start node:', error));
}

function popoutTool(): string {
  return new URLSearchParams(window.location.search).get('popout') ?? '';
}

export function AppRoot() {
  const lock = useAppLock();
  const [isLightMode, setIsLightMode] = useState(() => readRaw(RAW_KEYS.theme) === 'light');
  const [avatar, setAvatar] = useState(() => readRaw(RAW_KEYS.avatar) ?? 'A');
  const [nodeName, setNodeName] = useState(() => readRaw(RAW_KEYS.nodeName) ?? 'Account');
  const [customApps, setCustomApps] = useState<CustomApp[]>(() => SovereignStorage.read<CustomApp[]>(CUSTOM_APPS_KEY, []));
  const [appsOrder, setAppsOrder] = useState<string[]>(() => SovereignStorage.read<string[]>(APPS_ORDER_KEY, DEFAULT_APPS_ORDER));
  const [nav, setNav] = useState<NavState>(() => ({ ...INITIAL_NAV, selectedCustomAppId: customApps[0]?.id ?? 'app-jupiter-dex' }));
  const [memoryProfile, setMemoryProfile] = useState(() => SovereignStorage.read<string>(MEMORY_PROFILE_KEY, ''));
  const [chatShortcuts, setChatShortcuts] = useState<ChatShortcut[]>(() =>
    SovereignStorage.read<ChatShortcut[]>(CHAT_SHORTCUTS_KEY, DEFAULT_CHAT_SHORTCUTS),
  );
  const [nodeRunning, setNodeRunning] = useState(() => readRaw(RAW_KEYS.shareIdleResources) !== 'false');
  const [isIdleMining, setIsIdleMining] = useState(() => readRaw(RAW_KEYS.shareIdleResources) !== 'false');
  const [yornEarned, setYornEarned] = useState(0);
  const [logs, setLogs] = useState<string[]>([INITIAL_LOG_LINE]);
  const [showLogs, setShowLogs] = useState(false);
  const logsEndRef = useRef<HTMLDivElement | null>(null);
  const [eulaAccepted, setEulaAccepted] = useState(() => readRaw(RAW_KEYS.eula) === 'true');
  const [onboardingOpen, setOnboardingOpen] = useState(() => readRaw(RAW_KEYS.onboarded) !== 'true');
  const [models, setModels] = useState<ModelEntry[]>(DEFAULT_MODELS);
  const [selectedModelId, setSelectedModelId] = useState(DEFAULT_MODELS[0].id);
  const [selectedAgentId, setSelectedAgentId] = useState('none');
  const [hardware, setHardware] = useState<HostTelemetry | null>(null);
  const [apiServer, setApiServer] = useState<ApiServerStatus>({
    running: false,
    port: 1234,
    endpoint_url: 'http://127.0.0.1:1234/v1',
    upstream_engine: 'auto',
  });
  const [workspaces, setWorkspaces] = useState<RagWorkspace[]>(DEFAULT_RAG_WORKSPACES);
  const [activeWorkspaceId, setActiveWorkspaceId] = useState(() => readRaw(RAW_KEYS.activeRagWorkspace) ?? 'default');
  const [webSearchEnabled, setWebSearchEnabled] = useState(false);
  const [compareMode, setCompareMode] = useState(false);
  const [compareModelId, setCompareModelId] = useState(SWARM_MODEL_ID);
  const [activePreset, setActivePreset] = useState<ChatPreset>(CHAT_PRESETS[0]);
  const [temperature, setTemperature] = useState(CHAT_PRESETS[0].temperature);
  const [topP, setTopP] = useState(CHAT_PRESETS[0].topP);
  const [contextWindow, setContextWindow] = useState(CHAT_PRESETS[0].contextWindow);
  const agents = useAgents();
  const rootSettings = useRootSettings();
  const [feedbackText, setFeedbackText] = useState('');
  const [feedbackStatus, setFeedbackStatus] = useState<FeedbackStatus>('idle');
  const threads = useThreads();
  const threadsRef = useRef(threads);
  threadsRef.current = threads;
  const modelsRef = useRef(models);
  modelsRef.current = models;
  // The installed models and the active one, as the backend has them now.
  const syncModels = useCallback(() => {
    invokeOrPreview<SystemAiStatus>('get_system_ai_status_cmd').then(
      (status) => {
        const synced = modelsFromStatus(status);
        if (synced) setModels((current) => withSyncedModels(current, synced));
      },
      (error) => console.error('Could not sync models:', error),
    );
  }, []);
  // An engine serving another model than the local entry names (the active model was changed in
  // another window or process) brings the list up to date.
  const [localEngine] = useState(() =>
    createLocalEngine((wait) =>
      askLocalEngine(wait).then((state: LocalEngineState | null) => {
        const local = modelsRef.current.find((m) => m.id === LOCAL_MODEL_ID);
        if (state?.state === 'ready' && state.model_name && local?.label !== localModelLabel(state.model_name)) syncModels();
        return state;
      }),
    ),
  );
  const [input, setInput] = useState('');
  const fileInputRef = useRef<HTMLInputElement | null>(null);
  const [previewArtifact, setPreviewArtifact] = useState<Artifact | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [memoryDialogOpen, setMemoryDialogOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [addAiOpen, setAddAiOpen] = useState(false);
  const [showHistoryPanel, setShowHistoryPanel] = useState(false);
  const [ratings, setRatings] = useState<Record<string, Rating>>({});
  const [copiedKey, setCopiedKey] = useTransient<string>(COPIED_MS);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);
  const startedRef = useRef(false);
  const keysMoved = useRef<Promise<void> | null>(null);

  const navigateTo = useCallback((tab: string, sub?: string) => setNav((n) => navigate(n, tab, sub)), []);
  const setActiveTab = useCallback((tab: string) => setNav((n) => ({ ...n, activeTab: tab })), []);
  const appendLogs = useCallback((...lines: string[]) => setLogs((l) => [...l, ...lines]), []);

  const toggleTheme = useCallback(() => {
    setIsLightMode((light) => {
      writeRaw(RAW_KEYS.theme, light ? 'dark' : 'light');
      return !light;
    });
  }, []);

  // 1. Theme on the document body.
  useEffect(() => {
    document.body.classList.toggle('light-theme', isLightMode);
  }, [isLightMode]);

  // 2. Start-up commands, once.
  useEffect(() => {
    if (startedRef.current) return;
    if (readRaw(RAW_KEYS.keepAwake) === 'true') {
      invokeOrPreview('set_keep_awake_cmd', { enabled: true }).catch(() => undefined);
    }
    const team = readTeamBrainConfig();
    // A hub never serves with the shipped PIN (or none); the settings page asks for the team's own.
    const pinProblem = team.role === 'hub' ? hubPinProblem(team.teamPin) : null;
    if (pinProblem) console.warn(`Office Brain Hub not started: ${pinProblem}`);
    if (team.role === 'hub' && !pinProblem) {
      invokeOrPreview('start_team_hub_cmd', { port: ownHubPort(team), teamName: team.teamName, teamPin: team.teamPin }).catch(
        () => undefined,
      );
    }
  }, []);

  // 3. Memory profile and shortcuts written back, at mount and on change.
  useEffect(() => {
    SovereignStorage.write(MEMORY_PROFILE_KEY, memoryProfile);
  }, [memoryProfile]);
  useEffect(() => {
    SovereignStorage.write(CHAT_SHORTCUTS_KEY, chatShortcuts);
  }, [chatShortcuts]);

  // A chosen entry the list no longer holds (the model became the active one, which the local entry
  // names now) gives way to the local entry.
  useEffect(() => {
    setSelectedModelId((id) => chosenIn(models, id));
    setCompareModelId((id) => chosenIn(models, id));
  }, [models]);

  // 4. Host, API server, workspaces, the installed models and cloud entries, at mount and on every view
  // change (a model made active, downloaded or deleted in the settings shows when the chat is back).
  useEffect(() => {
    syncModels();
    invokeOrPreview<HostTelemetry>('get_host_telemetry_cmd').then(setHardware, () => undefined);
    void getApiServerStatus().then(setApiServer);
    void listRagWorkspaces().then((list) => Array.isArray(list) && list.length && setWorkspaces(list));
    keysMoved.current ??= migrateStoredCloudKeys().catch(() => undefined);
    void keysMoved.current
      .then(() => usableCloudProviders())
      .then((providers) => setModels((current) => withCloudEntries(current, providers)));
  }, [nav.activeTab]);

  // 5. Once: node start after the agreement, threads, model list, backend events.
  useEffect(() => {
    if (!startedRef.current) {
      startedRef.current = true;
      if (readRaw(RAW_KEYS.eula) === 'true') {
        startNode();
        appendLogs('[SYSTEM] Auto-connecting to Kademlia P2P Grid (EULA Accepted)...');
      }
      const threadsLoaded = threads.loadThreads();
      // The active model's engine, started now so that the first turn finds it warm. A failure is told
      // once, in the thread on screen, after the stored threads have replaced the first one.
      void Promise.all([localEngine.launch(), threadsLoaded]).then(([notice]) => {
        if (!notice) return;
        const current = threadsRef.current;
        current.addMessage(current.activeThreadId, { role: 'assistant', content: notice });
      });
    }
    const noop = () => undefined;
    const subscriptions = [
      listenOrNoop('node-event', (e) => {
        const message = (e.payload as NodeEventPayload | null)?.message;
        if (message) setLogs((l) => withNodeEvent(l, message));
      }).catch(() => noop),
      listenOrNoop('quorvane-open-spotlight', () => setPaletteOpen(true)).catch(() => noop),
    ];
    return () => {
      for (const pending of subscriptions) void pending.then((unsubscribe) => unsubscribe());
    };
    // Runs once: the handlers only use state setters.
  }, []);

  // Global keys: one handler, always acting on the latest state.
  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyHandler.current = (e: KeyboardEvent) => {
    const action = globalKeyAction(e, isTextField(e.target));
    if (!action) return;
    e.preventDefault();
    switch (action.type) {
      case 'toggle-palette':
        setPaletteOpen((v) => !v);
        break;
      case 'open-palette':
        setPaletteOpen(true);
        break;
      case 'toggle-shortcuts':
        setShortcutsOpen((v) => !v);
        break;
      case 'toggle-settings':
        setActiveTab(nav.activeTab === 'settings' ? 'chat' : 'settings');
        break;
      case 'toggle-theme':
        toggleTheme();
        break;
      case 'go':
        setActiveTab(action.tab);
        break;
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyHandler.current(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // 7. Central service heartbeat while the node runs (never before the agreement).
  useEffect(() => {
    if (!nodeRunning || !eulaAccepted) return;
    const timer = setInterval(() => {
      fetch(`${endpoint('veltrim_https')}/health`, { signal: AbortSignal.timeout(HEARTBEAT_TIMEOUT_MS) })
        .then((response) => (response.ok ? response.json() : Promise.reject(new Error(String(response.status)))))
        .then((body: { verified_evals_total?: number }) =>
          setLogs((l) => withHeartbeat(l, Number(body?.verified_evals_total ?? 0) || 0, isIdleMining)),
        )
        .catch(() => undefined);
    }, HEARTBEAT_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [nodeRunning, isIdleMining, eulaAccepted]);

  // 8. Keep the newest message in view.
  useEffect(() => {
    messagesEndRef.current?.scrollIntoView({ behavior: 'smooth' });
  }, [threads.messages]);

  const toggleNode = useCallback(() => {
    setNodeRunning((running) => {
      if (running) {
        appendLogs('[SYSTEM] Node shutdown initiated.');
      } else {
        startNode();
        appendLogs('[SYSTEM] Node online...', '[SYSTEM] Local RAG & Dira Vodivu runtime warm.');
      }
      return !running;
    });
  }, [appendLogs]);

  const saveToVireZoda = useCallback(
    (title: string, content: string) => {
      SovereignStorage.write('office_doc_title', title.trim() || `AI Draft ${localDate()}`);
      SovereignStorage.write('office_doc_content', content);
      navigateTo('office', 'document-editor');
    },
    [navigateTo],
  );

  const acceptAgreement = () => {
    writeRaw(RAW_KEYS.eula, 'true');
    setEulaAccepted(true);
    appendLogs('[SYSTEM] Establishing connection to Solana Mainnet...', '[SYSTEM] Auto-connecting to Kademlia P2P Grid...');
    if (readRaw(RAW_KEYS.onboarded) !== 'true') {
      setOnboardingOpen(true);
    } else {
      setNodeRunning(true);
      startNode();
    }
  };

  const completeOnboarding = () => {
    writeRaw(RAW_KEYS.onboarded, 'true');
    setOnboardingOpen(false);
    setNodeRunning(true);
    startNode();
    navigateTo('chat');
    threads.showMessage({ role: 'assistant', content: WELCOME_MESSAGE });
  };

  const createThread = () => {
    pipeline.stop();
    pipeline.clearAttachments();
    setInput('');
    threads.createThread();
    navigateTo('chat');
    setTimeout(() => document.querySelector<HTMLTextAreaElement>('textarea[placeholder*="Ask"]')?.focus(), FOCUS_DELAY_MS);
  };

  const selectedAgent = agents.customAgents.find((a) => a.id === selectedAgentId);
  const voiceSendRef = useRef<(text: string) => void>(() => undefined);
  const voice = useVoice(setInput, (text) => voiceSendRef.current(text));
  const pipeline = useChatPipeline({
    threads,
    input,
    setInput,
    settings: () => ({
      models,
      selectedModelId,
      compareMode,
      compareModelId,
      activeWorkspaceId,
      webSearchEnabled,
      agent: selectedAgentId === 'none' ? undefined : selectedAgent,
      preset: activePreset,
      memoryProfile,
      temperature,
      topP,
      nodeRunning,
      yornEarned,
    }),
    preset: () => activePreset,
    speak: voice.speakReply,
    showArtifact: (artifact) => {
      setPreviewArtifact(artifact);
      setPreviewOpen(true);
    },
    localEngine,
  });
  const sendMessage = pipeline.sendMessage;
  voiceSendRef.current = sendMessage;

  const selectPreset = (preset: ChatPreset) => {
    setActivePreset(preset);
    setTemperature(preset.temperature);
    setTopP(preset.topP);
    setContextWindow(preset.contextWindow);
  };

  const toggleApiServer = () => {
    setApiServerRunning(!apiServer.running, 1234).then(setApiServer, (error) => console.warn('API server toggle failed:', error));
  };

  const rateReply = (index: number, rating: Rating) => {
    const threadId = threads.activeThreadId;
    setRatings((r) => ({ ...r, [`${threadId}-${index}`]: rating }));
    recordReplyFeedback({
      id: `${threadId}-${index}`,
      prompt: threads.messages[index - 1]?.content ?? '',
      reply: threads.messages[index]?.content ?? '',
      rating,
      workspaceId: activeWorkspaceId,
    });
  };

  const selectModel = (id: string) => {
    if (id === ADD_AI_VALUE) {
      setAddAiOpen(true);
      setSelectedModelId(models[0]?.id ?? DEFAULT_MODELS[0].id);
      return;
    }
    setSelectedModelId(id);
    if (id === SWARM_MODEL_ID && !nodeRunning) {
      setNodeRunning(true);
      appendLogs('[SYSTEM] Auto-activating Grid Routing mode to subsidize Swarm compute...', '[SYSTEM] Connected to Validator Peers.');
      threads.showMessage({ role: 'assistant', content: GRID_ROUTING_MESSAGE });
    }
  };

  const addCustomModel = (label: string, address: string) => {
    const entry = address ? saveCustomEndpoint(label, address) : { id: makeId(ID_PREFIXES.customModel), label };
    setModels((m) => [...m.filter((x) => x.id !== entry.id), entry]);
    setSelectedModelId(entry.id);
    setAddAiOpen(false);
  };

  const storeCustomApps = (list: CustomApp[]) => {
    setCustomApps(list);
    SovereignStorage.write(CUSTOM_APPS_KEY, list);
  };
  const addCustomApp = (draft: CustomAppDraft) => {
    const app: CustomApp = { ...draft, id: makeId(ID_PREFIXES.app), createdAt: new Date().toISOString() };
    storeCustomApps([app, ...customApps]);
    setNav((n) => ({ ...n, selectedCustomAppId: app.id, activeTab: 'my-app' }));
  };
  const updateCustomApp = (app: CustomApp) => storeCustomApps(customApps.map((a) => (a.id === app.id ? app : a)));
  const deleteCustomApp = (id: string) => {
    const remaining = customApps.filter((a) => a.id !== id);
    storeCustomApps(remaining);
    if (nav.selectedCustomAppId === id) setNav((n) => ({ ...n, selectedCustomAppId: remaining[0]?.id ?? null }));
  };
  const updateAppsOrder = (order: string[]) => {
    setAppsOrder(order);
    SovereignStorage.write(APPS_ORDER_KEY, order);
  };
  const selectCustomApp = (id: string | null) => setNav((n) => ({ ...n, selectedCustomAppId: id }));

  const threadArtifacts = useMemo(
    () => threads.messages.filter((m) => m.role === 'assistant').flatMap((m) => extractArtifacts(m.content)),
    [threads.messages],
  );
  const selectedApp = customApps.find((a) => a.id === nav.selectedCustomAppId);
  const onAskInChat = (text: string) => {
    setInput(text);
    navigateTo('chat');
  };

  const closeFeedback = useCallback(() => setFeedbackOpen(false), []);
  const closeShortcuts = useCallback(() => setShortcutsOpen(false), []);
  const usedContextTokens = threads.messages.reduce((sum, m) => sum + estimateTokens(m.content), 0);
  const sharesData =
    threads.messages.some((m) => m.offDevice) ||
    selectedModelId.startsWith('cloud-') ||
    (compareMode && compareModelId.startsWith('cloud-')) ||
    webSearchEnabled;
  const themeClass = isLightMode ? 'light-theme' : 'dark-theme';
  const popout = popoutTool();

  if (lock.locked) return <LockScreen nodeName={nodeName} onUnlock={lock.unlock} />;

  if (popout && eulaAccepted) {
    return (
      <div className={`quorvane-app popout-view ${themeClass}`}>
        <StorageFullNotice />
        <Suspense fallback={<div className="loading-fallback">Loading standalone workspace...</div>}>
          <PopoutOffice tool={popout} />
        </Suspense>
      </div>
    );
  }

  const chatView = (
    <ChatView
      threads={threads.threads}
      activeThread={threads.activeThread}
      activeThreadId={threads.activeThreadId}
      messages={threads.messages}
      showHistoryPanel={showHistoryPanel}
      onToggleHistory={() => setShowHistoryPanel((v) => !v)}
      onCreateThread={createThread}
      onSelectThread={threads.selectThread}
      onRenameThread={threads.renameThread}
      onDeleteThread={threads.deleteThread}
      onForkThread={threads.forkThread}
      models={models}
      selectedModelId={selectedModelId}
      onSelectModel={selectModel}
      agents={agents.customAgents.filter((a) => a.active)}
      selectedAgentId={selectedAgentId}
      onSelectAgent={setSelectedAgentId}
      taxAgentSelected={selectedAgentId !== 'none' && isTaxPrepAgent(selectedAgent)}
      previewOpen={previewOpen}
      onTogglePreview={() => setPreviewOpen((v) => !v)}
      previewArtifact={previewArtifact}
      threadArtifacts={threadArtifacts}
      onPreviewArtifact={(artifact) => {
        setPreviewArtifact(artifact);
        setPreviewOpen(true);
      }}
      onOpenDiagramMaker={() => navigateTo('office', 'diagram-maker')}
      onSaveToVireZoda={saveToVireZoda}
      shortcuts={chatShortcuts}
      memoryProfile={memoryProfile}
      onOpenMemoryDialog={() => setMemoryDialogOpen(true)}
      input={input}
      onInputChange={setInput}
      onAttach={() => fileInputRef.current?.click()}
      pipeline={pipeline}
      voice={voice}
      sharesData={sharesData}
      controlBar={{
        hardware,
        apiServer,
        onToggleApiServer: toggleApiServer,
        workspaces,
        activeWorkspaceId,
        onSelectWorkspace: (id) => {
          setActiveWorkspaceId(id);
          setItemOrReport(CHAT_KEYS.activeRagWorkspace, id);
        },
        webSearchEnabled,
        onToggleWebSearch: () => setWebSearchEnabled((v) => !v),
        compareMode,
        onToggleCompareMode: () => setCompareMode((v) => !v),
        compareModelB: compareModelId,
        onChangeCompareModelB: setCompareModelId,
        availableModels: models,
        presets: CHAT_PRESETS,
        activePreset,
        onSelectPreset: selectPreset,
        temperature,
        onChangeTemperature: setTemperature,
        topP,
        onChangeTopP: setTopP,
        contextWindow,
        onChangeContextWindow: setContextWindow,
        usedContextTokens,
        lastTokensPerSec: pipeline.lastTokensPerSec,
        lastLatencyMs: pipeline.lastLatencyMs,
      }}
      copiedKey={copiedKey}
      ratings={ratings}
      onCopy={(key, content) => void copyText(content).then((ok) => ok && setCopiedKey(key))}
      onRate={rateReply}
      onEscalate={() => setAddAiOpen(true)}
      endRef={messagesEndRef}
    />
  );

  return (
    <div className={`quorvane-app ${themeClass}`}>
      <StorageFullNotice />
      {!eulaAccepted && <AgreementDialog onAccept={acceptAgreement} />}
      {eulaAccepted && onboardingOpen && <OnboardingTour onComplete={completeOnboarding} />}
      {pipeline.pending && (
        <ApprovalGateDialog
          key={pipeline.pending.id}
          task={pipeline.pending}
          queued={pipeline.queuedApprovals}
          onApprove={pipeline.approve}
          onDeny={pipeline.deny}
        />
      )}
      <CommandPalette
        isOpen={paletteOpen}
        onClose={() => setPaletteOpen(false)}
        onSelectTab={(tab) => navigateTo(tab)}
        onNewChat={createThread}
        onClearHistory={() => {
          pipeline.clearAttachments();
          threads.clearActiveThread();
        }}
        onToggleTheme={toggleTheme}
        onOpenShortcuts={() => setShortcutsOpen(true)}
        onQuickPrompt={(text) => {
          sendMessage(text);
          navigateTo('chat');
        }}
      />
      {accountOpen && (
        <AccountDialog
          nodeName={nodeName}
          onNodeName={(name) => {
            setNodeName(name);
            writeRaw(RAW_KEYS.nodeName, name);
          }}
          avatar={avatar}
          onAvatar={(value) => {
            setAvatar(value);
            writeRaw(RAW_KEYS.avatar, value);
          }}
          lock={lock}
          onLockNow={() => {
            setAccountOpen(false);
            lock.lockNow();
          }}
          onClose={() => setAccountOpen(false)}
        />
      )}
      {addAiOpen && <AddAiDialog onAdd={addCustomModel} onClose={() => setAddAiOpen(false)} />}
      <FeedbackDialog
        isOpen={feedbackOpen}
        onClose={closeFeedback}
        feedbackText={feedbackText}
        setFeedbackText={setFeedbackText}
        feedbackStatus={feedbackStatus}
        setFeedbackStatus={setFeedbackStatus}
      />
      <ShortcutsSheet isOpen={shortcutsOpen} onClose={closeShortcuts} />

      <WorkspaceSidebar
        nav={nav}
        onNavigate={navigateTo}
        threads={threads.threads}
        activeThreadId={threads.activeThreadId}
        onSelectThread={threads.selectThread}
        onCreateNewThread={createThread}
        onDeleteThread={threads.deleteThread}
        onRenameThread={threads.renameThread}
        nodeRunning={nodeRunning}
        yornEarned={yornEarned}
        nodeName={nodeName}
        userAvatar={avatar}
        isLightMode={isLightMode}
        onToggleTheme={toggleTheme}
        onOpenSettings={() => navigateTo('settings')}
        onOpenShortcuts={() => setShortcutsOpen(true)}
        onOpenFeedback={() => setFeedbackOpen(true)}
        onOpenProfile={() => setAccountOpen(true)}
        appsOrder={appsOrder}
        onUpdateAppsOrder={updateAppsOrder}
        customApps={customApps}
        onSelectCustomApp={selectCustomApp}
        onAddCustomApp={addCustomApp}
        onUpdateCustomApp={updateCustomApp}
        onDeleteCustomApp={deleteCustomApp}
      />

      <main className="quorvane-main">
        <BreadcrumbHeader
          nav={nav}
          customAppTitle={nav.activeTab === 'my-app' ? selectedApp?.name : undefined}
          onNavigate={navigateTo}
          onOpenCommandPalette={() => setPaletteOpen(true)}
        />
        <div className="workspace-split-body full-width">
          <div className={`workspace-main-pane${FULL_HEIGHT_TABS.includes(nav.activeTab) ? ' full-height-view' : ''}`}>
            <input
              ref={fileInputRef}
              type="file"
              multiple
              hidden
              accept={ACCEPTED_FILES}
              aria-hidden="true"
              tabIndex={-1}
              data-testid="chat-file-input"
              onChange={(e) => {
                const picked = Array.from(e.target.files ?? []);
                // Cleared so that the same file can be chosen again.
                e.target.value = '';
                void pipeline.addAttachments(picked);
              }}
            />
            <WorkspaceErrorBoundary activeTab={nav.activeTab} onResetToChat={() => setActiveTab('chat')}>
              <Suspense fallback={<div className="loading-fallback">⚡ Loading module...</div>}>
                <ViewHost
                  activeTab={nav.activeTab}
                  codingSubTool={nav.codingSubTool}
                  officeSubTool={nav.officeSubTool}
                  graphicsSubTool={nav.graphicsSubTool}
                  productivitySubTab={nav.productivitySubTab}
                  onNavigateTab={navigateTo}
                  onAskInChat={onAskInChat}
                  onProductivityTabChange={(tab) => setNav((n) => ({ ...n, productivitySubTab: tab }))}
                  onOfficeToolChange={(tool) => setNav((n) => ({ ...n, officeSubTool: tool }))}
                  chat={chatView}
                  launcher={<AppsLauncher customApps={customApps} onNavigate={navigateTo} onSelectCustomApp={selectCustomApp} />}
                  dashboard={{
                    nodeRunning,
                    toggleNode,
                    isIdleMining,
                    setIsIdleMining,
                    yornEarned,
                    setYornEarned,
                    logs,
                    setLogs,
                    showLogs,
                    setShowLogs,
                    logsEndRef,
                  }}
                  searchChats={{
                    threads: threads.threads,
                    activeThreadId: threads.activeThreadId,
                    setActiveThreadId: threads.selectThread,
                    setSidebarTab: navigateTo,
                  }}
                  agents={{ ...agents, onOpenWorkflowAutomator: () => navigateTo('coding', 'workflow-automator') }}
                  myApps={{
                    app: nav.activeTab === 'my-apps' ? null : selectedApp ?? null,
                    allApps: customApps,
                    onSelectApp: (id: string) => {
                      selectCustomApp(id || null);
                      if (id) navigateTo('my-app', id);
                      else setActiveTab('my-apps');
                    },
                    onAddApp: addCustomApp,
                    onEditApp: updateCustomApp,
                    onDeleteApp: deleteCustomApp,
                    onOpenCreateModal: () => {
                      selectCustomApp(null);
                      setActiveTab('my-apps');
                    },
                  }}
                  bridge={{
                    nodeRunning,
                    setNodeRunning,
                    isIdleMining,
                    setIsIdleMining,
                    activeWorkspaceId,
                    yornEarned,
                    onSendRemotePrompt: (text: string) => sendMessage(text),
                  }}
                  settings={{
                    isOpen: true,
                    inlinePage: true,
                    onClose: () => setActiveTab('chat'),
                    ...rootSettings,
                    nodeName,
                    setNodeName,
                    isLightMode,
                    setIsLightMode,
                    onReplayOnboarding: () => setOnboardingOpen(true),
                    onNavigateTab: navigateTo,
                    onOpenMemoryModal: () => setMemoryDialogOpen(true),
                    onOpenAddAIModal: () => setAddAiOpen(true),
                    onOpenShortcuts: () => setShortcutsOpen(true),
                    onOpenFeedback: () => setFeedbackOpen(true),
                    hardware,
                    apiServer,
                    workspaces,
                  }}
                />
              </Suspense>
            </WorkspaceErrorBoundary>
          </div>
        </div>
      </main>
      {memoryDialogOpen && (
        <MemoryDialog
          memoryProfile={memoryProfile}
          onMemoryProfile={setMemoryProfile}
          shortcuts={chatShortcuts}
          onShortcuts={setChatShortcuts}
          onClose={() => setMemoryDialogOpen(false)}
        />
      )}
    </div>
  );
}
