import { NotBuiltPanel } from './NotBuiltPanel';

export function DashboardView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Node Status & Earnings" />;
}
