import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function DiagramTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="RoruZazoduz" />;
}
