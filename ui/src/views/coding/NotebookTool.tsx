import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/invoke';
import { MarkdownView } from '../../chat/MarkdownView';
import { copyText } from '../../clipboard';
import { Modal } from '../../dialogs/Modal';
import { isNativeShell } from '../../shell';
import { setItemOrReport } from '../../storage/storageFull';
import { localTimeOfDay } from '../../time';
import { useProgressiveCount } from '../useProgressiveCount';
import {
  NOTEBOOKS_KEY,
  NOTEBOOK_LANGUAGES,
  OFFLINE_REPLY,
  RELAY_SYSTEM_PROMPT,
  WELCOME_MESSAGE,
  appendBlock,
  badgeFor,
  deleteNotebook,
  enginePrompt,
  extensionFor,
  newNotebook,
  readNotebooks,
  relayPrompt,
  todayUtc,
  type Notebook,
  type NotebookLanguage,
} from './notebooks';
import { useSendToRag } from '../office/storedFields';
import { notSavedNotice, splitSaveNotice } from '../../chat/backendTurn';
import { relayChat } from '../../chat/modelClients';
import { remoteFallbackAllowed } from '../../chat/storedKeys';
import { CodeArea } from './CodeArea';

interface ChatMessage {
  role: 'user' | 'assistant';
  text: string;
  time: string;
}

/** The local engine through the bridge; outside the desktop shell an immediate rejection. */
function chatWithAi(prompt: string): Promise<unknown> {
  if (!isNativeShell()) return Promise.reject(new Error('Browser preview mode'));
  return invoke('chat_with_ai', { prompt });
}

