import { NotBuiltPanel } from './NotBuiltPanel';

export function CodingView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Coding" />;
}
