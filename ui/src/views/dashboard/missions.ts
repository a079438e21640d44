import { mapOf, numLike } from '../../storage/shapes';
import { readRaw } from '../../storage/rawKeys';
import { DASHBOARD_KEYS, readJson } from './settings';

// The research missions the node's idle compute is said to work on. Everything here is a page-side
// simulation: no command, peer message or request is involved, and the counts are made up.

export type MissionCategory = 'Life Sciences' | 'Climate & Energy' | 'Mesh & Optimization' | 'Web3 & Security';

export interface Mission {
  id: string;
  codename: string;
  title: string;
  category: MissionCategory;
  icon: string;
  leadInstitution: string;
  headline: string;
  description: string;
  globalProgressPct: number;
  totalSamplesTarget: number;
  samplesCompleted: number;
  unitLabel: string;
  rewardPoolYorn: number;
  activeNodesCount: number;
  hardwareFit: string;
}

export const MISSION_CATALOG: readonly Mission[] = [
  {
    id: 'mesh-opt',
    codename: 'Project Hyperion-Q4',
    title: 'Model Quantization & Routing Efficiency',
    category: 'Mesh & Optimization',
    icon: '⚡',
    leadInstitution: 'Quorvane Core Protocol Lab',
    headline: 'Faster, smaller local models for every node',
    description:
      'Benchmarking 4-bit / 8-bit KV-cache compression, speculative decoding kernels, and sub-15ms intent routing across edge nodes.',
    globalProgressPct: 74.2,
    totalSamplesTarget: 100000,
    samplesCompleted: 74200,
    unitLabel: 'Eval Benchmarks Verified',
    rewardPoolYorn: 250000,
    activeNodesCount: 4120,
    hardwareFit: 'CPU Friendly',
  },
  {
    id: 'synapse',
    codename: 'Project Synapse',
    title: "Alzheimer's Tau-Protein De-aggregation",
    category: 'Life Sciences',
    icon: '🧠',
    leadInstitution: 'Longevity DeSci Foundation',
    headline: 'Searching for chaperones that dissolve toxic fibrils',
    description: 'Running molecular dynamics on amyloid beta fibrils to identify non-toxic disaggregation chaperones.',
    globalProgressPct: 57.1,
    totalSamplesTarget: 250000,
    samplesCompleted: 142800,
    unitLabel: 'Protein Conformations',
    rewardPoolYorn: 400000,
    activeNodesCount: 6310,
    hardwareFit: 'CPU Friendly',
  },
  {
    id: 'terra-nova',
    codename: 'Project Terra-Nova',
    title: 'Direct-Air Carbon Capture Sorbents',
    category: 'Climate & Energy',
    icon: '🌍',
    leadInstitution: 'Global Climate Compute Alliance',
    headline: 'Cheaper carbon capture through better sorbents',
    description:
      'Simulating nanoscale gas adsorption across synthetic metal-organic frameworks to reduce industrial DAC energy costs by 40%.',
    globalProgressPct: 73,
    totalSamplesTarget: 50000,
    samplesCompleted: 36500,
    unitLabel: 'Lattice Calculations',
    rewardPoolYorn: 180000,
    activeNodesCount: 2240,
    hardwareFit: 'CPU Friendly',
  },
  {
    id: 'mesh-speed',
    codename: 'Project Mesh-Speed',
    title: 'P2P Broadband & Latency Optimization',
    category: 'Mesh & Optimization',
    icon: '📶',
    leadInstitution: 'Quorvane Protocol Labs',
    headline: 'Mapping the real-world home internet',
    description:
      'Mapping real-world residential ISP jitter, UDP hole punching, and testing 1-bit gradient quantization for distributed AI training.',
    globalProgressPct: 62.4,
    totalSamplesTarget: 500000,
    samplesCompleted: 312040,
    unitLabel: 'Telemetry Probes',
    rewardPoolYorn: 150000,
    activeNodesCount: 8950,
    hardwareFit: 'Bandwidth / Network',
  },
  {
    id: 'aegis-sec',
    codename: 'Project Aegis',
    title: 'Solana Smart-Contract Drainer Hunter',
    category: 'Web3 & Security',
    icon: '🛡️',
    leadInstitution: 'Solana DeFi Security Guild',
    headline: 'Flagging wallet drainers before they strike',
    description:
      'Automated de-compilation and symbolic execution of newly deployed Solana programs to flag phishing drainers in real-time.',
    globalProgressPct: 71,
    totalSamplesTarget: 20000,
    samplesCompleted: 14210,
    unitLabel: 'Bytecodes Disassembled',
    rewardPoolYorn: 220000,
    activeNodesCount: 1870,
    hardwareFit: 'CPU Friendly',
  },
  {
    id: 'orbit-astronomy',
    codename: 'Project Orbit',
    title: 'Exoplanet Transit Light-Curve Analysis',
    category: 'Climate & Energy',
    icon: '🛰️',
    leadInstitution: 'Open Astrophysics Collective',
    headline: 'Finding Earth-sized worlds in telescope data',
    description:
      'Applying Fourier harmonic transforms to raw Kepler and TESS light-curve data to detect micro-variations from Earth-sized exoplanets.',
    globalProgressPct: 64.8,
    totalSamplesTarget: 80000,
    samplesCompleted: 51900,
    unitLabel: 'Light Curves Processed',
    rewardPoolYorn: 120000,
    activeNodesCount: 2630,
    hardwareFit: 'CPU Friendly',
  },
  {
    id: 'crispr-safe',
    codename: 'Project Crispr-Safe',
    title: 'Genomic Off-Target Cleavage Predictor',
    category: 'Life Sciences',
    icon: '🔬',
    leadInstitution: 'GeneCraft Therapeutics Lab',
    headline: 'Safer gene therapies through better prediction',
    description:
      'Deep neural search predicting unintended double-strand DNA cuts across the human genome for sickle-cell and cystic fibrosis therapies.',
    globalProgressPct: 62.2,
    totalSamplesTarget: 150000,
    samplesCompleted: 93400,
    unitLabel: 'Genomic Alignments',
    rewardPoolYorn: 350000,
    activeNodesCount: 3390,
    hardwareFit: 'GPU Accelerated',
  },
  {
    id: 'fusion-x',
    codename: 'Project Fusion-X',
    title: 'Tokamak Plasma Turbulence Simulation',
    category: 'Climate & Energy',
    icon: '⚡',
    leadInstitution: 'Clean Energy Fusion Initiative',
    headline: 'Modelling heat loss in fusion reactors',
    description: 'Solving gyrokinetic non-linear equations to model anomalous electron heat loss in magnetic fusion reactors.',
    globalProgressPct: 49,
    totalSamplesTarget: 40000,
    samplesCompleted: 19600,
    unitLabel: 'Drift-Wave Flux Steps',
    rewardPoolYorn: 300000,
    activeNodesCount: 1410,
    hardwareFit: 'GPU Accelerated',
  },
];

