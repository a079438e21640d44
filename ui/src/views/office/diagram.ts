// RoruZazoduz: the flow-chart document, its templates, geometry and exports. Pure functions; the
// tool (tools/DiagramTool.tsx) draws and edits.
import { listOf, num, oneOf, record, str, withDefault, type Shape } from '../../storage/shapes';

export const SHAPES = ['process', 'gateway', 'decision', 'database', 'terminator'] as const;
export type NodeShape = (typeof SHAPES)[number];

export interface DiagramNode {
  id: string;
  label: string;
  shape: NodeShape;
  x: number;
  y: number;
  color: string;
}

export interface DiagramEdge {
  id: string;
  from: string;
  to: string;
  label: string;
}

export interface DiagramDoc {
  title: string;
  nodes: DiagramNode[];
  edges: DiagramEdge[];
}

export const DIAGRAM_KEY = 'quorvane_roruzazoduz_doc_v1';

export const PALETTE = [
  ['Indigo', '#4f46e5'],
  ['Cobalt', '#0284c7'],
  ['Slate', '#334155'],
  ['Violet', '#7c3aed'],
  ['Amber', '#d97706'],
  ['Rose', '#e11d48'],
] as const;

export const SHAPE_NAMES: Record<NodeShape, string> = {
  process: 'Process Block',
  gateway: 'API / Gateway',
  decision: 'Decision Diamond',
  database: 'Database Store',
  terminator: 'Start / Endpoint',
};

export const VIEW_WIDTH = 1060;
export const VIEW_HEIGHT = 520;
export const MIN_ZOOM = 0.6;
export const MAX_ZOOM = 1.5;
export const DRAG_MARGIN = 12;
export const LABEL_CHARS = 24;

export function shapeSize(shape: NodeShape): { w: number; h: number } {
  if (shape === 'decision') return { w: 164, h: 86 };
  if (shape === 'database') return { w: 164, h: 72 };
  return { w: 168, h: 64 };
}

export function centre(node: DiagramNode): { x: number; y: number } {
  const { w, h } = shapeSize(node.shape);
  return { x: node.x + w / 2, y: node.y + h / 2 };
}

const colorShape: Shape<string> = (v) => (typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v : undefined);

const nodeShape: Shape<DiagramNode> = record({
  id: str,
  label: withDefault(str, ''),
  shape: withDefault(oneOf(...SHAPES), 'process'),
  x: num,
  y: num,
  color: withDefault(colorShape, '#4f46e5'),
});

const edgeShape: Shape<DiagramEdge> = record({ id: str, from: str, to: str, label: withDefault(str, '') });

function firstOfEachId<T extends { id: string }>(list: T[]): T[] {
  const seen = new Set<string>();
  return list.filter((item) => !seen.has(item.id) && !!seen.add(item.id));
}

/** A stored document: needs a nodes list and an edges list; bad nodes and edges are dropped, ids kept unique. */
export const diagramShape: Shape<DiagramDoc> = (value) => {
  const doc = record({ title: withDefault(str, ''), nodes: listOf(nodeShape), edges: listOf(edgeShape) })(value);
  if (!doc) return undefined;
  return { title: doc.title, nodes: firstOfEachId(doc.nodes), edges: firstOfEachId(doc.edges) };
};

type NodeRow = [string, string, NodeShape, number, number, string];
type EdgeRow = [string, string, string, string];

const node = ([id, label, shape, x, y, color]: NodeRow): DiagramNode => ({ id, label, shape, x, y, color });
const edge = ([id, from, to, label]: EdgeRow): DiagramEdge => ({ id, from, to, label });

export const TEMPLATES = {
  quorvane_pocd: {
    label: 'Quorvane PoCD Mesh',
    title: 'Quorvane Local-First & PoCD Architecture',
    nodes: [
      ['n1', 'Browser / Desktop Client', 'terminator', 70, 170, '#4f46e5'],
      ['n2', 'Local GGUF Engine', 'process', 310, 90, '#0284c7'],
      ['n3', 'Gatekeeper Check', 'decision', 310, 260, '#7c3aed'],
      ['n4', '2-of-3 Blind Quorum', 'gateway', 570, 260, '#4f46e5'],
      ['n5', 'SQLite + Solana Escrow', 'database', 820, 170, '#334155'],
    ] as NodeRow[],
    edges: [
      ['e1', 'n1', 'n2', 'Zero-Log Prompt'],
      ['e2', 'n1', 'n3', 'PoCD Task'],
      ['e3', 'n3', 'n4', 'Verified'],
      ['e4', 'n2', 'n5', 'Local Commit'],
      ['e5', 'n4', 'n5', '$YORN Settlement'],
    ] as EdgeRow[],
  },
  api_auth: {
    label: 'TLS Zero-Trust API Flow',
    title: 'TLS Zero-Trust API Flow',
    nodes: [
      ['a1', 'Client App', 'terminator', 80, 180, '#0284c7'],
      ['a2', 'TLS Edge Proxy', 'gateway', 330, 180, '#4f46e5'],
      ['a3', 'Origin + Rate Limit?', 'decision', 580, 180, '#d97706'],
      ['a4', 'Worker Pool', 'process', 830, 110, '#4f46e5'],
      ['a5', 'Audit Store', 'database', 830, 270, '#334155'],
    ] as NodeRow[],
    edges: [
      ['ae1', 'a1', 'a2', 'HTTPS'],
      ['ae2', 'a2', 'a3', 'X-Forwarded-For'],
      ['ae3', 'a3', 'a4', 'Allowed (200)'],
      ['ae4', 'a3', 'a5', 'Telemetry'],
    ] as EdgeRow[],
  },
  blank: {
    label: 'Blank Canvas',
    title: 'Untitled Diagram',
    nodes: [
      ['b1', 'Start Node', 'terminator', 180, 180, '#4f46e5'],
      ['b2', 'Next Step', 'process', 450, 180, '#0284c7'],
    ] as NodeRow[],
    edges: [['be1', 'b1', 'b2', 'Flow']] as EdgeRow[],
  },
} as const;

