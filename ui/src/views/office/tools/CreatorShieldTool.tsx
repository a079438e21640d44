import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function CreatorShieldTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Rorozar Odirer" />;
}
