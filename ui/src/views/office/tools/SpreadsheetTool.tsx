// ZuraDezazu: one named grid of text cells with a formula bar, statistics, fill drags and CSV.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { listOf, mapOf, num, str } from '../../../storage/shapes';
import { setItemOrReport } from '../../../storage/storageFull';
import { downloadFile, fileBaseName, withoutExtension } from '../download';
import { sheetToMarkdown } from '../../../knowledge/ingest';
import {
  applyFormula,
  cellAddress,
  COL_WIDTH_LIMITS,
  columnLetter,
  columnStat,
  DEFAULT_COL_WIDTH,
  DEFAULT_ROW_HEIGHT,
  DEFAULT_SHEET_NAME,
  deleteColumn,
  deleteRow,
  fillDrag,
  formatCell,
  insertColumn,
  insertRow,
  padGrid,
  parseCsv,
  ROW_HEIGHT_LIMITS,
  seedGrid,
  setCell,
  SHEET_KEYS,
  SHEET_TEMPLATES,
  SHEET_ZOOM,
  sortByColumn,
  STATS,
  statStatus,
  toCsv,
  type Grid,
  type Stat,
} from '../sheet';
import { numberWithin, useSendToRag, useStoredFields } from '../storedFields';
import type { OfficeToolProps } from '../toolContract';
import './spreadsheet.css';

const SNAPSHOT_PREFIX = 'quorvane_sheet_';
const TOAST_MS = 3500;
const STAT_STATUS_MS = 4000;
const OVERSCAN_ROWS = 6;
const ROW_HEADER_WIDTH = 44;

const gridShape = (v: unknown): Grid | undefined => {
  const rows = listOf(listOf(str))(v);
  return rows && rows.length ? rows : undefined;
};
const sizeShape = mapOf(num);
const zoomShape = numberWithin(SHEET_ZOOM.min, SHEET_ZOOM.max);
const STAT_LABELS: Record<Stat, string> = { SUM: '∑ Sum', AVG: 'x̄ Avg', COUNT: 'Count', MIN: 'Min', MAX: 'Max' };

type Resize = { kind: 'col'; index: number; start: number; size: number } | { kind: 'row'; index: number; start: number; size: number };
type Fill = { sr: number; sc: number; hr: number; hc: number };

const small: CSSProperties = { height: 30, padding: '0 8px', borderRadius: 6, fontSize: '0.78rem' };

/** The first index whose offset end lies past `y` (offsets are cumulative row tops, length rows + 1). */
function rowAt(offsets: number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(0, lo);
}

/** The cell (column -1 for the row header) under a grid element, from the data marks of its cell. */
function cellOf(el: HTMLElement): { row: number; col: number } | null {
  const cell = el.closest<HTMLElement>('[data-row]');
  return cell ? { row: Number(cell.dataset.row), col: Number(cell.dataset.col ?? -1) } : null;
}

/** The columns of row `r` that a fill drag covers, first and last, or null. */
function fillColumns(fill: Fill | null, r: number): [number, number] | null {
  if (!fill) return null;
  if (fill.hc === fill.sc && r > fill.sr && r <= fill.hr) return [fill.sc, fill.sc];
  if (fill.hr === fill.sr && r === fill.sr && fill.hc > fill.sc) return [fill.sc + 1, fill.hc];
  return null;
}

interface SheetRowProps {
  r: number;
  row: string[];
  height: number;
  columns: number;
  /** The selected column when the selection is in this row, else -1. */
  selectedCol: number;
  fillFrom: number;
  fillTo: number;
  inputRef: RefObject<HTMLInputElement | null>;
  onEdit: (row: number, col: number, value: string) => void;
}

