import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { errorText } from '../../../bridge/invoke';
import { readRaw, RAW_KEYS, writeRaw } from '../../../storage/rawKeys';
import { Toggle } from '../Toggle';
import { CURATED_FILTERS, CURATED_OLLAMA_MODELS, isCuratedActive, isCuratedInstalled } from './curated';
import { OllamaHubClient, type InstalledOllamaModel } from './ollamaClient';
import type { PullProgress } from './pullStream';

export const FALLBACK_OLLAMA_TAG = 'llama3';

interface Props {
  endpoint: string;
  activeModelTag: string;
  setActiveModelTag: (tag: string) => void;
  onNotification: (text: string) => void;
}

function detail(model: InstalledOllamaModel, key: string): string | undefined {
  const value = model.details[key];
  return typeof value === 'string' && value ? value : undefined;
}

/** The Ollama daemon's models: connection state, curated one-click pulls, the installed table. */
export const ModelHubPanel = memo(function ModelHubPanel({ endpoint, activeModelTag, setActiveModelTag, onNotification }: Props) {
  const client = useMemo(() => new OllamaHubClient(endpoint), [endpoint]);
  const [installed, setInstalled] = useState<InstalledOllamaModel[]>([]);
  const [connected, setConnected] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [lastError, setLastError] = useState('');
  const [progress, setProgress] = useState<Record<string, PullProgress>>({});
  const [pulling, setPulling] = useState<string | null>(null);
  const [filter, setFilter] = useState<(typeof CURATED_FILTERS)[number]>('All');
  const [omniRouter, setOmniRouter] = useState(() => readRaw(RAW_KEYS.omniRouter) === 'true');
  const [compressor, setCompressor] = useState(() => readRaw(RAW_KEYS.tokenCompressor) !== 'false');

  const refresh = useCallback(async () => {
    setScanning(true);
    setLastError('');
    try {
      const check = await client.checkConnection();
      if (check.ok) {
        setConnected(true);
        setInstalled(await client.fetchInstalledModels());
      } else {
        setConnected(false);
        setLastError(check.error || 'Daemon offline');
        setInstalled([]);
      }
    } catch (error) {
      setConnected(false);
      setLastError(errorText(error) || 'Failed to connect to Ollama daemon');
      setInstalled([]);
    } finally {
      setScanning(false);
    }
  }, [client]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const activate = (tag: string, notify = true) => {
    setActiveModelTag(tag);
    writeRaw(RAW_KEYS.ollamaModel, tag);
    if (notify) onNotification(`Active chat inference model set to: ${tag}`);
  };

  const pull = async (tag: string) => {
    if (pulling) {
      window.alert('Another model download is currently in progress. Please wait.');
      return;
    }
    setPulling(tag);
    setProgress((p) => ({ ...p, [tag]: { status: 'Initiating pull request...', completed: 0, total: 0, percent: 0 } }));
    try {
      await client.pullModelStream(tag, (report) => setProgress((p) => ({ ...p, [tag]: report })));
      onNotification(`Model ${tag} successfully pulled and verified!`);
      activate(tag, false);
      await refresh();
    } catch (error) {
      window.alert(`Failed to pull model ${tag}: ${errorText(error)}`);
    } finally {
      setPulling(null);
      setProgress(({ [tag]: _done, ...rest }) => rest);
    }
  };

  const remove = async (tag: string) => {
    if (!window.confirm(`Are you sure you want to delete '${tag}' from disk to free storage?`)) return;
    try {
      await client.deleteModel(tag);
      onNotification(`Deleted ${tag} from disk.`);
      if (tag === activeModelTag) activate(FALLBACK_OLLAMA_TAG, false);
      await refresh();
    } catch (error) {
      window.alert(`Error deleting model: ${errorText(error)}`);
    }
  };

  const switchOmni = (on: boolean) => {
    setOmniRouter(on);
    writeRaw(RAW_KEYS.omniRouter, on ? 'true' : 'false');
    onNotification(on ? 'Omni-Router Enabled (Auto-routes by intent).' : 'Omni-Router Disabled.');
  };
  const switchCompressor = (on: boolean) => {
    setCompressor(on);
    writeRaw(RAW_KEYS.tokenCompressor, on ? 'true' : 'false');
    onNotification(on ? 'Token Compressor Enabled (-70% token overhead).' : 'Token Compressor Disabled.');
  };

  const subtitle = connected
    ? `${installed.length} GGUF edge models loaded • Active default: ${activeModelTag}`
    : lastError || `Endpoint ${client.base} unreachable. Make sure Ollama daemon is running.`;

  return (
    <section className="settings-card model-hub-panel" aria-label="Ollama Engine & Model Hub">
      <div className="section-row">
        <div>
          <h3>Ollama Engine &amp; Model Hub</h3>
          <span className="settings-state">{connected ? '🟢 CONNECTED (:11434)' : '⚪ OFFLINE'}</span>
          <p className="settings-note" data-testid="hub-subtitle">{subtitle}</p>
        </div>
        <button type="button" onClick={() => void refresh()} disabled={scanning}>
          {scanning ? 'Scanning...' : '↻ Refresh Models'}
        </button>
      </div>

      <div className="settings-switch-grid">
        <div className="settings-row">
          <div className="settings-row-text">
            <strong>Model Omni-Router</strong>
            <span>{omniRouter ? '⚡ Dynamic Task Routing Active' : '⚪ Single Static Model Locked'}</span>
          </div>
          <Toggle label="Model Omni-Router" checked={omniRouter} onChange={switchOmni} />
        </div>
        <div className="settings-row">
          <div className="settings-row-text">
            <strong>70% Token Compressor</strong>
            <span>{compressor ? '✓ Zero-Fluff Prompt Optimization Active' : '⚪ Standard Verbose Mode'}</span>
          </div>
          <Toggle label="70% Token Compressor" checked={compressor} onChange={switchCompressor} />
        </div>
      </div>

      <h4>One-Click Curated Edge Models</h4>
      <div className="chip-row" role="group" aria-label="Curated model category">
        {CURATED_FILTERS.map((name) => (
          <button key={name} type="button" className={filter === name ? 'chip active' : 'chip'} aria-pressed={filter === name} onClick={() => setFilter(name)}>
            {name}
          </button>
        ))}
      </div>
      <div className="settings-model-grid">
        {CURATED_OLLAMA_MODELS.filter((m) => filter === 'All' || m.category === filter).map((m) => {
          const isInstalled = isCuratedInstalled(m.tag, installed);
          const isActive = isCuratedActive(m.tag, activeModelTag);
          const bar = progress[m.tag];
          return (
            <article key={m.tag} className="settings-model-card" aria-label={m.name}>
              <div className="model-card-head">
                <span aria-hidden="true">{m.icon}</span>
                <strong>{m.name}</strong>
                {isActive && <span className="model-tag active">ACTIVE</span>}
                <span className="model-tag">{m.badge}</span>
              </div>
              <code>ollama run {m.tag}</code>
              <p>{m.description}</p>
              <span className="settings-note">
                {m.parameter_count} · {m.quantization} · {m.size_formatted}
              </span>
              {bar && (
                <div className="pull-progress" aria-label={`Pull progress ${m.tag}`}>
                  <div className="section-row">
                    <span>⚡ {bar.status}</span>
                    <span>{bar.percent}%</span>
                  </div>
                  <div className="progress-track">
                    <div className="progress-fill" style={{ width: `${bar.percent}%` }} />
                  </div>
                </div>
              )}
              <div className="field-row">
                {isInstalled ? (
                  <>
                    <button type="button" disabled={isActive} onClick={() => activate(m.tag)}>
                      {isActive ? '✓ Default Model' : 'Set as Active'}
                    </button>
                    <button type="button" onClick={() => void remove(m.tag)}>🗑 Delete</button>
                  </>
                ) : (
                  <button type="button" disabled={pulling === m.tag || !connected} onClick={() => void pull(m.tag)}>
                    {pulling === m.tag ? 'Downloading...' : !connected ? 'Ollama Offline' : `⬇ 1-Click Pull (${m.size_formatted})`}
                  </button>
                )}
              </div>
            </article>
          );
        })}
      </div>

      {installed.length > 0 && (
        <>
          <h4>All Installed Local Models ({installed.length})</h4>
          <table className="settings-table">
            <thead>
              <tr>
                <th>Model Tag</th>
                <th>Format / Family</th>
                <th>Parameters</th>
                <th>Quantization</th>
                <th>Disk Size</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {installed.map((model) => {
                const isActive = model.name === activeModelTag || model.name === `${activeModelTag}:latest`;
                return (
                  <tr key={model.name}>
                    <td>
                      {model.name} {isActive && <span className="model-tag active">ACTIVE</span>}
                    </td>
                    <td>{detail(model, 'family') ?? 'GGUF'}</td>
                    <td>{detail(model, 'parameter_size') ?? '—'}</td>
                    <td>{detail(model, 'quantization_level') ?? '—'}</td>
                    <td>{model.size_formatted}</td>
                    <td>
                      {!isActive && (
                        <button type="button" onClick={() => activate(model.name)}>
                          Activate
                        </button>
                      )}
                      <button type="button" onClick={() => void remove(model.name)}>
                        Delete
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
});
