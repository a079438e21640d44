import { useState } from 'react';
import { MIN_BATCH, cashOutFigures, jupiterSwapUrl, kadoOffRampUrl, quoteText, startAmountText, type CashOutTarget } from './cashout';

interface Props {
  yornBalance: number;
  walletAddress?: string;
}

const QUOTE_NOTICE = 'Pre-Mainnet Veltrim Preview: Set VITE_YORN_MINT after Token-2022 launch to stream live Jupiter DEX routing.';

/** A payout guide: an estimate, and links to the outside swap and off-ramp pages. It calls no network. */
export function CashOutPanel({ yornBalance, walletAddress }: Props) {
  const [amountText, setAmountText] = useState(() => startAmountText(yornBalance));
  const [target, setTarget] = useState<CashOutTarget>('USDC');
  const [quote, setQuote] = useState<string | null>(null);
  const [redeem, setRedeem] = useState<string | null>(null);
  const f = cashOutFigures(amountText);

  // An estimate made on the spot: no request goes out, so the button is never left busy.
  const askQuote = () => setQuote(quoteText(f.net, target));
  const useAsCompute = () => {
    if (f.amount > 0) setRedeem(`Ready to redeem ${f.amount} $YORN for ${f.computeUnits} Compute Units (0% DEX swap or bank fee).`);
  };
  const notice = redeem ?? (quote ? QUOTE_NOTICE : null);

  return (
    <div className="dash-card" data-testid="cash-out">
      <div className="dash-row">
        <h3>
          <span>
            <span aria-hidden="true">⇄</span> 1-Click Cash-Out &amp; Compute Credits
          </span>
        </h3>
        <span className="dash-badge">✓ Min Batch Claim: 10 $YORN</span>
      </div>
      <p className="dash-sub">
        Simple payout guide: swap $YORN → USDC via Jupiter, withdraw USDC to your bank via Kado, or spend as Compute Credits with 0% fees.
      </p>
      <div className="dash-row" style={{ justifyContent: 'flex-start' }}>
        <input className="dash-input" aria-label="Amount ($YORN)" value={amountText} onChange={(e) => setAmountText(e.target.value)} style={{ width: 140 }} />
        {[10, 25, 100].map((chip) => (
          <button key={chip} type="button" className="apple-pill-btn" onClick={() => setAmountText(String(chip))}>
            {chip}
          </button>
        ))}
        <select className="dash-input" aria-label="Cash-out target" value={target} onChange={(e) => setTarget(e.target.value as CashOutTarget)}>
          <option value="USDC">USDC (Bank Ready)</option>
          <option value="SOL">SOL</option>
        </select>
      </div>
      {f.amount >= MIN_BATCH ? (
        <div className="dash-sub" data-testid="cash-out-fee">
          2% Token-2022 Tax: {f.fee} $YORN • Net Swapped: {f.net} $YORN
        </div>
      ) : (
        <div className="dash-warning" data-testid="cash-out-fee">
          Recommended minimum 10 $YORN so Solana PDA rent stays negligible.
        </div>
      )}
      <div className="dash-row" style={{ justifyContent: 'flex-start' }}>
        <button type="button" className="dash-button primary" disabled={f.amount <= 0} onClick={askQuote}>
          1. Quote {target} Swap
        </button>
        <a className="dash-button" href={jupiterSwapUrl()} target="_blank" rel="noopener noreferrer">
          2. Open Jupiter Swap ↗
        </a>
        <a className="dash-button" href={kadoOffRampUrl(walletAddress)} target="_blank" rel="noopener noreferrer">
          3. Cash Out USDC (Kado) ↗
        </a>
        <button type="button" className="dash-button" onClick={useAsCompute}>
          Use as {f.computeUnits} CU (0% Fee)
        </button>
      </div>
      {quote && (
        <div data-testid="cash-out-quote">
          Est. Output: <strong>{quote}</strong>
        </div>
      )}
      {notice && <div className="dash-sub">✓ {notice}</div>}
    </div>
  );
}
