import { useState } from 'react';
import type { ToolTrace } from './types';

const STATUS_TEXT: Record<ToolTrace['status'], string> = {
  running: '⏳ Running...',
  success: '✓ Complete',
  failed: '✕ Failed',
};

export function ToolTraceAccordion({ trace }: { trace: ToolTrace }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="tool-accordion-container">
      <button
        type="button"
        className={`tool-accordion-header${open ? ' active' : ''}`}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span className="tool-accordion-title">
          <span className="tool-accordion-icon">{open ? '▼' : '▶'}</span>
          <span className="tool-accordion-name">{trace.toolName}</span>
          {trace.executionTime && <span className="tool-accordion-time">({trace.executionTime})</span>}
        </span>
        <span className="tool-accordion-right">
          <span className={`tool-status-badge ${trace.status}`}>{STATUS_TEXT[trace.status]}</span>
        </span>
      </button>
      {open && (
        <div className="tool-accordion-content">
          {trace.payload && (
            <div className="tool-accordion-section">
              <span className="tool-section-label">Payload Input:</span>
              <pre className="tool-section-code">{trace.payload}</pre>
            </div>
          )}
          {trace.result && (
            <div className="tool-accordion-section">
              <span className="tool-section-label">Execution Result:</span>
              <pre className="tool-section-code">{trace.result}</pre>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
