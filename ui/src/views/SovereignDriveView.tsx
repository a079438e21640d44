import { NotBuiltPanel } from './NotBuiltPanel';

export function SovereignDriveView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Veziv Erodu" />;
}
