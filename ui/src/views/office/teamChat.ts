// RovoRuduv's rules. Channels, members and messages live only in the page's storage; nothing is sent
// to any peer, and the swarm bot's replies are made here.
import { listOf, mapOf, oneOf, record, str, withDefault, type Shape } from '../../storage/shapes';
import { localTimeOfDay } from '../../time';

export const TEAM_KEYS = { channels: 'lite_teams_channels', peers: 'lite_teams_peers', messages: 'lite_teams_messages' } as const;

export interface Channel {
  id: string;
  name: string;
  icon: string;
  description: string;
  unreadCount: number;
}

export interface Member {
  id: string;
  name: string;
  role: string;
  status: 'online' | 'away';
  avatar: string;
}

export interface TeamMessage {
  id: string;
  sender: string;
  avatar: string;
  content: string;
  timestamp: string;
  reactions: Record<string, number>;
  channelId: string;
}

const count: Shape<number> = (v) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : undefined);

export const channelShape: Shape<Channel> = record<Channel>({
  id: str,
  name: str,
  icon: withDefault(str, '#'),
  description: withDefault(str, ''),
  unreadCount: withDefault(count, 0),
});
export const memberShape: Shape<Member> = record<Member>({
  id: str,
  name: str,
  role: withDefault(str, 'Team Member'),
  status: withDefault(oneOf('online', 'away'), 'online'),
  avatar: withDefault(str, '👤'),
});
export const messageShape: Shape<TeamMessage> = record<TeamMessage>({
  id: str,
  sender: str,
  avatar: withDefault(str, '👤'),
  content: str,
  timestamp: withDefault(str, ''),
  reactions: withDefault(mapOf(count), {}),
  channelId: str,
});
export const channelListShape = listOf(channelShape);
export const memberListShape = listOf(memberShape);
export const messageListShape = listOf(messageShape);

export function defaultChannels(): Channel[] {
  return [
    { id: 'general', name: 'general', icon: '#', description: 'Team announcements & everyday chat', unreadCount: 0 },
    { id: 'engineering', name: 'projects', icon: '💻', description: 'Product updates, builds & task coordination', unreadCount: 2 },
    { id: 'research', name: 'research', icon: '🔬', description: 'Shared notes, documents & knowledge base updates', unreadCount: 0 },
    { id: 'operations', name: 'operations', icon: '💼', description: 'Schedules, budgets & team operations', unreadCount: 1 },
  ];
}

export function defaultMembers(): Member[] {
  return [
    { id: 'p-mara', name: 'Mara Lindqvist', role: 'Project Lead', status: 'online', avatar: '👨‍💻' },
    { id: 'p-ilya', name: 'Ilya Brandt', role: 'Research Analyst', status: 'online', avatar: '👩‍🔬' },
    { id: 'p-soren', name: 'Soren Vale', role: 'Security Lead', status: 'away', avatar: '🛡️' },
    { id: 'p-nadia', name: 'Nadia Okafor', role: 'Systems Engineer', status: 'online', avatar: '⚡' },
    { id: 'p-assistant', name: 'Workspace Assistant', role: 'Local Helper', status: 'online', avatar: '🤖' },
  ];
}

export function defaultMessages(): TeamMessage[] {
  const [lead, analyst, security] = defaultMembers();
  return [
    {
      id: 'm-1',
      sender: lead.name,
      avatar: lead.avatar,
      content: 'Morning team! Everything is synced and ready for today’s sprint review at 2:00 PM.',
      timestamp: '10:14 AM',
      reactions: { '🚀': 4, '👍': 3 },
      channelId: 'general',
    },
    {
      id: 'm-2',
      sender: analyst.name,
      avatar: analyst.avatar,
      content: 'Just uploaded the latest research summary to the shared Knowledge Base so everyone can query it.',
      timestamp: '10:22 AM',
      reactions: { '🔬': 2, '🔥': 3 },
      channelId: 'general',
    },
    {
      id: 'm-3',
      sender: security.name,
      avatar: security.avatar,
      content: 'Security checks passed with zero issues. All local vault backups are up to date.',
      timestamp: '11:05 AM',
      reactions: { '🛡️': 3 },
      channelId: 'engineering',
    },
  ];
}

/** The selected channel, or the first one when it no longer exists. */
export function currentChannel(channels: readonly Channel[], selectedId: string): Channel | undefined {
  return channels.find((c) => c.id === selectedId) ?? channels[0];
}

/** A project channel's name: lower case, each run of white space as "-". */
export const projectChannelName = (input: string) => input.trim().toLowerCase().replace(/\s+/g, '-');

/** Channels whose messages the swarm bot answers. */
export const BOT_CHANNELS = ['research', 'engineering'];
export const BOT_DELAY_MS = 1200;

const message = (id: string, sender: string, avatar: string, content: string, channelId: string, reactions: Record<string, number> = {}): TeamMessage => ({
  id,
  sender,
  avatar,
  content,
  timestamp: localTimeOfDay(),
  reactions,
  channelId,
});

export const userMessage = (text: string, channelId: string, now: number) => message(`m-${now}`, 'You (Sovereign Node)', '👑', text.trim(), channelId);

export const botReply = (channel: Channel, now: number) =>
  message(
    `m-bot-${now}`,
    'Quorvane Swarm Bot',
    '🤖',
    `⚡ Swarm Acknowledged: Received update in #${channel.name}. All validator proofs synchronized across 8 mesh peers.`,
    channel.id,
    { '🤖': 1 },
  );

export function projectChannel(name: string, icon: string, description: string, now: number): { channel: Channel; intro: TeamMessage } {
  const channel: Channel = { id: `proj-${now}`, name, icon, description: description.trim() || 'New project workspace', unreadCount: 0 };
  const intro = message(
    `m-sys-${now}`,
    'Workspace Assistant',
    '🤖',
    `Started new project #${name}. Invite team members or schedule a kickoff meeting from the header above.`,
    channel.id,
    { '🚀': 1 },
  );
  return { channel, intro };
}

export function joinedMember(name: string, role: string, channel: Channel, now: number): { member: Member; notice: TeamMessage } {
  const member: Member = { id: `peer-${now}`, name: name.trim(), role: role.trim() || 'Team Member', status: 'online', avatar: '👤' };
  const notice = message(
    `m-join-${now}`,
    'Workspace Assistant',
    '🤖',
    `👋 ${member.name} (${member.role}) was added to #${channel.name}.`,
    channel.id,
    { '👋': 1 },
  );
  return { member, notice };
}

export const meetingInvite = (title: string, when: string, channel: Channel, now: number) =>
  message(
    `m-meet-${now}`,
    'You (Host)',
    '📅',
    `📅 Meeting Invite: "${title.trim()}" — ${when.trim() || 'TBD'} (in #${channel.name})`,
    channel.id,
    { '👍': 1 },
  );

/** The message with one more of that reaction. */
export const withReaction = (m: TeamMessage, emoji: string): TeamMessage => ({ ...m, reactions: { ...m.reactions, [emoji]: (m.reactions[emoji] ?? 0) + 1 } });

export const PROJECT_ICONS = ['🚀', '💻', '📊', '🎨', '📁'];
