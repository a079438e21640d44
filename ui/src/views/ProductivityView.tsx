import { NotBuiltPanel } from './NotBuiltPanel';

export function ProductivityView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Productivity" />;
}