export type TemplateKey = keyof typeof TEMPLATES;

export function templateDoc(key: TemplateKey): DiagramDoc {
  const t = TEMPLATES[key];
  return { title: t.title, nodes: t.nodes.map(node), edges: t.edges.map(edge) };
}

const BASE_LABELS: Record<NodeShape, string> = {
  process: 'Process Step',
  decision: 'Condition?',
  database: 'Local Store',
  gateway: 'API Gateway',
  terminator: 'Start / End',
};

/** An id from `make(counter)`, counting on while the id is taken; answers the id and the counter used. */
function uniqueId(taken: readonly { id: string }[], counter: number, make: (c: number) => string): { id: string; counter: number } {
  let c = counter + 1;
  while (taken.some((x) => x.id === make(c))) c++;
  return { id: make(c), counter: c };
}

/** A new node of `shape` placed by the count of nodes; answers it with the counter it used. */
export function addNode(doc: DiagramDoc, shape: NodeShape, counter: number): { node: DiagramNode; counter: number } {
  const n = doc.nodes.length;
  const made = uniqueId(doc.nodes, counter, (c) => `n-${n + 1}-${c}`);
  return {
    counter: made.counter,
    node: {
      id: made.id,
      label: `${BASE_LABELS[shape]} ${n + 1}`,
      shape,
      x: 120 + ((45 * n) % 460),
      y: 90 + ((55 * n) % 260),
      color: shape === 'decision' ? '#d97706' : shape === 'database' ? '#334155' : '#4f46e5',
    },
  };
}

export function addEdge(doc: DiagramDoc, from: string, to: string, label: string, counter: number): { edge: DiagramEdge; counter: number } {
  const made = uniqueId(doc.edges, counter, (c) => `e-${doc.edges.length + 1}-${c}`);
  return { counter: made.counter, edge: { id: made.id, from, to, label: label.trim() } };
}

/** The document without the node and every edge from or to it. */
export function deleteNode(doc: DiagramDoc, id: string): DiagramDoc {
  return { ...doc, nodes: doc.nodes.filter((n) => n.id !== id), edges: doc.edges.filter((e) => e.from !== id && e.to !== id) };
}

/** Where a dragged node goes: the pointer in diagram units less the grab offset, never nearer the corner than 12. */
export function dragTo(pointer: { x: number; y: number }, offset: { x: number; y: number }): { x: number; y: number } {
  return { x: Math.max(DRAG_MARGIN, Math.round(pointer.x - offset.x)), y: Math.max(DRAG_MARGIN, Math.round(pointer.y - offset.y)) };
}

export function stepZoom(zoom: number, step: 0.1 | -0.1): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round((zoom + step) * 10) / 10));
}

const mermaidId = (id: string) => id.replace(/[^A-Za-z0-9_]/g, '_');
const mermaidText = (text: string) => `"${text.replace(/"/g, "'")}"`;

function mermaidNode(n: DiagramNode): string {
  const label = mermaidText(n.label);
  switch (n.shape) {
    case 'decision':
      return `${mermaidId(n.id)}{${label}}`;
    case 'database':
      return `${mermaidId(n.id)}[(${label})]`;
    case 'terminator':
      return `${mermaidId(n.id)}([${label}])`;
    default:
      return `${mermaidId(n.id)}[${label}]`;
  }
}

/** Mermaid flowchart text of the document (edges with missing ends included). */
export function toMermaid(doc: DiagramDoc): string {
  return [
    'flowchart LR',
    ...doc.nodes.map((n) => `  ${mermaidNode(n)}`),
    ...doc.edges.map((e) => `  ${mermaidId(e.from)} -->${e.label ? `|${mermaidText(e.label)}|` : ''} ${mermaidId(e.to)}`),
  ].join('\n');
}

/** The file name stem of both exports. */
export function fileStem(title: string): string {
  return (title || 'diagram').toLowerCase().replace(/[^a-z0-9]+/g, '-');
}

/** The edges that can be drawn: both ends exist. */
export function drawnEdges(doc: DiagramDoc): { edge: DiagramEdge; from: DiagramNode; to: DiagramNode }[] {
  const byId = new Map(doc.nodes.map((n) => [n.id, n]));
  return doc.edges.flatMap((e) => {
    const from = byId.get(e.from);
    const to = byId.get(e.to);
    return from && to ? [{ edge: e, from, to }] : [];
  });
}
