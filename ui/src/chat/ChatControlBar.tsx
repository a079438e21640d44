import { useState } from 'react';
import type { ChatPreset } from '../bridge/defaults';
import type { ApiServerStatus, HostTelemetry, RagWorkspace } from '../bridge/records';
import { copyText } from '../clipboard';
import { useTransient } from '../useTransientFlag';
import type { ModelEntry } from './types';

export const CONTEXT_BUDGETS = [4096, 8192, 16384, 32768, 131072];
const COPIED_MS = 1500;

export interface ChatControlBarProps {
  hardware: HostTelemetry | null;
  apiServer: ApiServerStatus;
  onToggleApiServer: () => void;
  workspaces: RagWorkspace[];
  activeWorkspaceId: string;
  onSelectWorkspace: (id: string) => void;
  webSearchEnabled: boolean;
  onToggleWebSearch: () => void;
  compareMode: boolean;
  onToggleCompareMode: () => void;
  compareModelB: string;
  onChangeCompareModelB: (id: string) => void;
  availableModels: ModelEntry[];
  presets: ChatPreset[];
  activePreset: ChatPreset;
  onSelectPreset: (preset: ChatPreset) => void;
  temperature: number;
  onChangeTemperature: (value: number) => void;
  topP: number;
  onChangeTopP: (value: number) => void;
  contextWindow: number;
  onChangeContextWindow: (value: number) => void;
  usedContextTokens: number;
  lastTokensPerSec: number | null;
  lastLatencyMs: number | null;
}

export function contextPercent(used: number, budget: number): number {
  return Math.min(100, Math.round((used / Math.max(1, budget)) * 100));
}

export function gaugeColour(percent: number): string {
  if (percent > 85) return '#f43f5e';
  if (percent > 60) return '#f59e0b';
  return 'var(--primary-accent)';
}

const gb = (mb: number) => (mb / 1024).toFixed(1);

export function ChatControlBar(p: ChatControlBarProps) {
  const [expanded, setExpanded] = useState(false);
  const [paramsOpen, setParamsOpen] = useState(false);
  const [copied, setCopied] = useTransient<boolean>(COPIED_MS);
  const percent = contextPercent(p.usedContextTokens, p.contextWindow);
  const speed = p.lastTokensPerSec !== null ? `${p.lastTokensPerSec} tok/s` : null;

  return (
    <div className="chat-control-bar">
      <div className="control-row">
        <label className="control-field">
          Workspace
          <select value={p.activeWorkspaceId} onChange={(e) => p.onSelectWorkspace(e.target.value)}>
            {p.workspaces.map((w) => (
              <option key={w.id} value={w.id}>
                {w.name} ({w.doc_count})
              </option>
            ))}
          </select>
        </label>
        <label className="control-field">
          Mode
          <select
            value={p.activePreset.id}
            onChange={(e) => {
              const preset = p.presets.find((x) => x.id === e.target.value);
              if (preset) p.onSelectPreset(preset);
            }}
          >
            {p.presets.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.name}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className={`control-toggle${p.webSearchEnabled ? ' on' : ''}`}
          title="Toggle private web search grounding"
          aria-pressed={p.webSearchEnabled}
          onClick={p.onToggleWebSearch}
        >
          Web Search: {p.webSearchEnabled ? 'ON' : 'OFF'}
        </button>
        <span className="control-spacer" />
        {speed && <span className="control-metric">{speed}</span>}
        <span className="control-metric">Context {percent}%</span>
        <button
          type="button"
          className="control-toggle"
          aria-expanded={expanded}
          onClick={() => {
            setExpanded((v) => !v);
            if (expanded) setParamsOpen(false);
          }}
        >
          {expanded ? 'Less' : 'Controls'}
        </button>
      </div>

      {expanded && (
        <div className="control-row">
          <button
            type="button"
            className={`control-toggle${p.compareMode ? ' on' : ''}`}
            title="Run two models side-by-side on the same prompt"
            aria-pressed={p.compareMode}
            onClick={p.onToggleCompareMode}
          >
            Split Compare: {p.compareMode ? 'ON' : 'OFF'}
          </button>
          {p.compareMode && (
            <select
              aria-label="Model B"
              title="Select Model B for Side-by-Side Comparison"
              value={p.compareModelB}
              onChange={(e) => p.onChangeCompareModelB(e.target.value)}
            >
              {p.availableModels.map((m) => (
                <option key={m.id} value={m.id} title={m.label}>
                  vs {m.label}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="control-toggle" aria-expanded={paramsOpen} onClick={() => setParamsOpen((v) => !v)}>
            Params (T:{p.temperature})
          </button>
          <button
            type="button"
            className="control-toggle api-server"
            title="Expose OpenAI-compatible local server on http://127.0.0.1:1234/v1"
            aria-pressed={p.apiServer.running}
            onClick={p.onToggleApiServer}
          >
            <span className={`status-dot${p.apiServer.running ? ' on' : ''}`} aria-hidden="true" />
            API Server :{p.apiServer.port}/v1
          </button>
          {p.apiServer.running && (
            <button
              type="button"
              className="control-toggle"
              onClick={() => void copyText(p.apiServer.endpoint_url).then((ok) => ok && setCopied(true))}
            >
              {copied ? 'Copied' : 'Copy URL'}
            </button>
          )}
        </div>
      )}

      {expanded && paramsOpen && (
        <div className="control-row control-params">
          <label className="control-field">
            Temperature: {p.temperature.toFixed(2)}
            <input
              type="range"
              min={0}
              max={1.5}
              step={0.05}
              value={p.temperature}
              onChange={(e) => p.onChangeTemperature(Number(e.target.value))}
            />
          </label>
          <label className="control-field">
            Top-P Nucleus: {p.topP.toFixed(2)}
            <input type="range" min={0.1} max={1} step={0.05} value={p.topP} onChange={(e) => p.onChangeTopP(Number(e.target.value))} />
          </label>
          <label className="control-field">
            Context Budget: {p.contextWindow.toLocaleString('en-US')} tok
            <select value={p.contextWindow} onChange={(e) => p.onChangeContextWindow(Number(e.target.value))}>
              {CONTEXT_BUDGETS.map((budget) => (
                <option key={budget} value={budget}>
                  {budget.toLocaleString('en-US')}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}

      {expanded && (
        <div className="control-row control-gauge">
          <span>
            Context: {p.usedContextTokens} / {p.contextWindow} tok ({percent}%)
          </span>
          <span className="gauge-bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} aria-label="Context use">
            <span className="gauge-fill" style={{ width: `${percent}%`, background: gaugeColour(percent) }} />
          </span>
          {speed && (
            <span>
              {speed} ({p.lastLatencyMs}ms)
            </span>
          )}
          {p.hardware && (
            <span className="control-hardware">
              GPU: {p.hardware.gpu_name} ({gb(p.hardware.gpu_vram_mb)} GB) · RAM: {gb(p.hardware.available_memory_mb)} /{' '}
              {gb(p.hardware.total_memory_mb)} GB free · {p.hardware.recommended_backend}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
