// The office suite's one HTML sanitiser. Everything that reaches an editing surface or an exported
// file from outside the page (model replies, opened files, pasted HTML, stored content from another
// build or a restored backup) goes through here: formatting tags only, no script, style, frame, form,
// object or embed, no event attributes, links to http(s) and mailto only, inline styles cut down to
// a few text properties that cannot load anything.
import createDOMPurify, { type DOMPurify } from 'dompurify';

const ALLOWED_TAGS = [
  'p', 'br', 'div', 'span', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'u', 's', 'strike',
  'sub', 'sup', 'mark', 'small', 'blockquote', 'pre', 'code', 'ul', 'ol', 'li', 'hr', 'a', 'font',
  'table', 'thead', 'tbody', 'tfoot', 'tr', 'th', 'td', 'caption', 'colgroup', 'col',
];
const ALLOWED_ATTR = ['href', 'title', 'style', 'align', 'colspan', 'rowspan', 'start', 'color', 'face', 'size'];
const LINK_SCHEMES = /^(?:https?:|mailto:)/i;

// Inline style properties the editing commands write (alignment, indentation, list and text styling).
const STYLE_PROPERTIES = new Set([
  'text-align', 'margin', 'margin-left', 'margin-right', 'margin-top', 'margin-bottom', 'padding', 'padding-left',
  'padding-right', 'padding-top', 'padding-bottom', 'border', 'font-weight', 'font-style', 'font-size', 'font-family',
  'text-decoration', 'text-decoration-line', 'color', 'background-color', 'line-height', 'list-style-type',
]);
// Anything that can fetch, run or hide a fetch behind escapes.
const STYLE_DANGER = /url\s*\(|image-set|image\s*\(|expression|@import|\\|javascript:|behavior|-moz-binding/i;

/** Keeps the allowed declarations of a style attribute; answers "" when none is left. */
export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!value || !STYLE_PROPERTIES.has(property) || STYLE_DANGER.test(value)) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join('; ');
}

let purifier: DOMPurify | null = null;
let purifierWindow: Window | null = null;

function instance(win: Window): DOMPurify {
  if (purifier && purifierWindow === win) return purifier;
  const created = createDOMPurify(win as unknown as Parameters<typeof createDOMPurify>[0]);
  created.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'style') {
      const cleaned = cleanStyle(data.attrValue);
      if (cleaned) data.attrValue = cleaned;
      else data.keepAttr = false;
    }
  });
  created.addHook('afterSanitizeAttributes', (node) => {
    // Links leave the page: never with access to it.
    if (node.nodeName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('rel', 'noopener noreferrer');
      node.setAttribute('target', '_blank');
    }
  });
  purifier = created;
  purifierWindow = win;
  return created;
}

/** The HTML with everything but formatting removed. `win` is for tests without a page. */
export function sanitizeHtml(html: string, win: Window = window): string {
  return instance(win).sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    // Attributes whose values are never addresses; only href is held to the link schemes.
    ADD_URI_SAFE_ATTR: ALLOWED_ATTR.filter((name) => name !== 'href'),
    ALLOWED_URI_REGEXP: LINK_SCHEMES,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    KEEP_CONTENT: true,
    WHOLE_DOCUMENT: false,
    RETURN_TRUSTED_TYPE: false,
  }) as string;
}

/** A document's sanitised HTML handed out piece by piece: `lead` at once, then each `next()` until null. */
export interface SanitisedPieces {
  lead: string;
  next: () => string | null;
}

/**
 * The HTML cut between its top-level nodes into a leading piece of about `leadChars` characters and
 * further pieces of about `pieceChars`, each passed through `sanitizeHtml` on its own when it is asked
 * for, so that a long document can show its start before the rest is sanitised. The pieces join to what
 * `sanitizeHtml` makes of the whole: the cut falls between nodes of the same parse the sanitiser makes.
 */
export function sanitizeInPieces(html: string, leadChars: number, pieceChars: number, win: Window = window): SanitisedPieces {
  if (html.length <= leadChars) return { lead: sanitizeHtml(html, win), next: () => null };
  // An inert parse, as the sanitiser's own: nothing in it runs or loads.
  const nodes = [...new (win as Window & typeof globalThis).DOMParser().parseFromString(html, 'text/html').body.childNodes];
  const box = win.document.createElement('template');
  let at = 0;
  const take = (chars: number): string | null => {
    if (at >= nodes.length) return null;
    let size = 0;
    const piece: Node[] = [];
    while (at < nodes.length && (size < chars || !piece.length)) {
      const node = nodes[at++];
      size += node.nodeType === 1 ? (node as Element).outerHTML.length : (node.textContent?.length ?? 0);
      piece.push(node);
    }
    box.content.replaceChildren(...piece);
    const source = box.innerHTML;
    box.content.replaceChildren();
    return sanitizeHtml(source, win);
  };
  // The sanitiser keeps white space before the first tag; the parse above drops it.
  const leading = /^[\r\n\t ]+/.exec(html)?.[0] ?? '';
  return { lead: leading + (take(leadChars) ?? ''), next: () => take(pieceChars) };
}

/** Text made safe to put between tags or inside a quoted attribute of an exported file. */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}
