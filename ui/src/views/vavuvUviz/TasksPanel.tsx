// RezuZuzoz: the to-do list. A client of the store; when the bridge refuses it works on the stored
// copy, which every change writes.
import { useLayoutEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import { invokeOrPreviewBare } from '../../bridge/invoke';
import { checked } from '../../storage/shapes';
import { SovereignStorage } from '../../storage/sovereignStorage';
import { useRowWindow } from '../useRowWindow';
import { badge, card, choice, embedded, muted, oneLine, row } from '../viewStyles';
import {
  BRIEF_TASKS_KEY,
  demoTasks,
  emptyTasksText,
  filterCount,
  isHighPriority,
  isLowPriority,
  TASK_CATEGORIES,
  TASK_FILTERS,
  TASK_PRIORITIES,
  taskFigures,
  taskListShape,
  taskShape,
  taskText,
  visibleTasks,
  type TaskCategory,
  type TaskFilter,
  type TaskItem,
  type TaskPriority,
} from './tasks';
import { useTaskList } from './useTaskList';

// Rows are one line high, so a long list renders only what is in view.
const ROW_HEIGHT = 46;
const ROW_GAP = 6;
const LIST_HEIGHT = 560;

export function TasksPanel() {
  const { tasks, latest, show, store: commit, toggle: flip } = useTaskList();
  const [loading, setLoading] = useState(true);
  const [input, setInput] = useState('');
  const [category, setCategory] = useState<TaskCategory>('Work');
  const [priority, setPriority] = useState<TaskPriority>('normal');
  const [filter, setFilter] = useState<TaskFilter>('all');
  const [search, setSearch] = useState('');

  // Asked before the first paint; the answer's rows are drawn at once, in one render with the end of
  // loading, so no frame of the loading note comes between when the store answers before the paint.
  useLayoutEffect(() => {
    let live = true;
    const settle = (list: TaskItem[]) => {
      if (!live) return;
      flushSync(() => {
        show(list);
        setLoading(false);
      });
    };
    invokeOrPreviewBare<unknown>('fetch_tasks').then(
      (answer) => settle(checked(answer, taskListShape, [])),
      (error) => {
        console.warn('Using persisted tasks fallback:', error);
        settle(SovereignStorage.readChecked(BRIEF_TASKS_KEY, taskListShape, demoTasks()));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const add = async () => {
    if (!input.trim()) return;
    const text = taskText(category, priority, input);
    setInput('');
    let item: TaskItem | undefined;
    try {
      item = taskShape(await invokeOrPreviewBare<unknown>('add_task_cmd', { text }));
      if (!item) throw new Error('the store answered no task');
    } catch (error) {
      console.warn('Backend add_task failed, falling back to local state:', error);
      item = { id: Date.now(), text, completed: false };
    }
    commit([...latest.current, item]);
  };

  const toggle = (task: TaskItem) => {
    flip(task).catch((error) => console.warn('Failed to toggle task on backend:', error));
  };

  const remove = async (task: TaskItem) => {
    commit(latest.current.filter((t) => t.id !== task.id));
    try {
      await invokeOrPreviewBare('delete_task_cmd', { id: task.id });
    } catch (error) {
      console.warn('Failed to delete task on backend:', error);
    }
  };

  // One after the other, so the store sees the deletes in order.
  const clearCompleted = async () => {
    for (const task of latest.current.filter((t) => t.completed)) await remove(task);
  };

  const figures = useMemo(() => taskFigures(tasks), [tasks]);
  const shown = useMemo(() => (loading ? [] : visibleTasks(tasks, filter, search)), [loading, tasks, filter, search]);
  const rows = useRowWindow(shown.length, ROW_HEIGHT + ROW_GAP, LIST_HEIGHT);

  return (
    <div className="dashboard-view" style={embedded}>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <h2 className="dashboard-title view-title" style={{ fontSize: '1.4rem' }}>Tasks &amp; To-Do List</h2>
          <p className="builder-desc view-subtitle">Simple, private to-do list stored locally on your device.</p>
        </div>
        <span style={badge('var(--success-text)')}>Saved Locally</span>
      </header>

      <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }}>
        <div style={row}>
          <input
            type="text"
            aria-label="New task"
            placeholder="Add a new task (press Enter to save)..."
            value={input}
            style={{ flex: 1, minWidth: 220 }}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void add()}
          />
          <select aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value as TaskCategory)}>
            {TASK_CATEGORIES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
          <select aria-label="Priority" value={priority} onChange={(e) => setPriority(e.target.value as TaskPriority)}>
            {TASK_PRIORITIES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
          <button type="button" className="submit-btn primary-btn" onClick={() => void add()}>
            + Add Task
          </button>
        </div>
        <div style={{ ...row, fontSize: 13 }} aria-label="Task figures">
          <span>📋 {figures.open} Open</span>
          <span>🔥 {figures.high} High Priority</span>
          <span>✓ {figures.done} Done</span>
          <span style={{ marginLeft: 'auto', ...muted }}>{figures.percent}% complete</span>
        </div>
        <div style={{ height: 6, borderRadius: 3, background: 'var(--bg-input)', overflow: 'hidden' }}>
          <div role="progressbar" aria-valuenow={figures.percent} aria-label="Completion" style={{ width: `${figures.percent}%`, height: '100%', background: 'var(--primary-accent)' }} />
        </div>
      </section>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <div style={row} role="group" aria-label="Task filter">
          {TASK_FILTERS.map((f) => (
            <button key={f} type="button" aria-pressed={filter === f} style={choice(filter === f)} onClick={() => setFilter(f)}>
              {f} ({filterCount(tasks, f)})
            </button>
          ))}
        </div>
        <div style={row}>
          <input type="search" aria-label="Search tasks" placeholder="Search tasks..." value={search} onChange={(e) => setSearch(e.target.value)} />
          {figures.done > 0 && (
            <button type="button" onClick={() => void clearCompleted()}>
              Clear Completed
            </button>
          )}
        </div>
      </div>

      {shown.length === 0 ? (
        <p style={{ ...muted, padding: 24, textAlign: 'center' }}>{emptyTasksText(loading, filter, search)}</p>
      ) : (
        <div onScroll={rows.onScroll} style={{ maxHeight: LIST_HEIGHT, overflowY: 'auto' }}>
          <ul aria-label="Tasks" style={{ listStyle: 'none', margin: 0, padding: `${rows.before}px 0 ${rows.after}px` }}>
            {shown.slice(rows.first, rows.last).map((task) => (
              <li
                key={task.id}
                style={{ ...card, height: ROW_HEIGHT, boxSizing: 'border-box', marginBottom: ROW_GAP, padding: '0 14px', ...row, flexWrap: 'nowrap' }}
              >
                <input type="checkbox" aria-label={task.text} checked={task.completed} onChange={() => toggle(task)} />
                <span
                  title={task.text}
                  style={{
                    flex: 1,
                    minWidth: 0,
                    ...oneLine,
                    textDecoration: task.completed ? 'line-through' : 'none',
                    color: task.completed ? 'var(--text-dim)' : 'var(--text-main)',
                  }}
                >
                  {task.text}
                </span>
                {isHighPriority(task.text) && <span style={badge('var(--danger)')}>High Priority</span>}
                {isLowPriority(task.text) && <span style={badge('var(--text-dim)')}>Low</span>}
                <button type="button" title="Delete Task" aria-label="Delete Task" onClick={() => void remove(task)}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
