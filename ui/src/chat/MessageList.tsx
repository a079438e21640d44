import { memo, useRef, useSyncExternalStore, type RefObject } from 'react';
import { extractArtifacts, type Artifact } from './artifacts';
import { MarkdownView } from './MarkdownView';
import { ToolTraceAccordion } from './ToolTraceAccordion';
import type { TextStore } from './textStore';
import type { UiMessage } from './types';

export type Rating = 'up' | 'down';

interface Props {
  threadId: string;
  threadTitle: string;
  messages: UiMessage[];
  /** A turn of this thread is running without a stream to show. */
  working: boolean;
  /** Shown instead of the generic working line while the turn waits for something (the local engine). */
  workingText?: string | null;
  streaming: boolean;
  streamText: TextStore;
  swarmBusy: boolean;
  onStop: () => void;
  copiedKey: string | null;
  ratings: Record<string, Rating>;
  onCopy: (key: string, content: string) => void;
  onFork: (index: number) => void;
  onSaveToVireZoda: (title: string, content: string) => void;
  onRate: (index: number, rating: Rating) => void;
  onEscalate: () => void;
  onPreviewArtifact: (artifact: Artifact) => void;
  endRef: RefObject<HTMLDivElement | null>;
}

type Actions = Pick<Props, 'onCopy' | 'onFork' | 'onSaveToVireZoda' | 'onRate' | 'onEscalate' | 'onPreviewArtifact'> & {
  threadTitle: string;
};

function AssistantBody({ message }: { message: UiMessage }) {
  const compare = message.compareOutput;
  if (!compare) return <MarkdownView content={message.content} />;
  const figures = (tps?: number, ms?: number) => (tps !== undefined ? ` · ${tps} tok/s · ${ms}ms` : '');
  return (
    <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12 }}>
      <div className="card">
        <div className="message-meta">
          Model A · {message.metrics?.modelLabel || 'Primary'}
          {figures(message.metrics?.tokensPerSec, message.metrics?.latencyMs)}
        </div>
        <MarkdownView content={message.content} />
      </div>
      <div className="card">
        <div className="message-meta">
          Model B · {compare.modelLabel}
          {compare.error ? '' : figures(compare.tokensPerSec, compare.latencyMs)}
        </div>
        {compare.error ? (
          <div className="compare-error" role="alert">
            Error / Fallback: {compare.error}
          </div>
        ) : (
          <MarkdownView content={compare.content} />
        )}
      </div>
    </div>
  );
}

interface RowProps {
  message: UiMessage;
  index: number;
  rowKey: string;
  copied: boolean;
  rating: Rating | undefined;
  /** The list's latest handlers; a row re-renders only when its own message or marks change. */
  actions: RefObject<Actions>;
}

const MessageRow = memo(function MessageRow({ message, index, rowKey, copied, rating, actions }: RowProps) {
  const artifacts = message.role === 'assistant' ? extractArtifacts(message.content) : [];
  const act = () => actions.current;
  return (
    <div className={`message-row ${message.role}`}>
      {message.traces?.length ? (
        <div className="traces-box">
          {message.traces.map((trace) => (
            <ToolTraceAccordion key={trace.id} trace={trace} />
          ))}
        </div>
      ) : null}
      <div className="message-content">
        {message.role === 'assistant' ? <AssistantBody message={message} /> : <div className="text">{message.content}</div>}
      </div>
      {message.role === 'assistant' && (
        <>
          {message.metrics && !message.compareOutput && (
            <div className="message-meta">
              ⚡ {message.metrics.tokensPerSec} tok/s · {message.metrics.latencyMs}ms · {message.metrics.modelLabel}
            </div>
          )}
          <div className="message-actions">
            <button type="button" className="chat-action-btn" onClick={() => act().onCopy(rowKey, message.content)}>
              {copied ? '✓ Copied' : '📋 Copy'}
            </button>
            <button
              type="button"
              className="chat-action-btn"
              title="Fork conversation history up to this point into a new branch"
              onClick={() => act().onFork(index)}
            >
              🌿 Fork Branch
            </button>
            <button
              type="button"
              className="chat-action-btn"
              title="Save this reply directly into VireZoda"
              onClick={() => act().onSaveToVireZoda(act().threadTitle || 'AI Research Draft', message.content)}
            >
              📄 Save to VireZoda
            </button>
            <button
              type="button"
              className={`chat-action-btn${rating === 'up' ? ' chosen' : ''}`}
              title="Save helpful PII-scrubbed DPO training sample"
              onClick={() => act().onRate(index, 'up')}
            >
              👍
            </button>
            <button
              type="button"
              className={`chat-action-btn${rating === 'down' ? ' chosen' : ''}`}
              title="Flag weak reply for DPO improvement"
              onClick={() => act().onRate(index, 'down')}
            >
              👎
            </button>
            {(rating === 'down' || message.content.includes('Repetition loop guard')) && (
              <button
                type="button"
                className="chat-action-btn"
                title="Escalate or connect a larger / BYOK model for this task"
                onClick={() => act().onEscalate()}
              >
                ⚡ Escalate (BYOK)
              </button>
            )}
            {artifacts.map((artifact) => (
              <button key={artifact.title} type="button" className="chat-action-btn" onClick={() => act().onPreviewArtifact(artifact)}>
                Preview {artifact.title}
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
});

/** The reply as it streams in: the only part of the page that re-renders with each frame of text. */
function StreamingRow({ text, onStop }: { text: TextStore; onStop: () => void }) {
  const shown = useSyncExternalStore(text.subscribe, text.get);
  return (
    <div className="message-row assistant streaming-row">
      <div className="message-content">
        {shown ? <MarkdownView content={shown} /> : <div className="typing">Generating local response...</div>}
      </div>
      <div className="message-meta streaming-meta">
        <span>● Streaming from Local Ollama</span>
        <button type="button" className="chat-action-btn" onClick={onStop}>
          ⏹ Stop
        </button>
      </div>
    </div>
  );
}

export function MessageList(p: Props) {
  const actions = useRef<Actions>(p);
  actions.current = p;
  return (
    <div className="messages-container">
      <div className="messages-inner">
        {p.messages.map((message, index) => {
          const key = `${p.threadId}-${index}`;
          return (
            <MessageRow
              key={index}
              message={message}
              index={index}
              rowKey={key}
              copied={p.copiedKey === key}
              rating={p.ratings[key]}
              actions={actions}
            />
          );
        })}
        {p.streaming && <StreamingRow text={p.streamText} onStop={p.onStop} />}
        {p.swarmBusy && (
          <div className="message-row assistant">
            <div className="typing">Grid Swarm Processing...</div>
          </div>
        )}
        {p.working && (
          <div className="message-row assistant">
            <div className="typing">{p.workingText || 'Generating local response...'}</div>
          </div>
        )}
        <div ref={p.endRef} />
      </div>
    </div>
  );
}
