import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorText, invokeOrPreviewBare } from '../../bridge/invoke';
import type {
  ApiServerStatus,
  HostTelemetry,
  ModelInfo,
  ModelUpdatePrefs,
  QuorvaneManifestCheckResult,
  RuntimeMemoryConfig,
  SystemAiStatus,
} from '../../bridge/records';
import { getApiServerStatus, getRuntimeMemoryConfig, installLlamaServerBinary, setApiServerRunning, setRuntimeMemoryConfig } from '../../bridge/services';
import { readRaw, RAW_KEYS, writeRaw } from '../../storage/rawKeys';
import { estimateMemoryFit } from './modelHub/memoryFit';
import { hubRepositoryUrl, searchModelHub, type HubSearchResult, type HubTask } from './modelHub/hubSearch';
import { ModelHubPanel } from './modelHub/ModelHubPanel';
import { useCatalogueDownloads } from './useCatalogueDownloads';

export const UPDATE_MODEL_ID = 'quorvane-v1-core-q4';
const MODELS_DIR_PLACEHOLDER = '~/.quorvane/models';
const ACCEL_CHOICES = ['Auto', 'CUDA', 'DirectML / Vulkan', 'Metal / MLX', 'CPU'] as const;

const KV_CHOICES: [string, string][] = [
  ['f16', 'fp16 (Full Precision KV)'],
  ['q8_0', 'q8_0 (2x Context, ~Zero Loss)'],
  ['q4_0', 'q4_0 (4x Context, Max Fit)'],
];
const CONTEXT_CHOICES: [number, string][] = [
  [4096, '4,096 tokens'],
  [8192, '8,192 tokens'],
  [16384, '16,384 tokens'],
  [32768, '32,768 tokens'],
];
const IDLE_CHOICES: [number, string][] = [
  [0, 'Never (Keep Warm in VRAM)'],
  [5, 'After 5 min idle (mmap reload)'],
  [15, 'After 15 min idle'],
  [30, 'After 30 min idle'],
];
const GPU_LAYER_CHOICES: [number, string][] = [
  [-1, 'Auto (Fit Max Layers)'],
  [99, 'All Layers on GPU (99)'],
  [32, 'Partial Offload (32 Layers)'],
  [16, 'Partial Offload (16 Layers)'],
  [0, 'CPU Only (0 Layers)'],
];

const INITIAL_API: ApiServerStatus = { running: false, port: 1234, endpoint_url: 'http://127.0.0.1:1234/v1', upstream_engine: 'auto' };
const INITIAL_RUNTIME: RuntimeMemoryConfig = { idle_unload_minutes: 5, kv_cache_precision: 'q8_0', context_size: 8192, gpu_layers: -1 };
const INITIAL_PREFS: ModelUpdatePrefs = { auto_update_weekly: false, installed_version: 'v1.0.0-alpha.0', last_checked_epoch: 0 };

type CatalogueFilter = 'all' | 'installed' | 'presets';

interface Props {
  /** True while this tab is the one shown; it loads each time it becomes shown. */
  active: boolean;
  ollamaEndpoint: string;
  setOllamaEndpoint: (url: string) => void;
  ollamaModelTag: string;
  setOllamaModelTag: (tag: string) => void;
  showToast: (text: string) => void;
  showInfo: (text: string) => void;
}

const isRuntime = (v: unknown): v is RuntimeMemoryConfig =>
  !!v && typeof v === 'object' && typeof (v as RuntimeMemoryConfig).kv_cache_precision === 'string' && typeof (v as RuntimeMemoryConfig).context_size === 'number';
const isApiStatus = (v: unknown): v is ApiServerStatus => !!v && typeof v === 'object' && typeof (v as ApiServerStatus).running === 'boolean';
const gb = (mb: number) => (mb / 1024).toFixed(1);
const optional = <T,>(promise: Promise<T>) => promise.then((v) => v, () => null);

