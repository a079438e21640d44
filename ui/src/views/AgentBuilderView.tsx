import { NotBuiltPanel } from './NotBuiltPanel';

export function AgentBuilderView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Agent Builder & Marketplace" />;
}
