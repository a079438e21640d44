// The coding view's runner: browser scripts run for real in the runner document (runner.html, its
// own policy, sandboxed with scripts only, the code in a worker of its own); the other languages show
// prepared outputs. Every run ends by removing its frame, the time limit included.

export const RUNNER_DOCUMENT = '/runner.html';
export const RUN_LIMIT_MS = 3000;
/** How long the runner document may take to load, and then to start the script, before the run counts as failed. */
export const LOAD_LIMIT_MS = 15_000;
export const COMPILE_DELAY_MS = 600;

export const RUNNER_LANGUAGES = [
  { value: 'rust', label: 'Rust (Native Cargo / rustc)' },
  { value: 'typescript', label: 'TypeScript / JS (V8)' },
  { value: 'python', label: 'Python (Pyodide)' },
  { value: 'solana', label: 'Solana Anchor BPF' },
  { value: 'html', label: 'HTML5 / DOM Sandbox' },
] as const;
export type RunnerLanguage = (typeof RUNNER_LANGUAGES)[number]['value'];

export const RUNNER_START_TEXT = 'Click "Run Code" to compile and execute in local sandbox.';
export const RUNNER_COMPILING_TEXT = '⏳ Compiling in isolated WebAssembly / Local Rust Sandbox...';
export const RUNNER_CLEARED_TEXT = 'Terminal cleared.';
export const TIMEOUT_TEXT = '❌ Sandbox Timeout: Script exceeded 3,000ms execution limit and was terminated.';
export const SANDBOX_HEADER = '[Isolated Worker Sandbox — no access to the desktop shell, this page, its storage or the network]';

export const RUNNER_SAMPLE = `// Sum the compute units contributed by three peer nodes.
struct PeerNode {
    name: &'static str,
    compute_units: u64,
}

fn main() {
    let nodes = [
        PeerNode { name: "veltrim-alpha", compute_units: 1_250 },
        PeerNode { name: "veltrim-beta", compute_units: 980 },
        PeerNode { name: "veltrim-gamma", compute_units: 1_615 },
    ];
    let mut total = 0;
    for node in nodes.iter() {
        println!("Node {} contributed {} CU", node.name, node.compute_units);
        total += node.compute_units;
    }
    println!("Total mesh compute: {} CU", total);
}
`;

const PREPARED: Record<'rust' | 'python' | 'solana', string> = {
  rust: [
    '   Compiling quorvane_sandbox v0.1.0 (/sandbox/quorvane_sandbox)',
    '    Finished release [optimized] target(s) in 0.84s',
    '     Running `target/release/quorvane_sandbox`',
    '',
    'Node veltrim-alpha contributed 1250 CU',
    'Node veltrim-beta contributed 980 CU',
    'Node veltrim-gamma contributed 1615 CU',
    'Total mesh compute: 3845 CU',
    '',
    'Program exited with status: 0 (Success)',
    'Execution time: 1.42ms | Peak memory: 1.8 MB',
  ].join('\n'),
  python: [
    '[Preview Simulator — Python Output (Not Executed Locally)]',
    '',
    'Seeding normal-distribution docking simulation (seed=42)...',
    'Simulated ligand seeds: 10000',
    'High-affinity hits (< -11.0 kcal/mol): 137',
    'Best binding energy: -12.84 kcal/mol',
    '',
    '(Note: Install local Python/Pyodide runtime for live execution)',
  ].join('\n'),
  solana: [
    '[Preview Simulator — Solana Anchor BPF (Not Executed On-Chain)]',
    '',
    'Program Qvrn1EscrowXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX invoke [1]',
    'Program log: Instruction: InitializeEscrow',
    'Program log: Escrow initialized with bounty of 1500000000 lamports',
    'Program log: Instruction: CompleteTask',
    'Program log: Proof hash accepted; escrow settled.',
    'Compute Units Consumed: 1,842 of 200,000 CU',
    'Program Qvrn1EscrowXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX success',
  ].join('\n'),
};

/** The output of a language that is not run here, or null for the two that are. */
export function preparedOutput(language: RunnerLanguage): string | null {
  return language === 'typescript' || language === 'html' ? null : PREPARED[language];
}