export function hardwareLine(t: HostTelemetry | null): string {
  if (!t) return 'Detecting GPU VRAM & system RAM...';
  const kind = t.is_integrated_gpu ? 'Unified VRAM' : 'VRAM';
  return `${t.gpu_name} (${gb(t.gpu_vram_mb)} GB ${kind}) · ${gb(t.available_memory_mb)} / ${gb(t.total_memory_mb)} GB System RAM · ${t.cpu_cores} Threads`;
}

export function isModelActive(model: ModelInfo, status: SystemAiStatus | null, ollamaTag: string): boolean {
  if (status?.active_model_id === model.id) return true;
  return model.source === 'ollama' && model.id.replace(/^ollama-/, '') === ollamaTag;
}

export function ModelsTab({ active, ollamaEndpoint, setOllamaEndpoint, ollamaModelTag, setOllamaModelTag, showToast, showInfo }: Props) {
  const [status, setStatus] = useState<SystemAiStatus | null>(null);
  const [telemetry, setTelemetry] = useState<HostTelemetry | null>(null);
  const [loading, setLoading] = useState(false);
  const [api, setApi] = useState<ApiServerStatus>(INITIAL_API);
  const [runtime, setRuntime] = useState<RuntimeMemoryConfig>(INITIAL_RUNTIME);
  const [updatePrefs, setUpdatePrefs] = useState<ModelUpdatePrefs>(INITIAL_PREFS);
  const prefsRef = useRef(updatePrefs);
  prefsRef.current = updatePrefs;
  const [manifest, setManifest] = useState<QuorvaneManifestCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [accel, setAccel] = useState(() => {
    const stored = readRaw(RAW_KEYS.accelBackend);
    return (ACCEL_CHOICES as readonly string[]).includes(stored ?? '') ? (stored as string) : 'Auto';
  });
  const [hubQuery, setHubQuery] = useState('qwen2.5');
  const [hubTask, setHubTask] = useState<HubTask>('all');
  const [hubResults, setHubResults] = useState<HubSearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [filter, setFilter] = useState<CatalogueFilter>('all');
  const [ollamaTest, setOllamaTest] = useState('');

  // Counts the user's runtime changes: a load or a reply that set off before the latest change is
  // older than what the selects show, and must not put the old values back.
  const runtimeEdits = useRef(0);

  const load = useCallback(async () => {
    setLoading(true);
    const editsBefore = runtimeEdits.current;
    try {
      const [nextStatus, nextTelemetry, nextPrefs, nextApi, nextRuntime] = await Promise.all([
        optional(invokeOrPreviewBare<SystemAiStatus>('get_system_ai_status_cmd')),
        optional(invokeOrPreviewBare<HostTelemetry>('get_host_telemetry_cmd')),
        optional(invokeOrPreviewBare<ModelUpdatePrefs>('get_model_update_prefs_cmd')),
        getApiServerStatus(),
        getRuntimeMemoryConfig(),
      ]);
      if (nextStatus) setStatus(nextStatus);
      if (nextTelemetry) setTelemetry(nextTelemetry);
      if (nextPrefs) setUpdatePrefs(nextPrefs);
      if (isApiStatus(nextApi)) setApi(nextApi);
      if (isRuntime(nextRuntime) && runtimeEdits.current === editsBefore) setRuntime(nextRuntime);
    } catch (error) {
      console.error('Failed to load AI status', error);
    } finally {
      setLoading(false);
    }
  }, []);

  const downloads = useCatalogueDownloads({ toast: showToast, info: showInfo, installed: () => void load() });

  // Loaded before the tab's first paint, so the answers travel while it is drawn.
  useLayoutEffect(() => {
    if (active) void load();
  }, [active, load]);

  const changeRuntime = async (patch: Partial<RuntimeMemoryConfig>) => {
    const edit = ++runtimeEdits.current;
    const merged = { ...runtime, ...patch };
    setRuntime(merged);
    const reply = await setRuntimeMemoryConfig(merged);
    const answered = isRuntime(reply) ? reply : merged;
    if (edit === runtimeEdits.current) setRuntime(answered);
    const idle = answered.idle_unload_minutes === 0 ? 'Off' : String(answered.idle_unload_minutes);
    showToast(`Runtime updated: ${answered.context_size} ctx, KV=${answered.kv_cache_precision}, idle sleep=${idle}m`);
  };

  const install = async () => {
    setInstalling(true);
    showInfo('Downloading prebuilt llama-server runtime for your GPU/CPU...');
    try {
      const answer = await installLlamaServerBinary(telemetry?.gpu_vendor === 'nvidia');
      showInfo(answer);
      showToast('llama-server binary installed!');
      await load();
    } catch (error) {
      showInfo(`Auto-install failed: ${errorText(error)}`);
    } finally {
      setInstalling(false);
    }
  };

  const stopLlama = async () => {
    showInfo('Stopping llama-server...');
    try {
      showToast(await invokeOrPreviewBare<string>('stop_llama_server_cmd'));
      await load();
    } catch (error) {
      showInfo(`Error: ${errorText(error)}`);
    }
  };

  const toggleApi = async () => {
    try {
      const next = await setApiServerRunning(!api.running, 1234);
      if (!isApiStatus(next)) throw new Error('the API server answered no status');
      setApi(next);
      showToast(next.running ? `OpenAI API server listening on ${next.endpoint_url}` : 'OpenAI local API server stopped');
    } catch (error) {
      showInfo(`API server toggle failed: ${errorText(error)}`);
    }
  };

  const testOllama = async () => {
    setOllamaTest('Testing link...');
    try {
      const response = await fetch(`${ollamaEndpoint.replace(/\/$/, '')}/api/tags`);
      if (!response.ok) {
        setOllamaTest(`✗ Ollama returned HTTP error ${response.status}`);
        return;
      }
      const body: unknown = await response.json().catch(() => null);
      const models = body && typeof body === 'object' ? (body as { models?: unknown }).models : undefined;
      const n = Array.isArray(models) ? models.length : 0;
      setOllamaTest(`✓ Connected (${n} local model${n === 1 ? '' : 's'} available)`);
    } catch {
      setOllamaTest('✗ Offline (Embedded fallback engine will handle requests)');
    }
  };

  const openFolder = async () => {
    try {
      showToast(`Opened folder: ${await invokeOrPreviewBare<string>('open_models_directory_cmd')}`);
    } catch (error) {
      showToast(`Error opening folder: ${errorText(error)}`);
    }
  };

  const sendPrefs = (prefs: ModelUpdatePrefs) =>
    invokeOrPreviewBare<ModelUpdatePrefs>('set_model_update_prefs_cmd', {
      autoUpdateWeekly: prefs.auto_update_weekly,
      installedVersion: prefs.installed_version,
      lastCheckedEpoch: prefs.last_checked_epoch,
    });

  const toggleWeekly = async () => {
    const next = { ...updatePrefs, auto_update_weekly: !updatePrefs.auto_update_weekly };
    setUpdatePrefs(next);
    try {
      const stored = await sendPrefs(next);
      setUpdatePrefs(stored);
      showToast(
        stored.auto_update_weekly
          ? 'Weekly idle auto-update enabled for Quorvane weights.'
          : 'Manual update mode active (you will click Update when ready).',
      );
    } catch (error) {
      showInfo(`Failed saving weekly update preference: ${errorText(error)}`);
    }
  };

  const checkRelease = async () => {
    setChecking(true);
    try {
      const result = await invokeOrPreviewBare<QuorvaneManifestCheckResult>('check_quorvane_manifest_update_cmd');
      setManifest(result);
      setUpdatePrefs((p) => ({ ...p, last_checked_epoch: result.checked_at_epoch }));
      showInfo(
        result.update_available
          ? `New weekly Quorvane release available: ${result.remote_version} (${result.base_license}, ~${result.lora_delta_mb} MB LoRA delta).`
          : `Quorvane model weights are up to date (${result.current_version}).`,
      );
    } catch (error) {
      showInfo(`Manifest check unreachable: ${errorText(error)}`);
    } finally {
      setChecking(false);
    }
  };

  // The new version is recorded only once its weights are installed, so a failed or abandoned
  // download never marks the update as done.
  const updateNow = (result: QuorvaneManifestCheckResult) =>
    void downloads.start(UPDATE_MODEL_ID, () => {
      const next = { ...prefsRef.current, installed_version: result.remote_version, last_checked_epoch: result.checked_at_epoch };
      setUpdatePrefs(next);
      return sendPrefs(next).then(setUpdatePrefs, () => undefined);
    });

  const search = async () => {
    setSearching(true);
    try {
      setHubResults(await searchModelHub(hubQuery, hubTask));
    } catch (error) {
      showInfo(`Hugging Face search failed: ${errorText(error)}`);
    } finally {
      setSearching(false);
    }
  };

  const setActiveModel = async (id: string) => {
    try {
      await invokeOrPreviewBare('set_active_model_cmd', { modelId: id });
      showToast(`Active model set to: ${id}`);
      await load();
    } catch (error) {
      showToast(`Error: ${errorText(error)}`);
    }
  };

  const launch = async (id: string) => {
    showInfo('Starting embedded llama-server...');
    try {
      showToast(await invokeOrPreviewBare<string>('start_llama_server_cmd', { modelId: id }));
      await load();
    } catch (error) {
      showInfo(`Error: ${errorText(error)}`);
    }
  };

  const remove = async (id: string) => {
    if (!window.confirm(`Are you sure you want to delete ${id} from disk to free storage?`)) return;
    try {
      showToast(await invokeOrPreviewBare<string>('delete_local_model_cmd', { modelId: id }));
      await load();
    } catch (error) {
      showToast(`Delete error: ${errorText(error)}`);
    }
  };

  // Cards re-render only when their own row changes: a download's progress touches one card.
  const cardActions = useRef<CardActions>({ download: () => undefined, activate: () => undefined, launch: () => undefined, remove: () => undefined });
  cardActions.current = { download: (id) => void downloads.start(id), activate: (id) => void setActiveModel(id), launch: (id) => void launch(id), remove: (id) => void remove(id) };
  const actions = useMemo<CardActions>(
    () => ({
      download: (id) => cardActions.current.download(id),
      activate: (id) => cardActions.current.activate(id),
      launch: (id) => cardActions.current.launch(id),
      remove: (id) => cardActions.current.remove(id),
    }),
    [],
  );
  const fits = useMemo(
    () => new Map((status?.models ?? []).map((m) => [m.id, estimateMemoryFit(m.size_bytes ?? 0, telemetry, runtime.context_size, runtime.kv_cache_precision)])),
    [status, telemetry, runtime.context_size, runtime.kv_cache_precision],
  );

  const llamaState = status?.llama_server_running ? '🟢 RUNNING (:8090)' : status?.llama_server_installed ? '⚪ INSTALLED' : '⬇️ NOT INSTALLED';
  const models = (status?.models ?? []).filter(
    (m) => filter === 'all' || (filter === 'installed' ? m.is_installed : m.source === 'llama_cpp'),
  );

  return (
    <div className="settings-tab-body" hidden={!active}>
      <section className="settings-card" aria-label="Detected Hardware & Inference Runtime">
        <h3>🖥️ Detected Hardware &amp; Inference Runtime</h3>
        <p data-testid="hardware-line">{hardwareLine(telemetry)}</p>
        <label className="field-row">
          <span>Backend:</span>
          <select
            aria-label="Backend"
            value={accel}
            onChange={(e) => {
              setAccel(e.target.value);
              writeRaw(RAW_KEYS.accelBackend, e.target.value);
            }}
          >
            <option value="Auto">Auto ({telemetry?.recommended_backend ?? 'Hardware Auto'})</option>
            <option value="CUDA">NVIDIA CUDA</option>
            <option value="DirectML / Vulkan">AMD / Intel DirectML &amp; Vulkan</option>
            <option value="Metal / MLX">Apple Silicon Metal / MLX</option>
            <option value="CPU">CPU Only (AVX2)</option>
          </select>
        </label>
        <div className="settings-select-grid">
          <label className="field">
            <span>KV Cache Quantization</span>
            <select value={runtime.kv_cache_precision} onChange={(e) => void changeRuntime({ kv_cache_precision: e.target.value })}>
              {KV_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>Target Context Window</span>
            <select value={runtime.context_size} onChange={(e) => void changeRuntime({ context_size: Number(e.target.value) })}>
              {CONTEXT_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>Auto Idle VRAM Unload (Sleep)</span>
            <select value={runtime.idle_unload_minutes} onChange={(e) => void changeRuntime({ idle_unload_minutes: Number(e.target.value) })}>
              {IDLE_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>GPU Offload Layers (-ngl)</span>
            <select value={runtime.gpu_layers} onChange={(e) => void changeRuntime({ gpu_layers: Number(e.target.value) })}>
              {GPU_LAYER_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </label>
        </div>
      </section>

      <ModelHubPanel endpoint={ollamaEndpoint} activeModelTag={ollamaModelTag} setActiveModelTag={setOllamaModelTag} onNotification={showToast} />

      <div className="settings-engine-grid">
        <section className="settings-card" aria-label="llama.cpp Engine">
          <h3>🦙 llama.cpp Engine</h3>
          <span className="settings-state">{llamaState}</span>
          <p className="settings-note">Runs local GGUF models directly inside Quorvane with zero external daemons.</p>
          {status?.llama_server_running ? (
            <button type="button" onClick={() => void stopLlama()}>Stop llama-server</button>
          ) : status?.llama_server_installed ? (
            <span className="settings-note">Ready · Auto-spawns on prompt</span>
          ) : (
            <button type="button" disabled={installing} onClick={() => void install()}>
              {installing ? '⏳ Installing Runtime...' : '⚡ 1-Click Install llama-server'}
            </button>
          )}
        </section>
        <section className="settings-card" aria-label="OpenAI API Server">
          <h3>🔌 OpenAI API Server</h3>
          <span className="settings-state">{api.running ? `🟢 LISTENING (:${api.port})` : '⚪ STOPPED'}</span>
          <p className="settings-note">
            Point Cursor, Continue or Open WebUI at <code>http://127.0.0.1:1234/v1</code> to use your local models.
          </p>
          <button type="button" onClick={() => void toggleApi()}>{api.running ? 'Stop Local API Server' : 'Start :1234/v1 Server'}</button>
        </section>
        <section className="settings-card" aria-label="Ollama Daemon">
          <h3>🦙 Ollama Daemon</h3>
          <span className="settings-state">{status?.ollama_running ? '🟢 CONNECTED (:11434)' : '⚪ OFFLINE'}</span>
          <p className="settings-note">Connects to external Ollama CLI if already installed on your computer.</p>
          <button type="button" onClick={() => void testOllama()}>{ollamaTest || 'Test Ollama Connection'}</button>
        </section>
        <section className="settings-card" aria-label="GGUF Models Folder">
          <h3>
            📁 GGUF Models Folder <span className="model-tag">LOCAL DISK</span>
          </h3>
          <code className="settings-path">{status?.models_dir || MODELS_DIR_PLACEHOLDER}</code>
          <button type="button" onClick={() => void openFolder()}>📂 Open Folder in File Manager</button>
        </section>
      </div>

      <section className="settings-card" aria-label="Quorvane Weekly Model & LoRA Sync">
        <h3>🧬 Quorvane Weekly Model &amp; LoRA Sync</h3>
        <p className="settings-note">
          Permissive Apache-2.0 / MIT core · Weekly manifest gated by Law #7 (Human Approval) · Current: {updatePrefs.installed_version}
        </p>
        <div className="field-row">
          <button type="button" onClick={() => void toggleWeekly()}>
            {updatePrefs.auto_update_weekly ? '✓ Auto-Update Weekly (On)' : 'Manual Click-to-Update (Default)'}
          </button>
          <button type="button" disabled={checking} onClick={() => void checkRelease()}>
            {checking ? 'Checking...' : '↻ Check Weekly Release'}
          </button>
          {manifest?.update_available && (
            <button type="button" className="primary-btn" onClick={() => updateNow(manifest)}>⬆ Update Quorvane Now</button>
          )}
        </div>
        {manifest && (
          <p className="settings-note" data-testid="manifest-line">
            Remote: {manifest.remote_version} ({manifest.base_license}) · ~{manifest.lora_delta_mb} MB delta · {manifest.release_notes}
          </p>
        )}
      </section>

      <section className="settings-card" aria-label="Hugging Face GGUF Discovery Hub">
        <h3>🤗 Hugging Face GGUF Discovery Hub</h3>
        <p className="settings-note">Search live community GGUF repositories filtered by task type.</p>
        <div className="field-row">
          <input
            type="text"
            aria-label="Search Hugging Face"
            placeholder="Search Hugging Face GGUF models (e.g. llama-3.2, qwen2.5, mistral)..."
            value={hubQuery}
            onChange={(e) => setHubQuery(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void search()}
          />
          <select aria-label="Task" value={hubTask} onChange={(e) => setHubTask(e.target.value as HubTask)}>
            <option value="all">All Tasks</option>
            <option value="chat">Chat / Instruct</option>
            <option value="code">Coding</option>
            <option value="vision">Vision</option>
          </select>
          <button type="button" disabled={searching} onClick={() => void search()}>{searching ? 'Searching...' : '🔍 Search Hub'}</button>
        </div>
        <ul className="settings-hub-results">
          {hubResults.map((r) => (
            <li key={r.id}>
              <strong>{r.id}</strong>
              <span>
                ⬇️ {r.downloads.toLocaleString()} · ❤️ {r.likes}
              </span>
              <a href={hubRepositoryUrl(r.id)} target="_blank" rel="noopener noreferrer">
                Open Repo on Hugging Face ↗
              </a>
            </li>
          ))}
        </ul>
      </section>

      <section className="settings-card" aria-label="Local Models & GGUF Catalog">
        <div className="section-row">
          <div>
            <h3>Local Models &amp; GGUF Catalog</h3>
            <p className="settings-note">Download or select quantized edge models with real-time VRAM &amp; RAM hardware sizing checks.</p>
          </div>
          <div className="chip-row" role="group" aria-label="Catalogue filter">
            {(
              [
                ['all', 'All'],
                ['installed', 'Installed'],
                ['presets', '1-Click Presets'],
              ] as [CatalogueFilter, string][]
            ).map(([value, label]) => (
              <button
                key={value}
                type="button"
                data-filter={value}
                className={filter === value ? 'chip active' : 'chip'}
                aria-pressed={filter === value}
                onClick={() => setFilter(value)}
              >
                {label}
              </button>
            ))}
            <button type="button" className="chip" title="Refresh models list" onClick={() => void load()}>
              {loading ? '...' : '↻ Refresh'}
            </button>
          </div>
        </div>
        <div className="settings-model-grid" data-testid="catalogue" data-loaded={status && telemetry ? 'yes' : 'no'}>
          {models.map((m) => (
            <CatalogueCard
              key={m.id}
              model={m}
              progress={downloads.progress[m.id]}
              active={isModelActive(m, status, ollamaModelTag)}
              fit={fits.get(m.id) ?? estimateMemoryFit(0, null)}
              actions={actions}
            />
          ))}
        </div>
      </section>

      <section className="settings-card" aria-label="Unified 3-Tier Zero-Failover Inference Engine">
        <h3>⚡ Unified 3-Tier Zero-Failover Inference Engine</h3>
        <p className="settings-note">When you send a prompt, Quorvane executes transparent zero-delay routing across three layers:</p>
        <ol className="settings-tiers">
          <li>
            <strong>Tier 1 (Embedded llama.cpp on :8090):</strong> the active local GGUF model.
          </li>
          <li>
            <strong>Tier 2 (Ollama Daemon on :11434):</strong> your chosen Ollama model tag when llama-server is idle and Ollama runs.
          </li>
          <li>
            <strong>Tier 3 (Embedded Heuristic Engine):</strong> If both are offline, answers immediately with local system logic so the UI
            never crashes or hangs.
          </li>
        </ol>
        <div className="settings-select-grid">
          <label className="field">
            <span>Custom Ollama Endpoint</span>
            <input type="text" value={ollamaEndpoint} onChange={(e) => setOllamaEndpoint(e.target.value)} />
          </label>
          <label className="field">
            <span>Fallback Ollama Model Tag</span>
            <input type="text" value={ollamaModelTag} onChange={(e) => setOllamaModelTag(e.target.value)} />
          </label>
        </div>
      </section>
    </div>
  );
}

interface CardActions {
  download: (id: string) => void;
  activate: (id: string) => void;
  launch: (id: string) => void;
  remove: (id: string) => void;
}

interface CardProps {
  model: ModelInfo;
  progress: number | undefined;
  active: boolean;
  fit: ReturnType<typeof estimateMemoryFit>;
  actions: CardActions;
}

const CatalogueCard = memo(function CatalogueCard({ model: m, progress, active, fit, actions }: CardProps) {
  const downloading = progress !== undefined && progress < 1;
  const percent = Math.round((progress ?? 0) * 100);
  return (
    <article className="settings-model-card" aria-label={m.name}>
      <div className="model-card-head">
        <strong>{m.name}</strong>
        <span className="model-tag fit" title={fit.detail} style={{ color: fit.color }}>
          {fit.badge}
        </span>
        {active && <span className="model-tag active">✓ ACTIVE INFERENCE</span>}
      </div>
      <span className="settings-note">
        {m.source === 'ollama' ? 'OLLAMA' : 'GGUF (llama.cpp)'}
        {m.license ? ` · ${m.license}` : ''}
        {m.quantization ? ` · ${m.quantization}` : ''}
        {m.parameter_count ? ` · ${m.parameter_count}` : ''}
        {m.size_formatted ? ` · ${m.size_formatted}` : ''}
      </span>
      <p>
        {m.description} ({fit.detail})
      </p>
      {downloading && (
        <div className="pull-progress" aria-label={`Download progress ${m.id}`}>
          <div className="section-row">
            <span>⚡ Extracting model tensor weights...</span>
            <span>{percent}%</span>
          </div>
          <div className="progress-track">
            <div className="progress-fill" style={{ width: `${percent}%` }} />
          </div>
        </div>
      )}
      <div className="field-row">
        {m.is_installed ? (
          <>
            <button type="button" disabled={active} onClick={() => actions.activate(m.id)}>{active ? '✓ Default Model' : 'Use as Active Model'}</button>
            {m.source === 'llama_cpp' && (
              <button type="button" onClick={() => actions.launch(m.id)}>Launch llama-server</button>
            )}
            <button type="button" title="Delete model file from disk" onClick={() => actions.remove(m.id)}>🗑 Free Space</button>
          </>
        ) : (
          <button type="button" disabled={downloading} onClick={() => actions.download(m.id)}>
            {downloading ? `Downloading (${percent}%)...` : '⬇ 1-Click Install GGUF'}
          </button>
        )}
      </div>
    </article>
  );
});
