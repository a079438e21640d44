import { memo, useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { copyText } from '../../../clipboard';
import { setItemOrReport } from '../../../storage/storageFull';
import { cutGraphemes } from '../../../text/length';
import { downloadFile } from '../download';
import {
  DIAGRAM_KEY,
  LABEL_CHARS,
  PALETTE,
  SHAPES,
  SHAPE_NAMES,
  TEMPLATES,
  VIEW_HEIGHT,
  VIEW_WIDTH,
  addEdge,
  addNode,
  centre,
  deleteNode,
  diagramShape,
  dragTo,
  drawnEdges,
  fileStem,
  shapeSize,
  stepZoom,
  templateDoc,
  toMermaid,
  type DiagramDoc,
  type DiagramEdge,
  type DiagramNode,
  type NodeShape,
  type TemplateKey,
} from '../diagram';
import type { OfficeToolProps } from '../toolContract';
import { useToast } from '../useToast';
import { useProgressiveCount } from '../../useProgressiveCount';
import '../../viewsD.css';

const TOAST_MS = 2400;
const ACCENT = '#6366f1';
const SELECTED = '#f59e0b';
const PROGRESSIVE_STEP = 20;

const ADD_BUTTONS: [NodeShape, string][] = [
  ['process', '▭ Process Block'],
  ['gateway', '⬒ API / Gateway'],
  ['decision', '◇ Decision Gate'],
  ['database', '⛁ Database Vault'],
  ['terminator', '⬭ Start / Endpoint'],
];

function readDoc(): DiagramDoc {
  try {
    const text = globalThis.localStorage?.getItem(DIAGRAM_KEY);
    const doc = text ? diagramShape(JSON.parse(text)) : undefined;
    if (doc) return doc;
  } catch {
    // unreadable: the template
  }
  return templateDoc('quorvane_pocd');
}

type NodePress = (e: ReactPointerEvent, node: DiagramNode) => void;

/** One node; drawn again only when it or its highlight changes, so a drag redraws one node. */
const NodeGroup = memo(function NodeGroup({ node, highlighted, onPress }: { node: DiagramNode; highlighted: boolean; onPress: NodePress }) {
  const { w, h } = shapeSize(node.shape);
  const stroke = highlighted ? SELECTED : node.color;
  const strokeWidth = highlighted ? 3 : 2;
  const fill = { style: { fill: 'var(--bg-card)' } };
  let body;
  if (node.shape === 'decision') {
    body = <polygon points={`${w / 2},0 ${w},${h / 2} ${w / 2},${h} 0,${h / 2}`} stroke={stroke} strokeWidth={strokeWidth} {...fill} />;
  } else if (node.shape === 'database') {
    body = (
      <>
        <rect x={0} y={8} width={w} height={h - 10} rx={14} stroke={stroke} strokeWidth={strokeWidth} {...fill} />
        <ellipse cx={w / 2} cy={12} rx={w / 2} ry={10} fill={node.color} fillOpacity={0.22} stroke={stroke} strokeWidth={strokeWidth} />
      </>
    );
  } else {
    const rx = node.shape === 'terminator' ? h / 2 : node.shape === 'gateway' ? 4 : 10;
    body = <rect width={w} height={h} rx={rx} stroke={stroke} strokeWidth={strokeWidth} {...fill} />;
  }
  return (
    <g data-node={node.id} transform={`translate(${node.x}, ${node.y})`} onPointerDown={(e) => onPress(e, node)} onClick={stop}>
      {body}
      {node.shape !== 'decision' && <rect x={8} y={8} width={6} height={h - 16} rx={3} fill={node.color} fillOpacity={0.85} />}
      <text x={w / 2} y={h / 2 + 4} textAnchor="middle" fontSize={12.5} fontWeight={700} style={{ fill: 'var(--text-main)' }}>
        {cutGraphemes(node.label, LABEL_CHARS)}
      </text>
    </g>
  );
});

const stop = (e: ReactMouseEvent) => e.stopPropagation();

/** One connector from centre to centre, with its label box at the midpoint. */
const EdgeLine = memo(function EdgeLine({
  edge,
  from,
  to,
  chosen,
  onSelect,
}: {
  edge: DiagramEdge;
  from: DiagramNode;
  to: DiagramNode;
  chosen: boolean;
  onSelect: (id: string) => void;
}) {
  const a = centre(from);
  const b = centre(to);
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  return (
    <g
      data-edge={edge.id}
      style={{ cursor: 'pointer' }}
      onClick={(ev) => {
        ev.stopPropagation();
        onSelect(edge.id);
      }}
    >
      <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={chosen ? SELECTED : ACCENT} strokeWidth={chosen ? 3 : 2} markerEnd="url(#ld-arrow)" />
      {edge.label && (
        <>
          <rect x={mid.x - 48} y={mid.y - 10} width={96} height={20} rx={5} style={{ fill: 'var(--bg-card)' }} stroke={ACCENT} />
          <text x={mid.x} y={mid.y + 4} textAnchor="middle" fontSize={11} fontWeight={600} style={{ fill: 'var(--text-main)' }}>
            {edge.label}
          </text>
        </>
      )}
    </g>
  );
});



/** RoruZazoduz: a flow-chart editor drawn as SVG; the open diagram is kept in local storage. */
export function DiagramTool(_props: OfficeToolProps) {
  const [doc, setDoc] = useState<DiagramDoc>(readDoc);
  const [selectedNode, setSelectedNode] = useState<string | null>(() => doc.nodes[0]?.id ?? null);
  const [selectedEdge, setSelectedEdge] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  const [arrowLabel, setArrowLabel] = useState('Next');
  const [zoom, setZoom] = useState(1);
  const [toast, showToast] = useToast();
  const counter = useRef(1);
  const drag = useRef<{ id: string; offset: { x: number; y: number } } | null>(null);
  const canvas = useRef<SVGSVGElement>(null);
  const written = useRef(false);

  useEffect(() => {
    if (!written.current) {
      written.current = true;
      return;
    }
    setItemOrReport(DIAGRAM_KEY, JSON.stringify(doc));
  }, [doc]);

  const say = (text: string) => showToast(`✓ ${text}`, TOAST_MS);
  const node = doc.nodes.find((n) => n.id === selectedNode) ?? null;
  const edge = doc.edges.find((e) => e.id === selectedEdge) ?? null;
  const updateNode = (id: string, changes: Partial<DiagramNode>) =>
    setDoc((d) => ({ ...d, nodes: d.nodes.map((n) => (n.id === id ? { ...n, ...changes } : n)) }));

  const pointer = (e: { clientX: number; clientY: number }) => {
    const box = canvas.current!.getBoundingClientRect();
    return { x: (e.clientX - box.left) / zoom, y: (e.clientY - box.top) / zoom };
  };

  const loadTemplate = (key: TemplateKey) => {
    const next = templateDoc(key);
    setDoc(next);
    setSelectedNode(next.nodes[0]?.id ?? null);
    setSelectedEdge(null);
    say(`Loaded "${next.title}"`);
  };

  const add = (shape: NodeShape) => {
    const made = addNode(doc, shape, counter.current);
    counter.current = made.counter;
    setDoc({ ...doc, nodes: [...doc.nodes, made.node] });
    setSelectedNode(made.node.id);
    setSelectedEdge(null);
  };

  const pressNode = (e: ReactPointerEvent, target: DiagramNode) => {
    e.stopPropagation();
    if (connecting) {
      if (!source) {
        setSource(target.id);
        setSelectedNode(target.id);
      } else if (source === target.id) {
        setSource(null);
      } else {
        const made = addEdge(doc, source, target.id, arrowLabel, counter.current);
        counter.current = made.counter;
        setDoc({ ...doc, edges: [...doc.edges, made.edge] });
        setSource(null);
        setConnecting(false);
        setSelectedEdge(made.edge.id);
        setSelectedNode(null);
        say('Connected nodes');
      }
      return;
    }
    setSelectedNode(target.id);
    setSelectedEdge(null);
    const at = pointer(e);
    drag.current = { id: target.id, offset: { x: at.x - target.x, y: at.y - target.y } };
  };

  // The drawn nodes and connectors keep one handler each across renders; it calls the current one.
  const pressRef = useRef(pressNode);
  pressRef.current = pressNode;
  const onPress = useCallback<NodePress>((e, n) => pressRef.current(e, n), []);
  const onSelectEdge = useCallback((id: string) => {
    setSelectedEdge(id);
    setSelectedNode(null);
  }, []);

  // A large diagram is drawn a slice per frame, so its first nodes show at once.
  const shownNodes = useProgressiveCount(doc.nodes.length, PROGRESSIVE_STEP);
  const visibleNodes = shownNodes < doc.nodes.length ? doc.nodes.slice(0, shownNodes) : doc.nodes;
  const visibleIds = shownNodes < doc.nodes.length ? new Set(visibleNodes.map((n) => n.id)) : null;
  const edges = drawnEdges(doc).filter(({ from, to }) => !visibleIds || (visibleIds.has(from.id) && visibleIds.has(to.id)));

  const move = (e: ReactPointerEvent) => {
    if (!drag.current) return;
    const { id, offset } = drag.current;
    updateNode(id, dragTo(pointer(e), offset));
  };
  const endDrag = () => {
    drag.current = null;
  };

  const exportSvg = () => {
    if (!canvas.current) return;
    const text = new XMLSerializer().serializeToString(canvas.current);
    downloadFile(`${fileStem(doc.title)}.svg`, 'image/svg+xml;charset=utf-8', [text]);
    say('Exported SVG diagram');
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div className="vd-row vd-wrap">
        <input aria-label="Diagram Title" style={{ flex: 1, minWidth: 220 }} value={doc.title} onChange={(e) => setDoc({ ...doc, title: e.target.value })} />
        <select aria-label="Templates" value="" onChange={(e) => e.target.value && loadTemplate(e.target.value as TemplateKey)}>
          <option value="">Templates...</option>
          {(Object.keys(TEMPLATES) as TemplateKey[]).map((key) => (
            <option key={key} value={key}>{TEMPLATES[key].label}</option>
          ))}
        </select>
        <button type="button" aria-label="Zoom out" onClick={() => setZoom((z) => stepZoom(z, -0.1))}>-</button>
        <span aria-label="Zoom" className="vd-mono">{Math.round(zoom * 100)}%</span>
        <button type="button" aria-label="Zoom in" onClick={() => setZoom((z) => stepZoom(z, 0.1))}>+</button>
        <button type="button" onClick={() => void copyText(toMermaid(doc)).then((ok) => ok && say('Copied Mermaid syntax'))}>Copy Mermaid</button>
        <button
          type="button"
          onClick={() => {
            downloadFile(`${fileStem(doc.title)}.roruzazoduz.json`, 'application/json', [JSON.stringify(doc, null, 2)]);
            say('Exported RoruZazoduz JSON');
          }}
        >
          Export JSON
        </button>
        <button type="button" onClick={exportSvg}>Export SVG</button>
        {toast && <span role="status" className="vd-badge">{toast}</span>}
      </div>
      <div className="vd-row vd-wrap" role="group" aria-label="Add Shapes">
        <span className="vd-section-title">Add Shapes</span>
        {ADD_BUTTONS.map(([shape, label]) => (
          <button key={shape} type="button" onClick={() => add(shape)}>{label}</button>
        ))}
        <button
          type="button"
          aria-pressed={connecting}
          className={connecting ? 'primary-btn' : ''}
          onClick={() => {
            setConnecting((c) => !c);
            setSource(null);
          }}
        >
          {!connecting ? '↗ Connect Nodes' : source ? 'Click Target Node...' : 'Click Source Node...'}
        </button>
        <input aria-label="Arrow label" placeholder="Arrow label" value={arrowLabel} onChange={(e) => setArrowLabel(e.target.value)} style={{ width: 140 }} />
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) 260px', gap: 12, alignItems: 'start' }}>
        <div className="vd-canvas-wrap">
          <svg
            ref={canvas}
            role="img"
            aria-label="Diagram canvas"
            width={Math.round(VIEW_WIDTH * zoom)}
            height={Math.round(VIEW_HEIGHT * zoom)}
            viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`}
            style={{ cursor: connecting ? 'crosshair' : 'grab', display: 'block', touchAction: 'none' }}
            onPointerMove={move}
            onPointerUp={endDrag}
            onPointerLeave={endDrag}
            onClick={() => {
              setSelectedNode(null);
              setSelectedEdge(null);
            }}
          >
            <defs>
              <marker id="ld-arrow" markerWidth={10} markerHeight={10} refX={8} refY={3.5} orient="auto">
                <polygon points="0 0, 9 3.5, 0 7" fill={ACCENT} />
              </marker>
            </defs>
            {edges.map(({ edge: e, from, to }) => (
              <EdgeLine key={e.id} edge={e} from={from} to={to} chosen={e.id === selectedEdge} onSelect={onSelectEdge} />
            ))}
            {visibleNodes.map((n) => (
              <NodeGroup key={n.id} node={n} highlighted={n.id === selectedNode || n.id === source} onPress={onPress} />
            ))}
          </svg>
        </div>
        <aside className="vd-panel" aria-label="Inspector">
          <h3>Inspector</h3>
          {node ? (
            <>
              <label className="field">
                <span>Node Label</span>
                <input value={node.label} onChange={(e) => updateNode(node.id, { label: e.target.value })} />
              </label>
              <label className="field">
                <span>Shape</span>
                <select aria-label="Shape" value={node.shape} onChange={(e) => updateNode(node.id, { shape: e.target.value as NodeShape })}>
                  {SHAPES.map((s) => <option key={s} value={s}>{SHAPE_NAMES[s]}</option>)}
                </select>
              </label>
              <div className="field">
                <span>Stroke Accent</span>
                <div className="vd-row vd-wrap">
                  {PALETTE.map(([name, color]) => (
                    <button
                      key={color}
                      type="button"
                      title={name}
                      aria-label={name}
                      aria-pressed={node.color === color}
                      style={{ width: 26, height: 26, padding: 0, borderRadius: '50%', background: color, outline: node.color === color ? '2px solid var(--text-main)' : undefined }}
                      onClick={() => updateNode(node.id, { color })}
                    />
                  ))}
                </div>
              </div>
              <button
                type="button"
                onClick={() => {
                  setDoc(deleteNode(doc, node.id));
                  setSelectedNode(null);
                }}
              >
                Delete Node
              </button>
            </>
          ) : edge ? (
            <>
              <label className="field">
                <span>Connector Label</span>
                <input
                  value={edge.label}
                  onChange={(e) => setDoc({ ...doc, edges: doc.edges.map((x) => (x.id === edge.id ? { ...x, label: e.target.value } : x)) })}
                />
              </label>
              <button
                type="button"
                onClick={() => {
                  setDoc({ ...doc, edges: doc.edges.filter((x) => x.id !== edge.id) });
                  setSelectedEdge(null);
                }}
              >
                Delete Connector
              </button>
            </>
          ) : (
            <p className="view-subtitle">
              Click any node or arrow to edit labels, shapes, or colors. Drag nodes to arrange, or toggle <strong>Connect Nodes</strong> to draw flow
              arrows.
            </p>
          )}
          <p className="view-subtitle" style={{ fontSize: 12 }}>
            Auto-saved locally ({doc.nodes.length} nodes • {doc.edges.length} edges)
          </p>
        </aside>
      </div>
    </div>
  );
}
