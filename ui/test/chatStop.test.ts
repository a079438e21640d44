// A chat turn answered through the backend's local engines (chat_with_ai), driven through runTurn with
// a stand-in bridge: the user's Stop asks the backend to stop that very turn, and what the page shows
// and stores follows the backend's answer; a turn the store refused, and an engine that failed, are told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHAT_PRESETS } from '../src/bridge/defaults';
import { engineFailure, newTurnId, splitSaveNotice } from '../src/chat/backendTurn';
import { STOPPED_NOTICE } from '../src/chat/modelClients';
import { runTurn, type TurnIO, type TurnSettings } from '../src/chat/pipeline';
import type { UiMessage } from '../src/chat/types';
import { INTERNAL_BRIDGE_GLOBAL } from '../src/shell';
import { installStorage } from './fakeStorage';

type Call = { cmd: string; args: Record<string, unknown> };

interface Held {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A bridge whose chat_with_ai waits until the test settles it; other commands answer from `answers`. */
function installBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  let held: Held | null = null;
  const bridge = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'chat_with_ai' && !answers[cmd]) {
        return new Promise((resolve, reject) => (held = { resolve, reject }));
      }
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: async () => () => {},
  };
  vi.stubGlobal('window', { [INTERNAL_BRIDGE_GLOBAL]: bridge });
  return {
    calls,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    held: () => held,
  };
}

const settings: TurnSettings = {
  models: [{ id: 'quorvane-local', label: 'Local' }],
  selectedModelId: 'quorvane-local',
  compareMode: false,
  compareModelId: '',
  activeWorkspaceId: 'default',
  webSearchEnabled: false,
  agent: undefined,
  preset: CHAT_PRESETS[0],
  memoryProfile: '',
  temperature: 0.7,
  topP: 0.9,
  nodeRunning: true,
  yornEarned: 0,
};

function turnIO() {
  const shown: UiMessage[] = [];
  const io: TurnIO = {
    addMessage: (_thread, message) => shown.push(message),
    setSwarmBusy: () => {},
    setStreaming: () => {},
    setStreamText: () => {},
    speak: () => {},
    propose: () => {},
    showArtifact: () => {},
    setLastFigures: () => {},
    wait: async () => {},
    random: () => 1,
  };
  return { io, shown };
}

/** Waits until `condition` holds (a few event-loop turns). */
async function until(condition: () => boolean) {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 0));
  expect(condition()).toBe(true);
}

beforeEach(() => {
  installStorage();
  // Ollama is not there: the turn goes to the backend.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('fetch failed')));
});
afterEach(() => vi.unstubAllGlobals());

describe('Stop of a turn the backend answers', () => {
  const saved = (bridge: ReturnType<typeof installBridge>) =>
    bridge.callsOf('save_chat_message_cmd').map((c) => [c.args.role, c.args.content]);

  it.each([
    // The backend stored nothing: the page keeps the question with the stop mark.
    ['stopped', [['assistant', STOPPED_NOTICE]], [['user', 'slow one'], ['assistant', STOPPED_NOTICE]]],
    // The backend had recorded its answer first: that answer is the turn, as it reads after a restart.
    ['recorded', [['assistant', 'Answer [x]']], []],
  ])('asks the backend to stop that turn; it answers %s', async (outcome, shown, stored) => {
    const bridge = installBridge({ stop_chat_turn_cmd: () => outcome });
    const { io, shown: messages } = turnIO();
    const controller = new AbortController();
    const turn = runTurn({ threadId: 't1', text: 'slow one', hadFiles: false, settings, signal: controller.signal }, io);
    await until(() => bridge.held() !== null);
    controller.abort();
    await until(() => bridge.callsOf('stop_chat_turn_cmd').length === 1);
    const [asked] = bridge.callsOf('chat_with_ai');
    expect(asked.args.turnId).toMatch(/^turn-[0-9a-f]{32}$/);
    expect(bridge.callsOf('stop_chat_turn_cmd')[0].args).toEqual({ turnId: asked.args.turnId });
    if (outcome === 'recorded') bridge.held()!.resolve('Answer [x]');
    else bridge.held()!.reject('The turn was stopped.');
    await turn;
    expect(messages.map((m) => [m.role, m.content])).toEqual(shown);
    expect(saved(bridge)).toEqual(stored);
  });

  it('falls back to the answer deciding when the backend cannot be asked to stop', async () => {
    const bridge = installBridge({
      stop_chat_turn_cmd: () => {
        throw 'Command stop_chat_turn_cmd not found';
      },
    });
    const { io, shown } = turnIO();
    const controller = new AbortController();
    const turn = runTurn({ threadId: 't1', text: 'slow one', hadFiles: false, settings, signal: controller.signal }, io);
    await until(() => bridge.held() !== null);
    controller.abort();
    await turn;
    expect(shown.map((m) => m.content)).toEqual([STOPPED_NOTICE]);
    bridge.held()!.reject('LOCAL_MODEL_OFFLINE: Neither local llama-server (:8090) nor Ollama (:11434) responded.');
    await until(() => saved(bridge).length === 2);
    expect(saved(bridge)).toEqual([['user', 'slow one'], ['assistant', STOPPED_NOTICE]]);
  });
});

