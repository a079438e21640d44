import { NotBuiltPanel } from './NotBuiltPanel';

export function MyAppCustomView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="My Apps" />;
}
