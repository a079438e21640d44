import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { queryRagWorkspace } from '../bridge/services';
import { copyText } from '../clipboard';
import { endpoint } from '../endpoints';
import { str } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';
import { setItemOrReport } from '../storage/storageFull';
import { cutGraphemes } from '../text/length';
import { localTimeOfDay } from '../time';
import { useTransient } from '../useTransientFlag';
import {
  deriveSessionKey,
  fingerprint,
  importBrowserKey,
  makeKeyPair,
  openEnvelope,
  pairingCode,
  sealEnvelope,
  type Envelope,
} from './bridge/crypto';
import { disconnectSession, pollMailbox, registerSession, relayBases, respond, sessionStatus } from './bridge/relay';
import { answerRequest, buildGrounding, lastUserPrompt, remoteRequestShape, type Grounding } from './bridge/serve';

interface Props {
  nodeRunning?: boolean;
  setNodeRunning?: (on: boolean) => void;
  isIdleMining?: boolean;
  setIsIdleMining?: (on: boolean) => void;
  activeWorkspaceId?: string;
  yornEarned?: number;
  onSendRemotePrompt?: (text: string) => void;
}

interface LogEntry {
  sender: 'desktop' | 'mobile';
  text: string;
  time: string;
}

/** A browser that the relay reports as paired, waiting for the user's Accept. */
interface PendingPair {
  key: CryptoKey;
  keyId: string;
  label: string;
  fingerprint: string;
}

const RAG_KEY = 'quorvane_bridge_rag';
const KEEP_AWAKE_KEY = 'quorvane_keep_awake';
const GRID_FALLBACK_KEY = 'quorvane_remote_grid_fallback';
const OFFLINE_RENDEZVOUS = 'Local Preview (Veltrim /bridge relay offline on current host)';
const WAITING_LABEL = 'Waiting for Browser Node...';
const DEFAULT_PAIRED_LABEL = 'Remote Browser Node (ECDH + AES-256-GCM)';
const SEVERED_NOTICE = 'Encrypted bridge severed and session key wiped from RAM.';
const LOG_KEEP = 30;
const SERVED_KEEP = 512;

