import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeOrPreview } from '../bridge/invoke';
import type { ChatMessageRecord, ChatThreadRecord } from '../bridge/records';
import { ID_PREFIXES, makeId } from '../ids';
import { localTimeOfDay } from '../time';
import {
  DEFAULT_THREAD_ID,
  DEFAULT_THREAD_TITLE,
  firstMessageTitle,
  forkTitle,
  messagesFromHistory,
  newThreadTitle,
  renamedTitle,
  threadsFromRecords,
} from './threads';
import type { UiMessage, UiThread } from './types';

/** A fresh id that no thread in the list has yet (two clicks may share a millisecond). */
function freshThreadId(prefix: string, threads: UiThread[]): string {
  let now = Date.now();
  while (threads.some((t) => t.id === makeId(prefix, now))) now++;
  return makeId(prefix, now);
}

const upsertThread = (id: string, title: string, createdAt: string) =>
  invokeOrPreview('upsert_chat_thread_cmd', { id, title, createdAt }).catch(() => undefined);

export interface Threads {
  threads: UiThread[];
  activeThreadId: string;
  activeThread: UiThread | undefined;
  messages: UiMessage[];
  /** Shows a message without adding it to the thread (notices, welcome). */
  showMessage: (message: UiMessage) => void;
  loadThreads: () => Promise<void>;
  selectThread: (id: string) => void;
  createThread: () => void;
  renameThread: (id: string, title: string) => void;
  deleteThread: (id: string) => void;
  clearActiveThread: () => void;
  forkThread: (index: number) => void;
  /** Adds the user's turn to a thread, titling the thread from its first message. */
  addUserTurn: (threadId: string, text: string) => void;
  addMessage: (threadId: string, message: UiMessage) => void;
}

export function useThreads(): Threads {
  const [threads, setThreads] = useState<UiThread[]>(() => [
    { id: DEFAULT_THREAD_ID, title: DEFAULT_THREAD_TITLE, createdAt: localTimeOfDay(), messages: [] },
  ]);
  const [activeThreadId, setActiveThreadId] = useState(DEFAULT_THREAD_ID);
  const [messages, setMessages] = useState<UiMessage[]>([]);
  // The latest list, for handlers that run between renders.
  const threadsRef = useRef(threads);
  threadsRef.current = threads;
  const activeRef = useRef(activeThreadId);
  activeRef.current = activeThreadId;

  useEffect(() => {
    setMessages(threads.find((t) => t.id === activeThreadId)?.messages ?? []);
  }, [threads, activeThreadId]);

  const loadThreads = useCallback(async () => {
    let records: ChatThreadRecord[] = [];
    try {
      records = await invokeOrPreview<ChatThreadRecord[]>('fetch_chat_threads_cmd');
    } catch {
      records = [];
    }
    if (Array.isArray(records) && records.length) {
      const loaded = threadsFromRecords(records);
      setThreads(loaded);
      setActiveThreadId(loaded[0].id);
      return;
    }
    try {
      const history = await invokeOrPreview<ChatMessageRecord[]>('fetch_chat_history');
      if (Array.isArray(history) && history.length) {
        const restored = messagesFromHistory(history);
        setThreads((list) => list.map((t) => (t.id === DEFAULT_THREAD_ID ? { ...t, messages: restored } : t)));
      }
    } catch (error) {
      console.error('Could not fetch persistent chat history from SQLite:', error);
    }
  }, []);

  const createThread = useCallback(() => {
    const list = threadsRef.current;
    const thread: UiThread = {
      id: freshThreadId(ID_PREFIXES.session, list),
      title: newThreadTitle(list.length),
      createdAt: localTimeOfDay(),
      messages: [],
    };
    setThreads([thread, ...list]);
    setActiveThreadId(thread.id);
    void upsertThread(thread.id, thread.title, thread.createdAt);
  }, []);

  const renameThread = useCallback((id: string, title: string) => {
    const next = renamedTitle(title);
    const thread = threadsRef.current.find((t) => t.id === id);
    if (next === null || !thread) return;
    setThreads((list) => list.map((t) => (t.id === id ? { ...t, title: next } : t)));
    void upsertThread(id, next, thread.createdAt || localTimeOfDay());
  }, []);

  const clearActiveThread = useCallback(() => {
    const id = activeRef.current;
    const thread = threadsRef.current.find((t) => t.id === id);
    const createdAt = thread?.createdAt || localTimeOfDay();
    setThreads((list) => list.map((t) => (t.id === id ? { ...t, title: DEFAULT_THREAD_TITLE, messages: [] } : t)));
    setMessages([]);
    // The store can only drop a whole thread; drop it and put the empty row back.
    void invokeOrPreview('delete_chat_thread_cmd', { id })
      .catch(() => undefined)
      .then(() => upsertThread(id, DEFAULT_THREAD_TITLE, createdAt));
  }, []);

  const deleteThread = useCallback(
    (id: string) => {
      const list = threadsRef.current;
      if (list.length <= 1) {
        clearActiveThread();
        return;
      }
      const remaining = list.filter((t) => t.id !== id);
      setThreads(remaining);
      void invokeOrPreview('delete_chat_thread_cmd', { id }).catch(() => undefined);
      if (activeRef.current === id) setActiveThreadId(remaining[0].id);
    },
    [clearActiveThread],
  );

  const forkThread = useCallback(
    (index: number) => {
      const list = threadsRef.current;
      const source = list.find((t) => t.id === activeRef.current);
      const thread: UiThread = {
        id: freshThreadId(ID_PREFIXES.branch, list),
        title: forkTitle(source?.title),
        createdAt: localTimeOfDay(),
        messages: messages.slice(0, index + 1),
      };
      setThreads([thread, ...list]);
      setActiveThreadId(thread.id);
      void upsertThread(thread.id, thread.title, thread.createdAt);
    },
    [messages],
  );

  const addUserTurn = useCallback((threadId: string, text: string) => {
    const thread = threadsRef.current.find((t) => t.id === threadId);
    if (!thread) return;
    const titled = thread.messages.length === 0 ? firstMessageTitle(text) : thread.title;
    setThreads((list) =>
      list.map((t) => (t.id === threadId ? { ...t, title: titled, messages: [...t.messages, { role: 'user', content: text }] } : t)),
    );
    if (thread.messages.length === 0) void upsertThread(threadId, titled, thread.createdAt || localTimeOfDay());
  }, []);

  const addMessage = useCallback((threadId: string, message: UiMessage) => {
    setThreads((list) => list.map((t) => (t.id === threadId ? { ...t, messages: [...t.messages, message] } : t)));
  }, []);

  const showMessage = useCallback((message: UiMessage) => setMessages((m) => [...m, message]), []);

  return {
    threads,
    activeThreadId,
    activeThread: threads.find((t) => t.id === activeThreadId),
    messages,
    showMessage,
    loadThreads,
    selectThread: setActiveThreadId,
    createThread,
    renameThread,
    deleteThread,
    clearActiveThread,
    forkThread,
    addUserTurn,
    addMessage,
  };
}
