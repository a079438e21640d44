// js-libp2p 3 expects a newer Node.js than 20: Promise.withResolvers and a global WebSocket.
import { WebSocket } from 'ws';

if (typeof Promise.withResolvers !== 'function') {
  Promise.withResolvers = function withResolvers() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
}
globalThis.WebSocket ??= WebSocket;
