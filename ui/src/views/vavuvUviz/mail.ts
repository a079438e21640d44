// ZeviZuzizUrod's rules. The mail client lives entirely in the page: nothing is encrypted, sent or
// received and no outside account is contacted; messages, the alias and the account records stay in
// local storage as plain JSON. Its encryption and routing texts are captions.
import { endpoint } from '../../endpoints';
import { bool, listOf, maybe, num, oneOf, record, str, withDefault, type Shape } from '../../storage/shapes';

export const MAIL_KEYS = {
  messages: 'quorvane_ghost_mail',
  alias: 'quorvane_ghost_addr',
  accounts: 'quorvane_mail_accounts_v1',
} as const;

export const FOLDER_IDS = ['inbox', 'alerts', 'yield', 'partnerships', 'sent', 'trash'] as const;
export type MailFolder = (typeof FOLDER_IDS)[number];
export type FolderChoice = 'all' | MailFolder;

export interface GhostMailMessage {
  id: number;
  sender: string;
  recipient: string;
  subject: string;
  date: string;
  content: string;
  unread: boolean;
  labels: string[];
  folder: MailFolder;
  /** The linked account the message belongs to; absent for Vavuv Uviz's own. */
  accountSource?: string;
}

export const PROVIDERS = ['gmail', 'yahoo', 'outlook', 'imap'] as const;
export type MailProvider = (typeof PROVIDERS)[number];

export interface MailAccount {
  id: string;
  provider: MailProvider;
  email: string;
  imapHost: string;
  imapPort: number;
  lastSynced: string;
}

export const messageShape: Shape<GhostMailMessage> = record<GhostMailMessage>({
  id: num,
  sender: str,
  recipient: str,
  subject: str,
  date: str,
  content: str,
  unread: bool,
  labels: withDefault(listOf(str), []),
  folder: oneOf(...FOLDER_IDS),
  accountSource: maybe(str),
});
export const messageListShape = listOf(messageShape);

export const accountShape: Shape<MailAccount> = record<MailAccount>({
  id: str,
  provider: oneOf(...PROVIDERS),
  email: str,
  imapHost: str,
  imapPort: num,
  lastSynced: str,
});
export const accountListShape = listOf(accountShape);

export const IMAP_PORT = 993;

/** The host part of a configured address ("imaps://imap.example.org:993" -> "imap.example.org"). */
function hostOf(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return address;
  }
}

export const mailDomain = () => hostOf(endpoint('vavuv_uviz_mail_domain'));
export const defaultAlias = () => `node-48f2@${mailDomain()}`;

/** The IMAP host each preset fills in; the Gmail one is also the form's default. */
export function presetHost(provider: Exclude<MailProvider, 'imap'>): string {
  return hostOf(endpoint(provider === 'gmail' ? 'imap_gmail' : provider === 'yahoo' ? 'imap_yahoo' : 'imap_outlook'));
}

/** A fresh alias: "ghost-" and four random hexadecimal digits at the mail domain. */
export function newAlias(random: () => number = () => crypto.getRandomValues(new Uint16Array(1))[0]): string {
  return `ghost-${(random() & 0xffff).toString(16).padStart(4, '0')}@${mailDomain()}`;
}

export const LABELS = [
  { name: 'Security', background: 'rgba(220, 38, 38, 0.12)', color: 'var(--neon-crimson)', border: 'rgba(220, 38, 38, 0.3)' },
  { name: 'Yield', background: 'var(--primary-accent-glow)', color: 'var(--apple-emerald)', border: 'rgba(79, 70, 229, 0.3)' },
  { name: 'Enterprise', background: 'var(--accent-cyan-glow)', color: 'var(--apple-blue)', border: 'rgba(3, 105, 161, 0.3)' },
  { name: 'Governance', background: 'var(--accent-purple-glow)', color: 'var(--primary-accent)', border: 'rgba(79, 70, 229, 0.3)' },
  { name: 'Encrypted', background: 'var(--accent-gold-glow)', color: 'var(--amber-warning)', border: 'rgba(180, 83, 9, 0.3)' },
] as const;
const OTHER_LABEL = { background: 'rgba(255,255,255,0.1)', color: 'var(--text-muted)', border: 'transparent' };

export function labelColours(name: string): { background: string; color: string; border: string } {
  return LABELS.find((l) => l.name === name) ?? OTHER_LABEL;
}

/** The compose form's label choices, default first. */
export const COMPOSE_LABELS = ['Encrypted', 'Security', 'Yield', 'Enterprise', 'Governance'];

export const FOLDERS: readonly { id: FolderChoice; icon: string; label: string }[] = [
  { id: 'all', icon: '📬', label: 'All Mail' },
  { id: 'inbox', icon: '📥', label: 'Inbox' },
  { id: 'alerts', icon: '🛡️', label: 'Security Alerts' },
  { id: 'yield', icon: '💰', label: 'Yield & Staking' },
  { id: 'partnerships', icon: '🤝', label: 'Partnerships' },
  { id: 'sent', icon: '📤', label: 'Sent' },
  { id: 'trash', icon: '🗑️', label: 'Trash' },
];

export interface MailFilter {
  /** "all", "ghost" (Vavuv Uviz's own) or an account id. */
  account: string;
  folder: FolderChoice;
  label: string | null;
  search: string;
}

