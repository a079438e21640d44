// RovoRuduv: team chat with channels, members, reactions, project channels and meeting invitations,
// kept in the page's storage.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { localTimeOfDay } from '../../../time';
import { badge, choice, muted, oneLine, row } from '../../viewStyles';
import { useProgressiveCount } from '../../useProgressiveCount';
import { useStoredFields } from '../storedFields';
import {
  botReply,
  BOT_CHANNELS,
  BOT_DELAY_MS,
  channelListShape,
  currentChannel,
  defaultChannels,
  defaultMembers,
  defaultMessages,
  joinedMember,
  meetingInvite,
  memberListShape,
  messageListShape,
  PROJECT_ICONS,
  projectChannel,
  projectChannelName,
  TEAM_KEYS,
  userMessage,
  withReaction,
  type Channel,
  type Member,
  type TeamMessage,
} from '../teamChat';
import type { OfficeToolProps } from '../toolContract';

type Dialog = 'project' | 'member' | 'meeting' | null;

const HISTORY_PAGE = 100;
// A page of history is drawn over a few frames, from its top, so the tool's first frame is quick.
const FIRST_MESSAGES = 24;
const MESSAGES_PER_FRAME = 40;

const column: CSSProperties = {
  background: 'var(--bg-card)',
  border: 'var(--glass-border)',
  borderRadius: 14,
  padding: 14,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  minWidth: 0,
};

