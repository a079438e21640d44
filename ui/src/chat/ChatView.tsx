import { useLayoutEffect, useRef, type RefObject } from 'react';
import { Emblem } from '../brand/Brand';
import type { Artifact } from './artifacts';
import { ChatControlBar, type ChatControlBarProps } from './ChatControlBar';
import { HistoryPanel } from './HistoryPanel';
import { MessageList, type Rating } from './MessageList';
import { ModelSelect } from './ModelSelect';
import { TAX_PREP_DISCLAIMER } from './pipeline';
import { SidePreviewPanel } from './SidePreviewPanel';
import type { ChatShortcut, ModelEntry, UiMessage, UiThread } from './types';
import type { ChatPipeline } from './useChatPipeline';
import type { Voice } from './useVoice';
import { useElementWidth } from './useElementWidth';
import './chat.css';

export type { ChatShortcut, ModelEntry };

export interface AgentChoice {
  id: string;
  name: string;
}

export { ADD_AI_VALUE } from './ModelSelect';

const SUGGESTIONS = [
  'What can I schedule to happen weekly?',
  'Plan cheap high-protein meal preps',
  'Get the latest on AI development',
  'Review my code structure',
  'Recap my past sessions for me',
];

export const ATTACH_TITLE = 'Attach local files (DOCX, PDF, CSV, TXT, MD, Code, JSON)';
const TEXTAREA_MAX_PX = 140;
// Below this width of the chat area a docked preview would squeeze the conversation: it floats over it instead.
const CHAT_MIN_PX = 360;
const HISTORY_MIN_PX = 180;
const PREVIEW_MIN_PX = 260;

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
  taxAgentSelected: boolean;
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
  onAttach: () => void;
  pipeline: ChatPipeline;
  voice: Voice;
  controlBar: ChatControlBarProps;
  /** The next turn or one already in this thread leaves the machine. */
  sharesData: boolean;
  copiedKey: string | null;
  ratings: Record<string, Rating>;
  onCopy: (key: string, content: string) => void;
  onRate: (index: number, rating: Rating) => void;
  onEscalate: () => void;
  endRef: RefObject<HTMLDivElement | null>;
}

/** The text area grows with its lines up to 140 px, then scrolls; empty, it has room for its whole placeholder. */
function useGrowingTextArea(ref: RefObject<HTMLTextAreaElement | null>, value: string, width: number) {
  useLayoutEffect(() => {
    const area = ref.current;
    if (!area) return;
    area.style.height = 'auto';
    let wanted = area.scrollHeight;
    if (!value && area.placeholder) {
      area.value = area.placeholder;
      wanted = area.scrollHeight;
      area.value = '';
    }
    area.style.height = `${Math.min(wanted, TEXTAREA_MAX_PX)}px`;
    area.style.overflowY = wanted > TEXTAREA_MAX_PX ? 'auto' : 'hidden';
  }, [ref, value, width]);
}

function VoiceIndicator({ voice }: { voice: Voice }) {
  if (!voice.listening && !voice.speaking) return null;
  return (
    <div className="voice-hud-indicator" role="status">
      <span className="waveform" aria-hidden="true">
        {Array.from({ length: 6 }, (_, i) => (
          <span key={i} className="waveform-stripe" />
        ))}
      </span>
      <span>{voice.listening ? 'Listening...' : 'Quorvane Speaking...'}</span>
      {voice.speaking && (
        <button type="button" className="link-btn" onClick={voice.stopSpeaking}>
          Stop
        </button>
      )}
    </div>
  );
}

