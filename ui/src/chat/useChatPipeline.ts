import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { ChatPreset } from '../bridge/defaults';
import type { Artifact } from './artifacts';
import { fileToText } from './extraction';
import type { LocalEngine } from './localEngineStart';
import {
  ACCESS_DENIED,
  isToolCommand,
  runApproved,
  runTurn,
  withAttachments,
  withClipboard,
  type TurnSettings,
} from './pipeline';
import type { Attachment, PendingToolRequest } from './types';
import { createTextStore, type TextStore } from './textStore';
import type { Threads } from './useThreads';

export const FILES_PER_SELECTION = 5;
export const ATTACHMENTS_HELD = 5;
export const ATTACHMENT_CHARS = 24_000;

/** At most `limit` characters, never splitting a surrogate pair. */
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = /[\uD800-\uDBFF]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}

export async function readAttachment(file: File): Promise<Attachment> {
  try {
    const content = cut(await fileToText(file, { maxChars: ATTACHMENT_CHARS }), ATTACHMENT_CHARS);
    return { name: file.name, size: file.size, content };
  } catch {
    return { name: file.name, size: file.size, content: `[Attached binary file: ${file.name} (${Math.round(file.size / 1024)} KB)]` };
  }
}

interface Pending {
  threadId: string;
  request: PendingToolRequest;
}

export interface PipelineDeps {
  threads: Threads;
  input: string;
  setInput: (text: string) => void;
  /** The settings of the next turn, read when it starts. */
  settings: () => TurnSettings;
  preset: () => ChatPreset;
  speak: (text: string) => void;
  showArtifact: (artifact: Artifact) => void;
  /** The local engine the backend starts on demand. */
  localEngine?: LocalEngine;
}

export interface ChatPipeline {
  attachments: Attachment[];
  addAttachments: (files: FileList | File[] | null) => Promise<void>;
  removeAttachment: (index: number) => void;
  clearAttachments: () => void;
  sendMessage: (text?: string) => void;
  stop: () => void;
  busy: boolean;
  /** Threads with a turn running (a thread appears once per running turn). */
  busyThreads: string[];
  streaming: boolean;
  /** The running stream's text so far (read by the streaming row alone). */
  streamText: TextStore;
  /** The thread the running stream belongs to. */
  streamThreadId: string | null;
  swarmBusy: boolean;
  /** What a running turn is waiting for before it can be answered (the local engine's start). */
  waitStatus: string | null;
  pending: PendingToolRequest | null;
  queuedApprovals: number;
  approve: (payload: unknown) => void;
  deny: () => void;
  lastTokensPerSec: number | null;
  lastLatencyMs: number | null;
}

