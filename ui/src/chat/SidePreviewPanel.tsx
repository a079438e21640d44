import { useState, type SyntheticEvent } from 'react';
import { copyText } from '../clipboard';
import { useTransient } from '../useTransientFlag';
import { isRenderable, previewDocument, type Artifact } from './artifacts';

const COPIED_MS = 1800;

interface Props {
  artifact: Artifact | null;
  artifacts: Artifact[];
  onSelectArtifact: (artifact: Artifact) => void;
  onOpenDiagramMaker: () => void;
  onSaveToVireZoda: (title: string, content: string) => void;
  onClose: () => void;
  /** Shown over the conversation instead of beside it, when there is no room beside it. */
  floating?: boolean;
}

const sameArtifact = (a: Artifact | null, b: Artifact) => !!a && a.title === b.title && a.code === b.code;

/** The document that shows artifacts: its own policy runs their inline scripts with no network. */
export const ARTIFACT_DOCUMENT = '/artifact.html';

/** Frames that have been handed their artifact: each gets exactly one, on its first load. */
const servedFrames = new WeakSet<HTMLIFrameElement>();

/**
 * Model-made HTML and SVG render in a frame that may run scripts but has no
 * same-origin access: it cannot read the page, its storage or the bridge. The
 * page's own policy would refuse the artifact's scripts (and a srcdoc frame
 * inherits it), so the frame loads the artifact document, served with its own
 * policy, and the artifact is posted to it once it has loaded; that document
 * shows it in a frame of its own, which inherits that policy. Should the frame
 * navigate elsewhere, nothing more is sent.
 */
export function ArtifactFrame({ artifact }: { artifact: Artifact }) {
  const html = previewDocument(artifact);
  const handOver = (event: SyntheticEvent<HTMLIFrameElement>) => {
    const frame = event.currentTarget;
    if (servedFrames.has(frame)) return;
    servedFrames.add(frame);
    // The sandboxed document's origin is opaque, so no narrower target can be named.
    frame.contentWindow?.postMessage({ type: 'quorvane-artifact', html, title: artifact.title }, '*');
  };
  return (
    <iframe
      key={html}
      title={artifact.title}
      sandbox="allow-scripts"
      referrerPolicy="no-referrer"
      src={ARTIFACT_DOCUMENT}
      onLoad={handOver}
    />
  );
}

export function SidePreviewPanel({ artifact, artifacts, onSelectArtifact, onOpenDiagramMaker, onSaveToVireZoda, onClose, floating }: Props) {
  const shown = artifact ?? artifacts[0] ?? null;
  const [showSource, setShowSource] = useState(false);
  const [copied, setCopied] = useTransient<true>(COPIED_MS);

  const renderable = !!shown && isRenderable(shown);

  return (
    <aside className={`side-preview-panel${floating ? ' floating' : ''}`} aria-label="Live Side Preview Panel">
      <div className="side-preview-header">
        <div className="title-row">
          <div>
            <div className="title">{shown ? shown.title : 'Live Side Preview Panel'}</div>
            <div className="subtitle">100% Local Sandbox • Zero External Network Requests</div>
          </div>
          <button type="button" title="Hide Side Preview" onClick={onClose}>✕</button>
        </div>
        <div className="buttons">
          {renderable && (
            <button type="button" onClick={() => setShowSource((v) => !v)}>{showSource ? 'Rendered' : 'Code'}</button>
          )}
          {shown && (
            <>
              <button type="button" onClick={() => void copyText(shown.code).then((ok) => ok && setCopied(true))}>
                {copied ? 'Copied' : 'Copy'}
              </button>
              <button type="button" title="Open this artifact inside VireZoda" onClick={() => onSaveToVireZoda(shown.title, shown.code)}>
                Save to Docs
              </button>
            </>
          )}
          <button type="button" title="Open full interactive Diagram canvas" onClick={onOpenDiagramMaker}>Diagram</button>
        </div>
        {artifacts.length > 1 && (
          <div className="artifact-tabs">
            {artifacts.map((a, i) => (
              <button
                key={`${a.title}-${i}`}
                type="button"
                className={sameArtifact(shown, a) ? 'active' : ''}
                onClick={() => onSelectArtifact(a)}
              >
                {a.title}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="side-preview-body">
        {!shown && (
          <div className="side-preview-empty">
            <h3>Side Preview Panel Ready</h3>
            <p>
              Ask Quorvane to build HTML components, SVG graphics, code files, resumes, or Mermaid diagrams—generated
              artifacts automatically render side-by-side here without leaving your workspace.
            </p>
            <button type="button" onClick={onOpenDiagramMaker}>Open Diagram Maker</button>
          </div>
        )}
        {shown && renderable && !showSource && <ArtifactFrame artifact={shown} />}
        {shown && (!renderable || showSource) && <pre>{shown.code}</pre>}
      </div>
    </aside>
  );
}
