import { LAUNCHER_SUITES, type CustomApp } from './appGroups';

interface Props {
  customApps: CustomApp[];
  onNavigate: (tab: string, sub?: string) => void;
  onSelectCustomApp: (id: string | null) => void;
}

export function AppsLauncher({ customApps, onNavigate, onSelectCustomApp }: Props) {
  return (
    <div className="dashboard-view">
      <div>
        <h1 className="view-title">Apps Launcher</h1>
        <p className="view-subtitle">Launch built-in local suites or your custom pinned web &amp; agent apps.</p>
      </div>
      <div className="card-grid">
        {LAUNCHER_SUITES.map((suite) => (
          <button key={suite.id} type="button" className="card" onClick={() => onNavigate(suite.tab, suite.sub)}>
            <div className="card-category">{suite.category}</div>
            <div className="card-title">{suite.title}</div>
            <div className="card-subtitle">{suite.subtitle}</div>
          </button>
        ))}
      </div>
      <div className="section-row">
        <h2>My Apps ({customApps.length})</h2>
        <button
          type="button"
          className="link-btn"
          onClick={() => {
            onSelectCustomApp(null);
            onNavigate('my-apps');
          }}
        >
          Manage My Apps →
        </button>
      </div>
      {customApps.length ? (
        <div className="card-grid">
          {customApps.map((app) => (
            <button
              key={app.id}
              type="button"
              className="card"
              style={{ borderLeft: `3px solid ${app.accentColor ?? 'var(--border-color)'}` }}
              onClick={() => {
                onSelectCustomApp(app.id);
                onNavigate('my-app', app.id);
              }}
            >
              <div className="card-category">{app.category}</div>
              <div className="card-title"><span>{app.icon}</span>{app.name}</div>
            </button>
          ))}
        </div>
      ) : (
        <p className="empty-note">
          No custom apps pinned yet. Open <strong>Manage My Apps</strong> to add web tools, custom agents, or note workspaces.
        </p>
      )}
    </div>
  );
}
