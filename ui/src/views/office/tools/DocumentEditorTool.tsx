import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function DocumentEditorTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="VireZoda" />;
}
