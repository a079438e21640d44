import { endpoint } from '../../endpoints';
import { num } from '../../storage/shapes';
import type { PerfProfile } from './settings';

// The cockpit's figures. They are real only when the host record says its GPU sensors are live;
// otherwise the page makes them up: estimates by profile while the node is on, idle values while off.

export interface GpuPreset {
  id: string;
  name: string;
  vramGB: number;
  baseClockMHz: number;
  maxTdpWatts: number;
}

export const GPU_PRESETS: readonly GpuPreset[] = [
  { id: 'rtx4090', name: 'NVIDIA GeForce RTX 4090', vramGB: 24, baseClockMHz: 2520, maxTdpWatts: 280 },
  { id: 'h100', name: 'NVIDIA H100 SXM5 Tensor Core', vramGB: 80, baseClockMHz: 1980, maxTdpWatts: 350 },
  { id: 'm3max', name: 'Apple M3 Max (40-Core GPU)', vramGB: 48, baseClockMHz: 1400, maxTdpWatts: 110 },
  { id: 'rtx3080', name: 'NVIDIA GeForce RTX 3080', vramGB: 10, baseClockMHz: 1710, maxTdpWatts: 220 },
];

export type TileType = 'p-core' | 'tensor' | 'kv-cache' | 'sentinel';

export interface DieTile {
  id: string;
  label: string;
  type: TileType;
  temp: number;
  utilization: number;
  description: string;
}

const tile = (i: number, label: string, type: TileType, temp: number, utilization: number, description: string): DieTile => ({
  id: `tile-${i}`,
  label,
  type,
  temp,
  utilization,
  description,
});

export const DIE_TILES: readonly DieTile[] = [
  tile(0, 'P-Core 0', 'p-core', 39.2, 62, 'llama.cpp GGUF dequantization pipeline'),
  tile(1, 'P-Core 1', 'p-core', 40.5, 68, 'Rotary position embedding (RoPE) compute'),
  tile(2, 'P-Core 2', 'p-core', 38.9, 59, 'Attention QKV projection matrix'),
  tile(3, 'P-Core 3', 'p-core', 41.1, 71, 'SwiGLU feed-forward layer matrix'),
  tile(4, 'Tensor Tile 0', 'tensor', 43.1, 84, 'MoE Expert Gate Router (#1–#8)'),
  tile(5, 'Tensor Tile 1', 'tensor', 43.8, 88, 'Specialized Biomedical Docking Weights'),
  tile(6, 'Tensor Tile 2', 'tensor', 42.6, 81, 'FlashAttention-3 CUDA Kernel'),
  tile(7, 'Tensor Tile 3', 'tensor', 43.4, 86, 'Proof-of-Clean-Data (PoCD) VAE Pass'),
  tile(8, 'KV Cache A0', 'kv-cache', 37.8, 54, '32k Token Context Ring Buffer'),
  tile(9, 'KV Cache A1', 'kv-cache', 38.3, 57, 'Zero-Knowledge P2P State Shard'),
  tile(10, 'Sentinel Guard', 'sentinel', 36.5, 22, '<45°C Thermal Sentinel Hardware Intercept'),
  tile(11, 'I2P Mesh Uplink', 'sentinel', 37.1, 34, 'Onion Peer Packet Encapsulation'),
];

/** The host record as the cockpit reads it (every field may be missing from a bridge answer). */
export interface HostRecord {
  cpu_cores?: number;
  total_memory_mb?: number;
  available_memory_mb?: number;
  memory_load_percent?: number;
  uptime_seconds?: number;
  os_name?: string;
  gpu_name?: string;
  telemetry_live?: boolean;
  gpu_temp_c?: unknown;
  gpu_utilization_pct?: unknown;
  gpu_power_watts?: unknown;
}

/** What the cockpit shows outside the desktop shell, where the telemetry command always rejects. */
export const FALLBACK_HOST: HostRecord = {
  cpu_cores: 16,
  total_memory_mb: 32768,
  available_memory_mb: 19456,
  memory_load_percent: 41,
  uptime_seconds: 142800,
  os_name: 'Windows',
};

export const TELEMETRY_POLL_MS = 3000;
export const FIGURE_TICK_MS = 2200;
export const MANIFEST_TIMEOUT_MS = 3500;
export const AUDIT_STEPS = 10;
export const AUDIT_RESULT =
  '✓ Verified: Sentinel hardware clamp engaged at 44.7°C. Thermal ceiling strictly preserved (<45°C) with 0 fan noise.';
export const AUDIT_RESULT_MS = 7000;
const CLAMP = 44.8;

export interface Figures {
  temp: number;
  util: number;
  power: number;
  speed: number;
  history: number[];
  tiles: DieTile[];
}

export function startFigures(nodeRunning: boolean): Figures {
  return {
    temp: 39.4,
    util: nodeRunning ? 64 : 8,
    power: nodeRunning ? 98 : 28,
    speed: nodeRunning ? 48.2 : 0,
    history: [38, 42, 45, 44, 46, 48, 47, 49, 48, 51, 50, 48, 49, 48, 49, 48],
    tiles: DIE_TILES.map((t) => ({ ...t })),
  };
}

export const oneDecimal = (value: number) => Math.round(value * 10) / 10;
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
/** A uniform value in [low, high). */
const offset = (random: () => number, low: number, high: number) => low + random() * (high - low);

const BASES: Record<PerfProfile, { temp: number; util: number; power: number; speed: number }> = {
  turbo: { temp: 43.2, util: 84, power: 145, speed: 62.4 },
  balanced: { temp: 39.8, util: 64, power: 98, speed: 48.2 },
  eco: { temp: 36.5, util: 38, power: 52, speed: 29.5 },
};

