import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { errorText, invoke } from '../bridge/invoke';
import type { McpServerDefinition } from '../bridge/defaults';
import { secretsChannel, secretsAreEphemeral } from '../bridge/secrets';
import {
  readStoredProviders,
  withMissingDefaults,
  writeProviders,
  type CloudProviderConfig,
} from '../cloud/providers';
import { COMMUNITY_PLUGINS, IMPORT_HINT, parseMcpImport, readMcpServers, splitArgs, writeMcpServers } from '../mcp/servers';
import { isNativeShell } from '../shell';
import { listOf, record, str, withDefault } from '../storage/shapes';
import { RAW_KEYS, readRaw } from '../storage/rawKeys';
import { setItemOrReport } from '../storage/storageFull';

interface McpToolSpec {
  name: string;
  description: string;
}

const toolListShape = listOf(record<McpToolSpec>({ name: str, description: withDefault(str, '') }));

/** The MCP commands start local programs, so they exist only inside the desktop shell. */
function nativeCall<T>(command: string, args: Record<string, unknown>): Promise<T> {
  if (!isNativeShell()) {
    return Promise.reject(new Error('The Quorvane desktop runtime is required to start local stdio MCP servers.'));
  }
  return invoke<T>(command, args);
}

function answerText(answer: unknown): string {
  return typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2);
}

const card: CSSProperties = { border: '1px solid var(--border-color)', borderRadius: 14, padding: 18, background: 'var(--bg-card)' };
const row: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' };
const dim: CSSProperties = { color: 'var(--text-dim)', fontSize: 12.5 };