function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function countdownText(seconds: number): string {
  return `Session expires in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

const panel: CSSProperties = { border: '1px solid var(--border-color)', borderRadius: 14, padding: 18, background: 'var(--bg-card)' };
const row: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' };
const label: CSSProperties = { color: 'var(--text-dim)', fontSize: 12 };

/** The Dira Vodivu: serves a paired remote browser from this desktop's Ollama over an encrypted mailbox relay. */
export function MobileBridgeView(props: Props) {
  const { nodeRunning = false, isIdleMining = false, activeWorkspaceId = 'default', yornEarned = 0 } = props;
  const [ragOn, setRagOn] = useState(() => readKey(RAG_KEY) !== 'false');
  const [lastSources, setLastSources] = useState<string[]>([]);
  const [code, setCode] = useState('');
  const [countdown, setCountdown] = useState(300);
  const [keyPrint, setKeyPrint] = useState('Generating ECDH P-256 keypair...');
  const [rendezvous, setRendezvous] = useState('Connecting to Veltrim Relay...');
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [paired, setPaired] = useState(false);
  const [pairedLabel, setPairedLabel] = useState(WAITING_LABEL);
  const [pending, setPending] = useState<PendingPair | null>(null);
  const [tab, setTab] = useState<'station' | 'mobile_preview'>('station');
  const [copied, setCopied] = useTransient<true>(2000);
  const [notice, setNotice] = useState<string | null>(null);
  const [input, setInput] = useState('');
  const [log, setLog] = useState<LogEntry[]>(() => [
    {
      sender: 'desktop',
      text: `Dira Vodivu initialised: ready to serve local Ollama and workspace context (${yornEarned.toFixed(3)} $YORN harvestable).`,
      time: localTimeOfDay(),
    },
  ]);

  // In memory only, never stored: the keys, the relay base and the requests in flight.
  const privateKey = useRef<CryptoKey | null>(null);
  const sessionKey = useRef<CryptoKey | null>(null);
  /** The paired browser's key, naming the requests served under the current session key. */
  const browserKeyId = useRef('');
  const base = useRef<string | null>(null);
  const sessionRef = useRef<string | null>(null);
  const processing = useRef(new Set<string>());
  const served = useRef(new Set<string>());
  const rejectedKeys = useRef(new Set<string>());
  const generation = useRef(0);
  const mounted = useRef(true);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(props);
  latest.current = props;
  const ragRef = useRef(ragOn);
  ragRef.current = ragOn;
  const workspaceRef = useRef(activeWorkspaceId);
  workspaceRef.current = activeWorkspaceId;

  const addLog = useCallback((sender: LogEntry['sender'], text: string) => {
    if (!mounted.current) return;
    setLog((current) => [...current.slice(-LOG_KEEP), { sender, text, time: localTimeOfDay() }]);
  }, []);

  const showNotice = useCallback((text: string | null, ms?: number) => {
    if (!mounted.current) return;
    clearTimeout(noticeTimer.current);
    setNotice(text);
    if (text && ms) noticeTimer.current = setTimeout(() => setNotice(null), ms);
  }, []);

  const setSession = (id: string | null) => {
    sessionRef.current = id;
    setSessionId(id);
  };

  const register = useCallback(async () => {
    const run = ++generation.current;
    sessionKey.current = null;
    setPaired(false);
    setPending(null);
    setPairedLabel(WAITING_LABEL);
    showNotice(null);
    const pin = pairingCode();
    setCode(pin);
    let keys;
    try {
      keys = await makeKeyPair();
    } catch {
      if (run === generation.current) setKeyPrint('WebCrypto ECDH Unavailable');
      return;
    }
    if (run !== generation.current) return;
    privateKey.current = keys.privateKey;
    rejectedKeys.current.clear();
    setKeyPrint(await fingerprint(keys.publicJwk));
    for (const candidate of relayBases()) {
      const id = await registerSession(candidate, pin, keys.publicJwk);
      if (run !== generation.current) return;
      if (id) {
        base.current = candidate;
        setSession(id);
        setRendezvous(candidate);
        setCountdown(900);
        return;
      }
    }
    base.current = null;
    setSession(null);
    setRendezvous(OFFLINE_RENDEZVOUS);
  }, [showNotice]);

  useEffect(() => {
    mounted.current = true;
    void register();
    return () => {
      mounted.current = false;
      generation.current++;
      clearTimeout(noticeTimer.current);
      sessionKey.current = null;
      privateKey.current = null;
    };
  }, [register]);

  useEffect(() => {
    const timer = setInterval(() => setCountdown((c) => (c > 0 ? c - 1 : 0)), 1000);
    return () => clearInterval(timer);
  }, []);

  // Waiting for a browser to join. A paired browser is only offered to the user; nothing is served
  // before a local Accept, and a key that does not import leaves the waiting as it was.
  useEffect(() => {
    if (!sessionId || paired || pending) return;
    let busy = false;
    let live = true;
    const timer = setInterval(async () => {
      const relay = base.current;
      if (busy || !relay) return;
      busy = true;
      try {
        const status = await sessionStatus(relay, sessionId);
        if (!live || !status) return;
        if (status.revoked) {
          setSession(null);
          setPaired(false);
          return;
        }
        if (!status.paired || !status.browser_pub_jwk || !privateKey.current) return;
        const jwk = status.browser_pub_jwk as { x?: unknown; y?: unknown };
        const keyId = `${String(jwk.x)}:${String(jwk.y)}`;
        if (rejectedKeys.current.has(keyId)) return;
        let key: CryptoKey;
        try {
          key = await importBrowserKey(status.browser_pub_jwk);
        } catch {
          return;
        }
        const print = await fingerprint(jwk);
        if (live) setPending({ key, keyId, label: status.browser_label ?? '', fingerprint: print });
      } finally {
        busy = false;
      }
    }, 1500);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [sessionId, paired, pending]);

  const ground = useCallback(async (prompt: string): Promise<Grounding> => {
    if (!ragRef.current || !prompt.trim()) return { system: null, sources: [] };
    let hits: Awaited<ReturnType<typeof queryRagWorkspace>> = [];
    try {
      hits = await queryRagWorkspace(workspaceRef.current, prompt, 3);
    } catch {
      hits = [];
    }
    const draft = {
      title: SovereignStorage.readChecked('office_doc_title', str, ''),
      content: SovereignStorage.readChecked('office_doc_content', str, ''),
    };
    const grounding = buildGrounding(prompt, Array.isArray(hits) ? hits : [], draft);
    if (grounding.sources.length && mounted.current) setLastSources(grounding.sources);
    return grounding;
  }, []);

  const serve = useCallback(
    async (envelope: Envelope) => {
      // Request ids are the remote browser's own; each paired key has its own.
      const id = `${browserKeyId.current}|${envelope.req_id}`;
      if (processing.current.has(id) || served.current.has(id)) return;
      processing.current.add(id);
      try {
        const key = sessionKey.current;
        const session = sessionRef.current;
        const relay = base.current;
        if (!key || !session || !relay) return;
        const request = remoteRequestShape(await openEnvelope(key, envelope));
        if (!request) return;
        // A request is answered once: a relay that delivers it again (or replays it later) gets nothing.
        served.current.add(id);
        if (served.current.size > SERVED_KEEP) served.current.delete(served.current.values().next().value as string);
        const prompt = lastUserPrompt(request.messages);
        addLog('mobile', prompt || '[Encrypted Request]');
        if (prompt) latest.current.onSendRemotePrompt?.(prompt);
        const { reply, model } = await answerRequest(request, prompt, { nodeRunning: !!latest.current.nodeRunning, ground });
        if (sessionKey.current !== key) return;
        await respond(relay, session, await sealEnvelope(key, envelope.req_id, reply));
        if (reply.live_ollama) {
          const count = reply.rag_docs_used.length;
          const docs = count ? ` (+${count} RAG doc${count === 1 ? '' : 's'})` : '';
          addLog('desktop', `Executed "${cutGraphemes(prompt, 40)}" on ${model}${docs} -> sent AES-256-GCM reply.`);
        } else {
          addLog('desktop', 'Decrypted prompt cleanly (local Ollama :11434 inactive) -> sent encrypted diagnostic.');
        }
      } catch {
        // A request that does not decrypt or parse gets no reply.
      } finally {
        processing.current.delete(id);
      }
    },
    [addLog, ground],
  );

  // Serving the mailbox while paired; ticks do not wait for each other.
  useEffect(() => {
    if (!paired || !sessionId) return;
    let live = true;
    const timer = setInterval(async () => {
      const relay = base.current;
      if (!relay || !sessionKey.current) return;
      const result = await pollMailbox(relay, sessionId);
      if (!live) return;
      if (result.kind === 'closed') {
        sessionKey.current = null;
        setPaired(false);
        showNotice('Remote bridge session closed or expired.');
      } else if (result.kind === 'request') {
        void serve(result.envelope);
      }
    }, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [paired, sessionId, serve, showNotice]);

  const accept = async () => {
    const offer = pending;
    if (!offer || !privateKey.current) return;
    try {
      sessionKey.current = await deriveSessionKey(privateKey.current, offer.key);
    } catch {
      setPending(null);
      return;
    }
    browserKeyId.current = offer.keyId;
    setPending(null);
    setPaired(true);
    setPairedLabel(offer.label || DEFAULT_PAIRED_LABEL);
    addLog('desktop', `Encrypted bridge paired with ${offer.label || 'Browser Node'}. Awaiting E2EE prompts.`);
  };

  const disconnect = async () => {
    sessionKey.current = null;
    setPaired(false);
    setPending(null);
    setPairedLabel('Disconnected by Admin');
    const session = sessionRef.current;
    const relay = base.current;
    if (session && relay) await disconnectSession(relay, session);
    showNotice(SEVERED_NOTICE, 4000);
  };

  const reject = () => {
    if (pending) rejectedKeys.current.add(pending.keyId);
    void disconnect();
  };

  const kill = () => {
    latest.current.setNodeRunning?.(false);
    latest.current.setIsIdleMining?.(false);
    void disconnect();
    showNotice('Emergency stop executed: local compute paused & E2EE bridge severed.');
  };

  const toggleRag = () => {
    const next = !ragOn;
    setRagOn(next);
    setItemOrReport(RAG_KEY, next ? 'true' : 'false');
  };

  const nodeOn = nodeRunning && isIdleMining;
  const toggleNode = () => {
    latest.current.setNodeRunning?.(!nodeOn);
    latest.current.setIsIdleMining?.(!nodeOn);
  };

  const sendConsole = () => {
    const text = input.trim();
    if (!text) return;
    setInput('');
    addLog('mobile', text);
    latest.current.onSendRemotePrompt?.(text);
    const status = paired ? 'Paired E2EE' : 'Awaiting Browser Pair';
    setTimeout(() => addLog('desktop', `[Desktop Local Console] Processed command: "${text}". Bridge status: ${status}.`), 300);
  };

  const keepAwake = readKey(KEEP_AWAKE_KEY) === 'true';
  const gridFallback = readKey(GRID_FALLBACK_KEY) === 'true';
  const tunnelStatus = paired ? 'Paired & E2EE Active' : sessionId ? 'Listening for PIN Pair...' : 'Relay Disconnected';

  return (
    <div className="dashboard-view" style={{ gap: 20 }}>
      <header style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        <div style={row}>
          <h1 className="view-title">Dira Vodivu</h1>
          <span className="local-badge">E2EE ZERO-PORT RELAY</span>
        </div>
        <p className="view-subtitle" style={{ margin: 0 }}>
          Pair the hosted{' '}
          <a href={endpoint('dira_vodivu_client')} target="_blank" rel="noopener noreferrer">
            Quorvane browser client
          </a>{' '}
          or your phone with your home GPU and Ollama via ECDH P-256 + AES-256-GCM with zero open router ports.
        </p>
      </header>

      {pending && (
        <section aria-label="Pairing request" style={{ ...panel, borderColor: 'var(--warning)', display: 'flex', flexDirection: 'column', gap: 8 }}>
          <strong>A browser node asks to pair: {pending.label || 'Browser Node'}</strong>
          <div>
            <span style={label}>Browser key fingerprint: </span>
            <code data-testid="browser-fingerprint">{pending.fingerprint}</code>
          </div>
          <div style={label}>Accept only if this matches the fingerprint your browser shows.</div>
          <div style={row}>
            <button type="button" className="primary-btn" onClick={() => void accept()}>Accept</button>
            <button type="button" onClick={reject}>Reject</button>
          </div>
        </section>
      )}

      <div role="tablist" style={row}>
        <button type="button" role="tab" aria-selected={tab === 'station'} onClick={() => setTab('station')}>Pairing Station</button>
        <button type="button" role="tab" aria-selected={tab === 'mobile_preview'} onClick={() => setTab('mobile_preview')}>Bridge Activity Console</button>
      </div>

      {tab === 'station' ? (
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(320px, 1fr))', gap: 16 }}>
          <section aria-label="Pairing Station" style={{ ...panel, display: 'flex', flexDirection: 'column', gap: 10 }}>
            <div style={label}>Enter PIN in Browser Node → Configure → Dira Vodivu</div>
            <div>
              <span style={label}>Rendezvous: </span>
              <span data-testid="rendezvous">{rendezvous}</span>
            </div>
            <div style={label}>6-DIGIT EPHEMERAL ECDH PIN</div>
            <div data-testid="pairing-code" style={{ fontFamily: 'var(--font-mono)', fontSize: 34, fontWeight: 700, letterSpacing: 4 }}>{code}</div>
            <div data-testid="countdown" style={label}>{countdownText(countdown)}</div>
            <div style={row}>
              <button type="button" onClick={() => void register()}>Regenerate Key &amp; PIN</button>
              <button
                type="button"
                onClick={() => {
                  void copyText(code);
                  setCopied(true);
                }}
              >
                {copied ? 'PIN Copied' : 'Copy PIN'}
              </button>
            </div>
            <p style={{ margin: 0, fontSize: 12.5, color: 'var(--text-secondary)' }}>
              <strong>Sleep &amp; Lid-Close Continuity:</strong>{' '}
              {keepAwake
                ? 'Keep-Awake lock is ON (idle sleep prevented while plugged in; screen can lock).'
                : 'Enable Keep Awake in Settings to prevent idle OS sleep, or set laptop Lid Close → Do nothing.'}{' '}
              {gridFallback ? 'Remote Grid Fallback is ON if this PC sleeps.' : 'Optional Remote Grid Fallback is available in Settings.'}
            </p>
          </section>

          <section aria-label="Encrypted Channel Telemetry" style={{ ...panel, display: 'flex', flexDirection: 'column', gap: 10 }}>
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <h3 style={{ fontSize: '1rem' }}>Encrypted Channel Telemetry</h3>
              {paired ? (
                <button type="button" onClick={() => void disconnect()}>Sever Tunnel</button>
              ) : (
                <button type="button" onClick={() => void register()}>Refresh Relay</button>
              )}
            </div>
            <div><span style={label}>E2EE Tunnel Status: </span><span data-testid="tunnel-status">{tunnelStatus}</span></div>
            <div><span style={label}>Paired Remote Client: </span><span data-testid="paired-label">{pairedLabel}</span></div>
            <div><span style={label}>ECDH Fingerprint: </span><code data-testid="fingerprint">{keyPrint}</code></div>
            <div><span style={label}>Session ID: </span><code data-testid="session-id">{sessionId ?? 'Offline'}</code></div>
            <div>
              <div style={label}>Local Files &amp; RAG Memory Grounding</div>
              <div style={{ fontSize: 13 }}>
                Workspace: {activeWorkspaceId}
                {lastSources.length > 0 && ` • Last used: ${lastSources.slice(0, 2).join(', ')}`}
              </div>
            </div>
            <p style={{ margin: 0, fontSize: 12.5, color: 'var(--text-secondary)' }}>
              <strong>Zero-Knowledge Mailbox Relay:</strong> The relay server sees only ephemeral public keys and <code>AES-256-GCM</code> ciphertext.
              Your prompts decrypt exclusively inside your Desktop App and execute on your local Ollama / GGUF runtime with optional local RAG context.
            </p>
          </section>
        </div>
      ) : (
        <section
          aria-label="Bridge Activity Console"
          style={{ ...panel, width: 400, height: 680, maxWidth: '100%', display: 'flex', flexDirection: 'column', gap: 10, borderRadius: 32 }}
        >
          <div style={{ ...row, justifyContent: 'space-between' }}>
            <strong>Quorvane Dira Vodivu</strong>
            <span style={{ fontSize: 12, color: paired ? 'var(--success)' : 'var(--text-dim)' }}>{paired ? '● E2EE Active' : '○ Awaiting Pair'}</span>
            <button type="button" style={{ color: 'var(--danger)' }} onClick={kill}>KILL</button>
          </div>
          <div style={row}>
            <button type="button" onClick={toggleNode}>{nodeOn ? 'Node ON' : 'Node OFF'}</button>
            <button type="button" onClick={toggleRag}>{ragOn ? 'RAG ON' : 'RAG OFF'}</button>
            <button type="button" onClick={() => void register()}>New PIN</button>
          </div>
          <div style={label}>ENCRYPTED BRIDGE LOG</div>
          <ol aria-label="Bridge log" style={{ listStyle: 'none', margin: 0, padding: 0, flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 6 }}>
            {log.map((entry, i) => (
              <li
                key={i}
                data-sender={entry.sender}
                style={{
                  alignSelf: entry.sender === 'mobile' ? 'flex-end' : 'flex-start',
                  maxWidth: '85%',
                  background: entry.sender === 'mobile' ? 'var(--primary-accent-glow)' : 'var(--bg-input)',
                  borderRadius: 10,
                  padding: '6px 10px',
                  fontSize: 12.5,
                  whiteSpace: 'pre-wrap',
                  wordBreak: 'break-word',
                }}
              >
                <span>{entry.text}</span>
                <div style={{ ...label, fontSize: 10 }}>{entry.time}</div>
              </li>
            ))}
          </ol>
          <form
            style={row}
            onSubmit={(e) => {
              e.preventDefault();
              sendConsole();
            }}
          >
            <input type="text" style={{ flex: 1 }} placeholder="Test local command..." value={input} onChange={(e) => setInput(e.target.value)} />
            <button type="submit" aria-label="Send">→</button>
          </form>
        </section>
      )}

      {notice && (
        <div role="alert" style={{ color: 'var(--danger)', fontSize: 13 }}>
          {notice}
        </div>
      )}
    </div>
  );
}