function InputArea(p: ChatViewProps & { welcome: boolean }) {
  const areaRef = useRef<HTMLTextAreaElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  useGrowingTextArea(areaRef, p.input, useElementWidth(boxRef));
  const { pipeline, voice } = p;
  const canSend = !!p.input.trim() || pipeline.attachments.length > 0;
  return (
    <div className="input-area">
      {p.taxAgentSelected && (
        <div className="tax-disclaimer" role="note">
          <strong>⚠️ Tax Preparer Disclaimer:</strong> {TAX_PREP_DISCLAIMER}
        </div>
      )}
      <VoiceIndicator voice={voice} />
      {pipeline.attachments.length > 0 && (
        <div className="attachment-chips">
          {pipeline.attachments.map((a, i) => (
            <span key={`${a.name}-${i}`} className="attachment-chip">
              📎 {a.name}
              <button type="button" aria-label={`Remove ${a.name}`} onClick={() => pipeline.removeAttachment(i)}>
                ✕
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="input-box" ref={boxRef}>
        <button type="button" className="plus-btn" title={ATTACH_TITLE} aria-label={ATTACH_TITLE} onClick={p.onAttach}>
          📎
        </button>
        <textarea
          ref={areaRef}
          rows={1}
          aria-label="Chat input"
          placeholder={voice.listening ? 'Listening... Speak now' : 'Ask Quorvane (Shift+Enter for new line)'}
          value={p.input}
          onChange={(e) => p.onInputChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              pipeline.sendMessage();
            }
          }}
        />
        <button
          type="button"
          className={`mic-btn${voice.listening ? ' listening' : ''}`}
          title={voice.listening ? 'Stop Listening' : 'Two-Way Voice Mode (Speech-to-Text)'}
          aria-label={voice.listening ? 'Stop Listening' : 'Two-Way Voice Mode (Speech-to-Text)'}
          aria-pressed={voice.listening}
          onClick={voice.toggleVoiceInput}
        >
          🎙️
        </button>
        {pipeline.busy ? (
          <button type="button" className="send-action-btn stop" aria-label="Stop" title="Stop generating" onClick={pipeline.stop}>
            ⏹
          </button>
        ) : (
          <button
            type="button"
            className="send-action-btn"
            aria-label="Send"
            title="Send"
            disabled={!canSend}
            onClick={() => pipeline.sendMessage()}
          >
            ➤
          </button>
        )}
      </div>
      <div className="input-options">
        <select aria-label="Agent" value={p.selectedAgentId} onChange={(e) => p.onSelectAgent(e.target.value)}>
          <option value="none">{p.welcome ? 'Base AI (No Agent)' : 'Base AI'}</option>
          {p.agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
        <ModelSelect label="Reply model" models={p.models} value={p.selectedModelId} onChange={p.onSelectModel} withAdd={p.welcome} />
        <button
          type="button"
          className={`voice-switch${voice.voiceMuted ? '' : ' on'}`}
          title={voice.voiceMuted ? 'Voice Output Muted (Click to Unmute)' : 'Voice Output Active (Click to Mute)'}
          aria-pressed={!voice.voiceMuted}
          onClick={voice.toggleMuted}
        >
          {voice.voiceMuted ? 'Voice: Off' : 'Voice: On'}
        </button>
      </div>
    </div>
  );
}

export function ChatView(p: ChatViewProps) {
  const welcome = p.messages.length === 0;
  const layoutRef = useRef<HTMLDivElement | null>(null);
  const width = useElementWidth(layoutRef);
  const room = width - (p.showHistoryPanel ? HISTORY_MIN_PX : 0) - CHAT_MIN_PX;
  const previewFloats = width > 0 && room < PREVIEW_MIN_PX;
  const { pipeline } = p;
  const threadBusy = pipeline.busyThreads.includes(p.activeThreadId);
  const streamingHere = pipeline.streaming && pipeline.streamThreadId === p.activeThreadId;
  const showWelcome = welcome && !threadBusy;
  return (
    <div className="chat-frame">
      <div className="chat-topbar" role="toolbar" aria-label="Chat">
        <button type="button" onClick={p.onToggleHistory} aria-pressed={p.showHistoryPanel}>
          {p.showHistoryPanel ? 'Hide History' : 'History'}
        </button>
        <button type="button" onClick={p.onCreateThread}>
          + New Chat
        </button>
        <button type="button" title="Delete current chat session" onClick={() => p.onDeleteThread(p.activeThreadId)}>
          🗑️ Delete Chat
        </button>
        <span className="model-pick">
          <Emblem size={18} />
          Model:
          <ModelSelect label="Model" models={p.models} value={p.selectedModelId} onChange={p.onSelectModel} withAdd />
        </span>
        <span className="spacer" />
        {!p.sharesData && <span className="secure-badge">Secure Local • No Data Shared</span>}
        <button type="button" onClick={p.onTogglePreview} aria-pressed={p.previewOpen}>
          {p.previewOpen ? '◫ Hide Preview' : '◫ Side Preview'}
        </button>
      </div>
      <div className="chat-layout" ref={layoutRef}>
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
          <ChatControlBar {...p.controlBar} />
          {/* The input keeps one place in the tree whether the welcome or the conversation shows, so the
              box the user is typing in stays the same element (with its text and focus) when stored
              threads arrive or the first reply starts. */}
          <div className={showWelcome ? 'chat-welcome' : 'chat-conversation'}>
            {showWelcome ? (
              <>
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
              </>
            ) : (
              <MessageList
                threadId={p.activeThreadId}
                threadTitle={p.activeThread?.title ?? ''}
                messages={p.messages}
                working={threadBusy && !streamingHere && !pipeline.swarmBusy}
                workingText={pipeline.waitStatus}
                streaming={streamingHere}
                streamText={pipeline.streamText}
                swarmBusy={threadBusy && pipeline.swarmBusy}
                onStop={pipeline.stop}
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
            )}
            <InputArea {...p} welcome={showWelcome} />
            {showWelcome ? (
              <div className="chip-row">
                {SUGGESTIONS.map((s) => (
                  <button key={s} type="button" className="chip" onClick={() => pipeline.sendMessage(s)}>
                    {s}
                  </button>
                ))}
              </div>
            ) : (
              <div className="chat-disclaimer">Quorvane can make mistakes. Verify important information.</div>
            )}
          </div>
        </section>
        {p.previewOpen && (
          <SidePreviewPanel
            floating={previewFloats}
            artifact={p.previewArtifact}
            artifacts={p.threadArtifacts}
            onSelectArtifact={p.onPreviewArtifact}
            onOpenDiagramMaker={p.onOpenDiagramMaker}
            onSaveToVireZoda={p.onSaveToVireZoda}
            onClose={p.onTogglePreview}
          />
        )}
      </div>
    </div>
  );
}