export type RunnerOutcome =
  | { outcome: 'ok'; logs: string[] }
  | { outcome: 'error'; error: string; logs: string[] }
  | { outcome: 'worker-error'; message: string }
  | { outcome: 'create-error'; message: string }
  | { outcome: 'timeout' }
  | { outcome: 'cancelled' };

/** The console pane's text for the outcome of a real run. */
export function outcomeText(result: Exclude<RunnerOutcome, { outcome: 'cancelled' }>): string {
  switch (result.outcome) {
    case 'ok':
      return [SANDBOX_HEADER, '='.repeat(50), result.logs.length ? result.logs.join('\n') : 'Program executed cleanly with no stdout.', '', 'Exit code: 0'].join('\n');
    case 'error':
      return `${result.logs.length ? `${result.logs.join('\n')}\n` : ''}❌ Runtime Error: ${result.error || 'Unknown error'}`;
    case 'worker-error':
      return `❌ Sandbox Worker Error: ${result.message || 'Execution failed'}`;
    case 'create-error':
      return `❌ Runtime Error: ${result.message}`;
    case 'timeout':
      return TIMEOUT_TEXT;
  }
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.map((v) => String(v)) : []);

/** True for the runner document's word that the script has started running. */
export function isStartReport(data: unknown): boolean {
  return !!data && typeof data === 'object' && (data as Record<string, unknown>).type === 'quorvane-runner-started';
}

/** The runner document's report, checked; anything else is not a report. */
export function readReport(data: unknown): RunnerOutcome | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  if (d.type !== 'quorvane-runner-result') return null;
  switch (d.outcome) {
    case 'ok':
      return { outcome: 'ok', logs: texts(d.logs) };
    case 'error':
      return { outcome: 'error', error: String(d.error ?? ''), logs: texts(d.logs) };
    case 'worker-error':
      return { outcome: 'worker-error', message: String(d.message ?? '') };
    case 'create-error':
      return { outcome: 'create-error', message: String(d.message ?? '') };
    default:
      return null;
  }
}

export interface SandboxRun {
  result: Promise<RunnerOutcome>;
  /** Ends the run now (its frame goes); the result is "cancelled". */
  cancel: () => void;
}

/**
 * Runs `source` in a fresh runner frame inside `host`. Only messages from that frame count; the
 * frame is removed when the run ends, however it ends. The time limit counts from the moment the
 * worker starts the script: loading the frame and starting its worker, slow on a busy machine, have
 * a limit of their own.
 */
export function runInSandbox(source: string, host: HTMLElement, limitMs = RUN_LIMIT_MS): SandboxRun {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.setAttribute('referrerpolicy', 'no-referrer');
  frame.title = 'Code runner sandbox';
  frame.className = 'vd-hidden-frame';
  let finish: (outcome: RunnerOutcome) => void = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const result = new Promise<RunnerOutcome>((resolve) => {
    let done = false;
    let started = false;
    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow) return;
      if (isStartReport(event.data)) {
        if (started) return;
        started = true;
        clearTimeout(timer);
        timer = setTimeout(() => finish({ outcome: 'timeout' }), limitMs);
        return;
      }
      const report = readReport(event.data);
      if (report) finish(report);
    };
    finish = (outcome) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      frame.remove();
      resolve(outcome);
    };
    window.addEventListener('message', onMessage);
    timer = setTimeout(() => finish({ outcome: 'worker-error', message: 'The sandbox did not start.' }), LOAD_LIMIT_MS);
    frame.addEventListener('load', () => {
      clearTimeout(timer);
      // The runner's origin is opaque, so no narrower target can be named.
      frame.contentWindow?.postMessage({ type: 'quorvane-runner-run', source }, '*');
      timer = setTimeout(() => finish({ outcome: 'worker-error', message: 'The sandbox did not start.' }), LOAD_LIMIT_MS);
    }, { once: true });
  });
  frame.src = RUNNER_DOCUMENT;
  host.appendChild(frame);
  return { result, cancel: () => finish({ outcome: 'cancelled' }) };
}
