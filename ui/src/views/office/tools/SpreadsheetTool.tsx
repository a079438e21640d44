import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function SpreadsheetTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="ZuraDezazu" />;
}