export function TeamChatTool(_props: OfficeToolProps) {
  const [channels, setChannels] = useState<Channel[]>(() => SovereignStorage.readChecked(TEAM_KEYS.channels, channelListShape, defaultChannels()));
  const [members, setMembers] = useState<Member[]>(() => SovereignStorage.readChecked(TEAM_KEYS.peers, memberListShape, defaultMembers()));
  const [messages, setMessages] = useState<TeamMessage[]>(() => SovereignStorage.readChecked(TEAM_KEYS.messages, messageListShape, defaultMessages()));
  const [selectedId, setSelectedId] = useState('general');
  const [input, setInput] = useState('');
  const [huddle, setHuddle] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [project, setProject] = useState({ name: '', description: '', icon: '🚀' });
  const [member, setMember] = useState({ name: '', role: '' });
  const [meeting, setMeeting] = useState({ title: '', when: 'Tomorrow at 10:00 AM' });
  const listRef = useRef<HTMLDivElement | null>(null);
  const latest = useRef(messages);
  latest.current = messages;
  const pending = useRef(new Map<ReturnType<typeof setTimeout>, TeamMessage>());

  useStoredFields({ [TEAM_KEYS.channels]: channels, [TEAM_KEYS.peers]: members, [TEAM_KEYS.messages]: messages });

  // A bot reply still due when the tool closes is kept, not dropped.
  useEffect(
    () => () => {
      if (pending.current.size === 0) return;
      for (const timer of pending.current.keys()) clearTimeout(timer);
      SovereignStorage.write(TEAM_KEYS.messages, [...latest.current, ...pending.current.values()]);
      pending.current.clear();
    },
    [],
  );

  const channel = currentChannel(channels, selectedId);
  const inChannel = useMemo(() => (channel ? messages.filter((m) => m.channelId === channel.id) : []), [messages, channel]);
  // A long history opens with its latest messages; earlier ones come in pages on request.
  const [pages, setPages] = useState(1);
  useEffect(() => setPages(1), [channel?.id]);
  const hidden = Math.max(0, inChannel.length - pages * HISTORY_PAGE);
  const shown = hidden ? inChannel.slice(hidden) : inChannel;
  // Only the opening page is drawn over frames; once it is all there, every later list is drawn at once.
  const drawn = useProgressiveCount(shown.length, FIRST_MESSAGES, MESSAGES_PER_FRAME);
  const opened = useRef(false);
  if (drawn >= shown.length) opened.current = true;
  const complete = opened.current;

  // Scrolled to the newest message after a change of the messages, once the list is fully drawn.
  const scrollDue = useRef(true);
  useEffect(() => {
    scrollDue.current = true;
  }, [messages]);
  useEffect(() => {
    const list = listRef.current;
    if (!list || !complete || !scrollDue.current) return;
    scrollDue.current = false;
    list.scrollTo({ top: list.scrollHeight, behavior: 'smooth' });
  }, [messages, complete]);
  const online = members.filter((m) => m.status === 'online').length;

  const send = () => {
    if (!channel || !input.trim()) return;
    const now = Date.now();
    setMessages((list) => [...list, userMessage(input, channel.id, now)]);
    setInput('');
    if (BOT_CHANNELS.includes(channel.id)) {
      const reply = botReply(channel, now);
      const timer = setTimeout(() => {
        pending.current.delete(timer);
        setMessages((list) => [...list, { ...reply, timestamp: localTimeOfDay() }]);
      }, BOT_DELAY_MS);
      pending.current.set(timer, reply);
    }
  };

  const react = (id: string, emoji: string) => setMessages((list) => list.map((m) => (m.id === id ? withReaction(m, emoji) : m)));

  const createProject = () => {
    const name = projectChannelName(project.name);
    if (!name) return;
    const made = projectChannel(name, project.icon, project.description, Date.now());
    setChannels((list) => [...list, made.channel]);
    setMessages((list) => [...list, made.intro]);
    setSelectedId(made.channel.id);
    setProject((p) => ({ ...p, name: '', description: '' }));
    setDialog(null);
  };

  const addMember = () => {
    if (!channel || !member.name.trim()) return;
    const added = joinedMember(member.name, member.role, channel, Date.now());
    setMembers((list) => [...list, added.member]);
    setMessages((list) => [...list, added.notice]);
    setMember({ name: '', role: '' });
    setDialog(null);
  };

  const invite = () => {
    if (!channel || !meeting.title.trim()) return;
    setMessages((list) => [...list, meetingInvite(meeting.title, meeting.when, channel, Date.now())]);
    setMeeting((m) => ({ ...m, title: '' }));
    setDialog(null);
  };

  return (
    <div style={{ display: 'grid', gridTemplateColumns: '260px minmax(0, 1fr)', gap: 16, alignItems: 'stretch' }}>
      <aside style={column} aria-label="Channels and members">
        <div>
          <h2 style={{ fontSize: '1.1rem' }}>💬 RovoRuduv</h2>
          <span style={{ color: 'var(--success-text)', fontSize: 12 }}>● Encrypted Team Mesh</span>
        </div>
        <button type="button" title="Start Audio Huddle" aria-pressed={huddle} style={choice(huddle)} onClick={() => setHuddle(!huddle)}>
          {huddle ? '🔴 In Huddle' : '🎙️ Huddle'}
        </button>
        <div style={{ ...row, justifyContent: 'space-between', marginTop: 6 }}>
          <span style={{ ...muted, fontWeight: 700 }}>Channels &amp; Projects</span>
          <button type="button" title="Start a new project channel" onClick={() => setDialog('project')}>
            + New
          </button>
        </div>
        <nav aria-label="Channels" style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          {channels.map((c, i) => (
            <button
              key={`${c.id}-${i}`}
              type="button"
              aria-pressed={channel?.id === c.id}
              style={{ ...choice(channel?.id === c.id), border: 'none', textAlign: 'left', display: 'flex', justifyContent: 'space-between', gap: 6 }}
              onClick={() => setSelectedId(c.id)}
            >
              <span style={oneLine}>
                {c.icon} {c.name}
              </span>
              {c.unreadCount > 0 && <span style={badge('var(--danger)')}>{c.unreadCount}</span>}
            </button>
          ))}
        </nav>
        <span style={{ ...muted, fontWeight: 700, marginTop: 6 }}>Peers &amp; Specialists ({online} online)</span>
        <ul aria-label="Members" style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 6 }}>
          {members.map((m, i) => (
            <li key={`${m.id}-${i}`} style={{ ...row, flexWrap: 'nowrap', fontSize: 13 }}>
              <span aria-hidden="true">{m.avatar}</span>
              <span style={{ flex: 1, minWidth: 0 }}>
                <span style={{ display: 'block', overflowWrap: 'anywhere' }}>{m.name}</span>
                <span style={{ ...muted, fontSize: 11 }}>{m.role}</span>
              </span>
              <span
                title={m.status}
                aria-label={m.status}
                style={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, background: m.status === 'online' ? 'var(--success)' : 'var(--warning)' }}
              />
            </li>
          ))}
        </ul>
      </aside>

      <section style={column} aria-label="Conversation">
        {channel ? (
          <>
            <header style={{ ...row, justifyContent: 'space-between', borderBottom: '1px solid var(--border-light)', paddingBottom: 10 }}>
              <div style={{ minWidth: 0 }}>
                <h3 style={{ fontSize: '1.05rem', overflowWrap: 'anywhere' }}>
                  {channel.icon} {channel.name}
                </h3>
                <p style={{ ...muted, overflowWrap: 'anywhere' }}>{channel.description}</p>
              </div>
              <div style={row}>
                <button type="button" onClick={() => setDialog('member')}>
                  + Add Member
                </button>
                <button type="button" onClick={() => setDialog('meeting')}>
                  📅 Invite to Meeting
                </button>
                <span style={badge('var(--success-text)')}>🔒 End-to-End Encrypted</span>
              </div>
            </header>
            <div ref={listRef} aria-label="Messages" role="log" style={{ height: 440, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 12, paddingRight: 4 }}>
              {hidden > 0 && (
                <button type="button" style={{ alignSelf: 'center' }} onClick={() => setPages((n) => n + 1)}>
                  Show earlier messages ({hidden})
                </button>
              )}
              {(complete ? shown : shown.slice(0, drawn)).map((m, i) => (
                <article key={`${m.id}-${i}`} style={{ display: 'flex', gap: 10 }}>
                  <span style={{ fontSize: 22 }} aria-hidden="true">
                    {m.avatar}
                  </span>
                  <div style={{ minWidth: 0, flex: 1 }}>
                    <div style={{ ...row, gap: 6 }}>
                      <strong style={{ overflowWrap: 'anywhere' }}>{m.sender}</strong>
                      <span style={{ ...muted, fontSize: 11 }}>{m.timestamp}</span>
                    </div>
                    <p style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', margin: '2px 0 6px' }}>{m.content}</p>
                    <div style={{ ...row, gap: 4 }}>
                      {Object.entries(m.reactions).map(([emoji, n]) => (
                        <button key={emoji} type="button" style={{ padding: '1px 8px', fontSize: 12 }} onClick={() => react(m.id, emoji)}>
                          {emoji} {n}
                        </button>
                      ))}
                      <button type="button" title="Add reaction" style={{ padding: '1px 8px', fontSize: 12 }} onClick={() => react(m.id, '👍')}>
                        +😀
                      </button>
                    </div>
                  </div>
                </article>
              ))}
            </div>
            <form
              style={{ ...row, flexWrap: 'nowrap' }}
              onSubmit={(e) => {
                e.preventDefault();
                send();
              }}
            >
              <button type="button" aria-label="Attach" title="Attach">
                📎
              </button>
              <input
                type="text"
                aria-label="Message"
                placeholder={`Message #${channel.name}... (Press Enter to send)`}
                value={input}
                style={{ flex: 1, minWidth: 0 }}
                onChange={(e) => setInput(e.target.value)}
              />
              <button type="submit" className="primary-btn" disabled={!input.trim()}>
                Send
              </button>
            </form>
          </>
        ) : (
          <p style={muted}>No channels yet. Start one with + New.</p>
        )}
      </section>

      {dialog === 'project' && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Start New Project Channel"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              createProject();
            }}
          >
            <h2>Start New Project Channel</h2>
            <div className="field-row">
              <select aria-label="Project icon" value={project.icon} onChange={(e) => setProject({ ...project, icon: e.target.value })}>
                {PROJECT_ICONS.map((icon) => (
                  <option key={icon} value={icon}>
                    {icon}
                  </option>
                ))}
              </select>
              <input
                type="text"
                required
                aria-label="Project name"
                placeholder="Project name (e.g. Q4 Launch)"
                value={project.name}
                onChange={(e) => setProject({ ...project, name: e.target.value })}
              />
            </div>
            <input
              type="text"
              aria-label="Short description"
              placeholder="Short description (optional)"
              value={project.description}
              onChange={(e) => setProject({ ...project, description: e.target.value })}
            />
            <div className="modal-actions">
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn">
                Create Project
              </button>
            </div>
          </form>
        </div>
      )}

      {dialog === 'member' && channel && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Add Team Member"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              addMember();
            }}
          >
            <h2>Add Team Member to #{channel.name}</h2>
            <input
              type="text"
              required
              aria-label="Member name"
              placeholder="Member name (e.g. Priya Raman)"
              value={member.name}
              onChange={(e) => setMember({ ...member, name: e.target.value })}
            />
            <input
              type="text"
              aria-label="Role"
              placeholder="Role (e.g. Designer, Analyst)"
              value={member.role}
              onChange={(e) => setMember({ ...member, role: e.target.value })}
            />
            <div className="modal-actions">
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn">
                Add to Conversation
              </button>
            </div>
          </form>
        </div>
      )}

      {dialog === 'meeting' && channel && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Invite to Meeting"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              invite();
            }}
          >
            <h2>Invite #{channel.name} to Meeting</h2>
            <input
              type="text"
              required
              aria-label="Meeting title"
              placeholder="Meeting title (e.g. Weekly Sync)"
              value={meeting.title}
              onChange={(e) => setMeeting({ ...meeting, title: e.target.value })}
            />
            <input
              type="text"
              aria-label="Date and time"
              placeholder="Date & time (e.g. Friday 2:00 PM)"
              value={meeting.when}
              onChange={(e) => setMeeting({ ...meeting, when: e.target.value })}
            />
            <div className="modal-actions">
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn">
                Send Invite
              </button>
            </div>
          </form>
        </div>
      )}
    </div>
  );
}