const SheetRow = memo(function SheetRow({ r, row, height, columns, selectedCol, fillFrom, fillTo, inputRef, onEdit }: SheetRowProps) {
  const cells = [];
  for (let c = 0; c < columns; c++) {
    const isSelected = selectedCol === c;
    const filling = c >= fillFrom && c <= fillTo;
    cells.push(
      <td key={c} data-row={r} data-col={c} className={`zd-td${filling ? ' zd-filling' : isSelected ? ' zd-selected' : ''}`}>
        {isSelected ? (
          <input ref={inputRef} aria-label={cellAddress(r, c)} value={row[c] ?? ''} onChange={(e) => onEdit(r, c, e.target.value)} className="zd-cell" style={{ height }} />
        ) : (
          // Only the selected cell is a text field; the others are light until clicked.
          <div aria-label={cellAddress(r, c)} className="zd-cell" style={{ height, lineHeight: `${height}px` }}>
            {row[c] ?? ''}
          </div>
        )}
        {isSelected && (
          <span
            role="button"
            aria-label="Fill handle"
            data-handle="fill"
            title="Autofill formulas, series, or copy values (Drag down or across)"
            style={{ position: 'absolute', right: -4, bottom: -4, width: 8, height: 8, background: '#10b981', border: '1px solid #fff', cursor: 'crosshair', zIndex: 2 }}
          />
        )}
      </td>,
    );
  }
  return (
    <tr style={{ height }}>
      <th data-row={r} style={{ position: 'relative', fontSize: '0.72rem', color: 'var(--text-dim)', border: '1px solid var(--border-light)' }}>
        {r + 1}
        <span
          role="separator"
          aria-label={`Resize row ${r + 1}`}
          data-handle="row"
          title="Drag to resize row height"
          style={{ position: 'absolute', left: 0, right: 0, bottom: -3, height: 6, cursor: 'row-resize', zIndex: 1 }}
        />
      </th>
      {cells}
    </tr>
  );
});

