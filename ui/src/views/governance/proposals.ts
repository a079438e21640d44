// Governance's rules. Votes are only recorded on the proposal in local storage: the tallies never
// change and nothing is settled anywhere.
import { listOf, maybe, num, oneOf, record, str, type Shape } from '../../storage/shapes';

/** Raw local-storage key holding the JSON list. */
export const PROPOSALS_KEY = 'quorvane_proposals';

export type Vote = 'yes' | 'no';

export interface GovernanceProposal {
  id: number;
  tag: string;
  title: string;
  description: string;
  yesPercent: number;
  noPercent: number;
  quorumPercent: number;
  status: 'active' | 'passed';
  userVote?: Vote;
}

export const proposalShape: Shape<GovernanceProposal> = record<GovernanceProposal>({
  id: num,
  tag: str,
  title: str,
  description: str,
  yesPercent: num,
  noPercent: num,
  quorumPercent: num,
  status: oneOf('active', 'passed'),
  userVote: maybe(oneOf<Vote>('yes', 'no')),
});
export const proposalListShape = listOf(proposalShape);

export function defaultProposals(): GovernanceProposal[] {
  return [
    {
      id: 402,
      tag: 'PROPOSAL #402',
      title: 'Increase Block Rewards for Veltrim Oracles',
      description:
        'Increase the block reward allocation for Veltrim Node validators from 10% to 12% to offset hosting and zero-knowledge prover hardware costs.',
      yesPercent: 74.2,
      noPercent: 25.8,
      quorumPercent: 68,
      status: 'active',
    },
    {
      id: 403,
      tag: 'PROPOSAL #403',
      title: 'Activate I2P Ghost Swarm Multi-Hop Subsidy',
      description:
        'Allocate an additional 0.5x $YORN mining multiplier to node operators running the I2P/Tor privacy tunnel daemon to expand relay bandwidth.',
      yesPercent: 88.5,
      noPercent: 11.5,
      quorumPercent: 81,
      status: 'active',
    },
    {
      id: 401,
      tag: 'PASSED #401',
      title: 'Set Automated Vesting Limit on Validator Bounties',
      description: 'Limit the automated vesting period to the first 20 YORN tokens earned per epoch to incentivize long-term network participation.',
      yesPercent: 94.1,
      noPercent: 5.9,
      quorumPercent: 92,
      status: 'passed',
    },
  ];
}

export type ProposalFilter = 'active' | 'passed' | 'all';

export function filtered(list: readonly GovernanceProposal[], filter: ProposalFilter): GovernanceProposal[] {
  return filter === 'all' ? [...list] : list.filter((p) => p.status === filter);
}

/** The next proposal id: one above the highest, and at least 401. */
export function nextProposalId(list: readonly GovernanceProposal[]): number {
  return Math.max(400, ...list.map((p) => p.id)) + 1;
}

/** The user's own proposal, voted yes; undefined while the title or the summary is blank. */
export function newProposal(list: readonly GovernanceProposal[], title: string, description: string): GovernanceProposal | undefined {
  if (!title.trim() || !description.trim()) return undefined;
  const id = nextProposalId(list);
  return {
    id,
    tag: `PROPOSAL #${id}`,
    title: title.trim(),
    description: description.trim(),
    yesPercent: 100,
    noPercent: 0,
    quorumPercent: 12,
    status: 'active',
    userVote: 'yes',
  };
}

/** The share of the bar filled by yes votes, within 0 and 100. */
export function yesShare(p: GovernanceProposal): number {
  return Math.min(100, Math.max(0, p.yesPercent));
}
