import { NotBuiltPanel } from './NotBuiltPanel';

export function DailyBriefView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Daily Brief" />;
}