export function SpreadsheetTool({ showToast, setFileHooks }: OfficeToolProps) {
  const [name, setName] = useState(() => SovereignStorage.readChecked(SHEET_KEYS.name, str, DEFAULT_SHEET_NAME));
  const [grid, setGrid] = useState<Grid>(() => padGrid(SovereignStorage.readChecked(SHEET_KEYS.grid, gridShape, seedGrid())));
  const [colWidths, setColWidths] = useState<Record<string, number>>(() => SovereignStorage.readChecked(SHEET_KEYS.colWidths, sizeShape, {}));
  const [rowHeights, setRowHeights] = useState<Record<string, number>>(() => SovereignStorage.readChecked(SHEET_KEYS.rowHeights, sizeShape, {}));
  const [zoom, setZoom] = useState(() => SovereignStorage.readChecked(SHEET_KEYS.zoom, zoomShape, 100));
  const [selected, setSelected] = useState({ row: 0, col: 0 });
  // The formula field always starts from the selected cell's text, A1's at first.
  const [formula, setFormula] = useState(() => grid[0]?.[0] ?? '');
  const [status, setStatus] = useState('');
  const [fill, setFill] = useState<Fill | null>(null);
  const [resize, setResize] = useState<Resize | null>(null);
  const rag = useSendToRag(showToast, 'Failed to index spreadsheet to RAG');
  // Until the scroller is measured, only the rows of a first guess at the view are drawn: the margin
  // of rows beyond the view comes with the measurement, after the first paint.
  const [scroll, setScroll] = useState({ top: 0, height: 680, measured: false });
  const csvInput = useRef<HTMLInputElement | null>(null);
  const scroller = useRef<HTMLDivElement | null>(null);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const selectedInput = useRef<HTMLInputElement | null>(null);
  const focusSelected = useRef(false);

  useStoredFields({
    [SHEET_KEYS.name]: name,
    [SHEET_KEYS.grid]: grid,
    [SHEET_KEYS.colWidths]: colWidths,
    [SHEET_KEYS.rowHeights]: rowHeights,
    [SHEET_KEYS.zoom]: zoom,
  });

  const showStatus = useCallback((text: string, ms?: number) => {
    if (statusTimer.current) clearTimeout(statusTimer.current);
    statusTimer.current = null;
    setStatus(text);
    if (ms) statusTimer.current = setTimeout(() => setStatus(''), ms);
  }, []);
  useEffect(() => () => void (statusTimer.current && clearTimeout(statusTimer.current)), []);

  const columns = useMemo(() => grid.reduce((w, row) => Math.max(w, row.length), 0), [grid]);
  const width = (c: number) => colWidths[c] ?? DEFAULT_COL_WIDTH;
  const height = (r: number) => rowHeights[r] ?? DEFAULT_ROW_HEIGHT;
  const offsets = useMemo(() => {
    const out = [0];
    for (let r = 0; r < grid.length; r++) out.push(out[r] + (rowHeights[r] ?? DEFAULT_ROW_HEIGHT));
    return out;
  }, [grid.length, rowHeights]);

  const select = (row: number, col: number, from: Grid = grid) => {
    setSelected({ row, col });
    setFormula(from[row]?.[col] ?? '');
  };

  // A clicked cell takes the keyboard at once.
  useEffect(() => {
    if (!focusSelected.current) return;
    focusSelected.current = false;
    selectedInput.current?.focus();
  }, [selected]);

  const editCell = useCallback((row: number, col: number, value: string) => {
    setGrid((g) => setCell(g, row, col, value));
    setFormula(value);
  }, []);

  const apply = () => {
    const result = applyFormula(grid, formula);
    setGrid((g) => setCell(g, selected.row, selected.col, result.value));
    setFormula(result.value);
    if (result.status) showStatus(result.status);
  };

  const stat = (which: Stat) => {
    const value = columnStat(grid, selected.col, which);
    if (value === null) showStatus('No numeric data in column.');
    else showStatus(statStatus(selected.col, which, value), STAT_STATUS_MS);
  };

  const format = (kind: '$' | '%') => {
    const text = formatCell(grid[selected.row]?.[selected.col] ?? '', kind);
    if (text === null) return;
    setGrid((g) => setCell(g, selected.row, selected.col, text));
    setFormula(text);
  };

  const sort = () => {
    setGrid((g) => sortByColumn(g, selected.col));
    showToast(`Sorted column ${columnLetter(selected.col)} A→Z`, 2500);
  };

  const removeRow = () => {
    if (grid.length <= 1) return;
    setGrid(deleteRow(grid, selected.row));
    setSelected((s) => ({ ...s, row: Math.max(0, s.row - 1) }));
  };

  const removeColumn = () => {
    if ((grid[0]?.length ?? 0) <= 1) return;
    setGrid(deleteColumn(grid, selected.col));
    setSelected((s) => ({ ...s, col: Math.max(0, s.col - 1) }));
  };

  const save = () => {
    if (setItemOrReport(SNAPSHOT_PREFIX + name, JSON.stringify(grid))) showToast(`Saved "${name}" spreadsheet`, TOAST_MS);
  };

  const importCsv = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setName(withoutExtension(file.name));
    const rows = parseCsv(await file.text());
    if (rows.length) {
      setGrid(rows);
      select(0, 0, rows);
    }
  };

  const hooks = useRef({ open: () => csvInput.current?.click(), save });
  hooks.current = { open: () => csvInput.current?.click(), save };
  useEffect(() => {
    setFileHooks?.({ open: () => hooks.current.open(), save: () => hooks.current.save() });
    return () => setFileHooks?.(null);
  }, [setFileHooks]);

  const sendToRag = () => rag.send({ name: `${name || 'Spreadsheet'}.md`, content: sheetToMarkdown(name, grid), category: 'sheet' });

  // Fill and resize drags end wherever the mouse is released.
  useEffect(() => {
    if (!fill) return;
    const end = () => {
      setFill(null);
      const outcome = fillDrag(grid, fill.sr, fill.sc, fill.hr, fill.hc);
      if (outcome.toast) {
        setGrid(outcome.grid);
        showToast(outcome.toast, 3000);
      }
    };
    window.addEventListener('mouseup', end);
    return () => window.removeEventListener('mouseup', end);
  }, [fill, grid, showToast]);

  useEffect(() => {
    if (!resize) return;
    const move = (e: MouseEvent) => {
      if (resize.kind === 'col') {
        const w = Math.min(COL_WIDTH_LIMITS.max, Math.max(COL_WIDTH_LIMITS.min, resize.size + e.clientX - resize.start));
        setColWidths((m) => ({ ...m, [resize.index]: w }));
      } else {
        const h = Math.min(ROW_HEIGHT_LIMITS.max, Math.max(ROW_HEIGHT_LIMITS.min, resize.size + e.clientY - resize.start));
        setRowHeights((m) => ({ ...m, [resize.index]: h }));
      }
    };
    const up = () => setResize(null);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [resize]);

  // Only the rows in view (and a margin) are rendered, so long sheets open at once.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const update = () => setScroll({ top: el.scrollTop, height: el.clientHeight, measured: true });
    update();
    el.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, []);
  const scale = zoom / 100;
  const overscan = scroll.measured ? OVERSCAN_ROWS : 0;
  const first = Math.max(0, rowAt(offsets, scroll.top / scale) - overscan);
  const last = Math.min(grid.length - 1, rowAt(offsets, (scroll.top + scroll.height) / scale) + overscan);
  const columnIndexes = useMemo(() => Array.from({ length: columns }, (_, c) => c), [columns]);
  // A fixed layout takes the columns' widths only when the table's own width is their sum.
  const tableWidth = columnIndexes.reduce((sum, c) => sum + width(c), ROW_HEADER_WIDTH);

  // The grid's mouse handling is on its body, so that a cell is only its text: a row re-renders only
  // when its own cells, height, selection or fill tint change.
  const onGridMouseDown = (e: ReactMouseEvent<HTMLTableSectionElement>) => {
    const target = e.target as HTMLElement;
    const at = cellOf(target);
    if (!at) return;
    if (target.dataset.handle === 'fill') {
      e.preventDefault();
      setFill({ sr: at.row, sc: at.col, hr: at.row, hc: at.col });
    } else if (target.dataset.handle === 'row') {
      e.preventDefault();
      setResize({ kind: 'row', index: at.row, start: e.clientY, size: height(at.row) });
    } else if (at.col >= 0 && !(selected.row === at.row && selected.col === at.col)) {
      focusSelected.current = true;
      select(at.row, at.col);
    }
  };
  const onGridMouseOver = (e: ReactMouseEvent<HTMLTableSectionElement>) => {
    const at = cellOf(e.target as HTMLElement);
    if (at && at.col >= 0) setFill((f) => (f && (f.hr !== at.row || f.hc !== at.col) ? { ...f, hr: at.row, hc: at.col } : f));
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
        <span aria-hidden="true" style={{ fontSize: '1.4rem' }}>
          📊
        </span>
        <input aria-label="Spreadsheet Name" placeholder="Spreadsheet Name" value={name} onChange={(e) => setName(e.target.value)} style={{ flex: '1 1 240px', fontWeight: 700, height: 34 }} />
        <input ref={csvInput} type="file" accept=".csv,.txt" hidden aria-label="Open CSV file" onChange={(e) => void importCsv(e.currentTarget)} />
        <select
          title="Load a pre-configured professional spreadsheet template"
          value=""
          style={{ height: 30 }}
          onChange={(e) => {
            const template = SHEET_TEMPLATES.find((t) => t.key === e.target.value);
            if (!template) return;
            setName(template.name);
            const rows = template.rows.map((row) => [...row]);
            setGrid(rows);
            select(0, 0, rows);
            showToast(`✓ Loaded spreadsheet template: ${template.name}`, 3000);
          }}
        >
          <option value="" disabled>
            📊 Sheet Templates...
          </option>
          {SHEET_TEMPLATES.map((t) => (
            <option key={t.key} value={t.key}>
              {t.label}
            </option>
          ))}
        </select>
        <button type="button" style={small} title="Zoom out" onClick={() => setZoom((z) => Math.max(SHEET_ZOOM.min, z - SHEET_ZOOM.step))}>
          🔍-
        </button>
        <button type="button" style={small} title="Reset zoom" onClick={() => setZoom(100)}>
          {zoom}%
        </button>
        <button type="button" style={small} title="Zoom in" onClick={() => setZoom((z) => Math.min(SHEET_ZOOM.max, z + SHEET_ZOOM.step))}>
          🔍+
        </button>
        <button type="button" style={small} disabled={rag.indexing} title="Vectorize & index spreadsheet into local RAG knowledge library" onClick={() => void sendToRag()}>
          {rag.indexing ? '🧠 Indexing...' : '🧠 Send to RAG'}
        </button>
        <button type="button" style={small} onClick={() => downloadFile(`${fileBaseName(name)}.csv`, 'text/csv;charset=utf-8;', [toCsv(grid)])}>
          Export CSV
        </button>
      </div>

      <form
        style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' }}
        onSubmit={(e) => {
          e.preventDefault();
          apply();
        }}
      >
        <strong aria-label="Selected cell" style={{ minWidth: 40, fontFamily: 'monospace' }}>
          {cellAddress(selected.row, selected.col)}
        </strong>
        <input aria-label="Formula" placeholder="fx =SUM(B2:B5), =AVERAGE(C2:C5), or value" value={formula} onChange={(e) => setFormula(e.target.value)} style={{ flex: '1 1 240px', height: 30, fontFamily: 'monospace' }} />
        <button type="submit" style={small}>
          Apply
        </button>
        {STATS.map((s) => (
          <button key={s} type="button" style={small} onClick={() => stat(s)}>
            {STAT_LABELS[s]}
          </button>
        ))}
        <button type="button" style={small} title="Insert empty row above selected cell" onClick={() => setGrid(insertRow(grid, selected.row))}>
          + Row ↑
        </button>
        <button type="button" style={small} title="Insert empty row below selected cell" onClick={() => setGrid(insertRow(grid, selected.row + 1))}>
          + Row ↓
        </button>
        <button type="button" style={small} title="Delete current row" onClick={removeRow}>
          - Row
        </button>
        <button type="button" style={small} title="Insert empty column to the left" onClick={() => setGrid(insertColumn(grid, selected.col))}>
          + Col ←
        </button>
        <button type="button" style={small} title="Insert empty column to the right" onClick={() => setGrid(insertColumn(grid, selected.col + 1))}>
          + Col →
        </button>
        <button type="button" style={small} title="Delete current column" onClick={removeColumn}>
          - Col
        </button>
        <button type="button" style={small} title="Format cell as Currency ($0.00)" onClick={() => format('$')}>
          $
        </button>
        <button type="button" style={small} title="Format cell as Percentage (0.0%)" onClick={() => format('%')}>
          %
        </button>
        <button type="button" style={small} title="Sort Column A → Z (Ascending)" onClick={sort}>
          A→Z
        </button>
        <button type="button" style={small} title="Clear content in selected cell" onClick={() => editCell(selected.row, selected.col, '')}>
          🧹 Clear
        </button>
        {status && (
          <span role="status" aria-label="Sheet status" style={{ fontSize: '0.8rem', color: '#10b981' }}>
            {status}
          </span>
        )}
      </form>

      <div ref={scroller} style={{ minHeight: 680, maxHeight: 'calc(100vh - 190px)', overflow: 'auto', background: 'var(--bg-main)', padding: 12, borderRadius: 8 }}>
        <table
          aria-label="Spreadsheet grid"
          style={{ borderCollapse: 'collapse', tableLayout: 'fixed', width: tableWidth, transform: `scale(${scale})`, transformOrigin: 'top left', userSelect: fill || resize ? 'none' : undefined }}
        >
          <colgroup>
            <col style={{ width: ROW_HEADER_WIDTH }} />
            {columnIndexes.map((c) => (
              <col key={c} style={{ width: width(c) }} />
            ))}
          </colgroup>
          <thead>
            <tr style={{ background: 'var(--bg-sidebar)' }}>
              <th style={{ width: ROW_HEADER_WIDTH, fontSize: '0.75rem' }}>#</th>
              {columnIndexes.map((c) => (
                <th key={c} style={{ position: 'relative', fontSize: '0.75rem', padding: '4px 6px', border: '1px solid var(--border-light)' }}>
                  {columnLetter(c)} <span style={{ color: 'var(--text-dim)', fontWeight: 400 }}>{width(c)}px</span>
                  <span
                    role="separator"
                    aria-label={`Resize column ${columnLetter(c)}`}
                    title="Drag to resize column width"
                    onMouseDown={(e) => {
                      e.preventDefault();
                      setResize({ kind: 'col', index: c, start: e.clientX, size: width(c) });
                    }}
                    style={{ position: 'absolute', right: -3, top: 0, bottom: 0, width: 6, cursor: 'col-resize', zIndex: 1 }}
                  />
                </th>
              ))}
            </tr>
          </thead>
          <tbody onMouseDown={onGridMouseDown} onMouseOver={fill ? onGridMouseOver : undefined}>
            {first > 0 && (
              <tr aria-hidden="true" style={{ height: offsets[first] }}>
                <td colSpan={columns + 1} />
              </tr>
            )}
            {grid.slice(first, last + 1).map((row, i) => {
              const r = first + i;
              const fillCols = fillColumns(fill, r);
              return (
                <SheetRow
                  key={r}
                  r={r}
                  row={row}
                  height={height(r)}
                  columns={columns}
                  selectedCol={selected.row === r ? selected.col : -1}
                  fillFrom={fillCols?.[0] ?? -1}
                  fillTo={fillCols?.[1] ?? -1}
                  inputRef={selectedInput}
                  onEdit={editCell}
                />
              );
            })}
            {last < grid.length - 1 && (
              <tr aria-hidden="true" style={{ height: offsets[grid.length] - offsets[last + 1] }}>
                <td colSpan={columns + 1} />
              </tr>
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
