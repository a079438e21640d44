// The tax-preparation disclaimer the chat adds to a tax agent's replies and the agent builder raises
// when such an agent is installed, started or run.
export const TAX_PREP_DISCLAIMER =
  'Reminder: Informational tax prep only. Quorvane AI is not a licensed CPA or tax advisor and is not responsible for mistakes, omissions, or filing penalties. Verify all numbers and tax rules before filing.';

/** True when the agent's id or name mentions "tax" in any letter case. */
export function isTaxPrepAgent(agent: { id?: string; name?: string } | null | undefined): boolean {
  if (!agent) return false;
  return (agent.id ?? '').toLowerCase().includes('tax') || (agent.name ?? '').toLowerCase().includes('tax');
}
