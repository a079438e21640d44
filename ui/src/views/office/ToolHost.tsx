import { useEffect, useState, type ComponentType } from 'react';
import type { OfficeToolProps } from './toolContract';
import type { OfficeTool } from './toolRegistry';

const loaded = new Map<string, ComponentType<OfficeToolProps>>();

/**
 * Renders a tool once its module is in. A plain state update instead of Suspense: React holds back
 * content that replaces a just-shown fallback, which would delay every tool's first render.
 */
export function ToolHost({ tool, props }: { tool: OfficeTool; props: OfficeToolProps }) {
  const [Tool, setTool] = useState<ComponentType<OfficeToolProps> | null>(() => loaded.get(tool.id) ?? null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (Tool) return;
    let live = true;
    tool.load().then(
      (component) => {
        loaded.set(tool.id, component);
        if (live) setTool(() => component);
      },
      (error) => {
        console.error(`Failed to load the ${tool.id} tool:`, error);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [tool, Tool]);
  if (Tool) return <Tool {...props} />;
  return (
    <div role="status" style={{ padding: 24, color: 'var(--text-dim)' }}>
      {failed ? `⚠️ The ${tool.label} tool could not be loaded.` : '⚡ Loading module...'}
    </div>
  );
}
