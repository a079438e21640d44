import { useEffect, useRef } from 'react';
import { linksPerStar, projectStar, rotatePoint, starAt, START_CAMERA, type Camera, type Star } from './galaxy';

interface Props {
  stars: readonly Star[];
  visible: ReadonlySet<number>;
  selected: number | null;
  orbit: boolean;
  /** Bumped by "Reset View". */
  resetToken: number;
  onSelect: (index: number) => void;
}

const HEIGHT = 560;
const FALLBACK_WIDTH = 900;
const LINK_BUCKETS = 32;
const SLOW_FRAME_MS = 12;

interface BackgroundStar {
  x: number;
  y: number;
  depth: number;
  size: number;
  alpha: number;
}

function backgroundStars(): BackgroundStar[] {
  return Array.from({ length: 200 }, () => ({
    x: (Math.random() * 2 - 1) * 600,
    y: (Math.random() * 2 - 1) * 450,
    depth: 100 + Math.random() * 800,
    size: 0.5 + Math.random() * 1.5,
    alpha: 0.2 + Math.random() * 0.6,
  }));
}

type Projected = ReturnType<typeof projectStar>;

// Gradients are the dearest thing a canvas draws. The backdrop and each glow colour are painted once
// into small canvases and copied every frame, so a library of a thousand stars keeps its frame rate.
const backdrops = new Map<number, HTMLCanvasElement>();
const glows = new Map<string, HTMLCanvasElement>();
const GLOW_SPRITE = 64;

function backdrop(width: number): HTMLCanvasElement {
  let canvas = backdrops.get(width);
  if (canvas) return canvas;
  canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = HEIGHT;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    const cx = width / 2;
    const cy = HEIGHT / 2;
    ctx.fillStyle = '#0a0d14';
    ctx.fillRect(0, 0, width, HEIGHT);
    const gradient = ctx.createRadialGradient(cx, cy, 10, cx, cy, width * 0.6);
    gradient.addColorStop(0, 'rgba(16, 185, 129, 0.08)');
    gradient.addColorStop(0.4, 'rgba(56, 189, 248, 0.04)');
    gradient.addColorStop(0.8, 'rgba(168, 85, 247, 0.02)');
    gradient.addColorStop(1, 'rgba(10, 13, 20, 0)');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, width, HEIGHT);
  }
  backdrops.clear();
  backdrops.set(width, canvas);
  return canvas;
}

/** A glow fading from the colour at 0.2 of the star's size to transparent at 2.2 of it. */
function glowSprite(color: string): HTMLCanvasElement {
  let canvas = glows.get(color);
  if (canvas) return canvas;
  canvas = document.createElement('canvas');
  canvas.width = canvas.height = GLOW_SPRITE;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    const half = GLOW_SPRITE / 2;
    const glow = ctx.createRadialGradient(half, half, (half * 0.2) / 2.2, half, half, half);
    glow.addColorStop(0, color);
    glow.addColorStop(1, 'rgba(0, 0, 0, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, GLOW_SPRITE, GLOW_SPRITE);
  }
  glows.set(color, canvas);
  return canvas;
}

