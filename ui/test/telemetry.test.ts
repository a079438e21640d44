import { describe, expect, it } from 'vitest';
import type { PerfProfile } from '../src/views/dashboard/settings';
import {
  FALLBACK_HOST,
  GPU_PRESETS,
  auditStep,
  checkHostRecord,
  hostLine,
  hotspot,
  sparkHeightPct,
  startFigures,
  tempBarPct,
  tempColour,
  tickFigures,
  vramSplit,
  weightsLabel,
} from '../src/views/dashboard/telemetry';

const preset = (id: string) => GPU_PRESETS.find((p) => p.id === id)!;

describe('figure ticks', () => {
  // random() = 0 gives each range's low end, 0.5 its middle.
  it.each<[PerfProfile, number, { temp: number; util: number; power: number; speed: number }]>([
    ['turbo', 0.5, { temp: 43.2, util: 84, power: 145, speed: 62.4 }],
    ['balanced', 0.5, { temp: 39.8, util: 64, power: 98, speed: 48.2 }],
    ['eco', 0.5, { temp: 36.5, util: 38, power: 52, speed: 29.5 }],
    ['turbo', 0, { temp: 42.3, util: 80, power: 140, speed: 60.8 }],
    ['eco', 0, { temp: 35.6, util: 34, power: 47, speed: 27.9 }],
  ])('node on, %s, random %d', (profile, r, expected) => {
    const before = startFigures(true);
    const after = tickFigures(before, { host: null, nodeRunning: true, profile }, () => r);
    expect({ temp: after.temp, util: after.util, power: after.power, speed: after.speed }).toEqual(expected);
    expect(after.history).toEqual([...before.history.slice(1), expected.speed]);
    // Tiles: tensor 42.5, p-core 39.5, the others 37.2, each offset in [-0.7, 0.7); utilisation drifts by [-3, 3).
    const tile = (i: number) => after.tiles[i];
    expect([tile(0).temp, tile(4).temp, tile(8).temp, tile(10).temp]).toEqual(r === 0.5 ? [39.5, 42.5, 37.2, 37.2] : [38.8, 41.8, 36.5, 36.5]);
    expect(tile(10).utilization).toBe(r === 0.5 ? 22 : 19);
  });

  it('node on: utilisation clamps to 20..96 and tiles to 15..98', () => {
    const low = tickFigures({ ...startFigures(true), tiles: startFigures(true).tiles.map((t) => ({ ...t, utilization: 15 })) }, { host: null, nodeRunning: true, profile: 'eco' }, () => 0);
    expect(low.tiles.every((t) => t.utilization === 15)).toBe(true);
    const high = tickFigures({ ...startFigures(true), tiles: startFigures(true).tiles.map((t) => ({ ...t, utilization: 98 })) }, { host: null, nodeRunning: true, profile: 'turbo' }, () => 0.9999);
    expect(high.tiles.every((t) => t.utilization === 98)).toBe(true);
    expect(high.util).toBeLessThanOrEqual(96);
  });

  it('node off: fixed idle values, tiles at 32.5 plus up to 1.2, the history untouched', () => {
    const before = startFigures(false);
    expect([before.util, before.power, before.speed]).toEqual([8, 28, 0]);
    const after = tickFigures(before, { host: FALLBACK_HOST, nodeRunning: false, profile: 'turbo' }, () => 0.5);
    expect({ temp: after.temp, util: after.util, power: after.power, speed: after.speed }).toEqual({ temp: 33.2, util: 4, power: 24, speed: 0 });
    expect(after.tiles.every((t) => t.temp === 33.1 && t.utilization === 5)).toBe(true);
    expect(after.history).toEqual(before.history);
  });

  it.each<[string, Record<string, unknown>, { temp: number; util: number; power: number }]>([
    ['readings', { gpu_temp_c: 40.26, gpu_utilization_pct: 71, gpu_power_watts: 120.6 }, { temp: 40.3, util: 71, power: 121 }],
    ['no readings', {}, { temp: 38, util: 0, power: 25 }],
    ['readings that are not numbers', { gpu_temp_c: 'hot', gpu_utilization_pct: null, gpu_power_watts: '90' }, { temp: 38, util: 0, power: 25 }],
  ])('live sensors, %s', (_name, readings, expected) => {
    const before = startFigures(true);
    const after = tickFigures(before, { host: { telemetry_live: true, ...readings }, nodeRunning: false, profile: 'eco' }, () => 0.5);
    expect({ temp: after.temp, util: after.util, power: after.power }).toEqual(expected);
    expect([after.speed, after.history]).toEqual([before.speed, before.history]);
    expect(after.tiles.slice(0, 3).map((t) => t.temp)).toEqual([expected.temp - 0.4, expected.temp, expected.temp + 0.4].map((v) => Math.round(v * 10) / 10));
    expect(after.tiles.every((t) => t.utilization === expected.util)).toBe(true);
  });

  it('the audit raises every figure up to the clamp', () => {
    let f = startFigures(true);
    for (let step = 0; step < 10; step++) f = auditStep(f, preset('h100'));
    expect({ temp: f.temp, util: f.util, power: f.power, speed: f.speed }).toEqual({ temp: 44.8, util: 94, power: 320, speed: 74.5 });
    expect(f.tiles.every((t) => t.temp === 44.8 && t.utilization === 99)).toBe(true);
    expect(auditStep(startFigures(true), preset('rtx4090'))).toMatchObject({ temp: 40.2, power: 250 });
  });
});

