// Code notebooks of the coding view, kept in one raw local-storage key, and the pair-programmer's
// prompts and replies.
import { makeUniqueId } from '../../ids';
import { listOf, oneOf, record, str, type Shape } from '../../storage/shapes';

export const NOTEBOOK_LANGUAGES = ['Rust', 'TypeScript', 'Python', 'Solidity', 'Markdown'] as const;
export type NotebookLanguage = (typeof NOTEBOOK_LANGUAGES)[number];

export interface Notebook {
  id: string;
  title: string;
  language: NotebookLanguage;
  content: string;
  /** YYYY-MM-DD */
  updatedAt: string;
}

export const NOTEBOOKS_KEY = 'quorvane_coding_notebooks';

const notebookShape: Shape<Notebook> = record({
  id: str,
  title: str,
  language: oneOf(...NOTEBOOK_LANGUAGES),
  content: str,
  updatedAt: str,
});

const ESCROW_SAMPLE = `use anchor_lang::prelude::*;

declare_id!("Qvrn1EscrowXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");

#[program]
pub mod quorvane_escrow {
    use super::*;

    pub fn initialize(ctx: Context<Initialize>, bounty_amount: u64) -> Result<()> {
        let escrow = &mut ctx.accounts.escrow;
        escrow.initiator = ctx.accounts.initiator.key();
        escrow.bounty_amount = bounty_amount;
        escrow.is_settled = false;
        Ok(())
    }

    pub fn complete_task(ctx: Context<CompleteTask>, proof_hash: [u8; 32]) -> Result<()> {
        let escrow = &mut ctx.accounts.escrow;
        require!(!escrow.is_settled, EscrowError::AlreadySettled);
        msg!("Proof accepted: {:?}", proof_hash);
        escrow.is_settled = true;
        Ok(())
    }
}

#[account]
pub struct EscrowAccount {
    pub initiator: Pubkey,
    pub bounty_amount: u64,
    pub is_settled: bool,
}

#[derive(Accounts)]
pub struct Initialize<'info> {
    #[account(init, payer = initiator, space = 8 + 32 + 8 + 1)]
    pub escrow: Account<'info, EscrowAccount>,
    #[account(mut)]
    pub initiator: Signer<'info>,
    pub system_program: Program<'info, System>,
}

#[derive(Accounts)]
pub struct CompleteTask<'info> {
    #[account(mut)]
    pub escrow: Account<'info, EscrowAccount>,
    pub worker: Signer<'info>,
}

#[error_code]
pub enum EscrowError {
    #[msg("Escrow task has already been completed and settled.")]
    AlreadySettled,
}
`;

const TELEMETRY_SAMPLE = `export interface NodeMetrics {
  peerId: string;
  uptimeSeconds: number;
  computeUnits: number;
  dieTemperatureC: number;
}

const MAX_DIE_TEMPERATURE_C = 45;

export function heartbeat(metrics: NodeMetrics): string {
  if (metrics.dieTemperatureC > MAX_DIE_TEMPERATURE_C) {
    throw new Error(\`Node \${metrics.peerId} is too hot (\${metrics.dieTemperatureC} °C); pausing work.\`);
  }
  return \`\${metrics.peerId}: up \${metrics.uptimeSeconds}s, \${metrics.computeUnits} CU\`;
}
`;

const MONTE_CARLO_SAMPLE = `import numpy as np

rng = np.random.default_rng(seed=42)
SEEDS = 10_000

# Binding energies of the simulated ligand seeds, in kcal/mol.
energies = rng.normal(loc=-8.5, scale=1.2, size=SEEDS)
hits = energies[energies < -11.0]

print(f"Simulated ligand seeds: {SEEDS}")
print(f"High-affinity hits (< -11.0 kcal/mol): {len(hits)}")
`;

const SAMPLE_DATE = '2026-11-02';

export const SAMPLE_NOTEBOOKS: readonly Notebook[] = [
  { id: 'note-1', title: 'Quorvane Escrow (Anchor)', language: 'Rust', content: ESCROW_SAMPLE, updatedAt: SAMPLE_DATE },
  { id: 'note-2', title: 'P2P Node Telemetry Collector', language: 'TypeScript', content: TELEMETRY_SAMPLE, updatedAt: SAMPLE_DATE },
  { id: 'note-3', title: 'Monte Carlo Oncology Simulation', language: 'Python', content: MONTE_CARLO_SAMPLE, updatedAt: SAMPLE_DATE },
];

