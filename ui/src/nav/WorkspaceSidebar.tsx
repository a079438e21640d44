import { useState, type ReactNode } from 'react';
import { Lockup } from '../brand/Brand';
import { filterThreads } from '../chat/threads';
import type { UiThread } from '../chat/types';
import { readRaw, RAW_KEYS, writeRaw } from '../storage/rawKeys';
import { graphemeLength } from '../text/length';
import { FOCUSED_HIDDEN_GROUPS, shownAppGroups, type CustomApp } from './appGroups';
import { AppsOrderDialog } from './AppsOrderDialog';
import { CustomAppEditor, type CustomAppDraft } from './CustomAppEditor';
import { InlineRename } from './InlineRename';
import type { NavState } from './tabs';

export interface WorkspaceSidebarProps {
  nav: NavState;
  onNavigate: (tab: string, sub?: string) => void;
  threads: UiThread[];
  activeThreadId: string;
  onSelectThread: (id: string) => void;
  onCreateNewThread: () => void;
  onDeleteThread: (id: string) => void;
  onRenameThread: (id: string, title: string) => void;
  nodeRunning: boolean;
  yornEarned: number;
  nodeName: string;
  userAvatar: string;
  isLightMode: boolean;
  onToggleTheme: () => void;
  onOpenSettings: () => void;
  onOpenShortcuts: () => void;
  onOpenFeedback: () => void;
  onOpenProfile: () => void;
  appsOrder: string[];
  onUpdateAppsOrder: (order: string[]) => void;
  customApps: CustomApp[];
  onSelectCustomApp: (id: string | null) => void;
  onAddCustomApp: (draft: CustomAppDraft) => void;
  onUpdateCustomApp: (app: CustomApp) => void;
  onDeleteCustomApp: (id: string) => void;
}

type FolderId = 'chats' | 'chatHistory' | 'apps' | 'myApps' | 'agents' | 'memory' | 'sovereign';
const INITIAL_FOLDERS: Record<FolderId, boolean> = {
  chats: true,
  chatHistory: false,
  apps: true,
  myApps: false,
  agents: true,
  memory: true,
  sovereign: true,
};

const CHAT_TABS = ['chat', 'daily-brief', 'chat-history'];
const APP_TABS = [
  'apps', 'my-app', 'my-apps', 'productivity', 'agents', 'project-management', 'crm', 'marketing',
  'ecommerce', 'analytics', 'cloud', 'office', 'graphics', 'coding',
];
const MEMORY_TABS = ['rag', 'drive'];
const SOVEREIGN_TABS = ['status', 'rewards', 'vote', 'bridge', 'dashboard'];

/** An avatar longer than two characters (as the user sees them: "🛡️" is one) is an image address. */
export function isImageAvatar(avatar: string): boolean {
  return graphemeLength(avatar) > 2;
}

export function Avatar({ avatar }: { avatar: string }) {
  return isImageAvatar(avatar) ? <img src={avatar} alt="" /> : <>{avatar}</>;
}

function RailButton(props: { title: string; icon: string; active?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`rail-btn${props.active ? ' active' : ''}`}
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
    >
      {props.icon}
    </button>
  );
}

function Folder(props: {
  label: string;
  icon: string;
  open: boolean;
  onToggle: () => void;
  badge?: number;
  actions?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="tree-folder">
      <div
        className="tree-folder-header"
        role="button"
        tabIndex={0}
        aria-label={props.label}
        aria-expanded={props.open}
        onClick={props.onToggle}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && props.onToggle()}
      >
        <span className={`caret${props.open ? ' open' : ''}`}>▶</span>
        <span>{props.icon}</span>
        <span className="label">{props.label}</span>
        {props.actions && (
          <span className="folder-actions" onClick={(e) => e.stopPropagation()}>
            {props.actions}
          </span>
        )}
        {props.badge !== undefined && <span className="count-badge">{props.badge}</span>}
      </div>
      {props.open && <div className="tree-children">{props.children}</div>}
    </div>
  );
}

function Item(props: {
  label: string;
  icon?: string;
  active?: boolean;
  title?: string;
  onClick: () => void;
  onDoubleClick?: () => void;
  actions?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div
      className={`tree-item${props.active ? ' active' : ''}`}
      role="button"
      tabIndex={0}
      aria-label={props.label}
      title={props.title}
      onClick={props.onClick}
      onDoubleClick={props.onDoubleClick}
      onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && props.onClick()}
    >
      {props.icon && <span className="item-icon">{props.icon}</span>}
      {props.children ?? <span className="item-label">{props.label}</span>}
      {props.actions && (
        <span className="hover-actions" onClick={(e) => e.stopPropagation()}>
          {props.actions}
        </span>
      )}
    </div>
  );
}

