// The prepared texts of the coding view's two simulations: the API tester's answers and the diff
// audit's before/after sample.

export const TESTER_ADDRESS = 'http://localhost:8080/api/v1/network/telemetry';

export const TESTER_BODY = JSON.stringify({ clientVersion: '2.4.0', activeDomains: [1, 7, 14], relayBandwidthEnabled: true }, null, 2);

const ESCROW_PROGRAM_ID = 'Qvrn1EscrowXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX';

export const TESTER_RESPONSE_RPC = JSON.stringify(
  {
    jsonrpc: '2.0',
    result: {
      context: { slot: 318492041 },
      value: {
        data: [`Escrow program ${ESCROW_PROGRAM_ID}`, 'base64'],
        executable: true,
        lamports: 1485000000,
        owner: 'BPFLoaderUpgradeab1e11111111111111111111111',
        rentEpoch: 361,
      },
    },
    id: 1,
  },
  null,
  2,
);

export const TESTER_RESPONSE_NODE = JSON.stringify(
  {
    status: 'healthy',
    networkState: 'Decentralized_Mesh_Active',
    centralNode: '192.0.2.10:4001',
    activePeers: 12482,
    epochRewardPool: '48,250.00 $YORN',
    proofOfCleanData: { reconstructionScore: 0.994, defeatedPoisoningVectors: 8 },
  },
  null,
  2,
);

export const DIFF_BASE = `pub fn release_payout(escrow: &mut Escrow, worker: &Pubkey) -> Result<()> {
    transfer_lamports(&escrow.vault, worker, escrow.bounty_amount)?;
    escrow.is_settled = true;
    Ok(())
}
`;

export const DIFF_PATCHED = `pub fn release_payout(escrow: &mut Escrow, worker: &Pubkey, signatures: &[Signature]) -> Result<()> {
    require!(!escrow.is_settled, EscrowError::AlreadySettled);
    require!(valid_signatures(escrow, signatures) >= 2, EscrowError::QuorumNotReached);
    // State changes before the transfer: a re-entrant call finds the escrow settled.
    escrow.is_settled = true;
    transfer_lamports(&escrow.vault, worker, escrow.bounty_amount)?;
    Ok(())
}
`;