describe('what the backend says besides its answer', () => {
  it('tells the user when the store refused the turn', async () => {
    const bridge = installBridge({
      chat_with_ai: () => 'The reply.\n\n*[This turn could not be saved: database is locked]*',
    });
    const { io, shown } = turnIO();
    await runTurn({ threadId: 't1', text: 'hi', hadFiles: false, settings, signal: new AbortController().signal }, io);
    expect(shown.map((m) => m.content)).toEqual(['The reply.', 'This turn could not be saved: database is locked']);
    expect(bridge.callsOf('save_chat_message_cmd')).toEqual([]);
  });

  it('tells the user when its own save of the turn is refused', async () => {
    installBridge({
      chat_with_ai: () => {
        throw 'LOCAL_MODEL_OFFLINE: Neither local llama-server (:8090) nor Ollama (:11434) responded.';
      },
      save_chat_message_cmd: () => {
        throw 'database is locked';
      },
    });
    const { io, shown } = turnIO();
    await runTurn({ threadId: 't1', text: 'hi', hadFiles: false, settings, signal: new AbortController().signal }, io);
    expect(shown.map((m) => m.content)).toEqual([expect.stringContaining('[Local AI Offline — Local]'), 'This turn could not be saved: database is locked']);
  });

  it('shows the cause when a local engine was reached and failed', async () => {
    const cause = 'llama-server (:8090) stopped sending for 45 s; Ollama (:11434) did not respond.';
    const bridge = installBridge({
      chat_with_ai: () => {
        throw `LOCAL_MODEL_FAILED: ${cause}`;
      },
    });
    const { io, shown } = turnIO();
    await runTurn({ threadId: 't1', text: 'hi', hadFiles: false, settings, signal: new AbortController().signal }, io);
    const notice = `[Local AI Error — Local]\n\nThe local engine was reached but could not answer: ${cause}`;
    expect(shown.map((m) => m.content)).toEqual([notice]);
    expect(bridge.callsOf('save_chat_message_cmd').map((c) => c.args.content)).toEqual(['hi', notice]);
  });
});

describe('reading the backend', () => {
  it('splits off the not-saved notice only at the very end', () => {
    expect(splitSaveNotice('A\n\n*[This turn could not be saved: disk full]*')).toEqual({ reply: 'A', notSaved: 'disk full' });
    expect(splitSaveNotice('*[This turn could not be saved: x]* then more')).toEqual({ reply: '*[This turn could not be saved: x]* then more', notSaved: null });
  });

  it('knows an engine failure from other rejections', () => {
    expect(engineFailure('LOCAL_MODEL_FAILED: llama-server (:8090) answered 500: boom.')).toBe('llama-server (:8090) answered 500: boom.');
    expect(engineFailure(new Error('LOCAL_MODEL_FAILED: x'))).toBe('x');
    expect(engineFailure('LOCAL_MODEL_OFFLINE: Neither local llama-server (:8090) nor Ollama (:11434) responded.')).toBeNull();
    expect(engineFailure('Browser preview mode: chat_with_ai')).toBeNull();
  });

  it('makes a fresh turn id each time', () => {
    expect(newTurnId(() => new Uint8Array(16).fill(171))).toBe(`turn-${'ab'.repeat(16)}`);
    expect(newTurnId()).not.toBe(newTurnId());
  });
});
