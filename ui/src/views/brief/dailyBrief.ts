// The daily brief's rules: the greeting, the stored preferences, the unread figure and the agent runs.
import { listOf, oneOf, record, str, bool, withDefault, type Shape } from '../../storage/shapes';
import { readRawJson } from '../../storage/rawJson';
import { MAIL_KEYS, messageListShape, unreadCount } from '../vavuvUviz/mail';
import type { TaskItem } from '../vavuvUviz/tasks';

/** Stored through the prefixing helper, so it lands under "quorvane_quorvane_daily_brief_prefs_v1". */
export const BRIEF_PREFS_KEY = 'quorvane_daily_brief_prefs_v1';
/** Raw; written by the agent builder, read only here. */
export const AGENT_RUNS_KEY = 'quorvane_daily_brief_agent_runs';

export const DEPTHS = ['concise', 'balanced', 'detailed'] as const;
export type BriefDepth = (typeof DEPTHS)[number];

export const SOURCES = [
  { id: 'gmail', label: 'Email / GhostMail' },
  { id: 'tasks', label: 'RezuZuzoz' },
  { id: 'calendar', label: 'Calendar' },
  { id: 'agents', label: 'Agent Digests' },
  { id: 'earnings', label: 'Node Earnings' },
] as const;
export type BriefSource = (typeof SOURCES)[number]['id'];

export interface BriefPrefs {
  prioritiesText: string;
  sources: Record<BriefSource, boolean>;
  depth: BriefDepth;
}

export const DEFAULT_PRIORITIES = 'Urgent client emails, invoices, pending approvals, and daily node earnings';

export function defaultPrefs(): BriefPrefs {
  return {
    prioritiesText: DEFAULT_PRIORITIES,
    sources: { gmail: true, tasks: true, calendar: true, agents: true, earnings: true },
    depth: 'balanced',
  };
}

const on = withDefault(bool, true);
/** Each field repaired on its own: a bad depth does not cost the user their priorities text. */
export const prefsShape: Shape<BriefPrefs> = record<BriefPrefs>({
  prioritiesText: withDefault(str, DEFAULT_PRIORITIES),
  sources: withDefault(
    record<Record<BriefSource, boolean>>({ gmail: on, tasks: on, calendar: on, agents: on, earnings: on }),
    defaultPrefs().sources,
  ),
  depth: withDefault(oneOf(...DEPTHS), 'balanced'),
});

export interface AgentRun {
  id: string;
  agentName: string;
  timestamp: string;
  summary: string;
}

export const agentRunShape: Shape<AgentRun> = record<AgentRun>({ id: str, agentName: str, timestamp: str, summary: str });

/** The stored runs, newest first; empty when none are stored or they do not parse. */
export function storedAgentRuns(): AgentRun[] {
  return readRawJson(AGENT_RUNS_KEY, listOf(agentRunShape)) ?? [];
}

/** Unread Vavuv Uviz messages outside the trash; `current` when nothing readable is stored. */
export function storedUnread(current: number): number {
  const messages = readRawJson(MAIL_KEYS.messages, messageListShape);
  return messages ? unreadCount(messages) : current;
}

export function greeting(hour: number): string {
  if (hour < 12) return 'Good Morning';
  if (hour < 17) return 'Good Afternoon';
  return 'Good Evening';
}

export function dateLine(date: Date): string {
  return date.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
}

/** The brief's own demo list, shown when the store has no tasks and nothing is stored. */
export function briefDemoTasks(): TaskItem[] {
  return [
    { id: 1, text: 'Review AI-drafted email to accountant', completed: false },
    { id: 2, text: 'Read personalized summary on TSLA earnings', completed: false },
    { id: 3, text: 'Approve weekly budget report', completed: true },
  ];
}

export const BRIEF_TASK_ROWS = 6;
export const BRIEF_AGENT_RUNS = 4;

export const messagesWord = (n: number) => (n === 1 ? 'message' : 'messages');