/** Integrations: MCP servers and their tools, the SearXNG address, and the cloud fallback keys. */
export function McpHubView() {
  const [servers, setServers] = useState<McpServerDefinition[]>(readMcpServers);
  const [providers, setProviders] = useState<CloudProviderConfig[]>(() => withMissingDefaults(readStoredProviders()));
  const [importerOpen, setImporterOpen] = useState(false);
  const [importText, setImportText] = useState('');
  const [importMessage, setImportMessage] = useState(IMPORT_HINT);
  const [searxng, setSearxng] = useState(() => readRaw(RAW_KEYS.searxngUrl) ?? '');
  const [redact, setRedact] = useState(() => readRaw(RAW_KEYS.cloudRedactPii) !== 'false');
  const [name, setName] = useState('');
  const [command, setCommand] = useState('npx');
  const [argText, setArgText] = useState('');
  const [tools, setTools] = useState<Record<string, McpToolSpec[]>>({});
  const [error, setError] = useState<string | null>(null);
  const [inspecting, setInspecting] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const mounted = useRef(true);

  // Keys left in the stored list by an older build move to the credential store; the list is then
  // stored without them, and the keys the store holds are read back into memory.
  useEffect(() => {
    mounted.current = true;
    const channel = secretsChannel();
    const legacy = readStoredProviders().filter((p) => p.apiKey.trim());
    void (async () => {
      for (const p of legacy) {
        try {
          await channel.set(p.provider, p.apiKey);
        } catch (e) {
          if (mounted.current) setError(`Could not move the ${p.label} key to the credential store: ${errorText(e)}`);
        }
      }
      const keys: Record<string, string> = {};
      for (const p of withMissingDefaults(readStoredProviders())) {
        try {
          keys[p.provider] = (await channel.get(p.provider)) ?? '';
        } catch {
          keys[p.provider] = '';
        }
      }
      for (const p of legacy) if (!keys[p.provider]) keys[p.provider] = p.apiKey;
      if (mounted.current) setProviders((list) => list.map((p) => ({ ...p, apiKey: keys[p.provider] ?? p.apiKey })));
    })();
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    writeMcpServers(servers);
  }, [servers]);
  useEffect(() => {
    writeProviders(providers);
  }, [providers]);

  const inspect = async (server: McpServerDefinition) => {
    setError(null);
    setResult(null);
    setInspecting(server.id);
    try {
      const answer = await nativeCall<unknown>('list_mcp_tools_cmd', { command: server.command, args: server.args });
      if (mounted.current) setTools((map) => ({ ...map, [server.id]: toolListShape(answer) ?? [] }));
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setInspecting(null);
    }
  };

  const callTool = async (server: McpServerDefinition, tool: McpToolSpec) => {
    setError(null);
    try {
      const answer = await nativeCall<unknown>('call_mcp_tool_cmd', {
        command: server.command,
        args: server.args,
        toolName: tool.name,
        argumentsJson: {},
      });
      if (mounted.current) setResult(`${server.name} -> ${tool.name}:\n${answerText(answer)}`);
    } catch (e) {
      if (mounted.current) setError(`Tool call failed: ${errorText(e)}`);
    }
  };

  const addServer = () => {
    if (!name.trim() || !command.trim()) return;
    setServers((list) => [
      ...list,
      {
        id: `mcp-${Date.now()}`,
        name: name.trim(),
        command: command.trim(),
        args: splitArgs(argText),
        enabled: true,
        description: 'Custom JSON-RPC 2.0 stdio MCP server',
      },
    ]);
    setName('');
    setArgText('');
  };

  const runImport = () => {
    const { made, message } = parseMcpImport(importText);
    setImportMessage(message);
    if (!made.length) return;
    setServers((list) => [...list, ...made]);
    setImportText('');
  };

  const editProvider = (provider: string, change: Partial<CloudProviderConfig>) => {
    setProviders((list) => list.map((p) => (p.provider === provider ? { ...p, ...change } : p)));
  };

  const editKey = (p: CloudProviderConfig, value: string) => {
    editProvider(p.provider, { apiKey: value });
    const channel = secretsChannel();
    const saved = value.trim() ? channel.set(p.provider, value) : channel.delete(p.provider);
    saved.catch((e) => mounted.current && setError(`Could not save the ${p.label} key: ${errorText(e)}`));
  };

  const names = new Set(servers.map((s) => s.name));

  return (
    <div className="dashboard-view" style={{ gap: 20 }}>
      <header>
        <h1 className="view-title">Integrations &amp; Cloud Keys</h1>
        <p className="view-subtitle" style={{ margin: '6px 0 0' }}>
          Connect local tools, private web search, or optional external AI keys while keeping your data under your control.
        </p>
      </header>

      <div className="card-grid">
        <div style={card}>
          <h3 style={{ fontSize: '1rem' }}>1. MCP Servers (Local Tools)</h3>
          <p style={dim}>Add a tool server, then press “Inspect Tools” to list what it offers and try a tool on this machine.</p>
        </div>
        <div style={card}>
          <h3 style={{ fontSize: '1rem' }}>2. Web Search Grounding</h3>
          <p style={dim}>Chats can cite fresh web results from DuckDuckGo or your own SearXNG instance.</p>
        </div>
        <div style={card}>
          <h3 style={{ fontSize: '1rem' }}>3. Cloud Fallback &amp; PII Redactor</h3>
          <p style={dim}>Optionally bring your own provider key; personal data can be masked before anything leaves the device.</p>
        </div>
      </div>

      {error && (
        <div role="alert" style={{ color: 'var(--danger)', whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
          ⚠️ {error}
        </div>
      )}
      {result && (
        <pre aria-label="Tool result" style={{ ...card, margin: 0, whiteSpace: 'pre-wrap', wordBreak: 'break-word', fontSize: 12.5 }}>
          {result}
        </pre>
      )}

      <section aria-label="MCP Servers" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 12 }}>
        <h3 style={{ fontSize: '1rem' }}>MCP Servers (JSON-RPC 2.0)</h3>
        {servers.map((server) => (
          <div key={server.id} data-testid="mcp-server" style={{ border: '1px solid var(--border-color)', borderRadius: 10, padding: 12 }}>
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <div style={{ minWidth: 0, flex: 1 }}>
                <div style={{ fontWeight: 600 }}>{server.name}</div>
                <div style={dim}>
                  <code>{[server.command, ...server.args].join(' ')}</code> — {server.description}
                </div>
              </div>
              <div style={row}>
                <button type="button" disabled={inspecting === server.id} onClick={() => void inspect(server)}>
                  {inspecting === server.id ? 'Inspecting...' : '🔍 Inspect Tools'}
                </button>
                <button
                  type="button"
                  aria-pressed={server.enabled}
                  style={{ color: server.enabled ? 'var(--success)' : undefined }}
                  onClick={() => setServers((list) => list.map((s) => (s.id === server.id ? { ...s, enabled: !s.enabled } : s)))}
                >
                  {server.enabled ? 'Enabled' : 'Disabled'}
                </button>
                <button
                  type="button"
                  title="Remove MCP Server"
                  aria-label={`Remove ${server.name}`}
                  onClick={() => setServers((list) => list.filter((s) => s.id !== server.id))}
                >
                  ✕
                </button>
              </div>
            </div>
            {tools[server.id] && (
              <div style={{ ...row, borderTop: '1px solid var(--border-color)', marginTop: 10, paddingTop: 10 }}>
                {tools[server.id].length === 0 ? (
                  <span style={dim}>No tools returned by server.</span>
                ) : (
                  tools[server.id].map((tool) => (
                    <button key={tool.name} type="button" title={tool.description} onClick={() => void callTool(server, tool)}>
                      ⚡ {tool.name}
                    </button>
                  ))
                )}
              </div>
            )}
          </div>
        ))}

        <form
          style={row}
          onSubmit={(e) => {
            e.preventDefault();
            addServer();
          }}
        >
          <input type="text" placeholder="Server name (e.g. Git MCP)" value={name} onChange={(e) => setName(e.target.value)} />
          <input type="text" placeholder="Command (npx/node)" value={command} onChange={(e) => setCommand(e.target.value)} />
          <input
            type="text"
            style={{ flex: 1, minWidth: 220 }}
            placeholder="Args (e.g. -y @modelcontextprotocol/server-git)"
            value={argText}
            onChange={(e) => setArgText(e.target.value)}
          />
          <button type="submit" className="primary-btn">+ Add MCP</button>
        </form>

        <div style={{ ...row, justifyContent: 'space-between' }}>
          <span style={{ fontWeight: 600, fontSize: 13 }}>1-Click Community MCP Plugins:</span>
          <button type="button" onClick={() => setImporterOpen((o) => !o)}>{importerOpen ? 'Hide JSON Importer' : 'Paste mcpServers JSON'}</button>
        </div>
        <div style={row}>
          {COMMUNITY_PLUGINS.map((plugin) => {
            const added = names.has(plugin.name);
            return (
              <button
                key={plugin.name}
                type="button"
                title={plugin.description}
                disabled={added}
                onClick={() =>
                  setServers((list) => [
                    ...list,
                    {
                      id: `mcp-${Date.now()}-${Math.floor(Math.random() * 1000)}`,
                      name: plugin.name,
                      command: 'npx',
                      args: [...plugin.args],
                      enabled: true,
                      description: plugin.description,
                    },
                  ])
                }
              >
                {added ? '✓ ' : '+ '}
                {plugin.name}
              </button>
            );
          })}
        </div>
        {importerOpen && (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <textarea
              rows={4}
              aria-label="mcpServers JSON"
              placeholder={'{"mcpServers": {"git": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-git", "."]}}}'}
              value={importText}
              onChange={(e) => setImportText(e.target.value)}
            />
            <div style={row}>
              <span role="status" style={dim}>{importMessage}</span>
              <button type="button" onClick={runImport}>Import JSON</button>
            </div>
          </div>
        )}
      </section>

      <section aria-label="Web Search Grounding" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }}>
        <h3 style={{ fontSize: '1rem' }}>Web Search Grounding (SearXNG / DuckDuckGo)</h3>
        <p style={{ ...dim, margin: 0 }}>
          Leave blank to use privacy-preserving DuckDuckGo Instant API, or point to your self-hosted SearXNG instance (<code>http://127.0.0.1:8888</code>)
          for private web grounding.
        </p>
        <input
          type="text"
          placeholder="Optional SearXNG Base URL (e.g. http://127.0.0.1:8888)"
          value={searxng}
          onChange={(e) => {
            setSearxng(e.target.value);
            setItemOrReport(RAW_KEYS.searxngUrl, e.target.value);
          }}
        />
      </section>

      <section aria-label="Cloud Fallback Keys" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 12 }}>
        <h3 style={{ fontSize: '1rem' }}>Cloud Fallback Keys (Optional)</h3>
        <p style={{ ...dim, margin: 0 }}>
          Keys remain stored exclusively on your device. Enable a provider to make it selectable in Split Compare &amp; Chat.
          {secretsAreEphemeral() && ' In this browser preview, keys are kept in memory only and are gone after a reload.'}
        </p>
        <label style={row}>
          <input
            type="checkbox"
            checked={redact}
            onChange={(e) => {
              setRedact(e.target.checked);
              setItemOrReport(RAW_KEYS.cloudRedactPii, e.target.checked ? 'true' : 'false');
            }}
          />
          🛡️ Auto-Redact Emails / SSNs / Phones before Cloud requests
        </label>
        <div className="card-grid">
          {providers.map((p) => (
            <div key={p.provider} data-testid={`provider-${p.provider}`} style={{ border: '1px solid var(--border-color)', borderRadius: 10, padding: 12, display: 'flex', flexDirection: 'column', gap: 8 }}>
              <div style={{ ...row, justifyContent: 'space-between' }}>
                <strong>{p.label}</strong>
                <label style={row}>
                  <input type="checkbox" checked={p.enabled} onChange={(e) => editProvider(p.provider, { enabled: e.target.checked })} />
                  Enable
                </label>
              </div>
              <input
                type="password"
                autoComplete="off"
                aria-label={`${p.label} API key`}
                placeholder={p.provider === 'custom' ? 'Optional Bearer token...' : `Paste ${p.provider} API key...`}
                value={p.apiKey}
                onChange={(e) => editKey(p, e.target.value)}
              />
              {p.provider === 'custom' && (
                <input
                  type="text"
                  placeholder="Endpoint URL (e.g. http://127.0.0.1:1234/v1/chat/completions)"
                  value={p.baseUrl ?? ''}
                  onChange={(e) => editProvider(p.provider, { baseUrl: e.target.value })}
                />
              )}
              <label className="field">
                <span style={dim}>Model ID</span>
                <input type="text" value={p.defaultModel} onChange={(e) => editProvider(p.provider, { defaultModel: e.target.value })} />
              </label>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}
