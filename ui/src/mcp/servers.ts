import { DEFAULT_MCP_SERVERS, type McpServerDefinition } from '../bridge/defaults';
import { bool, listOf, record, str, withDefault } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';

// The user's MCP server definitions: edited by the MCP hub view, read by the chat pipeline.
export const MCP_SERVERS_KEY = 'mcp_servers';

/** Arguments are texts; anything else in an argument list is dropped. */
const argsShape = withDefault(listOf(str), []);

export const mcpServerShape = record<McpServerDefinition>({
  id: str,
  name: str,
  command: str,
  args: argsShape,
  enabled: withDefault(bool, false),
  description: withDefault(str, ''),
});

/** The stored list (an empty list stays empty), or the built-in definitions when nothing usable is stored. */
export function readMcpServers(): McpServerDefinition[] {
  return SovereignStorage.readChecked(MCP_SERVERS_KEY, listOf(mcpServerShape), DEFAULT_MCP_SERVERS);
}

export function writeMcpServers(list: readonly McpServerDefinition[]): boolean {
  return SovereignStorage.write(MCP_SERVERS_KEY, list);
}

export interface CommunityPlugin {
  name: string;
  args: string[];
  description: string;
}

export const COMMUNITY_PLUGINS: CommunityPlugin[] = [
  { name: 'Git & Repo MCP', args: ['-y', '@modelcontextprotocol/server-git', '.'], description: 'Inspect git status, diffs, branches, and commits locally.' },
  { name: 'GitHub MCP', args: ['-y', '@modelcontextprotocol/server-github'], description: 'Read issues, PRs, and repositories via GitHub token.' },
  { name: 'Web Fetch MCP', args: ['-y', '@modelcontextprotocol/server-fetch'], description: 'Fetch & convert documentation URLs to clean markdown.' },
  { name: 'Playwright Browser MCP', args: ['-y', '@playwright/mcp@latest'], description: 'Automate browser UI testing and visual checks.' },
  { name: 'Postgres SQL MCP', args: ['-y', '@modelcontextprotocol/server-postgres'], description: 'Run read-only schema & SQL queries against Postgres.' },
];

export const IMPORT_HINT = 'Paste Claude/Cursor mcpServers JSON to import plugins.';

/**
 * Definitions from a pasted "mcpServers" object (or the object of servers itself): one per member
 * with a text "command"; other members are skipped. Answers the definitions and the message to show.
 */
export function parseMcpImport(text: string, now: number = Date.now()): { made: McpServerDefinition[]; message: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { made: [], message: 'Invalid JSON syntax.' };
  }
  const outer = parsed as { mcpServers?: unknown } | null;
  const entries = outer && typeof outer === 'object' && outer.mcpServers ? outer.mcpServers : parsed;
  const made: McpServerDefinition[] = [];
  if (entries && typeof entries === 'object' && !Array.isArray(entries)) {
    for (const [name, value] of Object.entries(entries as Record<string, unknown>)) {
      const server = value as { command?: unknown; args?: unknown } | null;
      if (!server || typeof server !== 'object' || typeof server.command !== 'string') continue;
      made.push({
        id: `mcp-${now}-${made.length}`,
        name,
        command: server.command,
        args: argsShape(server.args) ?? [],
        enabled: true,
        description: 'Imported via mcpServers JSON plugin config',
      });
    }
  }
  return made.length
    ? { made, message: `Imported ${made.length} MCP plugin(s).` }
    : { made, message: 'No valid mcpServers entries found.' };
}

/** Arguments typed in the add form: split at runs of white space. */
export function splitArgs(text: string): string[] {
  return text.trim().split(/\s+/).filter(Boolean);
}
