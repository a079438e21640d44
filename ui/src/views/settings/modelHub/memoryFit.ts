import type { HostTelemetry } from '../../../bridge/records';

export type MemoryFitStatus = 'too-large' | 'vram-optimal' | 'hybrid-spill' | 'heavy-swap';

export interface MemoryFit {
  status: MemoryFitStatus;
  badge: string;
  color: string;
  detail: string;
}

const MB = 1_048_576;
const gb = (mb: number) => (mb / 1024).toFixed(1);

function kvFactor(precision: string): number {
  if (precision === 'f16') return 1;
  if (precision === 'q8_0') return 0.5;
  return 0.25;
}

/** Whether a model of `sizeBytes` fits this machine's graphics memory, its RAM, or neither. */
export function estimateMemoryFit(
  sizeBytes: number,
  telemetry: HostTelemetry | null | undefined,
  contextSize = 8192,
  kvPrecision = 'q8_0',
): MemoryFit {
  if (!telemetry) {
    return { status: 'hybrid-spill', badge: 'Checking Hardware...', color: '#94a3b8', detail: 'Detecting VRAM & System RAM capacity' };
  }
  const weights = sizeBytes / MB;
  const scale = Math.max(0.25, weights / 4200);
  const kv = (contextSize / 1024) * 120 * scale * kvFactor(kvPrecision);
  const need = Math.round(weights + kv + 350);
  const freeVram = Number(telemetry.gpu_free_vram_mb ?? 0);
  const gpu = freeVram > 0 ? freeVram : Number(telemetry.gpu_vram_mb ?? 0);
  const integrated = telemetry.is_integrated_gpu === true;
  const kvText = `${Math.round(kv)}MB KV@${kvPrecision}`;
  const split = `${gb(need)} GB (${gb(weights)}G weights + ${kvText})`;

  if (need > 0.92 * telemetry.total_memory_mb) {
    return { status: 'too-large', badge: '🔴 Exceeds RAM', color: '#f43f5e', detail: `Needs ${split}, exceeds total RAM` };
  }
  if (!integrated && gpu > 0 && need <= 0.88 * gpu) {
    return {
      status: 'vram-optimal',
      badge: '🟢 Full VRAM Fit',
      color: '#10b981',
      detail: `Fits in ${telemetry.gpu_name} VRAM (${gb(need)} GB incl. ${kvText})`,
    };
  }
  if (need <= 0.8 * telemetry.available_memory_mb) {
    return {
      status: 'hybrid-spill',
      badge: integrated ? '🟡 Unified RAM Fit' : '🟡 GPU + RAM Spill',
      color: '#f59e0b',
      detail: `Total ${split}`,
    };
  }
  return {
    status: 'heavy-swap',
    badge: '🟠 Tight Memory / Slow',
    color: '#fb923c',
    detail: `Close apps (~${gb(need)} GB req, ${gb(telemetry.available_memory_mb)} GB free)`,
  };
}
