import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function SlideDecksTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="RudaDoradu" />;
}