function drawFrame(ctx: CanvasRenderingContext2D, width: number, p: Props, camera: Camera, sky: BackgroundStar[], now: number, perStar: number) {
  const height = HEIGHT;
  const cx = width / 2;
  const cy = height / 2;
  ctx.drawImage(backdrop(width), 0, 0);

  ctx.fillStyle = '#ffffff';
  for (const star of sky) {
    const { u, v, w } = rotatePoint(star.x, star.y, star.depth, camera);
    const depth = w + 800;
    if (depth <= 20) continue;
    const x = cx + (u * 400) / depth;
    const y = cy + (v * 400) / depth;
    if (x < 0 || y < 0 || x > width || y > height) continue;
    ctx.globalAlpha = 0.7 * star.alpha;
    ctx.fillRect(x, y, star.size, star.size);
  }
  ctx.globalAlpha = 1;

  const projected = new Map<number, Projected>();
  for (const i of p.visible) projected.set(i, projectStar(p.stars[i], camera, width, height));

  // Links, one path per alpha step so a large library stays a few strokes a frame.
  const paths = Array.from({ length: LINK_BUCKETS }, () => new Path2D());
  const used = new Set<number>();
  for (const [i, a] of projected) {
    let drawn = 0;
    for (const j of p.stars[i].connections) {
      if (drawn >= perStar) break;
      const b = projected.get(j);
      if (!b) continue;
      drawn++;
      const alpha = Math.max(0.04, Math.min(0.35, 150 / ((a.depth + b.depth) / 2)));
      const bucket = Math.min(LINK_BUCKETS - 1, Math.floor(((alpha - 0.04) / 0.31) * LINK_BUCKETS));
      paths[bucket].moveTo(a.sx, a.sy);
      paths[bucket].lineTo(b.sx, b.sy);
      used.add(bucket);
    }
  }
  ctx.lineWidth = 1;
  for (const bucket of used) {
    ctx.strokeStyle = `rgba(16, 185, 129, ${(0.04 + ((bucket + 0.5) / LINK_BUCKETS) * 0.31).toFixed(3)})`;
    ctx.stroke(paths[bucket]);
  }

  const order = [...projected].filter(([, q]) => q.depth > 20).sort((a, b) => b[1].w - a[1].w);
  const pulse = (Math.sin(now * 0.005) + 1) * 4;
  for (const [i, q] of order) {
    const star = p.stars[i];
    const size = Math.max(3, star.radius * q.scale);
    if (i === p.selected) {
      ctx.fillStyle = star.glowColor;
      ctx.beginPath();
      ctx.arc(q.sx, q.sy, 2.8 * size + pulse, 0, Math.PI * 2);
      ctx.fill();
      ctx.setLineDash([4, 4]);
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = star.color;
      ctx.beginPath();
      ctx.arc(q.sx, q.sy, 2 * size + pulse + 4, 0, Math.PI * 2);
      ctx.stroke();
      ctx.setLineDash([]);
    } else {
      ctx.drawImage(glowSprite(star.glowColor), q.sx - 2.2 * size, q.sy - 2.2 * size, 4.4 * size, 4.4 * size);
    }
    ctx.fillStyle = star.color;
    ctx.beginPath();
    ctx.arc(q.sx, q.sy, size, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.arc(q.sx, q.sy, 0.45 * size, 0, Math.PI * 2);
    ctx.fill();

    const isSelected = i === p.selected;
    if (isSelected || q.scale > 0.85) {
      ctx.textAlign = 'center';
      ctx.font = isSelected ? '600 12px Inter, sans-serif' : '500 11px Inter, sans-serif';
      ctx.fillStyle = isSelected ? '#ffffff' : 'rgba(255,255,255,0.75)';
      ctx.fillText(star.name, q.sx, q.sy + size + 14);
      if (isSelected) {
        ctx.font = '500 10px JetBrains Mono, monospace';
        ctx.fillStyle = star.color;
        ctx.fillText(`[${star.category.toUpperCase()}] • ${(star.sizeBytes / 1024).toFixed(1)} KB`, q.sx, q.sy + size + 28);
      }
    }
  }
}

/** The animated galaxy: drag to orbit, wheel to zoom, click to pick a star. */
export function GalaxyCanvas(props: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const camera = useRef<Camera>({ ...START_CAMERA });
  const drag = useRef<{ x: number; y: number } | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    camera.current = { ...START_CAMERA };
  }, [props.resetToken]);

  // The frame loop restarts whenever what it draws changes, with a fresh sky each time.
  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const sky = backgroundStars();
    const perStar = linksPerStar(props.stars, props.visible);
    let frame = 0;
    let pause: ReturnType<typeof setTimeout> | undefined;
    const tick = (now: number) => {
      const width = wrapRef.current?.clientWidth || FALLBACK_WIDTH;
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== HEIGHT) canvas.height = HEIGHT;
      if (props.orbit && !drag.current) camera.current.rotY += 0.0035;
      const started = performance.now();
      drawFrame(ctx, width, latest.current, camera.current, sky, now, perStar);
      // Where drawing is slow (software rendering, a large library) the loop rests as long as a frame
      // took, so the page keeps at least half of its time for everything else.
      const cost = performance.now() - started;
      if (cost > SLOW_FRAME_MS) pause = setTimeout(() => (frame = requestAnimationFrame(tick)), cost);
      else frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(pause);
    };
  }, [props.stars, props.visible, props.selected, props.orbit]);

  // The wheel zooms instead of scrolling the page, so its listener must be able to cancel.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      camera.current.zoom = Math.min(750, Math.max(220, camera.current.zoom - 0.4 * event.deltaY));
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, []);

  const point = (event: React.MouseEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };

  return (
    <div ref={wrapRef} style={{ width: '100%', borderRadius: 14, overflow: 'hidden', border: '1px solid var(--border-color)' }}>
      <canvas
        ref={canvasRef}
        aria-label="Knowledge galaxy"
        height={HEIGHT}
        style={{ display: 'block', width: '100%', height: HEIGHT, cursor: drag.current ? 'grabbing' : 'grab' }}
        onMouseDown={(e) => (drag.current = { x: e.clientX, y: e.clientY })}
        onMouseMove={(e) => {
          if (!drag.current) return;
          const c = camera.current;
          c.rotY += (e.clientX - drag.current.x) * 0.007;
          c.rotX = Math.max(-1.2, Math.min(1.2, c.rotX + (e.clientY - drag.current.y) * 0.007));
          drag.current = { x: e.clientX, y: e.clientY };
        }}
        onMouseUp={() => (drag.current = null)}
        onMouseLeave={() => (drag.current = null)}
        onClick={(e) => {
          const { x, y } = point(e);
          const canvas = e.currentTarget;
          const hit = starAt(props.stars, props.visible, camera.current, canvas.width, HEIGHT, x, y);
          if (hit !== null) props.onSelect(hit);
        }}
      />
    </div>
  );
}
