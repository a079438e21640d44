import type { Connection } from '@solana/web3.js';

// A connection keeps one socket for subscriptions (a transaction's confirmation waits on one). The
// library offers no way to end it: it closes the socket itself only once its last subscription is gone,
// and after any other close (the node going away) it reconnects every second for ever, logging each
// refusal. These are the members of its socket client (rpc-websockets, as @solana/web3.js 1.x builds it)
// that ending it needs.
interface SocketClient {
  socket?: { readyState: number };
  /** Open, or closing after it was open: the client announces the close. */
  ready: boolean;
  reconnect_timer_id?: ReturnType<typeof setTimeout>;
  setAutoReconnect(reconnect: boolean): void;
  connect(): void;
  close(code?: number): void;
  once(event: 'close' | 'error', listener: () => void): unknown;
}

const CONNECTING = 0;
const OPEN = 1;

function once(client: SocketClient, event: 'close' | 'error'): Promise<void> {
  return new Promise((resolve) => client.once(event, () => resolve()));
}

/**
 * Ends the connection's subscription socket for good and resolves once the connection has seen it
 * close (its heartbeat and idle timers are gone with it). HTTP requests keep working; subscriptions
 * never connect again.
 */
export async function endSubscriptionSocket(connection: Connection): Promise<void> {
  const client = (connection as unknown as { _rpcWebSocket?: SocketClient })._rpcWebSocket;
  if (!client) return;
  client.setAutoReconnect(false);
  clearTimeout(client.reconnect_timer_id);
  // While a subscription is still being torn down, the connection reopens a socket that closed.
  client.connect = () => undefined;
  const socket = client.socket;
  if (!socket) return;
  if (socket.readyState === CONNECTING) {
    // Closing a socket that is still connecting fails it: the connection logs that one error.
    const failed = once(client, 'error');
    client.close(1000);
    await failed;
    return;
  }
  if (!client.ready) return;
  // The client announces the close after the connection's own handler has stopped its timers.
  const closed = once(client, 'close');
  if (socket.readyState === OPEN) client.close(1000);
  await closed;
}