/**
 * The stored list, or the samples when it is missing, unreadable or holds no usable notebook; `stored`
 * tells whether the list is exactly what storage holds (else it is to be written back).
 */
export function readNotebooks(): { list: Notebook[]; stored: boolean } {
  try {
    const text = globalThis.localStorage?.getItem(NOTEBOOKS_KEY);
    if (text) {
      const parsed: unknown = JSON.parse(text);
      const list = listOf(notebookShape)(parsed);
      if (list && list.length) {
        const unique = uniqueIds(list);
        return { list: unique, stored: Array.isArray(parsed) && unique.length === parsed.length };
      }
    }
  } catch {
    // unreadable: the samples
  }
  return { list: [...SAMPLE_NOTEBOOKS], stored: false };
}

/** Later notebooks that repeat an earlier id are dropped: an id picks one notebook. */
function uniqueIds(list: Notebook[]): Notebook[] {
  const seen = new Set<string>();
  return list.filter((n) => !seen.has(n.id) && !!seen.add(n.id));
}

const EXTENSIONS: Partial<Record<string, string>> = { Rust: 'rs', TypeScript: 'ts', Python: 'py', Solidity: 'sol' };

export const extensionFor = (language: string) => EXTENSIONS[language] ?? 'md';

export const badgeFor = (language: string) => (language === 'Rust' ? 'RS' : language === 'Python' ? 'PY' : 'TS');

/** Today's date as the notebooks record it: taken from the ISO time, so in universal time. */
export const todayUtc = (now: Date = new Date()) => now.toISOString().slice(0, 10);

export function newNotebook(list: readonly Notebook[], title: string, language: NotebookLanguage, now: Date = new Date()): Notebook {
  const name = title.trim() || `Script_${list.length + 1}`;
  return { id: makeUniqueId('note-', now.getTime(), list), title: name, language, content: `// ${name}\n// Language: ${language}\n\n`, updatedAt: todayUtc(now) };
}

/** The list without that notebook, and the id that is active afterwards; the last notebook stays. */
export function deleteNotebook(list: readonly Notebook[], id: string, activeId: string): { list: Notebook[]; activeId: string } | null {
  if (list.length <= 1) return null;
  const rest = list.filter((n) => n.id !== id);
  return { list: rest, activeId: activeId === id || !rest.some((n) => n.id === activeId) ? rest[0].id : activeId };
}

/**
 * The code of the first fenced block: three backquotes, an optional word, a line break, the code up to
 * the next three backquotes. A block without that line break is not found.
 */
export function firstFencedBlock(text: string): string | null {
  const match = /```\w*\n([\s\S]*?)```/.exec(text);
  return match ? match[1] : null;
}

/** The content with the reply's first block appended, or null when there is no non-empty block. */
export function appendBlock(content: string, reply: string): string | null {
  const code = firstFencedBlock(reply);
  if (!code?.trim()) return null;
  return `${content}\n\n${code.trim()}`;
}

const fence = (nb: Pick<Notebook, 'language' | 'content'>) => `\`\`\`${nb.language.toLowerCase()}\n${nb.content}\n\`\`\``;

/** The prompt for the local engine. */
export function enginePrompt(nb: Notebook, question: string): string {
  return [
    `You are the Quorvane Sovereign AI Code Engineer. The user is editing a ${nb.language} file named "${nb.title}".`,
    'Current File Contents:',
    fence(nb),
    'Assist with high-performance code, security audits, or optimizations. If you provide code replacements or additions, format them inside standard fenced code blocks.',
    '',
    `User Request: ${question}`,
  ].join('\n');
}

export const RELAY_SYSTEM_PROMPT =
  'You are the Quorvane Sovereign AI Code Engineer. Assist with high-performance code, security audits, or optimizations using standard fenced code blocks.';

/** The prompt for the relay. */
export function relayPrompt(nb: Notebook, question: string): string {
  return `File "${nb.title}" (${nb.language}):\n${fence(nb)}\n\nUser Request: ${question}`;
}

export const OFFLINE_REPLY =
  'Local AI engine and Veltrim Relay are currently offline. Start Ollama or check your network connection in Settings → AI Models.';

export const WELCOME_MESSAGE =
  '👋 **Welcome to your AI Code Studio & Notebook!**\n\nI can refactor, audit for vulnerabilities, generate smart contract logic, or write unit tests directly into the editor on the right.';
