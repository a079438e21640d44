import { NotBuiltPanel } from './NotBuiltPanel';

export function AppStudioView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="RozeVazavi & Studio" />;
}
