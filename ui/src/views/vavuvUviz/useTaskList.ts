import { useCallback, useRef, useState } from 'react';
import { invokeOrPreviewBare } from '../../bridge/invoke';
import { SovereignStorage } from '../../storage/sovereignStorage';
import { BRIEF_TASKS_KEY, type TaskItem } from './tasks';

/**
 * The task list of the tasks panel and the daily brief: the list shown, the latest list for answers
 * that arrive later, and the stored copy that every change writes (it stands in when the bridge refuses).
 */
export function useTaskList() {
  const [tasks, setTasks] = useState<TaskItem[]>([]);
  const latest = useRef<TaskItem[]>([]);
  const show = useCallback((list: TaskItem[]) => {
    latest.current = list;
    setTasks(list);
  }, []);
  const store = useCallback(
    (list: TaskItem[]) => {
      show(list);
      SovereignStorage.write(BRIEF_TASKS_KEY, list);
    },
    [show],
  );
  /** Flips the task here and stores the list, then asks the store; answers the store's promise. */
  const toggle = useCallback(
    (task: TaskItem) => {
      store(latest.current.map((t) => (t.id === task.id ? { ...t, completed: !t.completed } : t)));
      return invokeOrPreviewBare('toggle_task_cmd', { id: task.id });
    },
    [store],
  );
  return { tasks, latest, show, store, toggle };
}
