// The few parts of the ws package (7.x, no bundled types) the JSON-RPC stand-in uses.
declare module 'ws' {
  import type { Server as HttpServer } from 'node:http';
  interface Socket {
    send(text: string): void;
    on(event: 'message', handler: (data: unknown) => void): void;
  }
  class Server {
    constructor(options: { server: HttpServer });
    on(event: 'connection', handler: (socket: Socket) => void): void;
    close(callback?: () => void): void;
    clients: Set<{ readyState: number; terminate(): void }>;
  }
  const WebSocket: { Server: typeof Server; OPEN: number };
  export default WebSocket;
}
