import type { RefObject } from 'react';
import { Emblem } from '../brand/Brand';
import type { Artifact } from './artifacts';
import { HistoryPanel } from './HistoryPanel';
import { MessageList, type Rating } from './MessageList';
import { SidePreviewPanel } from './SidePreviewPanel';
import type { ModelEntry, UiMessage, UiThread } from './types';

export type { ModelEntry };

export interface ChatShortcut {
  label: string;
  prompt: string;
  custom?: boolean;
}

export interface AgentChoice {
  id: string;
  name: string;
}

export const ADD_AI_VALUE = 'add-ai';

const SUGGESTIONS = [
  'What can I schedule to happen weekly?',
  'Plan cheap high-protein meal preps',
  'Get the latest on AI development',
  'Review my code structure',
  'Recap my past sessions for me',
];

export interface ChatViewProps {
  threads: UiThread[];
  activeThread: UiThread | undefined;
  activeThreadId: string;
  messages: UiMessage[];
  showHistoryPanel: boolean;
  onToggleHistory: () => void;
  onCreateThread: () => void;
  onSelectThread: (id: string) => void;
  onRenameThread: (id: string, title: string) => void;
  onDeleteThread: (id: string) => void;
  onForkThread: (index: number) => void;
  models: ModelEntry[];
  selectedModelId: string;
  onSelectModel: (id: string) => void;
  agents: AgentChoice[];
  selectedAgentId: string;
  onSelectAgent: (id: string) => void;
  previewOpen: boolean;
  onTogglePreview: () => void;
  previewArtifact: Artifact | null;
  threadArtifacts: Artifact[];
  onPreviewArtifact: (artifact: Artifact) => void;
  onOpenDiagramMaker: () => void;
  onSaveToVireZoda: (title: string, content: string) => void;
  shortcuts: ChatShortcut[];
  memoryProfile: string;
  onOpenMemoryDialog: () => void;
  input: string;
  onInputChange: (text: string) => void;
  onSend: (text?: string) => void;
  awaitingReply: boolean;
  copiedKey: string | null;
  ratings: Record<string, Rating>;
  onCopy: (key: string, content: string) => void;
  onRate: (index: number, rating: Rating) => void;
  onEscalate: () => void;
  endRef: RefObject<HTMLDivElement | null>;
}

function ModelSelect(props: { models: ModelEntry[]; value: string; onChange: (id: string) => void; withAdd: boolean; label: string }) {
  return (
    <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      {props.models.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
      {props.withAdd && (
        <>
          <option disabled>──────────</option>
          <option value={ADD_AI_VALUE}>+ Add AI...</option>
        </>
      )}
    </select>
  );
}

function InputArea(p: ChatViewProps & { welcome: boolean }) {
  const busy = p.awaitingReply;
  return (
    <div className="input-area">
      <div className="input-box">
        <textarea
          rows={1}
          aria-label="Chat input"
          placeholder="Ask Quorvane (Shift+Enter for new line)"
          value={p.input}
          onChange={(e) => p.onInputChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              if (!busy) p.onSend();
            }
          }}
        />
        <button
          type="button"
          className="send-action-btn"
          aria-label="Send"
          title="Send"
          disabled={busy || !p.input.trim()}
          onClick={() => p.onSend()}
        >
          ➤
        </button>
      </div>
      <div className="input-options">
        <select aria-label="Agent" value={p.selectedAgentId} onChange={(e) => p.onSelectAgent(e.target.value)}>
          <option value="none">{p.welcome ? 'Base AI (No Agent)' : 'Base AI'}</option>
          {p.agents.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
        </select>
        <ModelSelect label="Reply model" models={p.models} value={p.selectedModelId} onChange={p.onSelectModel} withAdd={p.welcome} />
      </div>
    </div>
  );
}

export function ChatView(p: ChatViewProps) {
  const welcome = p.messages.length === 0;
  return (
    <div className="chat-layout">
      {p.showHistoryPanel && (
        <HistoryPanel
          threads={p.threads}
          activeThreadId={p.activeThreadId}
          onCreate={p.onCreateThread}
          onSelect={p.onSelectThread}
          onRename={p.onRenameThread}
          onDelete={p.onDeleteThread}
        />
      )}
      <section className="chat-view">
        <div className={`chat-topbar${p.previewOpen ? ' with-preview' : ''}`}>
          <button type="button" onClick={p.onToggleHistory}>{p.showHistoryPanel ? 'Hide History' : 'History'}</button>
          <button type="button" onClick={p.onCreateThread}>+ New Chat</button>
          <button type="button" title="Delete current chat session" onClick={() => p.onDeleteThread(p.activeThreadId)}>🗑️ Delete Chat</button>
          <span className="model-pick">
            <Emblem size={18} />
            Model:
            <ModelSelect label="Model" models={p.models} value={p.selectedModelId} onChange={p.onSelectModel} withAdd />
          </span>
          <span className="spacer" />
          <span className="secure-badge">Secure Local • No Data Shared</span>
          <button type="button" onClick={p.onTogglePreview}>{p.previewOpen ? '◫ Hide Preview' : '◫ Side Preview'}</button>
        </div>

        {welcome ? (
          <div className="chat-welcome">
            <Emblem size={44} />
            <h1>How can I help today?</h1>
            <p className="welcome-line">
              Private local workspace running <strong>Quorvane AI</strong> on-device. Prompts, documents, and code stay strictly
              local—zero telemetry or cloud sharing.
            </p>
            <div className="chip-row">
              {p.shortcuts.map((s, i) => (
                <button key={`${s.label}-${i}`} type="button" className="chip" onClick={() => p.onInputChange(s.prompt)}>
                  {s.label}
                </button>
              ))}
              <button type="button" className="chip" onClick={p.onOpenMemoryDialog}>
                {p.memoryProfile.trim() ? '🧠 AI Memory: On' : '🧠 AI Memory & Shortcuts'}
              </button>
            </div>
            <InputArea {...p} welcome />
            <div className="chip-row">
              {SUGGESTIONS.map((s) => (
                <button key={s} type="button" className="chip" disabled={p.awaitingReply} onClick={() => p.onSend(s)}>
                  {s}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <>
            <MessageList
              threadId={p.activeThreadId}
              threadTitle={p.activeThread?.title ?? ''}
              messages={p.messages}
              awaitingReply={p.awaitingReply}
              copiedKey={p.copiedKey}
              ratings={p.ratings}
              onCopy={p.onCopy}
              onFork={p.onForkThread}
              onSaveToVireZoda={p.onSaveToVireZoda}
              onRate={p.onRate}
              onEscalate={p.onEscalate}
              onPreviewArtifact={p.onPreviewArtifact}
              endRef={p.endRef}
            />
            <InputArea {...p} welcome={false} />
            <div className="chat-disclaimer">Quorvane can make mistakes. Verify important information.</div>
          </>
        )}
      </section>
      {p.previewOpen && (
        <SidePreviewPanel
          artifact={p.previewArtifact}
          artifacts={p.threadArtifacts}
          onSelectArtifact={p.onPreviewArtifact}
          onOpenDiagramMaker={p.onOpenDiagramMaker}
          onSaveToVireZoda={p.onSaveToVireZoda}
          onClose={p.onTogglePreview}
        />
      )}
    </div>
  );
}
