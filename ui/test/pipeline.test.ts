import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_MCP_SERVERS } from '../src/bridge/defaults';
import {
  buildSystemPrompt,
  chooseMcpServer,
  isTaxPrepAgent,
  isToolCommand,
  mcpRequest,
  modelToolRequest,
  runRequest,
  untilStopped,
  TurnStopped,
  withAttachments,
  withClipboard,
  workspaceBlock,
} from '../src/chat/pipeline';
import { paletteRows, type PaletteHandlers } from '../src/palette/commands';
import { installStorage } from './fakeStorage';

beforeEach(() => {
  installStorage();
});

const enabledFirst = DEFAULT_MCP_SERVERS;
const allDisabled = DEFAULT_MCP_SERVERS.map((s) => ({ ...s, enabled: false }));

describe('turn input', () => {
  it('appends attached files as fenced blocks', () => {
    const files = [{ name: 'a.txt', content: 'A' }, { name: 'b.md', content: 'B' }];
    expect(withAttachments('look', files)).toBe('look\n\n[Attached File: a.txt]\n```\nA\n```\n\n[Attached File: b.md]\n```\nB\n```');
    expect(withAttachments('', files.slice(0, 1))).toBe('Please review the attached file(s):\n\n[Attached File: a.txt]\n```\nA\n```');
    expect(withAttachments('plain', [])).toBe('plain');
  });

  it('fills the clipboard placeholder', async () => {
    expect(await withClipboard('x {{clipboard}} y {{clipboard}}', async () => 'CLIP')).toBe('x CLIP y CLIP');
    expect(await withClipboard('{{clipboard}}', async () => '')).toBe('[Empty Clipboard]');
    expect(await withClipboard('{{clipboard}}', () => Promise.reject(new Error('denied')))).toBe('[Clipboard Unavailable]');
  });

  it('knows the two commands that take the typed text alone', () => {
    expect(['/run ls', '/RUN ls', ' /mcp t {}'].map(isToolCommand)).toEqual([true, true, true]);
    expect(['/runner', 'run ls', '/mcp'].map(isToolCommand)).toEqual([false, false, false]);
  });
});

describe('requests for the approval gate', () => {
  it('splits /run at every single blank', () => {
    const request = runRequest('/run ls  -la', 7);
    expect(request).toEqual({
      id: 'task-7',
      tool: 'execute_os_command',
      description: 'Execute OS command: ls  -la',
      payload: { cmd: 'ls', args: ['', '-la'] },
    });
  });

  it('reads /mcp arguments as JSON, {} when they are not', () => {
    const request = mcpRequest('/mcp read_file {bad json', enabledFirst, 9);
    expect(request?.description).toBe("Invoke MCP tool 'read_file' on Solana Escrow MCP (Built-In)");
    expect(request?.payload).toEqual({
      command: 'node',
      args: ['../solana_mcp_server/build/index.js'],
      toolName: 'read_file',
      argumentsJson: {},
    });
    expect(mcpRequest('/mcp list {"path":"."}', enabledFirst)?.payload).toMatchObject({ toolName: 'list', argumentsJson: { path: '.' } });
    expect(mcpRequest('/mcp list', enabledFirst)?.payload).toMatchObject({ argumentsJson: {} });
  });

  it('never picks a disabled server', () => {
    expect(mcpRequest('/mcp list {}', allDisabled)).toBeNull();
    expect(chooseMcpServer(allDisabled)).toBeNull();
    const second = DEFAULT_MCP_SERVERS.map((s, i) => ({ ...s, enabled: i === 2 }));
    expect(chooseMcpServer(second)?.id).toBe('mcp-sqlite');
    expect(chooseMcpServer(second, 'filesystem')).toBeNull();
  });

  it('finds the tool call a reply asks for', () => {
    const reply = 'Sure.\n[MCP_CALL tool="list_files"]\n{}\n[/MCP_CALL]\nDone.';
    const asked = modelToolRequest(reply, enabledFirst, 3);
    expect(asked).toEqual({
      found: true,
      request: {
        id: 'mcp-auto-3',
        tool: 'mcp_tool_call',
        description: "Autonomous MCP Tool Request: 'list_files' on Solana Escrow MCP (Built-In)",
        payload: { command: 'node', args: ['../solana_mcp_server/build/index.js'], toolName: 'list_files', argumentsJson: {} },
      },
    });
    const named = modelToolRequest('[mcp_call server="SQLITE" tool="q"]{"sql":1}[/mcp_call]', DEFAULT_MCP_SERVERS.map((s) => ({ ...s, enabled: true })));
    expect(named.found && named.request?.description).toBe("Autonomous MCP Tool Request: 'q' on Local SQLite MCP");
    expect(modelToolRequest('[MCP_CALL tool="x"]{}[/MCP_CALL]', allDisabled)).toEqual({ found: true, request: null });
    expect(modelToolRequest('no call here [MCP_CALL tool="x"] unterminated', enabledFirst)).toEqual({ found: false });
  });
});

