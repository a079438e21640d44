import { NotBuiltPanel } from './NotBuiltPanel';

export function LibraryView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Knowledge" />;
}