export function useChatPipeline(deps: PipelineDeps): ChatPipeline {
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [busyThreads, setBusyThreads] = useState<string[]>([]);
  const [streaming, setStreaming] = useState(false);
  const streamText = useRef(createTextStore()).current;
  const [streamThreadId, setStreamThreadId] = useState<string | null>(null);
  const [swarmBusy, setSwarmBusy] = useState(false);
  const [waitStatus, setWaitStatus] = useState<string | null>(null);
  const [pending, setPendingState] = useState<Pending[]>([]);
  const pendingRef = useRef<Pending[]>([]);
  const setPending = useCallback((queue: Pending[]) => {
    pendingRef.current = queue;
    setPendingState(queue);
  }, []);
  const [lastTokensPerSec, setLastTokensPerSec] = useState<number | null>(null);
  const [lastLatencyMs, setLastLatencyMs] = useState<number | null>(null);
  const controllers = useRef(new Set<AbortController>());
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const attachmentsRef = useRef(attachments);
  attachmentsRef.current = attachments;

  // Streamed text reaches the screen once per frame, however many pieces arrive in between.
  const latestText = useRef('');
  const frame = useRef<number | null>(null);
  const showStreamText = useCallback((text: string) => {
    latestText.current = text;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      // Rendered within this frame, so a piece is on screen at the next paint after it arrived.
      flushSync(() => streamText.set(latestText.current));
    });
  }, [streamText]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      for (const controller of controllers.current) controller.abort();
    },
    [],
  );

  const addAttachments = useCallback(async (files: FileList | File[] | null) => {
    const picked = Array.from(files ?? []).slice(0, FILES_PER_SELECTION);
    if (!picked.length) return;
    const read = await Promise.all(picked.map(readAttachment));
    setAttachments((held) => [...held, ...read].slice(0, ATTACHMENTS_HELD));
  }, []);

  const removeAttachment = useCallback((index: number) => setAttachments((held) => held.filter((_, i) => i !== index)), []);

  const sendMessage = useCallback((given?: string) => {
    const d = depsRef.current;
    let text = (given ?? d.input).trim();
    const files = given === undefined ? attachmentsRef.current : [];
    if (!text && !files.length) return;
    // The commands that act on the machine take the typed text alone; attachments stay for the next message.
    const useFiles = !isToolCommand(text) ? files : [];
    if (useFiles.length) {
      text = withAttachments(text, useFiles);
      setAttachments([]);
    }
    const threadId = d.threads.activeThreadId;
    const settings = d.settings();
    const controller = new AbortController();
    controllers.current.add(controller);
    setBusyThreads((list) => [...list, threadId]);
    if (given === undefined) d.setInput('');
    void (async () => {
      try {
        text = await withClipboard(text, () => navigator.clipboard.readText());
        depsRef.current.threads.addUserTurn(threadId, text);
        await runTurn(
          { threadId, text, hadFiles: useFiles.length > 0, settings, signal: controller.signal },
          {
            addMessage: (id, message) => depsRef.current.threads.addMessage(id, message),
            setSwarmBusy,
            setStreaming: (on) => {
              setStreaming(on);
              setStreamThreadId(on ? threadId : null);
            },
            setStreamText: (t) => {
              if (t) {
                showStreamText(t);
              } else {
                latestText.current = '';
                streamText.set('');
              }
            },
            speak: (t) => depsRef.current.speak(t),
            propose: (request) => setPending([...pendingRef.current, { threadId, request }]),
            showArtifact: (artifact) => depsRef.current.showArtifact(artifact),
            setLastFigures: (tps, ms) => {
              setLastTokensPerSec(tps);
              setLastLatencyMs(ms);
            },
            wait: (ms, signal) =>
              new Promise<void>((resolve) => {
                const timer = setTimeout(resolve, ms);
                signal.addEventListener('abort', () => {
                  clearTimeout(timer);
                  resolve();
                });
              }),
            waitForLocalEngine: async (signal) => {
              const engine = await depsRef.current.localEngine?.beforeTurn(signal, setWaitStatus);
              if (engine?.notice) depsRef.current.threads.addMessage(threadId, { role: 'assistant', content: engine.notice });
              return engine?.servingModel ?? null;
            },
          },
        );
      } finally {
        controllers.current.delete(controller);
        setBusyThreads((list) => {
          const at = list.indexOf(threadId);
          return at < 0 ? list : [...list.slice(0, at), ...list.slice(at + 1)];
        });
      }
    })();
  }, [setPending, showStreamText]);

  const stop = useCallback(() => {
    for (const controller of controllers.current) controller.abort();
  }, []);

  const approve = useCallback(
    (payload: unknown) => {
      const [first, ...rest] = pendingRef.current;
      if (!first) return;
      setPending(rest);
      void runApproved(first.threadId, first.request, payload, {
        addMessage: (id, message) => depsRef.current.threads.addMessage(id, message),
        preset: depsRef.current.preset(),
      });
    },
    [setPending],
  );

  const deny = useCallback(() => {
    const [first, ...rest] = pendingRef.current;
    if (!first) return;
    setPending(rest);
    depsRef.current.threads.addMessage(first.threadId, { role: 'assistant', content: ACCESS_DENIED });
  }, [setPending]);

  return {
    attachments,
    addAttachments,
    removeAttachment,
    clearAttachments: () => setAttachments([]),
    sendMessage,
    stop,
    busy: busyThreads.length > 0,
    busyThreads,
    streaming,
    streamText,
    streamThreadId,
    swarmBusy,
    waitStatus,
    pending: pending[0]?.request ?? null,
    queuedApprovals: Math.max(0, pending.length - 1),
    approve,
    deny,
    lastTokensPerSec,
    lastLatencyMs,
  };
}
