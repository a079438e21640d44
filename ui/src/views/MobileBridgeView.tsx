import { NotBuiltPanel } from './NotBuiltPanel';

export function MobileBridgeView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Mobile Bridge" />;
}
