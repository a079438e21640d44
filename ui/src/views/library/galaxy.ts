import type { LibraryDoc } from '../../knowledge/libraryDocs';
import { formatDate } from './format';

// The knowledge galaxy: every document is a star on a golden-angle sphere, followed by eight fixed
// demonstration stars; stars close to each other are linked. Pure layout and projection, no drawing.

export type StarCategory = 'code' | 'pdf' | 'data' | 'doc' | 'system';
export type CategoryFilter = 'all' | 'code' | 'pdf' | 'doc' | 'data';

export interface Star {
  id: string;
  docId?: number;
  name: string;
  category: StarCategory;
  summary: string;
  sizeBytes: number;
  dateStr: string;
  x: number;
  y: number;
  z: number;
  radius: number;
  color: string;
  glowColor: string;
  /** Indices of later stars this one is linked to, in order. */
  connections: number[];
}

export const DOC_SUMMARY_FALLBACK = 'Indexed in local SQLite vector store.';

const COLORS: Record<StarCategory, { color: string; glow: string; seedGlow: string }> = {
  code: { color: '#10b981', glow: 'rgba(16,185,129,0.5)', seedGlow: 'rgba(16, 185, 129, 0.45)' },
  pdf: { color: '#f43f5e', glow: 'rgba(244,63,94,0.5)', seedGlow: 'rgba(244, 63, 94, 0.45)' },
  data: { color: '#f59e0b', glow: 'rgba(245,158,11,0.5)', seedGlow: 'rgba(245, 158, 11, 0.45)' },
  doc: { color: '#38bdf8', glow: 'rgba(56,189,248,0.5)', seedGlow: 'rgba(56, 189, 248, 0.45)' },
  system: { color: '#a855f7', glow: 'rgba(168, 85, 247, 0.45)', seedGlow: 'rgba(168, 85, 247, 0.45)' },
};

interface Seed {
  name: string;
  category: StarCategory;
  sizeBytes: number;
  origin: string;
  radius: number;
  summary: string;
}

const SEEDS: Seed[] = [
  { name: 'quorvane_escrow_v2.rs', category: 'code', sizeBytes: 42_800, origin: 'Veltrim Mainnet', radius: 7, summary: 'Escrow program that locks mission rewards until a verified result is delivered.' },
  { name: 'cancer_genomics_benchmark.pdf', category: 'pdf', sizeBytes: 1_240_000, origin: 'Research Vault', radius: 9, summary: 'Benchmark report comparing tumour-genome variant callers on shared public datasets.' },
  { name: 'gatekeeper_moe_router.rs', category: 'code', sizeBytes: 31_200, origin: 'Security Layer', radius: 6, summary: 'Mixture-of-experts router that picks the specialist lane for each incoming prompt.' },
  { name: 'kademlia_dht_topology.json', category: 'data', sizeBytes: 86_400, origin: 'Mesh Protocol', radius: 6, summary: 'Snapshot of the peer routing table with bucket sizes and distances.' },
  { name: 'sovereign_privacy_whitepaper.md', category: 'doc', sizeBytes: 58_900, origin: 'Protocol Docs', radius: 8, summary: 'Why prompts, documents and keys stay on the device that owns them.' },
  { name: 'neural_vector_index.sqlite', category: 'system', sizeBytes: 314_000, origin: 'Local Memory', radius: 8, summary: 'The local store of document chunks and their hashed embeddings.' },
  { name: 'sybil_firewall_rules.yaml', category: 'data', sizeBytes: 18_400, origin: 'Guardian Grid', radius: 5, summary: 'Rules that throttle peers announcing many identities from one address.' },
  { name: 'alzheimers_protein_synthesis.pdf', category: 'pdf', sizeBytes: 2_890_000, origin: 'Public Good', radius: 9, summary: 'Notes on protein misfolding simulations contributed to an open research pool.' },
];
export const SEED_COUNT = SEEDS.length;

const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));

function endsWithAny(name: string, extensions: string[]): boolean {
  const lower = name.toLowerCase();
  return extensions.some((ext) => lower.endsWith(ext));
}

export const CODE_EXTENSIONS = ['.rs', '.py', '.ts', '.tsx', '.js', '.html', '.css', '.json'];

export function categoryOf(name: string): StarCategory {
  if (endsWithAny(name, CODE_EXTENSIONS)) return 'code';
  if (endsWithAny(name, ['.pdf'])) return 'pdf';
  if (endsWithAny(name, ['.csv', '.yaml', '.yml', '.toml', '.sql', '.tsv'])) return 'data';
  return 'doc';
}

function linkStars(stars: Star[]): void {
  const count = stars.length;
  const xs = Float64Array.from(stars, (s) => s.x);
  const ys = Float64Array.from(stars, (s) => s.y);
  const zs = Float64Array.from(stars, (s) => s.z);
  const kinds = Object.keys(COLORS);
  const category = Uint8Array.from(stars, (s) => kinds.indexOf(s.category));
  for (let n = 0; n < count; n++) {
    const connections = stars[n].connections;
    for (let m = n + 1; m < count; m++) {
      const dx = xs[n] - xs[m];
      const dy = ys[n] - ys[m];
      const dz = zs[n] - zs[m];
      const squared = dx * dx + dy * dy + dz * dz;
      if (squared < 145 * 145 || (squared < 180 * 180 && category[n] === category[m])) connections.push(m);
    }
  }
}

