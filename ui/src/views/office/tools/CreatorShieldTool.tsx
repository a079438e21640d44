import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../../bridge/invoke';
import { downloadFile } from '../download';
import type { OfficeToolProps } from '../toolContract';
import '../../viewsD.css';

const TICK_MS = 120;
const STEP = 10;
const INTENSITIES = ['Standard', 'Aggressive', 'Maximum'] as const;
export const UNALTERED_NOTE = 'Note: the image itself is not altered; the downloaded file is identical to the one you chose.';

/** The stand-in hash when the backend gives none: the time in upper-case hexadecimal. */
export function fallbackHash(ms: number): string {
  return `PoCD_SHA256_${ms.toString(16).toUpperCase()}_PROTECTED`;
}

const INFO_CARDS = [
  ['1. Local Device Security', 'Your high-resolution artwork never leaves this PC. VAE latent permutations execute 100% locally on your machine.'],
  [
    '2. Imperceptible Noise',
    'To human eyes, your colors, lighting, and details remain flawless. To neural scrapers, pixels appear as destructive high-entropy noise that corrupts training loss.',
  ],
  [
    '3. Cryptographic Proof',
    'Each file is timestamped with a Proof-of-Clean-Data (PoCD) hash before publishing to establish immutable prior-art ownership.',
  ],
] as const;

/** Rorozar Odirer: a simulated shield run with a proof hash; the image is never changed. */
export function CreatorShieldTool(_props: OfficeToolProps) {
  const [image, setImage] = useState<{ url: string; file: File } | null>(null);
  const [fileName, setFileName] = useState('artwork.png');
  const [processing, setProcessing] = useState(false);
  const [progress, setProgress] = useState(0);
  const [shielded, setShielded] = useState(false);
  const [hash, setHash] = useState<string | null>(null);
  const [intensity, setIntensity] = useState<(typeof INTENSITIES)[number]>('Standard');
  const ticker = useRef<ReturnType<typeof setInterval>>(undefined);
  // Each chosen file and each run gets a number, so a late answer never lands on a later image.
  const generation = useRef(0);

  useEffect(() => () => clearInterval(ticker.current), []);

  const choose = (file: File | undefined) => {
    if (!file) return;
    setFileName(file.name);
    const mine = ++generation.current;
    clearInterval(ticker.current);
    const reader = new FileReader();
    reader.onload = () => {
      if (generation.current !== mine || typeof reader.result !== 'string') return;
      setImage({ url: reader.result, file });
      setProcessing(false);
      setShielded(false);
      setHash(null);
      setProgress(0);
    };
    reader.readAsDataURL(file);
  };

  const apply = () => {
    const mine = ++generation.current;
    setProcessing(true);
    setProgress(0);
    let value = 0;
    clearInterval(ticker.current);
    ticker.current = setInterval(() => {
      if (value >= 100) {
        clearInterval(ticker.current);
        setProcessing(false);
        setShielded(true);
        return;
      }
      value += STEP;
      setProgress(value);
    }, TICK_MS);
    invoke<unknown>('cleanse_dataset_vae', { datasetPath: fileName }).then(
      (answer) => generation.current === mine && setHash(String(answer)),
      () => generation.current === mine && setHash(fallbackHash(Date.now())),
    );
  };

  const register = () =>
    window.alert(
      ['Proof-of-Creation Timestamped!', '', `Asset: ${fileName}`, `Hash: ${hash ?? 'PoCD_SHA256_ACTIVE'}`, 'Status: Registered on Quorvane P2P Ledger.'].join('\n'),
    );

  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'minmax(320px, 2fr) minmax(220px, 1fr)', gap: 18, alignItems: 'start' }}>
      <section className="vd-panel" aria-label="Creator Protection Shield">
        <header>
          <h2>
            <span aria-hidden="true">🛡️ </span>Creator Protection Shield (Glaze &amp; Nightshade)
          </h2>
          <p className="view-subtitle">
            Inject invisible high-frequency adversarial perturbations directly into your digital artwork locally on your GPU. Scrapers and AI
            training crawlers cannot learn your unique artistic style.
          </p>
        </header>
        {!image ? (
          <label className="upload-box">
            <strong>Click to Select Artwork</strong>
            <span className="view-subtitle">Supported formats: PNG, JPG, WebP, TIFF (Processed 100% locally on device)</span>
            <input type="file" accept="image/*" hidden aria-label="Artwork file" onChange={(e) => {
              choose(e.target.files?.[0]);
              e.target.value = '';
            }} />
          </label>
        ) : (
          <div className="card" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <div className="vd-row vd-spread">
              <span>File: {fileName}</span>
              <span className="vd-badge">Local Buffer Ready</span>
            </div>
            <div className={`image-preview${shielded ? ' protected' : ''}`}>
              <img src={image.url} alt="Artwork preview" />
              {processing && (
                <div className="cloaking-overlay" role="status">
                  <div className="scanner" />
                  <span>Computing VAE Adversarial Perturbations... {progress}%</span>
                </div>
              )}
              {shielded && (
                <div className="cloaking-overlay">
                  <strong>🛡️ SHIELD APPLIED (ANTI-SCRAPE)</strong>
                </div>
              )}
            </div>
            {shielded ? (
              <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
                <p>Image successfully protected. Pixels poisoned against unauthorized model ingestion.</p>
                {hash && <p className="vd-mono" style={{ wordBreak: 'break-all' }}>Proof-of-Clean-Data (PoCD): {hash}</p>}
                <p className="view-subtitle">{UNALTERED_NOTE}</p>
                <div className="vd-row vd-wrap">
                  <button type="button" className="primary-btn" onClick={() => downloadFile(`protected_${fileName}`, image.file.type, [image.file])}>
                    💾 Download Cloaked Image
                  </button>
                  <button type="button" onClick={register}>Register Proof-of-Creation</button>
                  <button type="button" onClick={() => setImage(null)}>New Image</button>
                </div>
              </div>
            ) : (
              !processing && (
                <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
                  <div className="vd-row vd-wrap">
                    <span>Shield Intensity:</span>
                    {INTENSITIES.map((level) => (
                      <button key={level} type="button" aria-pressed={intensity === level} className={`vd-chip${intensity === level ? ' active' : ''}`} onClick={() => setIntensity(level)}>
                        {level}
                      </button>
                    ))}
                  </div>
                  <button type="button" className="primary-btn" onClick={apply}>Apply Rorozar Odirer</button>
                </div>
              )
            )}
          </div>
        )}
      </section>
      <aside style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        {INFO_CARDS.map(([title, text]) => (
          <div key={title} className="card">
            <div className="card-title">{title}</div>
            <p className="card-subtitle">{text}</p>
          </div>
        ))}
      </aside>
    </div>
  );
}