export function isListed(m: GhostMailMessage, f: MailFilter): boolean {
  if (f.account !== 'all' && f.account !== (m.accountSource ?? 'ghost')) return false;
  if (f.folder === 'inbox') {
    if (m.folder === 'trash' || m.folder === 'sent') return false;
  } else if (f.folder !== 'all' && m.folder !== f.folder) {
    return false;
  }
  if (f.label !== null && !m.labels.includes(f.label)) return false;
  const needle = f.search.trim().toLowerCase();
  if (!needle) return true;
  return (
    m.sender.toLowerCase().includes(needle) ||
    m.subject.toLowerCase().includes(needle) ||
    m.content.toLowerCase().includes(needle) ||
    m.labels.some((l) => l.toLowerCase().includes(needle))
  );
}

/** Unread messages outside the trash: the inbox figure and the daily brief's. */
export function unreadCount(messages: readonly GhostMailMessage[]): number {
  return messages.filter((m) => m.unread && m.folder !== 'trash').length;
}

export function replySubject(subject: string): string {
  return `Re: ${subject.replace(/^\s*re:\s*/i, '')}`;
}

export const EMPTY_BODY = 'Encrypted payload transmitted through P2P Kademlia mesh.';

/** The message a send puts at the front of the list; the chosen label and "Encrypted", once each. */
export function sentMessage(
  draft: { recipient: string; subject: string; body: string; label: string },
  alias: string,
  now: number,
): GhostMailMessage {
  return {
    id: now,
    sender: alias,
    recipient: draft.recipient.trim(),
    subject: draft.subject.trim(),
    date: 'Just now',
    content: draft.body.trim() || EMPTY_BODY,
    unread: false,
    labels: [...new Set([draft.label, 'Encrypted'])],
    folder: 'sent',
  };
}

/** The linked account and its notice message (no connection is made; the password is never kept). */
export function connectAccount(
  form: { provider: MailProvider; email: string; host: string; port: number },
  now: number,
): { account: MailAccount; notice: GhostMailMessage } {
  const email = form.email.trim();
  const host = form.host.trim() || presetHost('gmail');
  const port = Number.isFinite(form.port) && form.port > 0 ? form.port : IMAP_PORT;
  const account: MailAccount = { id: `acc-${now}`, provider: form.provider, email, imapHost: host, imapPort: port, lastSynced: 'Just now' };
  const name = form.provider.toUpperCase();
  const notice: GhostMailMessage = {
    id: now,
    sender: `${name} Sync (${email})`,
    recipient: email,
    subject: `[Unified Inbox] Connected ${name} (${host}:${port})`,
    date: 'Just now',
    content: `Your ${name} account (${email}) is now linked to GhostMail Unified Inbox via ${host}:${port}. Use "Sync Inbox" to pull new messages into your local encrypted workspace.`,
    unread: true,
    labels: ['Encrypted'],
    folder: 'inbox',
    accountSource: account.id,
  };
  return { account, notice };
}

/** The port field as a port: an unreadable entry is the IMAP port. */
export function portOf(entry: string): number {
  const port = Number(entry);
  return entry.trim() !== '' && Number.isInteger(port) && port > 0 && port <= 65535 ? port : IMAP_PORT;
}

/** Shown when nothing readable is stored; all addressed to the default alias. */
export function demoMail(): GhostMailMessage[] {
  const to = defaultAlias();
  return [
    {
      id: 1,
      sender: 'Sentinel Mesh Monitor',
      recipient: to,
      subject: '[ALERT] Attempted intrusion blocked on P2P Mesh',
      date: '10:42 AM',
      content:
        'An inbound connection attempt that matched a known probing pattern was deflected at your node’s edge and routed to an isolated honeypot. No data was exposed and no action is needed; the source has been added to your local block list.',
      unread: true,
      labels: ['Security', 'Encrypted'],
      folder: 'alerts',
    },
    {
      id: 2,
      sender: '0x8F4A...3B1C (Anonymous Partner)',
      recipient: to,
      subject: 'Partnership Inquiry - dVPN Exit Node Routing',
      date: 'Yesterday',
      content:
        'Hello node operator — we would like to route a share of our encrypted research traffic through your dVPN exit node for a fixed rate of 12 YORN tokens per epoch. Let us know if your node has capacity.',
      unread: false,
      labels: ['Enterprise'],
      folder: 'partnerships',
    },
    {
      id: 3,
      sender: 'Quorvane Protocol Treasury',
      recipient: to,
      subject: 'Yield Distribution Complete (4.50 YORN)',
      date: 'Oct 26',
      content: 'This epoch’s yield distribution is complete: 4.50 YORN were settled to your vault for the compute and storage your node contributed.',
      unread: false,
      labels: ['Yield', 'Encrypted'],
      folder: 'yield',
    },
    {
      id: 4,
      sender: 'DAO Council Governance',
      recipient: to,
      subject: '[VOTE] Proposal #14: Halving Tier Activation',
      date: 'Oct 24',
      content:
        'Community voting has commenced on Solana Mainnet for Proposal #14: Adjusting the P2P Grid storage multiplier tier threshold from 50GB to 65GB. Cast your node weight vote in the Governance view before epoch end.',
      unread: false,
      labels: ['Governance'],
      folder: 'inbox',
    },
  ];
}