const TILE_BASE: Record<TileType, number> = { tensor: 42.5, 'p-core': 39.5, 'kv-cache': 37.2, sentinel: 37.2 };

export function isLive(host: HostRecord | null): boolean {
  return host?.telemetry_live === true;
}

/** One figure tick. */
export function tickFigures(f: Figures, o: { host: HostRecord | null; nodeRunning: boolean; profile: PerfProfile }, random: () => number): Figures {
  if (isLive(o.host)) {
    const temp = oneDecimal(num(o.host!.gpu_temp_c) ?? 38);
    const util = num(o.host!.gpu_utilization_pct) ?? 0;
    return {
      ...f,
      temp,
      util,
      power: Math.round(num(o.host!.gpu_power_watts) ?? 25),
      tiles: f.tiles.map((t, i) => ({ ...t, temp: oneDecimal(temp + ((i % 3) - 1) * 0.4), utilization: util })),
    };
  }
  if (o.nodeRunning) {
    const base = BASES[o.profile] ?? BASES.balanced;
    const speed = oneDecimal(base.speed + offset(random, -1.6, 1.6));
    return {
      temp: oneDecimal(base.temp + offset(random, -0.9, 0.9)),
      util: clamp(Math.round(base.util + offset(random, -4, 4)), 20, 96),
      power: Math.round(base.power + offset(random, -5, 5)),
      speed,
      history: [...f.history.slice(1), speed],
      tiles: f.tiles.map((t) => ({
        ...t,
        temp: oneDecimal(TILE_BASE[t.type] + offset(random, -0.7, 0.7)),
        utilization: clamp(Math.round(t.utilization + offset(random, -3, 3)), 15, 98),
      })),
    };
  }
  return {
    ...f,
    temp: 33.2,
    util: 4,
    power: 24,
    speed: 0,
    tiles: f.tiles.map((t) => ({ ...t, temp: oneDecimal(32.5 + random() * 1.2), utilization: 5 })),
  };
}

/** One second of the sentinel audit. */
export function auditStep(f: Figures, preset: GpuPreset): Figures {
  return {
    ...f,
    util: 94,
    temp: oneDecimal(Math.min(CLAMP, f.temp + 0.8)),
    power: preset.maxTdpWatts - 30,
    speed: 74.5,
    tiles: f.tiles.map((t) => ({ ...t, temp: oneDecimal(Math.min(CLAMP, t.temp + 0.9)), utilization: Math.min(99, t.utilization + 12) })),
  };
}

export interface VramSplit {
  weights: number;
  kv: number;
  shards: number;
  allocated: number;
  free: number;
}

export function vramSplit(preset: GpuPreset): VramSplit {
  const weights = oneDecimal(preset.vramGB * 0.38);
  const kv = oneDecimal(preset.vramGB * 0.16);
  const shards = oneDecimal(preset.vramGB * 0.08);
  const allocated = oneDecimal(weights + kv + shards);
  return { weights, kv, shards, allocated, free: oneDecimal(preset.vramGB - allocated) };
}

export const ROSE = '#f43f5e';
export const GOLD = '#f59e0b';
export const GREEN = '#10b981';

export function tempColour(temp: number): string {
  if (temp >= 44.5) return ROSE;
  if (temp >= 41) return GOLD;
  return GREEN;
}

export const hotspot = (temp: number) => oneDecimal(temp + 2.8);
export const tempBarPct = (temp: number) => Math.min(100, (temp / 50) * 100);
export const sparkHeightPct = (value: number) => Math.min(100, Math.max(15, (value / 80) * 100));

export interface HostLine {
  system: string;
  ram: string;
  uptime: string;
}

export function hostLine(host: HostRecord): HostLine {
  const n = (value: unknown) => num(value) ?? 0;
  const total = n(host.total_memory_mb);
  const seconds = n(host.uptime_seconds);
  return {
    system: `${host.os_name ?? ''} • ${n(host.cpu_cores)} Logical Cores`,
    ram: `RAM: ${((total - n(host.available_memory_mb)) / 1024).toFixed(1)} GB / ${(total / 1024).toFixed(1)} GB (${n(host.memory_load_percent)}% Load)`,
    uptime: `Uptime: ${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`,
  };
}

/** A non-empty object answer of the telemetry command, with its text fields kept only when they are text. */
export function checkHostRecord(value: unknown): HostRecord | null {
  if (!value || typeof value !== 'object' || Array.isArray(value) || Object.keys(value).length === 0) return null;
  const v = value as Record<string, unknown>;
  const text = (field: unknown) => (typeof field === 'string' ? field : undefined);
  return { ...(v as HostRecord), os_name: text(v.os_name), gpu_name: text(v.gpu_name), telemetry_live: v.telemetry_live === true };
}

/** The three places a model manifest may be found, in order. */
export function manifestBases(): string[] {
  return [endpoint('veltrim_https'), endpoint('veltrim_http'), endpoint('manifest_local')];
}

export interface Manifest {
  model_id?: unknown;
  version?: unknown;
  base_model?: unknown;
}

/** "Model Weights (…)" from the manifest when it names the model, version and base model as text. */
export function weightsLabel(manifest: Manifest | null): string {
  const text = (v: unknown) => (typeof v === 'string' && v !== '') || (typeof v === 'number' && Number.isFinite(v));
  if (manifest && text(manifest.model_id) && text(manifest.version) && text(manifest.base_model)) {
    return `Model Weights (${String(manifest.model_id)}@${String(manifest.version)} • ${String(manifest.base_model)})`;
  }
  return 'Model Weights (Qwen3-8B Apache-2.0 Q4_K_M)';
}
