import { lazy, type ReactNode } from 'react';
import type { AgentBuilderProps } from '../views/AgentBuilderView';
import { lazyView } from './lazyView';

// Each view module loads on first use; the entry chunk carries none of them. Views made with lazyView
// render as soon as their chunk is in, without a Suspense round trip.
const DailyBriefView = lazyView(() => import('../views/DailyBriefView').then((m) => m.DailyBriefView));
const DashboardView = lazy(() => import('../views/DashboardView').then((m) => ({ default: m.DashboardView })));
const LibraryView = lazy(() => import('../views/LibraryView').then((m) => ({ default: m.LibraryView })));
const SovereignDriveView = lazyView(() => import('../views/SovereignDriveView').then((m) => m.SovereignDriveView));
const SearchChatsView = lazyView(() => import('../views/SearchChatsView').then((m) => m.SearchChatsView));
const ProductivityView = lazyView(() => import('../views/ProductivityView').then((m) => m.ProductivityView));
const AgentBuilderView = lazy(() => import('../views/AgentBuilderView').then((m) => ({ default: m.AgentBuilderView })));
const McpHubView = lazy(() => import('../views/McpHubView').then((m) => ({ default: m.McpHubView })));
const AppStudioView = lazy(() => import('../views/AppStudioView').then((m) => ({ default: m.AppStudioView })));
const CodingView = lazy(() => import('../views/CodingView').then((m) => ({ default: m.CodingView })));
const MyAppCustomView = lazyView(() => import('../views/MyAppCustomView').then((m) => m.MyAppCustomView));
const GovernanceVoteView = lazyView(() => import('../views/GovernanceVoteView').then((m) => m.GovernanceVoteView));
const MobileBridgeView = lazy(() => import('../views/MobileBridgeView').then((m) => ({ default: m.MobileBridgeView })));
const SettingsView = lazy(() => import('../views/SettingsView').then((m) => ({ default: m.SettingsView })));

/** Everything the views may be handed; each view takes the props its row names. */
export interface ViewProps {
  activeTab: string;
  codingSubTool: string;
  officeSubTool: string;
  graphicsSubTool: string;
  productivitySubTab: string;
  dashboard: Record<string, unknown>;
  agents: AgentBuilderProps;
  myApps: Record<string, unknown>;
  bridge: Record<string, unknown>;
  settings: Record<string, unknown>;
  launcher: ReactNode;
  chat: ReactNode;
  onNavigateTab: (tab: string, sub?: string) => void;
  onAskInChat: (text: string) => void;
  searchChats: Record<string, unknown>;
  onProductivityTabChange: (tab: string) => void;
  onOfficeToolChange: (tool: string) => void;
}

/** The view for the active tab; an unlisted tab shows an empty work area. */
export function ViewHost(p: ViewProps): ReactNode {
  switch (p.activeTab) {
    case 'chat':
      return p.chat;
    case 'daily-brief':
      return <DailyBriefView onNavigateTab={p.onNavigateTab} />;
    case 'status':
    case 'dashboard':
      // Keyed by tab: each switch between the dashboard's pages mounts it afresh (its start-up requests run again).
      return <DashboardView key={p.activeTab} {...p.dashboard} initialDashboardMode="status" onNavigateTab={p.onNavigateTab} onAskInChat={p.onAskInChat} />;
    case 'rewards':
      return <DashboardView key={p.activeTab} {...p.dashboard} initialDashboardMode="rewards" onNavigateTab={p.onNavigateTab} onAskInChat={p.onAskInChat} />;
    case 'rag':
      return <LibraryView onAskInChat={p.onAskInChat} />;
    case 'drive':
      return (
        <div style={{ height: '100%', overflowY: 'auto' }}>
          <SovereignDriveView />
        </div>
      );
    case 'chat-history':
      return <SearchChatsView {...p.searchChats} />;
    case 'productivity':
      return <ProductivityView initialTab={p.productivitySubTab} onTabChange={p.onProductivityTabChange} />;
    case 'agents':
    case 'agent':
      return <AgentBuilderView {...p.agents} />;
    case 'mcp':
      return <McpHubView />;
    case 'office':
      return <AppStudioView mode="office" initialTool={p.officeSubTool} onToolChange={p.onOfficeToolChange} />;
    case 'graphics':
      return <AppStudioView mode="apps" initialTool={p.graphicsSubTool} />;
    case 'coding':
    case 'code':
      return p.codingSubTool === 'workflow-automator' ? (
        <AppStudioView mode="workflows" initialTool="workflow-automator" />
      ) : (
        <CodingView initialTool={p.codingSubTool} />
      );
    case 'apps':
      return p.launcher;
    case 'my-app':
    case 'my-apps':
      return <MyAppCustomView {...p.myApps} />;
    case 'vote':
      return <GovernanceVoteView />;
    case 'bridge':
      return <MobileBridgeView {...p.bridge} />;
    case 'settings':
      return <SettingsView {...p.settings} />;
    default:
      return null;
  }
}

/** The office suite alone, for a pop-out window. */
export function PopoutOffice({ tool }: { tool: string }) {
  return <AppStudioView mode="office" initialTool={tool} />;
}