describe('derived figures', () => {
  it.each([
    ['h100', { weights: 30.4, kv: 12.8, shards: 6.4, allocated: 49.6, free: 30.4 }],
    ['rtx4090', { weights: 9.1, kv: 3.8, shards: 1.9, allocated: 14.8, free: 9.2 }],
    ['rtx3080', { weights: 3.8, kv: 1.6, shards: 0.8, allocated: 6.2, free: 3.8 }],
  ])('memory split of %s', (id, split) => {
    expect(vramSplit(preset(id))).toEqual(split);
  });

  it.each([
    [40.9, '#10b981'],
    [41, '#f59e0b'],
    [44.4, '#f59e0b'],
    [44.5, '#f43f5e'],
    [60, '#f43f5e'],
  ])('temperature %d is %s', (temp, colour) => {
    expect(tempColour(temp)).toBe(colour);
  });

  it('hotspot, bars and sparkline heights', () => {
    expect([hotspot(39.4), tempBarPct(40), tempBarPct(55)]).toEqual([42.2, 80, 100]);
    expect([sparkHeightPct(0), sparkHeightPct(40), sparkHeightPct(120)]).toEqual([15, 50, 100]);
  });

  it('host line outside the shell, and answers of the wrong shape', () => {
    expect(hostLine(FALLBACK_HOST)).toEqual({ system: 'Windows • 16 Logical Cores', ram: 'RAM: 13.0 GB / 32.0 GB (41% Load)', uptime: 'Uptime: 39h 40m' });
    expect([checkHostRecord(null), checkHostRecord({}), checkHostRecord([1]), checkHostRecord('x')]).toEqual([null, null, null, null]);
    expect(checkHostRecord({ cpu_cores: 4, os_name: 7, telemetry_live: 'yes' })).toEqual({ cpu_cores: 4, os_name: undefined, gpu_name: undefined, telemetry_live: false });
    expect(hostLine({ os_name: 'Linux', total_memory_mb: 'lots' as unknown as number })).toEqual({
      system: 'Linux • 0 Logical Cores',
      ram: 'RAM: 0.0 GB / 0.0 GB (0% Load)',
      uptime: 'Uptime: 0h 0m',
    });
  });

  it('weights label from a manifest that names the model', () => {
    expect(weightsLabel({ model_id: 'qwen3-8b', version: 'v2', base_model: 'Apache-2.0' })).toBe('Model Weights (qwen3-8b@v2 • Apache-2.0)');
    expect(weightsLabel({ model_id: 'qwen3-8b', version: { x: 1 }, base_model: 'Apache-2.0' })).toBe('Model Weights (Qwen3-8B Apache-2.0 Q4_K_M)');
    expect(weightsLabel(null)).toBe('Model Weights (Qwen3-8B Apache-2.0 Q4_K_M)');
  });
});
