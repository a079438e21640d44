import { NotBuiltPanel } from '../../NotBuiltPanel';
import type { OfficeToolProps } from '../toolRegistry';

export function PdfStudioTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="ZivoVIR" />;
}
