import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function TeamChatTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="RovoRuduv" />;
}
