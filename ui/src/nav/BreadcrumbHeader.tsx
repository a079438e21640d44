import { Fragment } from 'react';
import { breadcrumbsFor, headerStatusItems } from './breadcrumbs';
import type { NavState } from './tabs';

interface Props {
  nav: NavState;
  customAppTitle?: string;
  onNavigate: (tab: string) => void;
  onOpenCommandPalette: () => void;
}

export function BreadcrumbHeader({ nav, customAppTitle, onNavigate, onOpenCommandPalette }: Props) {
  const crumbs = breadcrumbsFor(nav, customAppTitle);
  const status = headerStatusItems(nav.activeTab);
  return (
    <header className="breadcrumb-header">
      <button type="button" className="breadcrumb-nav-btn" title="Back" aria-label="Back" onClick={() => window.history.back()}>‹</button>
      <button type="button" className="breadcrumb-nav-btn" title="Forward" aria-label="Forward" onClick={() => window.history.forward()}>›</button>
      <nav className="crumbs" aria-label="Breadcrumb">
        {crumbs.map((crumb, i) => {
          const last = i === crumbs.length - 1;
          return (
            <Fragment key={`${crumb.label}-${i}`}>
              {i > 0 && <span className="sep">/</span>}
              {crumb.target && !last ? (
                <button type="button" className="crumb" onClick={() => onNavigate(crumb.target!)}>{crumb.label}</button>
              ) : (
                <span className={`crumb${last ? ' last' : ''}`}>{crumb.label}</span>
              )}
            </Fragment>
          );
        })}
      </nav>
      <div className="header-right">
        <span
          className="local-badge header-context-metrics"
          title="All prompts, RAG vectors, and files execute locally on your machine with zero cloud telemetry or external sharing."
        >
          100% Local • Zero Data Shared
        </span>
        <span className="header-status">
          {status.map((item, i) => (
            <Fragment key={item}>
              {i > 0 && <span>•</span>}
              <span className={item.startsWith('●') ? 'ok' : ''}>{item}</span>
            </Fragment>
          ))}
        </span>
        <button type="button" className="header-search-btn" title="Quick Jump & Search (Ctrl+K)" onClick={onOpenCommandPalette}>
          <span>🔍</span>
          <span className="header-search-label">Search...</span>
          <kbd>Ctrl+K</kbd>
        </button>
      </div>
    </header>
  );
}
