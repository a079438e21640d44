import { NotBuiltPanel } from './NotBuiltPanel';

export function GovernanceVoteView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Governance" />;
}
