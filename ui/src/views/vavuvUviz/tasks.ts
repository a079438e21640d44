// RezuZuzoz's rules: the task record, its text convention, the figures and the filters. The list is
// the store's; the page keeps a copy for when the bridge refuses, which the daily brief reads too.
import { bool, listOf, num, record, str, type Shape } from '../../storage/shapes';

export interface TaskItem {
  id: number;
  text: string;
  completed: boolean;
}

export const taskShape: Shape<TaskItem> = record<TaskItem>({ id: num, text: str, completed: bool });
export const taskListShape = listOf(taskShape);

/** Stored through the prefixing helper, so it lands under "quorvane_quorvane_brief_tasks". */
export const BRIEF_TASKS_KEY = 'quorvane_brief_tasks';

export const TASK_CATEGORIES = [
  { value: 'Work', label: '💼 Work' },
  { value: 'Personal', label: '🏠 Personal' },
  { value: 'Finance', label: '💳 Finance' },
  { value: 'Health', label: '🌿 Health' },
] as const;
export type TaskCategory = (typeof TASK_CATEGORIES)[number]['value'];

export const TASK_PRIORITIES = [
  { value: 'normal', label: 'Normal', mark: '' },
  { value: 'high', label: '🔥 High', mark: '[🔥 High] ' },
  { value: 'low', label: '💤 Low', mark: '[💤 Low] ' },
] as const;
export type TaskPriority = (typeof TASK_PRIORITIES)[number]['value'];

/** The stored text of a new task: "[category] " + the priority mark + what was typed (trimmed). */
export function taskText(category: TaskCategory, priority: TaskPriority, typed: string): string {
  const mark = TASK_PRIORITIES.find((p) => p.value === priority)?.mark ?? '';
  return `[${category}] ${mark}${typed.trim()}`;
}

/** Shown when the bridge refuses and nothing is stored. */
export function demoTasks(): TaskItem[] {
  return [
    { id: 1, text: 'Review AI-drafted email to accountant [High]', completed: false },
    { id: 2, text: "Read today's daily summary", completed: false },
    { id: 3, text: 'Approve weekly budget report', completed: true },
  ];
}

export const isHighPriority = (text: string) => text.includes('[🔥 High]') || text.includes('[High]');
export const isLowPriority = (text: string) => text.includes('[💤 Low]');

export interface TaskFigures {
  open: number;
  high: number;
  done: number;
  /** Done as a whole percentage of all tasks; 0 with none. */
  percent: number;
}

export function taskFigures(tasks: readonly TaskItem[]): TaskFigures {
  let open = 0;
  let high = 0;
  for (const task of tasks) {
    if (task.completed) continue;
    open++;
    if (task.text.includes('High')) high++;
  }
  const done = tasks.length - open;
  return { open, high, done, percent: tasks.length ? Math.round((done / tasks.length) * 100) : 0 };
}

export type TaskFilter = 'all' | 'active' | 'completed';
export const TASK_FILTERS: readonly TaskFilter[] = ['all', 'active', 'completed'];

export function filterCount(tasks: readonly TaskItem[], filter: TaskFilter): number {
  if (filter === 'all') return tasks.length;
  return tasks.filter((t) => t.completed === (filter === 'completed')).length;
}

/** The rows a filter and a search leave; a blank search keeps every task. */
export function visibleTasks(tasks: readonly TaskItem[], filter: TaskFilter, search: string): TaskItem[] {
  const needle = search.trim().toLowerCase();
  return tasks.filter(
    (t) =>
      (filter === 'all' || t.completed === (filter === 'completed')) &&
      (needle === '' || t.text.toLowerCase().includes(needle)),
  );
}

/** What an empty list says. */
export function emptyTasksText(loading: boolean, filter: TaskFilter, search: string): string {
  if (loading) return 'Loading tasks from encrypted SQLite database...';
  if (search.trim()) return `No tasks match "${search.trim()}"`;
  if (filter === 'completed') return 'No completed tasks yet.';
  return '🎉 All caught up! No active tasks pending.';
}
