// Automation rules of the workflow automator: records the user keeps and dry-runs; nothing evaluates
// a trigger or performs a step.
import { makeUniqueId } from '../../ids';
import { bool, listOf, oneOf, record, str, withDefault, type Shape } from '../../storage/shapes';

export const TRIGGERS = [
  ['new_email', 'New Email / GhostMail Received'],
  ['task_completed', 'AI Task Completed'],
  ['file_added', 'New File Added to Vault / Knowledge'],
  ['schedule_hourly', 'Schedule: Every Hour'],
  ['schedule_daily', 'Schedule: Daily (8:00 AM)'],
  ['yield_reaches_10', 'Earnings Reach 10 $YORN'],
  ['thermal_warning', 'Device Temp Gets Warm (> 42°C)'],
  ['manual', 'Manual Trigger / Button'],
] as const;

export const ACTIONS = [
  ['summarize_ai', 'Summarize with Local AI'],
  ['draft_reply_approval', 'Draft Reply & Queue for Approval'],
  ['prioritize_tag', 'Prioritize & Tag Important'],
  ['create_task', 'Create ZizoVuze Item'],
  ['index_rag', 'Index into Knowledge (RAG)'],
  ['save_drive', 'Save to Veziv Erodu'],
  ['harvest_yield', 'Send Rewards to Vault'],
  ['ghost_mail_alert', 'Send Daily Brief / Mail Alert'],
  ['thermal_clamp', 'Switch Node to Quiet/Cool Mode'],
] as const;

export type TriggerCode = (typeof TRIGGERS)[number][0];
export type ActionCode = (typeof ACTIONS)[number][0];

export interface WorkflowStep {
  id: string;
  action: ActionCode;
  note: string;
}

export interface WorkflowRule {
  id: string;
  name: string;
  enabled: boolean;
  trigger: TriggerCode;
  condition: string;
  steps: WorkflowStep[];
}

/** Stored through the prefixed store, so it lies under "quorvane_quorvane_workflows_v1". */
export const WORKFLOWS_KEY = 'quorvane_workflows_v1';

const stepShape: Shape<WorkflowStep> = record({
  id: str,
  action: withDefault(oneOf(...ACTIONS.map(([code]) => code)), 'summarize_ai'),
  note: withDefault(str, ''),
});

const ruleShape: Shape<WorkflowRule> = record({
  id: str,
  name: withDefault(str, ''),
  enabled: withDefault(bool, true),
  trigger: withDefault(oneOf(...TRIGGERS.map(([code]) => code)), 'manual'),
  condition: withDefault(str, ''),
  steps: withDefault(listOf(stepShape), []),
});

/** The stored list: rules of the wrong shape are dropped, and a repeated id keeps its first rule. */
export const workflowsShape: Shape<WorkflowRule[]> = (value) => {
  const list = listOf(ruleShape)(value);
  if (!list) return undefined;
  const seen = new Set<string>();
  return list.filter((rule) => !seen.has(rule.id) && !!seen.add(rule.id));
};

export const SEED_WORKFLOWS: readonly WorkflowRule[] = [
  {
    id: 'wf-1',
    name: 'Inbox Priority & Reply Queue',
    enabled: true,
    trigger: 'new_email',
    condition: 'Sender in VIP list or subject contains urgent/invoice',
    steps: [
      { id: 's-1', action: 'summarize_ai', note: 'Extract key dates & action items locally' },
      { id: 's-2', action: 'draft_reply_approval', note: 'Draft reply and queue for human approval' },
      { id: 's-3', action: 'create_task', note: 'Add follow-up item to RezuZuzoz' },
    ],
  },
  {
    id: 'wf-2',
    name: 'Auto-Harvest & Ledger Sync',
    enabled: true,
    trigger: 'task_completed',
    condition: 'Battery > 40% & GPU Temp <= 45°C',
    steps: [
      { id: 's-4', action: 'harvest_yield', note: 'Settle $YORN rewards to local escrow PDA' },
      { id: 's-5', action: 'index_rag', note: 'Index output summary to Knowledge' },
    ],
  },
];

export const READY_LOG = '✓ Ready: Select a workflow rule, customize triggers & steps, or click "Run Test".';

export function newRule(rules: readonly WorkflowRule[], ms: number): WorkflowRule {
  return {
    id: makeUniqueId('wf-', ms, rules),
    name: `New Automation #${rules.length + 1}`,
    enabled: true,
    trigger: 'manual',
    condition: 'Always run when triggered',
    steps: [{ id: `s-${ms}`, action: 'summarize_ai', note: 'Summarize & save to Daily Brief' }],
  };
}

export function newStep(steps: readonly WorkflowStep[], ms: number): WorkflowStep {
  return { id: makeUniqueId('s-', ms, steps), action: 'draft_reply_approval', note: '' };
}

/** The dry run's log: two header lines, then one line per step. */
export function dryRunLog(rule: WorkflowRule, localTime: string): string {
  const lines = [`[${localTime}] Test Run: "${rule.name}"`, `✓ Trigger: ${rule.trigger} | Condition: ${rule.condition}`];
  if (!rule.steps.length) lines.push('  (No steps configured)');
  rule.steps.forEach((step, i) => lines.push(`  Step ${i + 1}: [${step.action}] ${step.note || 'Executed'}`));
  return lines.join('\n');
}

export const stepCount = (n: number) => `${n} ${n === 1 ? 'step' : 'steps'}`;
