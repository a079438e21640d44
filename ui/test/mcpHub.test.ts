import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_MCP_SERVERS } from '../src/bridge/defaults';
import { DEFAULT_CLOUD_PROVIDERS, readStoredProviders, withMissingDefaults, writeProviders } from '../src/cloud/providers';
import { parseMcpImport, readMcpServers, splitArgs, writeMcpServers } from '../src/mcp/servers';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
  vi.stubGlobal('window', { dispatchEvent: () => true });
});
afterEach(() => vi.unstubAllGlobals());

const imported = (name: string, command: string, args: string[], index: number) => ({
  id: `mcp-7-${index}`,
  name,
  command,
  args,
  enabled: true,
  description: 'Imported via mcpServers JSON plugin config',
});

describe('mcpServers import', () => {
  it.each([
    ['the wrapped form, skipping members without a command', '{"mcpServers":{"a":{"command":"npx"},"b":{"args":[]}}}', [imported('a', 'npx', [], 0)], 'Imported 1 MCP plugin(s).'],
    ['the bare form; args that are not a list become none', '{"x":{"command":"uvx","args":"y"}}', [imported('x', 'uvx', [], 0)], 'Imported 1 MCP plugin(s).'],
    [
      'argument values that are not text are dropped',
      '{"mcpServers":{"a":{"command":"node","args":["s.js",1,{"k":2},"--flag"]},"b":{"command":"npx"}}}',
      [imported('a', 'node', ['s.js', '--flag'], 0), imported('b', 'npx', [], 1)],
      'Imported 2 MCP plugin(s).',
    ],
    ['a command that is not text', '{"mcpServers":{"a":{"command":5}}}', [], 'No valid mcpServers entries found.'],
    ['a falsy mcpServers member reads the object itself', '{"mcpServers":null,"z":{"command":"bun"}}', [imported('z', 'bun', [], 0)], 'Imported 1 MCP plugin(s).'],
    ['a list', '[{"command":"npx"}]', [], 'No valid mcpServers entries found.'],
    ['null', 'null', [], 'No valid mcpServers entries found.'],
    ['a number', '42', [], 'No valid mcpServers entries found.'],
    ['broken JSON', '{"mcpServers":', [], 'Invalid JSON syntax.'],
  ])('%s', (_name, text, made, message) => {
    expect(parseMcpImport(text, 7)).toEqual({ made, message });
  });

  it('splits typed arguments at runs of white space', () => {
    expect(splitArgs('  -y   @modelcontextprotocol/server-git\t. ')).toEqual(['-y', '@modelcontextprotocol/server-git', '.']);
    expect(splitArgs('   ')).toEqual([]);
  });
});

describe('stored lists', () => {
  it('servers: defaults when nothing usable is stored; an empty list stays empty; bad entries dropped', () => {
    expect(readMcpServers()).toEqual(DEFAULT_MCP_SERVERS);
    storage.setItem('quorvane_mcp_servers', '{"a":1}');
    expect(readMcpServers()).toEqual(DEFAULT_MCP_SERVERS);
    writeMcpServers([]);
    expect(readMcpServers()).toEqual([]);
    storage.setItem('quorvane_mcp_servers', JSON.stringify([{ id: 'm', name: 'n', command: 'node', args: ['a', 2], enabled: true }, { id: 3 }]));
    expect(readMcpServers()).toEqual([{ id: 'm', name: 'n', command: 'node', args: ['a'], enabled: true, description: '' }]);
  });

  it('providers: missing defaults are appended in order, keys never stored', () => {
    storage.setItem('quorvane_byo_cloud_keys', JSON.stringify([{ provider: 'groq', label: 'G', apiKey: 'sk-old', defaultModel: 'm', enabled: true }, 'junk']));
    const list = withMissingDefaults(readStoredProviders());
    expect(list[0]).toEqual({ provider: 'groq', label: 'G', apiKey: 'sk-old', defaultModel: 'm', enabled: true });
    expect(list.slice(1).map((p) => p.provider)).toEqual(DEFAULT_CLOUD_PROVIDERS.map((p) => p.provider).filter((p) => p !== 'groq'));
    writeProviders(list);
    const stored = storage.getItem('quorvane_byo_cloud_keys')!;
    expect(stored).not.toContain('sk-old');
    expect(stored).not.toContain('apiKey');
    expect(JSON.parse(stored)[0]).toEqual({ provider: 'groq', label: 'G', defaultModel: 'm', enabled: true });
  });
});
