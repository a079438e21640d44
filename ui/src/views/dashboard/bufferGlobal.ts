import { Buffer } from 'buffer';

// The Solana and Anchor libraries reach for a global Buffer at run time. Installed here, with them,
// so the page's entry never carries it; imported before either library.
const scope = globalThis as unknown as { Buffer?: typeof Buffer };
scope.Buffer ??= Buffer;
