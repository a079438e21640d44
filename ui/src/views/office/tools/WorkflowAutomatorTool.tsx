import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function WorkflowAutomatorTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Workflows & Automations" />;
}