/**
 * How many links of each star to draw in one frame. Every link is drawn while the visible stars
 * have at most `budget` links in all; beyond that (a library of hundreds of documents, where the
 * links are a solid haze anyway) each star draws its first few, its neighbours along the spiral, so a
 * frame stays a few milliseconds.
 */
export function linksPerStar(stars: readonly Star[], visible: ReadonlySet<number>, budget = 3000): number {
  let total = 0;
  for (const i of visible) total += stars[i].connections.length;
  if (total <= budget) return Infinity;
  return Math.max(2, Math.floor(budget / Math.max(1, visible.size)));
}

/** The stars of the documents (in list order) followed by the seed stars, linked. */
export function buildStars(docs: readonly LibraryDoc[]): Star[] {
  const total = docs.length;
  const stars: Star[] = docs.map((doc, i) => {
    const category = categoryOf(doc.name);
    const h = 1 - (i / Math.max(total, 1)) * 2;
    const ring = Math.sqrt(Math.max(0, 1 - h * h));
    const angle = GOLDEN_ANGLE * i;
    const reach = 140 + (i % 3) * 30;
    const size = Number.isFinite(doc.size_bytes) ? doc.size_bytes : 0;
    return {
      id: `user-${doc.id}`,
      docId: doc.id,
      name: doc.name,
      category,
      summary: doc.summary || DOC_SUMMARY_FALLBACK,
      sizeBytes: size,
      dateStr: formatDate(doc.created_at),
      x: Math.cos(angle) * ring * reach,
      y: h * reach * 0.75,
      z: Math.sin(angle) * ring * reach,
      radius: Math.min(10, Math.max(6, Math.log10(size + 10) * 1.8)),
      color: COLORS[category].color,
      glowColor: COLORS[category].glow,
      connections: [],
    };
  });
  SEEDS.forEach((seed, s) => {
    const index = total + s;
    const h = 1 - (s / SEEDS.length) * 2;
    const ring = Math.sqrt(Math.max(0, 1 - h * h));
    const angle = GOLDEN_ANGLE * index + 1.2;
    const reach = 180 + ((s * 37) % 70);
    stars.push({
      id: `seed-${s + 1}`,
      name: seed.name,
      category: seed.category,
      summary: seed.summary,
      sizeBytes: seed.sizeBytes,
      dateStr: seed.origin,
      x: Math.cos(angle) * ring * reach,
      y: h * reach * 0.7,
      z: Math.sin(angle) * ring * reach,
      radius: seed.radius,
      color: COLORS[seed.category].color,
      glowColor: COLORS[seed.category].seedGlow,
      connections: [],
    });
  });
  linkStars(stars);
  return stars;
}

/** Whether a star passes the category filter and the list filter text. */
export function starVisible(star: Star, filter: CategoryFilter, text: string): boolean {
  if (filter !== 'all' && star.category !== filter) return false;
  const needle = text.trim().toLowerCase();
  return !needle || star.name.toLowerCase().includes(needle) || star.summary.toLowerCase().includes(needle);
}

export interface Camera {
  rotX: number;
  rotY: number;
  zoom: number;
}

export const START_CAMERA: Camera = { rotX: 0.25, rotY: 0.4, zoom: 420 };

/** The point turned by the camera: u and v across the screen, w into it. */
export function rotatePoint(x: number, y: number, z: number, camera: Camera): { u: number; v: number; w: number } {
  const cy = Math.cos(camera.rotY);
  const sy = Math.sin(camera.rotY);
  const cx = Math.cos(camera.rotX);
  const sx = Math.sin(camera.rotX);
  const u = x * cy - z * sy;
  const d = z * cy + x * sy;
  return { u, v: y * cx - d * sx, w: d * cx + y * sx };
}

/** Where a star lands on a canvas of the given size, with its depth and scale. */
export function projectStar(star: Star, camera: Camera, width: number, height: number) {
  const { u, v, w } = rotatePoint(star.x, star.y, star.z, camera);
  const depth = w + 450;
  const scale = depth > 10 ? camera.zoom / depth : 0;
  return { sx: width / 2 + u * scale, sy: height / 2 + v * scale, depth, scale, w };
}

/** The visible star nearest to a point on the canvas within 25 pixels, if any. */
export function starAt(
  stars: readonly Star[],
  visible: ReadonlySet<number>,
  camera: Camera,
  width: number,
  height: number,
  px: number,
  py: number,
): number | null {
  let best: number | null = null;
  let bestDistance = 25;
  for (const i of visible) {
    const p = projectStar(stars[i], camera, width, height);
    if (p.depth <= 20) continue;
    const distance = Math.hypot(p.sx - px, p.sy - py);
    if (distance <= bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}
