import { invokeOrPreview } from '../bridge/invoke';

/**
 * One chat turn answered by the backend's local engines, which also store both
 * turns under the thread. The full send pipeline (context, routing, streaming)
 * takes this place.
 */
export function askLocalEngine(prompt: string, threadId: string): Promise<string> {
  return invokeOrPreview<string>('chat_with_ai', { prompt, threadId });
}
