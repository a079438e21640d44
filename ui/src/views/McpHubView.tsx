import { NotBuiltPanel } from './NotBuiltPanel';

export function McpHubView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Integrations (MCP)" />;
}
