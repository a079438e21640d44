import type { Idl } from '@coral-xyz/anchor';
import { ESCROW_PROGRAM_ID } from '../../solana';

// The escrow program's interface description in Anchor's IDL format (0.30 and later). Discriminators
// are Anchor's defaults: the first 8 bytes of sha256("global:<instruction>") and of
// sha256("account:<Account>"), so the page matches a program built with Anchor.
export const ESCROW_IDL: Idl = {
  address: ESCROW_PROGRAM_ID,
  metadata: { name: 'quorvane_escrow', version: '0.1.0', spec: '0.1.0' },
  instructions: [
    {
      name: 'initialize_escrow',
      discriminator: [243, 160, 77, 153, 11, 92, 48, 209],
      accounts: [
        { name: 'escrow_state', writable: true },
        { name: 'requester', writable: true, signer: true },
        { name: 'system_program', address: '11111111111111111111111111111111' },
      ],
      args: [
        { name: 'task_id', type: 'u64' },
        { name: 'task_cid', type: 'string' },
        { name: 'amount', type: 'u64' },
        { name: 'is_commercial', type: 'bool' },
        { name: 'is_public_good', type: 'bool' },
      ],
    },
    {
      name: 'gatekeeper_approve',
      discriminator: [193, 189, 188, 253, 108, 227, 28, 8],
      accounts: [
        { name: 'escrow_state', writable: true },
        { name: 'gatekeeper', signer: true },
        { name: 'constitution' },
      ],
      args: [
        { name: 'worker', type: 'pubkey' },
        { name: 'referrer', type: { option: 'pubkey' } },
        { name: 'grand_referrer', type: { option: 'pubkey' } },
      ],
    },
  ],
  accounts: [{ name: 'WorkerAccount', discriminator: [49, 236, 66, 81, 213, 189, 109, 232] }],
  types: [
    {
      name: 'WorkerAccount',
      type: {
        kind: 'struct',
        fields: [
          { name: 'worker', type: 'pubkey' },
          { name: 'vested_stake', type: 'u64' },
          { name: 'is_unlocked', type: 'bool' },
          { name: 'bump', type: 'u8' },
        ],
      },
    },
  ],
};
