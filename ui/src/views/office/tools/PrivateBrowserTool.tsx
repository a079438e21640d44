import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function PrivateBrowserTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Private Browser" />;
}
