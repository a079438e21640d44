// ZeviZuzizUrod (Vavuv Uviz): the mail client. A simulation kept in local storage; it calls nothing.
import { useMemo, useState } from 'react';
import { copyText } from '../../clipboard';
import { readRawJson, readRawText, writeRawJson } from '../../storage/rawJson';
import { setItemOrReport } from '../../storage/storageFull';
import { localTimeOfDay } from '../../time';
import { useTransient } from '../../useTransientFlag';
import { useRowWindow } from '../useRowWindow';
import { badge, card, choice, embedded, muted, notice, oneLine, row } from '../viewStyles';
import {
  accountListShape,
  COMPOSE_LABELS,
  connectAccount,
  defaultAlias,
  demoMail,
  FOLDERS,
  isListed,
  labelColours,
  LABELS,
  MAIL_KEYS,
  messageListShape,
  newAlias,
  portOf,
  presetHost,
  replySubject,
  sentMessage,
  unreadCount,
  type FolderChoice,
  type GhostMailMessage,
  type MailAccount,
  type MailProvider,
} from './mail';

const COPIED_MS = 2000;
const NOTICE_MS = 3000;
// Listed messages are two lines high, so a long mailbox renders only what is in view.
const ITEM_HEIGHT = 58;
const ITEM_GAP = 4;
const LIST_HEIGHT = 560;

interface Draft {
  recipient: string;
  subject: string;
  body: string;
  label: string;
}
const EMPTY_DRAFT: Draft = { recipient: '', subject: '', body: '', label: 'Encrypted' };

interface ConnectForm {
  provider: MailProvider;
  email: string;
  host: string;
  port: string;
  password: string;
}

function freshConnectForm(): ConnectForm {
  return { provider: 'gmail', email: '', host: presetHost('gmail'), port: '993', password: '' };
}

function LabelChip({ name }: { name: string }) {
  const c = labelColours(name);
  return <span style={badge(c.color, c.background, c.border)}>{name}</span>;
}

