// The header's layout, measured the same way in the page suites (Chromium) and in the real window
// (tests/e2e, WebKitGTK): the views to walk through, the crumb each one shows, and the overlap check.

// Every view the sidebar reaches, by its item, and the last crumb it shows.
export const SIDEBAR_VIEWS = [
  ['Daily Brief', 'Daily Brief'],
  ['Search Chats', 'Chat History'],
  ['My Apps Gallery', 'My Apps'],
  ['Agent Studio', 'Agent Builder & Marketplace'],
  ['Integrations (MCP)', 'Integrations (MCP)'],
  ['Automations', 'Workflows'],
  ['Rorozar Odirer', 'Rorozar Odirer'],
  ['Coding', 'Notebooks'],
  ['Knowledge', 'Knowledge'],
  ['Veziv Erodu', 'Veziv Erodu'],
  ['Node Status', 'Node Status'],
  ['Earnings', 'Earnings'],
  ['Governance', 'Governance'],
  ['Mobile Bridge', 'Mobile Bridge'],
];

// Every tool of the office strip, by its button, and the crumb that names it.
export const OFFICE_STRIP = [
  ['Calendar', 'VaviZarazaro'],
  ['Mail', 'ZeviZuzizUrod'],
  ['Docs', 'VireZoda'],
  ['Sheets', 'ZuraDezazu'],
  ['Diagram', 'Diagram'],
  ['PDF', 'ZivoVIR'],
  ['Teams', 'RovoRuduv'],
  ['Slides', 'RudaDoradu'],
  ['Database', 'Database'],
  ['Browser', 'Browser'],
  ['Tasks', 'RezuZuzoz'],
];

/**
 * The header's visible parts that overlap another one or reach past the header: [a, b] text pairs.
 * A part is each crumb and separator, the local badge, each status text and the search button, as
 * much of it as shows (what a clipping box inside the header hides is not there). The last crumb must
 * show, whole or at least 40 px of it.
 */
export function headerOverlaps() {
  const header = document.querySelector('.breadcrumb-header');
  const shownBox = (el) => {
    const box = el.getBoundingClientRect();
    let [left, right, top, bottom] = [box.left, box.right, box.top, box.bottom];
    for (let up = el.parentElement; up && up !== header; up = up.parentElement) {
      if (getComputedStyle(up).overflow === 'visible') continue;
      const clip = up.getBoundingClientRect();
      [left, right, top, bottom] = [Math.max(left, clip.left), Math.min(right, clip.right), Math.max(top, clip.top), Math.min(bottom, clip.bottom)];
    }
    return { left, right, top, bottom, width: Math.max(0, right - left) };
  };
  const parts = [
    ...header.querySelectorAll('.breadcrumb-nav-btn, .crumbs > *, .local-badge, .header-status > *, .header-search-btn'),
  ].filter((el) => getComputedStyle(el).display !== 'none' && el.getClientRects().length);
  const boxes = parts
    .map((el) => ({
      text: el.textContent.trim() || el.className,
      box: shownBox(el),
      status: el.matches('.local-badge, .header-status > *'),
    }))
    .filter(({ box }) => box.width > 0.5);
  const bounds = header.getBoundingClientRect();
  const found = [];
  const last = header.querySelector('.crumbs .crumb.last');
  if (shownBox(last).width < Math.min(40, last.scrollWidth) - 0.5) found.push([last.textContent, 'hidden']);
  const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
  // The breadcrumb as a whole stays clear of every status text.
  const crumbs = header.querySelector('.crumbs').getBoundingClientRect();
  for (const { text, box } of boxes.filter((b) => b.status)) {
    if (!apart(crumbs, box)) found.push(['breadcrumb', text]);
  }
  for (const { text, box } of boxes) {
    if (box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5) found.push([text, 'header edge']);
  }
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      if (!apart(boxes[i].box, boxes[j].box)) found.push([boxes[i].text, boxes[j].text]);
    }
  }
  // Text cut by its box must end in an ellipsis rather than run under its neighbour.
  for (const el of header.querySelectorAll('.crumbs > *')) {
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis') found.push([el.textContent, 'cut without an ellipsis']);
  }
  return found;
}