export type CategoryChip = 'all' | MissionCategory;

export const CATEGORY_CHIPS: readonly { id: CategoryChip; label: string }[] = [
  { id: 'all', label: 'All Causes' },
  { id: 'Life Sciences', label: '🧬 BioMed' },
  { id: 'Climate & Energy', label: '🌍 Climate & Energy' },
  { id: 'Mesh & Optimization', label: '📶 Mesh Speed' },
  { id: 'Web3 & Security', label: '🛡️ Security' },
];

export const DEFAULT_MISSION_ID = 'mesh-opt';
export const DEFAULT_CONTRIBUTIONS: Readonly<Record<string, number>> = { 'mesh-opt': 4210, 'mesh-speed': 1580 };
/** A mission id earlier builds stored; it reads as the default mission. */
const RETIRED_MISSION_ID = 'bio-shield';

export function findMission(id: string): Mission {
  return MISSION_CATALOG.find((m) => m.id === id) ?? MISSION_CATALOG[0];
}

/** The missions the picker lists: the chip's category, and the search text in the title, codename or description. */
export function filterMissions(search: string, chip: CategoryChip): Mission[] {
  const needle = search.toLowerCase();
  return MISSION_CATALOG.filter(
    (m) =>
      (chip === 'all' || m.category === chip) &&
      (!needle || [m.title, m.codename, m.description].some((text) => text.toLowerCase().includes(needle))),
  );
}

/** The stored active mission id (kept as stored, unknown ids included), "mesh-opt" when absent or retired. */
export function readActiveMissionId(): string {
  const stored = readRaw(DASHBOARD_KEYS.activeMission);
  return !stored || stored === RETIRED_MISSION_ID ? DEFAULT_MISSION_ID : stored;
}

/** The stored counts, each coerced to a number (bad entries dropped); the defaults when unreadable. */
export function checkContributions(value: unknown): Record<string, number> {
  return mapOf(numLike)(value) ?? { ...DEFAULT_CONTRIBUTIONS };
}

export const readContributions = () => checkContributions(readJson(DASHBOARD_KEYS.contributions));

/** One timer step: the mission's count grows by a whole number from 1 to 3. */
export function addContribution(counts: Record<string, number>, missionId: string, random: () => number): Record<string, number> {
  return { ...counts, [missionId]: (counts[missionId] ?? 0) + 1 + Math.floor(random() * 3) };
}

export const missionChangeLine = (m: Mission) => `[MISSION] Compute target updated: ${m.codename} (${m.title})`;
export const missionBatchLine = (m: Mission) => `[MISSION: ${m.codename}] Processed verified batch: ${m.unitLabel} submitted to Veltrim Node.`;