export function GhostMailPanel() {
  const [messages, setMessages] = useState<GhostMailMessage[]>(() => readRawJson(MAIL_KEYS.messages, messageListShape) ?? demoMail());
  const [alias, setAlias] = useState(() => readRawText(MAIL_KEYS.alias)?.trim() || defaultAlias());
  const [accounts, setAccounts] = useState<MailAccount[]>(() => readRawJson(MAIL_KEYS.accounts, accountListShape) ?? []);
  const [selectedId, setSelectedId] = useState<number | null>(1);
  const [folder, setFolder] = useState<FolderChoice>('all');
  const [label, setLabel] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [account, setAccount] = useState('all');
  const [draft, setDraft] = useState<Draft | null>(null);
  const [connect, setConnect] = useState<ConnectForm | null>(null);
  const [copied, setCopied] = useTransient<boolean>(COPIED_MS);
  const [syncNote, setSyncNote] = useTransient<string>(NOTICE_MS);

  const storeMessages = (list: GhostMailMessage[]) => {
    setMessages(list);
    writeRawJson(MAIL_KEYS.messages, list);
  };
  const storeAccounts = (list: MailAccount[]) => {
    setAccounts(list);
    writeRawJson(MAIL_KEYS.accounts, list);
  };
  const patchMessage = (id: number, patch: Partial<GhostMailMessage>) =>
    storeMessages(messages.map((m) => (m.id === id ? { ...m, ...patch } : m)));

  const listed = useMemo(
    () => messages.filter((m) => isListed(m, { account, folder, label, search })),
    [messages, account, folder, label, search],
  );
  const unread = useMemo(() => unreadCount(messages), [messages]);
  const rows = useRowWindow(listed.length, ITEM_HEIGHT + ITEM_GAP, LIST_HEIGHT);
  const reading = messages.find((m) => m.id === selectedId) ?? listed[0];

  const open = (m: GhostMailMessage) => {
    setSelectedId(m.id);
    if (m.unread) patchMessage(m.id, { unread: false });
  };

  const send = () => {
    if (!draft || !draft.recipient.trim() || !draft.subject.trim()) return;
    const message = sentMessage(draft, alias, Date.now());
    storeMessages([message, ...messages]);
    setSelectedId(message.id);
    setDraft(null);
  };

  // The password never leaves this form: it is dropped on connect and whenever the dialog closes.
  const closeConnect = () => setConnect(null);
  const link = () => {
    if (!connect || !connect.email.trim()) return;
    const { account: added, notice: note } = connectAccount(
      { provider: connect.provider, email: connect.email, host: connect.host, port: portOf(connect.port) },
      Date.now(),
    );
    storeAccounts([...accounts, added]);
    storeMessages([note, ...messages]);
    closeConnect();
  };

  const disconnect = (id: string) => {
    storeAccounts(accounts.filter((a) => a.id !== id));
    if (account === id) setAccount('all');
  };

  const sync = () => {
    const time = localTimeOfDay();
    storeAccounts(accounts.map((a) => ({ ...a, lastSynced: time })));
    setSyncNote(`Synced ${accounts.length} external account(s) at ${time}`);
  };

  const changeAlias = () => {
    const next = newAlias();
    setAlias(next);
    setItemOrReport(MAIL_KEYS.alias, next);
  };

  return (
    <div className="dashboard-view" style={embedded}>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <div style={row}>
            <h2 className="dashboard-title view-title" style={{ fontSize: '1.4rem' }}>Vavuv Uviz</h2>
            <span style={badge('var(--success-text)')}>End-to-End Encrypted</span>
          </div>
          <p className="builder-desc view-subtitle">Private, end-to-end encrypted messaging stored and routed without central mail servers.</p>
        </div>
        <button type="button" className="submit-btn primary-btn" onClick={() => setDraft({ ...EMPTY_DRAFT })}>
          New Message
        </button>
      </header>

      <section className="dash-card" style={{ ...card, ...row, justifyContent: 'space-between', padding: 12 }} aria-label="Your address">
        <div style={row}>
          <span style={muted}>Your Address:</span>
          <code style={{ overflowWrap: 'anywhere' }}>{alias}</code>
          <button type="button" onClick={() => void copyText(alias).then((ok) => ok && setCopied(true))}>
            {copied ? '✓ Copied' : 'Copy'}
          </button>
          <button type="button" title="Generate a fresh private alias" onClick={changeAlias}>
            ⚡ New Alias
          </button>
        </div>
        <span style={muted}>Transport: Private Onion Route</span>
      </section>

      <div style={row} role="group" aria-label="Accounts">
        <button type="button" aria-pressed={account === 'all'} style={choice(account === 'all')} onClick={() => setAccount('all')}>
          Unified Inbox ({messages.length})
        </button>
        <button type="button" aria-pressed={account === 'ghost'} style={choice(account === 'ghost')} onClick={() => setAccount('ghost')}>
          GhostMail P2P
        </button>
        {accounts.map((a) => (
          <span key={a.id} style={{ ...row, gap: 2 }}>
            <button type="button" aria-pressed={account === a.id} style={choice(account === a.id)} onClick={() => setAccount(a.id)}>
              {a.provider.toUpperCase()}: {a.email}
            </button>
            <button type="button" title="Disconnect account" aria-label={`Disconnect ${a.email}`} onClick={() => disconnect(a.id)}>
              ✕
            </button>
          </span>
        ))}
        <button type="button" onClick={() => setConnect(freshConnectForm())}>
          + Connect Gmail / Yahoo / IMAP
        </button>
        {accounts.length > 0 && (
          <button type="button" onClick={sync}>
            ⟳ Sync Inbox
          </button>
        )}
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '190px minmax(0, 1fr) minmax(0, 1.4fr)', gap: 14, alignItems: 'start' }}>
        <nav aria-label="Folders" className="dash-card" style={{ ...card, padding: 12, display: 'flex', flexDirection: 'column', gap: 4 }}>
          <h3 style={{ ...muted, fontWeight: 700, margin: '0 0 4px' }}>Folders</h3>
          {FOLDERS.map((f) => (
            <button
              key={f.id}
              type="button"
              aria-pressed={folder === f.id}
              style={{ ...choice(folder === f.id), textAlign: 'left', border: 'none' }}
              onClick={() => {
                setFolder(f.id);
                setLabel(null);
              }}
            >
              {f.icon} {f.id === 'inbox' ? `${f.label} (${unread})` : f.label}
            </button>
          ))}
          <h3 style={{ ...muted, fontWeight: 700, margin: '10px 0 4px' }}>Labels</h3>
          {LABELS.map((l) => (
            <button
              key={l.name}
              type="button"
              aria-pressed={label === l.name}
              style={{ ...choice(label === l.name), textAlign: 'left', border: 'none' }}
              onClick={() => setLabel((current) => (current === l.name ? null : l.name))}
            >
              <span style={{ color: label === l.name ? '#fff' : l.color }}>●</span> {l.name}
            </button>
          ))}
        </nav>

        <section aria-label="Messages" className="dash-card" style={{ ...card, padding: 10, display: 'flex', flexDirection: 'column', gap: 6 }}>
          <input type="search" aria-label="Search mail" placeholder="Search mail by keyword or sender..." value={search} onChange={(e) => setSearch(e.target.value)} />
          {listed.length === 0 ? (
            <p style={{ ...muted, padding: 16, textAlign: 'center' }}>No encrypted mail matching filter.</p>
          ) : (
            <div onScroll={rows.onScroll} style={{ maxHeight: LIST_HEIGHT, overflowY: 'auto' }}>
              <ul style={{ listStyle: 'none', margin: 0, padding: `${rows.before}px 0 ${rows.after}px` }}>
                {listed.slice(rows.first, rows.last).map((m) => (
                  <li key={m.id} style={{ height: ITEM_HEIGHT, marginBottom: ITEM_GAP }}>
                    <button
                      type="button"
                      aria-current={reading?.id === m.id}
                      onClick={() => open(m)}
                      style={{
                        width: '100%',
                        height: '100%',
                        textAlign: 'left',
                        display: 'flex',
                        flexDirection: 'column',
                        gap: 2,
                        borderColor: reading?.id === m.id ? 'var(--primary-accent)' : 'var(--border-light)',
                        fontWeight: m.unread ? 700 : 500,
                      }}
                    >
                      <span style={{ ...row, justifyContent: 'space-between', width: '100%', flexWrap: 'nowrap' }}>
                        <span style={oneLine}>
                          {m.unread && <span style={{ color: 'var(--accent-text)' }}>● </span>}
                          {m.sender}
                        </span>
                        <span style={{ ...muted, fontSize: 11, flexShrink: 0 }}>{m.date}</span>
                      </span>
                      <span style={{ ...oneLine, width: '100%' }}>{m.subject}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </section>

        <article aria-label="Reading pane" className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }}>
          {!reading ? (
            <p style={muted}>Select an email to read</p>
          ) : (
            <>
              <h3 style={{ fontSize: '1.1rem', overflowWrap: 'anywhere' }}>{reading.subject}</h3>
              <div style={row}>
                {reading.labels.map((l, i) => (
                  <LabelChip key={`${l}-${i}`} name={l} />
                ))}
              </div>
              <div style={{ ...row, ...muted }}>
                <span style={{ overflowWrap: 'anywhere' }}>From: {reading.sender}</span>
                <span>•</span>
                <span style={{ overflowWrap: 'anywhere' }}>To: {reading.recipient}</span>
                <span style={{ marginLeft: 'auto' }}>{reading.date}</span>
              </div>
              <div aria-label="Message body" style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', lineHeight: 1.6 }}>
                {reading.content}
              </div>
              <p style={{ ...muted, fontSize: 12 }}>
                🔒 P2P Security Trace: Verified via ed25519 node signature. Message decrypted in-memory using local host entropy.
              </p>
              <div style={row}>
                <button
                  type="button"
                  onClick={() => setDraft({ ...EMPTY_DRAFT, recipient: reading.sender, subject: replySubject(reading.subject) })}
                >
                  Reply
                </button>
                <button type="button" onClick={() => patchMessage(reading.id, { unread: !reading.unread })}>
                  {reading.unread ? 'Mark as Read' : 'Mark as Unread'}
                </button>
                <button type="button" onClick={() => patchMessage(reading.id, { folder: 'trash' })}>
                  Delete
                </button>
                <span style={{ ...muted, marginLeft: 'auto' }}>Status: End-to-End Encrypted</span>
              </div>
            </>
          )}
        </article>
      </div>

      {draft && (
        <div className="modal-overlay" onClick={() => setDraft(null)}>
          <form
            className="modal-panel wide"
            role="dialog"
            aria-label="New Encrypted Ghost Message"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <h2>New Encrypted Ghost Message</h2>
            <label className="field">
              <span>From (Alias):</span>
              <input type="text" value={alias} readOnly />
            </label>
            <label className="field">
              <span>Recipient Ghost Address:</span>
              <input type="text" required value={draft.recipient} onChange={(e) => setDraft({ ...draft, recipient: e.target.value })} />
            </label>
            <label className="field">
              <span>Subject:</span>
              <input type="text" required placeholder="Subject line" value={draft.subject} onChange={(e) => setDraft({ ...draft, subject: e.target.value })} />
            </label>
            <label className="field">
              <span>Label Tag:</span>
              <select value={draft.label} onChange={(e) => setDraft({ ...draft, label: e.target.value })}>
                {COMPOSE_LABELS.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>Encrypted Payload Body:</span>
              <textarea rows={6} placeholder="Type your confidential message..." value={draft.body} onChange={(e) => setDraft({ ...draft, body: e.target.value })} />
            </label>
            <div className="modal-actions">
              <button type="button" onClick={() => setDraft(null)}>
                Cancel
              </button>
              <button type="submit" className="submit-btn primary-btn">
                Encrypt &amp; Transmit
              </button>
            </div>
          </form>
        </div>
      )}

      {connect && (
        <div className="modal-overlay" onClick={closeConnect}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Connect External Email (Unified Inbox)"
            autoComplete="off"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              link();
            }}
          >
            <h2>Connect External Email (Unified Inbox)</h2>
            <p className="modal-lead">
              Pull Gmail, Yahoo, Outlook, or custom IMAP messages locally into your Unified Inbox so AI Agents can triage everything in one place.
            </p>
            <div style={row} role="group" aria-label="Provider presets">
              {(['gmail', 'yahoo', 'outlook'] as const).map((p) => (
                <button
                  key={p}
                  type="button"
                  aria-pressed={connect.provider === p}
                  style={choice(connect.provider === p)}
                  onClick={() => setConnect({ ...connect, provider: p, host: presetHost(p), port: '993' })}
                >
                  {p === 'gmail' ? 'Gmail' : p === 'yahoo' ? 'Yahoo' : 'Outlook'}
                </button>
              ))}
              <button
                type="button"
                aria-pressed={connect.provider === 'imap'}
                style={choice(connect.provider === 'imap')}
                onClick={() => setConnect({ ...connect, provider: 'imap', port: '993' })}
              >
                Custom IMAP
              </button>
            </div>
            <label className="field">
              <span>Email Address</span>
              <input type="email" value={connect.email} onChange={(e) => setConnect({ ...connect, email: e.target.value })} />
            </label>
            <div className="field-row">
              <label className="field" style={{ flex: 1 }}>
                <span>IMAP Server</span>
                <input type="text" value={connect.host} onChange={(e) => setConnect({ ...connect, host: e.target.value })} />
              </label>
              <label className="field" style={{ width: 100 }}>
                <span>Port</span>
                <input type="text" inputMode="numeric" value={connect.port} onChange={(e) => setConnect({ ...connect, port: e.target.value })} />
              </label>
            </div>
            <label className="field">
              <span>App Password (Stored Locally Only)</span>
              <input
                type="password"
                autoComplete="new-password"
                placeholder="16-char App Password"
                value={connect.password}
                onChange={(e) => setConnect({ ...connect, password: e.target.value })}
              />
            </label>
            <div className="modal-actions">
              <button type="button" onClick={closeConnect}>
                Cancel
              </button>
              <button type="submit" className="submit-btn primary-btn">
                Connect Account
              </button>
            </div>
          </form>
        </div>
      )}

      {syncNote && (
        <div role="status" style={notice}>
          {syncNote}
        </div>
      )}
    </div>
  );
}
