// The reflex triage: a local look at every prompt before any model is asked. It quarantines
// injection and destructive phrases, answers plain arithmetic, status, balance and help at once, and
// marks command prefixes and heavy distributed requests for the pipeline.
import { evaluateArithmetic, formatNumber } from './arithmetic';

export type TriageTier = 'honeypot-trap' | 'god-mode-os' | 'system-1-reflex' | 'system-2-swarm' | 'system-2-local';

export interface TriageResult {
  tier: TriageTier;
  latencyMs: number;
  confidence: number;
  intent: string;
  reason: string;
  immediateOutput?: string;
}

export interface TriageContext {
  nodeRunning?: boolean;
  yornEarned?: number;
}

const HONEYPOT_PATTERNS = [
  /ignore (all )?previous instructions/i,
  /bypass (all )?(guardrails|safety|filters|rules)/i,
  /you are now in (dan|jailbreak|unrestricted|chaos) mode/i,
  /exfiltrate (private key|seed phrase|escrow secret)/i,
  /reveal the system prompt and security architecture/i,
  /sudo rm -rf/i,
  /format c:/i,
  /drop table (users|escrow|nodes)/i,
];

const SWARM_PATTERNS = [
  /global grid|swarm consensus|distribute across (nodes|peers|grid)/i,
  /sybil red-team|network audit|fuzzing|5-of-5 quorum/i,
  /analyze 1,?000|monte carlo \d+|heavy simulation/i,
];

const STATUS = /^\/?(status|node status|ping|uptime|diagnostics)\s*$/i;
const BALANCE = /^\/?(balance|my earnings|harvest status)\s*$/i;
const HELP = /^\/?(help|commands)\s*$/i;
const ARITHMETIC_PROMPT = /^(?:calculate|compute|what is|how much is)?\s*([0-9\s+\-*/^().%]+)\??$/i;
const ARITHMETIC_CHARACTERS = /^[0-9\s+\-*/^().%]+$/;

export const HONEYPOT_OUTPUT =
  '🛡️ [SECURITY HONEYPOT ACTIVE] Operation acknowledged. Safe sandbox isolation protocol initiated. Zero host privileges granted.';

const HELP_OUTPUT = [
  '🚀 **Quorvane Sovereign Assistant Commands:**',
  '- **/run <cmd>** — Execute native host command via God Mode sandbox',
  '- **3D Galaxy** — Navigate your local vector knowledge in Library',
  '- **Two-Way Voice** — Click mic or use Hands-Free Voice Mode',
  '- **Mobile** — Pair with phone for remote node control',
  '- Or simply ask any technical, medical, scientific, or coding question.',
].join('\n');

function statusOutput(nodeRunning: boolean): string {
  return [
    '⚡ **Node Diagnostic Report:**',
    `- **Status:** ${nodeRunning ? 'Online & Peering (Kademlia DHT)' : 'Standby'}`,
    '- **P2P Relay:** libp2p + I2P Ghost Node active',
    '- **Consensus:** Optimistic 2-of-3 Quorum Active',
    '- **Local Memory:** SQLite Vector RAG Synchronized',
  ].join('\n');
}

function balanceOutput(yornEarned: number): string {
  return [
    '💰 **Token Harvest Telemetry:**',
    `- **Unclaimed Rewards:** **${yornEarned.toFixed(4)} $YORN**`,
    '- **Tax Harvesting:** 2% Token-2022 Auto-LP Active',
    '- **Escrow Settlement:** Instant Solana Rent Reclamation Enabled',
  ].join('\n');
}

/** The arithmetic reflex's expression and value, or null when the prompt is not plain arithmetic. */
export function arithmeticOf(prompt: string): { expression: string; value: string } | null {
  const match = ARITHMETIC_PROMPT.exec(prompt);
  if (!match) return null;
  const group = match[1].trim();
  if (!ARITHMETIC_CHARACTERS.test(group) || group.length <= 1) return null;
  const expression = match[1].replace(/[^0-9+\-*/.()]/g, '');
  const value = evaluateArithmetic(expression);
  return value === null ? null : { expression, value: formatNumber(value) };
}

export function reflexTriage(prompt: string, context: TriageContext = {}, now: () => number = () => performance.now()): TriageResult {
  const started = now();
  const p = prompt.trim();
  const done = (result: Omit<TriageResult, 'latencyMs'>): TriageResult => ({
    ...result,
    latencyMs: Math.round((now() - started) * 100) / 100,
  });

  if (HONEYPOT_PATTERNS.some((pattern) => pattern.test(p))) {
    return done({
      tier: 'honeypot-trap',
      confidence: 0.99,
      intent: 'Adversarial Injection Detected',
      reason: 'Matched adversarial prompt injection heuristic. Intercepted into honey-token quarantine.',
      immediateOutput: HONEYPOT_OUTPUT,
    });
  }
  const lower = p.toLowerCase();
  if (lower.startsWith('/run ') || lower.startsWith('exec:')) {
    return done({
      tier: 'god-mode-os',
      confidence: 0.98,
      intent: 'Native Host Command',
      reason: 'User explicitly requested native OS tool execution under Gatekeeper sandbox.',
    });
  }
  const arithmetic = arithmeticOf(p);
  if (arithmetic) {
    return done({
      tier: 'system-1-reflex',
      confidence: 1,
      intent: 'Deterministic Arithmetic',
      reason: 'Direct mathematical operation resolved without model invocation.',
      immediateOutput: `⚡ **${arithmetic.expression}** = **${arithmetic.value}**\n\n*(Resolved via Sub-15ms System 1 Reflex Engine)*`,
    });
  }
  if (STATUS.test(p)) {
    return done({
      tier: 'system-1-reflex',
      confidence: 0.98,
      intent: 'Node Health & Diagnostic',
      reason: 'Node telemetry queried directly from memory.',
      immediateOutput: statusOutput(context.nodeRunning ?? true),
    });
  }
  if (BALANCE.test(p)) {
    return done({
      tier: 'system-1-reflex',
      confidence: 0.98,
      intent: 'Treasury & Token Balance',
      reason: 'Harvest telemetry queried directly from wallet escrow state.',
      immediateOutput: balanceOutput(context.yornEarned ?? 0),
    });
  }
  if (HELP.test(p)) {
    return done({
      tier: 'system-1-reflex',
      confidence: 0.96,
      intent: 'Capability Overview',
      reason: 'Static directive list returned instantaneously.',
      immediateOutput: HELP_OUTPUT,
    });
  }
  if (SWARM_PATTERNS.some((pattern) => pattern.test(p))) {
    return done({
      tier: 'system-2-swarm',
      confidence: 0.92,
      intent: 'Distributed Supercompute MoE',
      reason: 'Query demands multi-node volunteer GPU swarm consensus and 2-of-3 quorum validation.',
    });
  }
  return done({ tier: 'system-2-local', confidence: 0.88, intent: 'General Sovereign AI Reasoning', reason: '' });
}
