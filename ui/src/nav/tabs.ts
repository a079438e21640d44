// Where the page stands: the active tab and the sub-view of each view family.

export interface NavState {
  activeTab: string;
  productivitySubTab: string;
  officeSubTool: string;
  graphicsSubTool: string;
  codingSubTool: string;
  dashboardSubMode: string;
  selectedCustomAppId: string | null;
}

export const INITIAL_NAV: Omit<NavState, 'selectedCustomAppId'> = {
  activeTab: 'chat',
  productivitySubTab: 'tasks',
  officeSubTool: 'tasks',
  graphicsSubTool: 'creator-shield',
  codingSubTool: 'notebook',
  dashboardSubMode: 'status',
};

const OFFICE_TOOLS = [
  'document-editor',
  'spreadsheet',
  'slide-decks',
  'diagram-maker',
  'pdf-viewer',
  'database',
  'teams',
  'tasks',
  'calendar',
  'mail',
];
const PRODUCTIVITY_TOOLS = ['tasks', 'calendar', 'mail'];

/** The one navigation rule: every menu, crumb, key and view moves through it. */
export function navigate(state: NavState, tab: string, sub?: string): NavState {
  switch (tab) {
    case 'settings':
    case 'chat-history':
    case 'mcp':
    case 'agents':
      return { ...state, activeTab: tab };
    case 'daily-brief':
    case 'brief':
      return { ...state, activeTab: 'daily-brief' };
    case 'status':
    case 'rewards':
      return { ...state, dashboardSubMode: tab, activeTab: tab };
    case 'rag':
    case 'library':
    case 'knowledge':
      return { ...state, activeTab: 'rag' };
    case 'drive':
      return { ...state, productivitySubTab: 'drive', activeTab: 'drive' };
    case 'tasks':
    case 'calendar':
    case 'mail':
      return { ...state, officeSubTool: tab, activeTab: 'office' };
    case 'productivity':
      if (sub === 'drive') return navigate(state, 'drive');
      return {
        ...state,
        officeSubTool: sub && PRODUCTIVITY_TOOLS.includes(sub) ? sub : 'tasks',
        activeTab: 'office',
      };
    case 'shield':
      return { ...state, graphicsSubTool: 'creator-shield', activeTab: 'graphics' };
    case 'office':
      return {
        ...state,
        officeSubTool: sub && OFFICE_TOOLS.includes(sub) ? sub : state.officeSubTool,
        activeTab: 'office',
      };
    case 'graphics':
      return { ...state, graphicsSubTool: sub || state.graphicsSubTool, activeTab: 'graphics' };
    case 'coding':
      return { ...state, codingSubTool: sub || state.codingSubTool, activeTab: 'coding' };
    case 'my-app':
    case 'my-apps':
      return { ...state, selectedCustomAppId: sub || state.selectedCustomAppId, activeTab: 'my-app' };
    default:
      return { ...state, activeTab: tab };
  }
}
