import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function DatabaseTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="VediVadudivi" />;
}
