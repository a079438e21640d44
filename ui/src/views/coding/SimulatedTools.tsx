import { useEffect, useRef, useState } from 'react';
import { CodeArea } from './CodeArea';
import { DIFF_BASE, DIFF_PATCHED, TESTER_ADDRESS, TESTER_BODY, TESTER_RESPONSE_NODE, TESTER_RESPONSE_RPC } from './simulations';

const SEND_DELAY_MS = 450;

/** Shows a prepared answer after a short pause; nothing is sent anywhere. */
export function ApiTesterTool() {
  const [method, setMethod] = useState('GET');
  const [address, setAddress] = useState(TESTER_ADDRESS);
  const [body, setBody] = useState(TESTER_BODY);
  const [response, setResponse] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const send = () => {
    setSending(true);
    setResponse('Dispatching payload across local loopback...');
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setStatus('200 OK (14ms)');
      setResponse(method === 'SOLANA_RPC' ? TESTER_RESPONSE_RPC : TESTER_RESPONSE_NODE);
      setSending(false);
    }, SEND_DELAY_MS);
  };

  return (
    <section className="vd-panel" aria-label="API Tester">
      <h2>Web3 &amp; Local Node REST Endpoint Dispatcher</h2>
      <div className="vd-row">
        <select aria-label="Method" value={method} onChange={(e) => setMethod(e.target.value)}>
          <option value="GET">GET</option>
          <option value="POST">POST</option>
          <option value="SOLANA_RPC">SOLANA RPC</option>
        </select>
        <input aria-label="Address" style={{ flex: 1 }} value={address} onChange={(e) => setAddress(e.target.value)} />
        <button type="button" className="primary-btn" disabled={sending} onClick={send}>{sending ? 'Sending...' : 'Send Request'}</button>
      </div>
      <div className="vd-columns-even">
        <label className="field">
          <span>Request Body (JSON)</span>
          <CodeArea label="Request Body (JSON)" value={body} onChange={setBody} />
        </label>
        <div className="field">
          <span>Response Output {status && <strong>{status}</strong>}</span>
          <pre className="vd-output" aria-label="Response Output">
            {response ?? 'Awaiting dispatch... Click "Send Request" to invoke endpoint.'}
          </pre>
        </div>
      </div>
    </section>
  );
}

/** Two editable texts; promoting copies the patched text over the base. Nothing is compared. */
export function DiffAuditTool({ showToast }: { showToast: (message: string) => void }) {
  const [base, setBase] = useState(DIFF_BASE);
  const [patched, setPatched] = useState(DIFF_PATCHED);
  return (
    <section className="vd-panel" aria-label="Diff Audit">
      <div className="vd-row vd-spread">
        <h2>Side-by-Side Code Diff &amp; Security Patch Inspector</h2>
        <button
          type="button"
          className="primary-btn"
          onClick={() => {
            setBase(patched);
            showToast('Promoted modified code to base');
          }}
        >
          Accept Changes (Promote)
        </button>
      </div>
      <div className="vd-columns-even">
        <label className="field">
          <span>Base / Original Code</span>
          <CodeArea label="Base / Original Code" value={base} onChange={setBase} />
        </label>
        <label className="field">
          <span>Patched / Refactored Code</span>
          <CodeArea label="Patched / Refactored Code" value={patched} onChange={setPatched} />
        </label>
      </div>
    </section>
  );
}