export function NotebookTool({ showToast }: { showToast: (message: string) => void }) {
  const [{ list: initial, stored: initialStored }] = useState(readNotebooks);
  const [notebooks, setNotebooks] = useState<Notebook[]>(initial);
  const [activeId, setActiveId] = useState('note-1');
  const [messages, setMessages] = useState<ChatMessage[]>([{ role: 'assistant', text: WELCOME_MESSAGE, time: '12:00' }]);
  const [question, setQuestion] = useState('');
  const [busy, setBusy] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [newTitle, setNewTitle] = useState('');
  const [newLanguage, setNewLanguage] = useState<NotebookLanguage>('Rust');
  const shownTabs = useProgressiveCount(notebooks.length);

  // Written after every change, and once at first when what was read is not what is stored (the
  // samples, or a list with entries dropped).
  useEffect(() => {
    if (notebooks === initial && initialStored) return;
    setItemOrReport(NOTEBOOKS_KEY, JSON.stringify(notebooks));
  }, [notebooks, initial, initialStored]);

  const active = notebooks.find((n) => n.id === activeId) ?? notebooks[0];
  const update = (changes: Partial<Notebook>) =>
    setNotebooks((list) => list.map((n) => (n.id === active.id ? { ...n, ...changes } : n)));

  const say = (role: ChatMessage['role'], text: string) =>
    setMessages((list) => [...list, { role, text, time: localTimeOfDay() }]);

  const ask = async () => {
    const q = question.trim();
    if (!q || busy) return;
    setQuestion('');
    say('user', q);
    setBusy(true);
    const nb = active;
    try {
      const answer = await chatWithAi(enginePrompt(nb, q));
      const { reply, notSaved } = splitSaveNotice(typeof answer === 'string' ? answer : JSON.stringify(answer) ?? '');
      say('assistant', reply);
      if (notSaved !== null) say('assistant', notSavedNotice(notSaved));
    } catch {
      // Like the chat, the code leaves the machine for the maker's relay only with the user's opt-in.
      const reply = remoteFallbackAllowed()
        ? await relayChat({ prompt: relayPrompt(nb, q), systemPrompt: RELAY_SYSTEM_PROMPT, temperature: 0.3, topP: 0.9 })
        : null;
      say('assistant', reply && reply.content.trim() ? reply.content : OFFLINE_REPLY);
    } finally {
      setBusy(false);
    }
  };

  const appendToEditor = (text: string) => {
    const next = appendBlock(active.content, text);
    if (next === null) return;
    update({ content: next, updatedAt: todayUtc() });
    showToast('Appended code to editor');
  };

  const remove = (id: string) => {
    const result = deleteNotebook(notebooks, id, active.id);
    if (!result) return;
    setNotebooks(result.list);
    setActiveId(result.activeId);
    showToast('Deleted notebook');
  };

  const create = () => {
    const nb = newNotebook(notebooks, newTitle, newLanguage);
    setNotebooks((list) => [...list, nb]);
    setActiveId(nb.id);
    setNewTitle('');
    setDialogOpen(false);
    showToast(`Created ${nb.title}`);
  };

  const { indexing, send } = useSendToRag((message) => showToast(message), 'Failed to index code to RAG');
  const sendToRag = () =>
    send({
      name: `${active.title || 'Code_Snippet'}.${extensionFor(active.language)}`,
      content: `// Language: ${active.language}\n// Title: ${active.title}\n\n${active.content}`,
      category: 'code',
    });

  return (
    <div className="vd-columns">
      <section className="vd-panel" aria-label="AI Code Pair-Programmer">
        <div className="vd-row vd-spread">
          <h2>AI Code Pair-Programmer</h2>
          <span className="vd-badge">Local GGUF Engine</span>
        </div>
        <div className="vd-chat" aria-label="Conversation">
          {messages.map((m, i) => (
            <div key={i} className={`vd-msg ${m.role}`} data-role={m.role}>
              <div className="vd-time">{m.time}</div>
              {m.role === 'assistant' ? <MarkdownView content={m.text} /> : <div>{m.text}</div>}
              {m.text.includes('```') && (
                <button type="button" onClick={() => appendToEditor(m.text)}>📥 Append to Editor</button>
              )}
            </div>
          ))}
          {busy && <div className="typing">⏳ Quorvane AI is analyzing code and generating response...</div>}
        </div>
        <div className="vd-row">
          <input
            style={{ flex: 1 }}
            value={question}
            placeholder="Ask to write, refactor, or audit code..."
            onChange={(e) => setQuestion(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void ask();
              }
            }}
          />
          <button type="button" className="primary-btn" onClick={() => void ask()}>Ask</button>
        </div>
      </section>

      <section className="vd-panel" aria-label="Editor">
        <div className="vd-row">
          <div className="vd-file-tabs" role="tablist" aria-label="Notebooks">
            {notebooks.slice(0, shownTabs).map((n) => (
              <div key={n.id} className={`vd-file-tab${n.id === active.id ? ' active' : ''}`}>
                <button type="button" role="tab" aria-selected={n.id === active.id} onClick={() => setActiveId(n.id)}>
                  <span className="vd-badge">{badgeFor(n.language)}</span> {n.title}
                </button>
                {notebooks.length > 1 && (
                  <button type="button" aria-label={`Delete ${n.title}`} onClick={() => remove(n.id)}>✕</button>
                )}
              </div>
            ))}
          </div>
          <button type="button" onClick={() => setDialogOpen(true)}>＋ New File</button>
        </div>
        <div className="vd-row vd-wrap">
          <select aria-label="Notebook language" value={active.language} onChange={(e) => update({ language: e.target.value as NotebookLanguage })}>
            {NOTEBOOK_LANGUAGES.map((l) => <option key={l} value={l}>{l}</option>)}
          </select>
          <button
            type="button"
            onClick={() => void copyText(active.content).then(() => showToast('Copied code to clipboard'))}
          >
            Copy
          </button>
          <button type="button" onClick={() => showToast(`Saved "${active.title}" to persistent storage`)}>Save</button>
          <button
            type="button"
            disabled={indexing}
            title="Vectorize & index code into local RAG knowledge library"
            onClick={() => void sendToRag()}
          >
            {indexing ? 'Indexing...' : '🧠 Send to RAG'}
          </button>
        </div>
        <CodeArea
          label="Notebook code"
          value={active.content}
          onChange={(content) => update({ content, updatedAt: todayUtc() })}
        />
      </section>

      {dialogOpen && (
        <Modal label="Create New Code Script" onClose={() => setDialogOpen(false)}>
          <h2>Create New Code Script</h2>
          <label className="field">
            <span>Script / File Title</span>
            <input autoFocus value={newTitle} placeholder="e.g., Sol_Escrow_Guard" onChange={(e) => setNewTitle(e.target.value)} />
          </label>
          <label className="field">
            <span>Language</span>
            <select value={newLanguage} onChange={(e) => setNewLanguage(e.target.value as NotebookLanguage)}>
              {NOTEBOOK_LANGUAGES.map((l) => <option key={l} value={l}>{l}</option>)}
            </select>
          </label>
          <div className="modal-actions">
            <button type="button" onClick={() => setDialogOpen(false)}>Cancel</button>
            <button type="button" className="primary-btn" onClick={create}>Create Script</button>
          </div>
        </Modal>
      )}
    </div>
  );
}
