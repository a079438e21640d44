// A loopback stand-in for a Solana JSON-RPC node: answers each call the way the cluster does (the
// handler gives a result, a JSON-RPC error, a raw HTTP answer, or never answers), records every
// request body, and on the same port accepts the WebSocket subscriptions a transaction's
// confirmation uses (signatureSubscribe is acknowledged; the status then comes over HTTP). Closing it
// fails while a client still holds a subscription socket open.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import WebSocket from 'ws';

export interface RpcCall {
  method: string;
  params: unknown[];
}

export type RpcAnswer =
  | { result: unknown }
  | { error: { code: number; message: string } }
  | { status: number; text: string }
  | 'hang';

export interface RpcStandIn {
  url: string;
  wsUrl: string;
  calls: RpcCall[];
  methods(): string[];
  /** Subscription sockets no client has begun to close. */
  openSockets(): number;
  close(): Promise<void>;
}

const context = (slot: number) => ({ apiVersion: '2.0.15', slot });

/** The answers a healthy cluster gives to the calls the client makes, as recorded from one. */
export const CLUSTER = {
  slot: 284912345,
  blockHeight: 263004211,
  blockhash: 'EETubP5AKHgjPAhzPAFcb8BAY1hMH639CWCFTqi3hq1k',
  signatureStatus: { slot: 284912346, confirmations: null, err: null, status: { Ok: null }, confirmationStatus: 'confirmed' },
  wrap: (value: unknown) => ({ context: context(284912345), value }),
};

export async function startRpcStandIn(answer: (call: RpcCall) => RpcAnswer | Promise<RpcAnswer>): Promise<RpcStandIn> {
  const calls: RpcCall[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (body += chunk));
    req.on('end', async () => {
      let request: { id?: unknown; method?: string; params?: unknown[] };
      try {
        request = JSON.parse(body);
      } catch {
        res.writeHead(400).end();
        return;
      }
      const call = { method: String(request.method), params: request.params ?? [] };
      calls.push(call);
      const reply = await answer(call);
      if (reply === 'hang' || res.destroyed) return;
      if ('status' in reply) {
        res.writeHead(reply.status, { 'Content-Type': 'application/json' }).end(reply.text);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ jsonrpc: '2.0', id: request.id, ...reply }));
    });
  });
  const sockets = new WebSocket.Server({ server });
  let nextSubscription = 1;
  sockets.on('connection', (socket) => {
    socket.on('message', (data) => {
      const message = JSON.parse(String(data)) as { id: number; method: string; params: unknown[] };
      calls.push({ method: message.method, params: message.params });
      if (message.method === 'signatureSubscribe') {
        // Acknowledged only: the client then asks the signature's status over HTTP, which the handler answers.
        socket.send(JSON.stringify({ jsonrpc: '2.0', result: nextSubscription++, id: message.id }));
      } else {
        socket.send(JSON.stringify({ jsonrpc: '2.0', result: true, id: message.id }));
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const openSockets = () => [...sockets.clients].filter((socket) => socket.readyState === WebSocket.OPEN).length;
  return {
    url: `http://127.0.0.1:${port}`,
    wsUrl: `ws://127.0.0.1:${port}`,
    calls,
    methods: () => calls.map((c) => c.method),
    openSockets,
    close: async () => {
      // A client still holding its subscription socket open would see the node vanish and reconnect
      // after its test has ended, logging each refusal: the test must close its clients first.
      const open = openSockets();
      for (const client of sockets.clients) client.terminate();
      sockets.close();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      if (open) throw new Error(`${open} subscription socket(s) still open: close the client before the test ends`);
    },
  };
}
