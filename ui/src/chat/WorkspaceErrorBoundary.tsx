import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  activeTab: string;
  onResetToChat: () => void;
  children: ReactNode;
}

interface State {
  hasError: boolean;
  errorMessage: string;
  errorTab: string | null;
}

/** Keeps a failing view from taking the whole page down; a tab change clears it. */
export class WorkspaceErrorBoundary extends Component<Props, State> {
  override state: State = { hasError: false, errorMessage: '', errorTab: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    const message = error instanceof Error && error.message ? error.message : 'Unexpected rendering error in workspace module.';
    return { hasError: true, errorMessage: message };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (state.hasError && state.errorTab === null) return { errorTab: props.activeTab };
    if (state.hasError && state.errorTab !== props.activeTab) return { hasError: false, errorMessage: '', errorTab: null };
    return null;
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[WorkspaceErrorBoundary] Caught error:', error, info.componentStack);
  }

  private clear = () => this.setState({ hasError: false, errorMessage: '', errorTab: null });

  override render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="error-recovery" role="alert">
        <h2>⚠️ Workspace Module Recovered From Error</h2>
        <p>
          The active view (<code>{this.props.activeTab}</code>) hit a runtime error. Your local chats, RAG database, and
          node state remain intact.
        </p>
        <pre className="tool-section-code">{this.state.errorMessage}</pre>
        <div className="buttons">
          <button type="button" onClick={this.clear}>Retry View</button>
          <button
            type="button"
            className="primary-btn"
            onClick={() => {
              this.clear();
              this.props.onResetToChat();
            }}
          >
            Reset View &amp; Return to Chat
          </button>
        </div>
      </div>
    );
  }
}