describe('context and prompts', () => {
  it('shows workspace hits with rounded scores', () => {
    const hits = [{ chunk_id: 1, doc_id: 1, doc_name: 'plan.md', workspace_id: 'default', chunk_index: 0, content: 'budget', score: 0.06 }];
    expect(workspaceBlock('default', hits)).toEqual({
      block: '\n\n[ISOLATED RAG WORKSPACE "default" CONTEXT]:\n[plan.md | 6%]: budget',
      documents: ['[plan.md | 6%]: budget'],
    });
  });

  it('adds the profile to the system prompt only when there is one', () => {
    expect(buildSystemPrompt('base', '  likes tea ', '')).toBe('base\n\n[User Personal Memory & Preferences]\nlikes tea');
    expect(buildSystemPrompt('base', '   ', '\n\nnotice')).toBe('base\n\nnotice');
  });

  it('recognises tax agents by id or name', () => {
    expect([isTaxPrepAgent({ id: 'my-TAX-helper' }), isTaxPrepAgent({ name: 'Taxes' }), isTaxPrepAgent({ id: 'x' }), isTaxPrepAgent(undefined)]).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });

  it('ends a wait the moment the turn is stopped', async () => {
    const controller = new AbortController();
    const never = new Promise<string>(() => undefined);
    const waiting = untilStopped(never, controller.signal);
    controller.abort();
    await expect(waiting).rejects.toBeInstanceOf(TurnStopped);
    await expect(untilStopped(Promise.resolve(1), new AbortController().signal)).resolves.toBe(1);
  });
});

describe('command palette rows', () => {
  const calls: string[] = [];
  const handlers: PaletteHandlers = {
    onSelectTab: (tab) => calls.push(`tab:${tab}`),
    onNewChat: () => calls.push('new'),
    onClearHistory: () => calls.push('clear'),
    onToggleTheme: () => calls.push('theme'),
    onOpenShortcuts: () => calls.push('shortcuts'),
    onQuickPrompt: (text) => calls.push(`ask:${text}`),
  };

  it('matches labels and categories as typed', () => {
    expect(paletteRows('nav', handlers).every((r) => r.category === 'Navigation' || r.id === 'quick-ask-ai')).toBe(true);
    expect(paletteRows('nav', handlers).filter((r) => r.category === 'Navigation')).toHaveLength(18);
    expect(paletteRows('vavuv', handlers).map((r) => r.id)).toEqual(['nav-mail', 'quick-ask-ai']);
    expect(paletteRows('', handlers)).toHaveLength(22);
    expect(paletteRows('   ', handlers).some((r) => r.id === 'quick-ask-ai')).toBe(false);
    expect(paletteRows('zzzz', { ...handlers, onQuickPrompt: undefined })).toEqual([]);
  });

  it('asks the chat with the trimmed query and runs each action', () => {
    const rows = paletteRows(' weather in Oslo ', handlers);
    const quick = rows[rows.length - 1];
    expect(quick.label).toBe('Ask Quorvane AI: "weather in Oslo"');
    quick.run();
    for (const row of paletteRows('', handlers).filter((r) => r.category === 'Actions')) row.run();
    paletteRows('Governance', handlers)[0].run();
    expect(calls).toEqual(['ask:weather in Oslo', 'shortcuts', 'theme', 'new', 'clear', 'tab:vote']);
  });
});
