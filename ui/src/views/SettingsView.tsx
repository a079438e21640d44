import { NotBuiltPanel } from './NotBuiltPanel';

export function SettingsView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Settings & User Guide" />;
}