export function WorkspaceSidebar(p: WorkspaceSidebarProps) {
  const { nav } = p;
  const tab = nav.activeTab;
  const [treeOpen, setTreeOpen] = useState(true);
  const [folders, setFolders] = useState(INITIAL_FOLDERS);
  const [filter, setFilter] = useState('');
  const [mode, setMode] = useState<'full' | 'focused'>(() =>
    readRaw(RAW_KEYS.workspaceMode) === 'full' ? 'full' : 'focused',
  );
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [orderOpen, setOrderOpen] = useState(false);
  const [editor, setEditor] = useState<{ app: CustomApp | null } | null>(null);

  const toggleFolder = (id: FolderId) => setFolders((f) => ({ ...f, [id]: !f[id] }));
  const allOpen = Object.values(folders).every(Boolean);
  const setAllFolders = (open: boolean) =>
    setFolders(Object.fromEntries(Object.keys(folders).map((k) => [k, open])) as Record<FolderId, boolean>);
  const chooseMode = (next: 'full' | 'focused') => {
    setMode(next);
    writeRaw(RAW_KEYS.workspaceMode, next);
  };
  const openTreeAnd = (action: () => void) => () => {
    setTreeOpen(true);
    action();
  };

  const focused = mode === 'focused';
  const groups = shownAppGroups(p.appsOrder).filter((g) => !(focused && FOCUSED_HIDDEN_GROUPS.includes(g.id)));
  const filtered = filterThreads(p.threads, filter);
  const goThread = (id: string) => {
    p.onSelectThread(id);
    p.onNavigate('chat');
  };

  const renderGroup = (id: string): ReactNode => {
    switch (id) {
      case 'my-apps':
        return (
          <Folder key={id} label="My Apps" icon="⭐" open={folders.myApps} onToggle={() => toggleFolder('myApps')} badge={p.customApps.length}>
            <Item label="New Custom App..." icon="＋" onClick={() => setEditor({ app: null })} />
            <Item
              label="My Apps Gallery"
              icon="▦"
              active={tab === 'my-apps' || (tab === 'my-app' && !nav.selectedCustomAppId)}
              onClick={() => {
                p.onSelectCustomApp(null);
                p.onNavigate('my-apps');
              }}
            />
            {p.customApps.map((app) => (
              <Item
                key={app.id}
                label={app.name}
                icon={app.icon}
                active={tab === 'my-app' && nav.selectedCustomAppId === app.id}
                onClick={() => {
                  p.onSelectCustomApp(app.id);
                  p.onNavigate('my-app', app.id);
                }}
                actions={
                  <>
                    <button type="button" className="tree-mini-btn" title="Edit App" aria-label="Edit App" onClick={() => setEditor({ app })}>✏️</button>
                    <button
                      type="button"
                      className="tree-mini-btn"
                      title="Delete App"
                      aria-label="Delete App"
                      onClick={() => window.confirm(`Delete custom app "${app.name}"?`) && p.onDeleteCustomApp(app.id)}
                    >
                      ✕
                    </button>
                  </>
                }
              />
            ))}
          </Folder>
        );
      case 'agents':
        return (
          <Folder key={id} label="Agents" icon="🤖" open={folders.agents} onToggle={() => toggleFolder('agents')}>
            <Item label="Agent Studio" icon="🧩" active={tab === 'agents' || tab === 'agent'} onClick={() => p.onNavigate('agents', 'builder')} />
            <Item label="Integrations (MCP)" icon="🔌" active={tab === 'mcp'} onClick={() => p.onNavigate('mcp')} />
            <Item
              label="Automations"
              icon="⚙️"
              active={tab === 'coding' && nav.codingSubTool === 'workflow-automator'}
              onClick={() => p.onNavigate('coding', 'workflow-automator')}
            />
          </Folder>
        );
      case 'office':
        return <Item key={id} label="RozeVazavi" icon="📄" active={tab === 'office' || tab === 'productivity'} onClick={() => p.onNavigate('office', 'tasks')} />;
      case 'graphics':
        return <Item key={id} label="Rorozar Odirer" icon="🛡️" active={tab === 'graphics'} onClick={() => p.onNavigate('graphics', 'creator-shield')} />;
      case 'coding':
        return (
          <Item
            key={id}
            label="Coding"
            icon="💻"
            active={(tab === 'coding' || tab === 'code') && nav.codingSubTool !== 'workflow-automator'}
            onClick={() => p.onNavigate('coding', 'notebook')}
          />
        );
      default:
        return null;
    }
  };

  return (
    <div className="workspace-sidebar-container">
      <nav className="workspace-rail" aria-label="Workspace rail">
        <div className="rail-group">
          <div className="rail-dots" aria-hidden="true"><span /><span /><span /></div>
          <RailButton title="Toggle Workspace Explorer (◧)" icon="◧" active={treeOpen} onClick={() => setTreeOpen((v) => !v)} />
          <RailButton title="Chats & Daily Brief" icon="💬" active={CHAT_TABS.includes(tab)} onClick={openTreeAnd(() => p.onNavigate('chat'))} />
          <RailButton title="Apps Launcher" icon="⊞" active={APP_TABS.includes(tab)} onClick={openTreeAnd(() => p.onNavigate('apps'))} />
          <RailButton title="Memory (RAG & Veziv Erodu)" icon="🧠" active={MEMORY_TABS.includes(tab)} onClick={openTreeAnd(() => p.onNavigate('rag'))} />
          <RailButton
            title="Sovereign AI (Status, Rewards, Voting, Bridge)"
            icon="⚡"
            active={SOVEREIGN_TABS.includes(tab)}
            onClick={openTreeAnd(() => p.onNavigate('status'))}
          />
        </div>
        <div className="rail-group">
          <RailButton title={p.isLightMode ? 'Switch to Dark Mode' : 'Switch to Light Mode'} icon={p.isLightMode ? '☾' : '☀'} onClick={p.onToggleTheme} />
          <RailButton title="Keyboard Shortcuts (?)" icon="⌨" onClick={p.onOpenShortcuts} />
          <RailButton title="Send Feedback" icon="✉" onClick={p.onOpenFeedback} />
          <RailButton title="Settings" icon="⚙" active={tab === 'settings'} onClick={p.onOpenSettings} />
          <button type="button" className="rail-avatar-btn" title={`Profile: ${p.nodeName}`} aria-label={`Profile: ${p.nodeName}`} onClick={p.onOpenProfile}>
            <Avatar avatar={p.userAvatar} />
            <span className={`status-pip${p.nodeRunning ? ' online' : ''}`} />
          </button>
        </div>
      </nav>

      <div className={`workspace-tree-pane${treeOpen ? '' : ' collapsed'}`} aria-hidden={!treeOpen}>
        <div className="tree-header">
          <span onClick={() => p.onNavigate('chat')}><Lockup badge="LOCAL" /></span>
          <span className="tree-header-actions">
            <button type="button" className="tree-icon-btn" title="New Chat (+)" aria-label="New Chat (+)" onClick={p.onCreateNewThread}>＋</button>
            <button type="button" className="tree-icon-btn" title="Collapse / Expand All Folders" aria-label="Collapse / Expand All Folders" onClick={() => setAllFolders(!allOpen)}>⇅</button>
            <button type="button" className="tree-icon-btn" title="Close Sidebar" aria-label="Close Sidebar" onClick={() => setTreeOpen(false)}>«</button>
          </span>
        </div>
        <div className="tree-search">
          <input type="text" placeholder="Filter workspace..." value={filter} onChange={(e) => setFilter(e.target.value)} />
          {filter && <button type="button" className="tree-search-clear" aria-label="Clear filter" onClick={() => setFilter('')}>✕</button>}
        </div>
        <div className="tree-mode-switch" role="group" aria-label="Workspace mode">
          <button
            type="button"
            className={focused ? 'active' : ''}
            title="Clean essentials: Chat, Daily Brief, RozeVazavi, Auto-Agents, Knowledge Base, Node & Bridge"
            onClick={() => chooseMode('focused')}
          >
            Focused
          </button>
          <button
            type="button"
            className={focused ? '' : 'active'}
            title="Show all power-user tools including Coding, MCP, Rorozar Odirer, Governance & My Apps"
            onClick={() => chooseMode('full')}
          >
            Full Suite
          </button>
        </div>

        <div className="tree-list">
          <Folder label="Chats" icon="💬" open={folders.chats} onToggle={() => toggleFolder('chats')} badge={p.threads.length}>
            <Item label="Daily Brief" icon="☀️" active={tab === 'daily-brief'} onClick={() => p.onNavigate('daily-brief')} />
            <Folder label="Chat History" icon="🕘" open={folders.chatHistory} onToggle={() => toggleFolder('chatHistory')} badge={filtered.length}>
              <Item label="Search Chats" icon="🔍" active={tab === 'chat-history'} onClick={() => p.onNavigate('chat-history')} />
              {filtered.map((thread) => (
                <Item
                  key={thread.id}
                  label={thread.title}
                  active={tab === 'chat' && thread.id === p.activeThreadId}
                  title={`${thread.title} (Double click to rename)`}
                  onClick={() => renamingId !== thread.id && goThread(thread.id)}
                  onDoubleClick={() => setRenamingId(thread.id)}
                  actions={
                    renamingId === thread.id ? undefined : (
                      <>
                        <button type="button" className="tree-mini-btn" title="Rename" aria-label="Rename" onClick={() => setRenamingId(thread.id)}>✏️</button>
                        <button type="button" className="tree-mini-btn" title="Delete" aria-label="Delete" onClick={() => p.onDeleteThread(thread.id)}>✕</button>
                      </>
                    )
                  }
                >
                  {renamingId === thread.id ? (
                    <InlineRename
                      initial={thread.title}
                      onCommit={(title) => {
                        setRenamingId(null);
                        p.onRenameThread(thread.id, title);
                      }}
                      onCancel={() => setRenamingId(null)}
                    />
                  ) : undefined}
                </Item>
              ))}
            </Folder>
          </Folder>

          <Folder
            label="Apps"
            icon="⊞"
            open={folders.apps}
            onToggle={() => toggleFolder('apps')}
            actions={
              <>
                <button type="button" className="tree-mini-btn" title="Arrange Apps Order" aria-label="Arrange Apps Order" onClick={() => setOrderOpen(true)}>↕</button>
                <button type="button" className="tree-mini-btn" title="Create Custom App" aria-label="Create Custom App" onClick={() => setEditor({ app: null })}>+</button>
              </>
            }
          >
            {groups.map((g) => renderGroup(g.id))}
          </Folder>

          <Folder label="Memory" icon="🧠" open={folders.memory} onToggle={() => toggleFolder('memory')}>
            <Item label="Knowledge" icon="📚" active={tab === 'rag'} onClick={() => p.onNavigate('rag')} />
            <Item label="Veziv Erodu" icon="🗄️" active={tab === 'drive'} onClick={() => p.onNavigate('drive')} />
          </Folder>

          <Folder label="Node & Rewards" icon="⚡" open={folders.sovereign} onToggle={() => toggleFolder('sovereign')}>
            <Item
              label="Node Status"
              icon="📡"
              active={tab === 'status' || (tab === 'dashboard' && nav.dashboardSubMode === 'status')}
              onClick={() => p.onNavigate('status')}
            />
            <Item
              label="Earnings"
              icon="💰"
              active={tab === 'rewards' || (tab === 'dashboard' && ['rewards', 'yield'].includes(nav.dashboardSubMode))}
              onClick={() => p.onNavigate('rewards')}
            />
            {!focused && <Item label="Governance" icon="🗳️" active={tab === 'vote'} onClick={() => p.onNavigate('vote')} />}
            <Item label="Mobile Bridge" icon="📱" active={tab === 'bridge'} onClick={() => p.onNavigate('bridge')} />
          </Folder>
        </div>

        <div className="tree-footer">
          <button type="button" className="footer-btn" title="Edit Username & App Lock Password" onClick={p.onOpenProfile}>
            <span className={`status-dot${p.nodeRunning ? ' online' : ''}`} />
            {p.nodeName}
          </button>
          <button type="button" className="footer-btn sub" title="Open Node Status & Telemetry" onClick={() => p.onNavigate('status')}>
            {p.nodeRunning ? `Online • +${p.yornEarned.toFixed(3)} $YORN` : 'Standby Mode'}
          </button>
        </div>
      </div>

      {orderOpen && <AppsOrderDialog order={p.appsOrder} onChange={p.onUpdateAppsOrder} onClose={() => setOrderOpen(false)} />}
      {editor && (
        <CustomAppEditor
          app={editor.app}
          onSave={(draft) => {
            if (editor.app) p.onUpdateCustomApp({ ...editor.app, ...draft });
            else p.onAddCustomApp(draft);
            setEditor(null);
          }}
          onClose={() => setEditor(null)}
        />
      )}
    </div>
  );
}
