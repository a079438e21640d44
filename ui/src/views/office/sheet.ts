// ZuraDezazu's rules: the grid, formulas, statistics, rows and columns, formats, sort, fill series,
// CSV and templates. Pure functions over a grid of cell texts.

export type Grid = string[][];

export const SHEET_KEYS = {
  name: 'office_sheet_name',
  grid: 'office_sheet_grid',
  colWidths: 'office_sheet_col_widths',
  rowHeights: 'office_sheet_row_heights',
  zoom: 'office_sheet_zoom',
} as const;

export const MIN_COLS = 12;
export const MIN_ROWS = 20;
export const DEFAULT_COL_WIDTH = 130;
export const DEFAULT_ROW_HEIGHT = 34;
export const COL_WIDTH_LIMITS = { min: 60, max: 600 };
export const ROW_HEIGHT_LIMITS = { min: 26, max: 300 };
export const SHEET_ZOOM = { min: 60, max: 175, step: 15 };
export const DEFAULT_SHEET_NAME = 'Compute_Node_Yield_Q4';
export const ERROR_VALUE = '#ERROR!';

export function columnLetter(c: number): string {
  return String.fromCharCode(65 + c);
}

export function cellAddress(row: number, col: number): string {
  return `${columnLetter(col)}${row + 1}`;
}

const SEED_ROWS: string[][] = [
  ['Workstation Identifier', 'Daily Uptime (h)', 'Compute Units (CU)', 'Rate ($/1k CU)', 'Total Earned ($)', 'Yield Status', 'Region', 'Latency (ms)', 'CPU %', 'RAM (GB)', 'Notes', 'Verified'],
  ['Yorn-Node-Zurich-01', '24.0', '14,200', '1.00', '14.20', 'Settled', 'Switzerland', '18', '42%', '32', 'Primary node', 'Yes'],
  ['Yorn-Node-Austin-02', '18.5', '11,050', '1.00', '11.05', 'Settled', 'United States', '24', '38%', '64', 'GPU burst pool', 'Yes'],
  ['Yorn-Node-Tokyo-03', '22.0', '13,400', '1.00', '13.40', 'Pending', 'Japan', '31', '51%', '32', 'Night shift peak', 'Yes'],
  ['Yorn-Node-Reykjavik-04', '24.0', '15,800', '1.00', '15.80', 'Settled', 'Iceland', '27', '36%', '48', 'Geothermal cooled', 'Yes'],
  ['Yorn-Node-Singapore-05', '16.0', '7,000', '1.00', '7.00', 'Throttled', 'Singapore', '35', '48%', '16', 'Thermal limit', 'No'],
  ['TOTALS / SUMMARY', '104.5', '61,450', '1.00', '61.45', 'Active Swarm', '5 Regions', '27', '43%', '192', '', ''],
];

/** Rows padded to at least 12 cells, then empty rows added up to 20. Longer stays longer. */
export function padGrid(grid: Grid): Grid {
  const rows = grid.map((row) => (row.length < MIN_COLS ? [...row, ...Array<string>(MIN_COLS - row.length).fill('')] : [...row]));
  const width = rows[0]?.length ?? MIN_COLS;
  while (rows.length < MIN_ROWS) rows.push(Array<string>(width).fill(''));
  return rows;
}

export function seedGrid(): Grid {
  return padGrid(SEED_ROWS);
}

/** The number a cell holds once everything but digits, "." and "-" is removed (NaN when none). */
export function cellNumber(text: string): number {
  return parseFloat(text.replace(/[^0-9.-]/g, ''));
}

// ---- formulas ----

/**
 * Arithmetic over + - * / with the usual precedence and unary signs, by our own small parser (the
 * page's policy forbids eval). Answers NaN when the text is not an expression.
 */
export function evaluateArithmetic(expr: string): number {
  let pos = 0;
  const peek = () => expr[pos];
  const fail = () => {
    throw new SyntaxError('not an expression');
  };
  const number = (): number => {
    const start = pos;
    while (pos < expr.length && /[0-9.]/.test(expr[pos])) pos++;
    const text = expr.slice(start, pos);
    if (!/^(\d+\.?\d*|\.\d+)$/.test(text)) fail();
    return Number(text);
  };
  const unary = (): number => {
    if (peek() === '-') {
      pos++;
      return -unary();
    }
    if (peek() === '+') {
      pos++;
      return unary();
    }
    return number();
  };
  const term = (): number => {
    let value = unary();
    while (peek() === '*' || peek() === '/') {
      const op = expr[pos++];
      const right = unary();
      value = op === '*' ? value * right : value / right;
    }
    return value;
  };
  const sum = (): number => {
    let value = term();
    while (peek() === '+' || peek() === '-') {
      const op = expr[pos++];
      const right = term();
      value = op === '+' ? value + right : value - right;
    }
    return value;
  };
  try {
    const value = sum();
    return pos === expr.length ? value : NaN;
  } catch {
    return NaN;
  }
}

export interface ApplyResult {
  value: string;
  status: string | null;
}

const RANGE = /([A-Z])(\d+):([A-Z])(\d+)/;

function rangeTotal(grid: Grid, f: string): { total: number; cells: number } | null {
  const m = RANGE.exec(f);
  if (!m) return null;
  const lastCol = Math.max(0, (grid[0]?.length ?? 1) - 1);
  const lastRow = Math.max(0, grid.length - 1);
  const clampCol = (c: number) => Math.min(Math.max(c, 0), lastCol);
  const clampRow = (r: number) => Math.min(Math.max(r, 0), lastRow);
  const c1 = m[1].charCodeAt(0) - 65;
  const c2 = m[3].charCodeAt(0) - 65;
  const r1 = Number(m[2]) - 1;
  const r2 = Number(m[4]) - 1;
  const [colA, colB] = [clampCol(Math.min(c1, c2)), clampCol(Math.max(c1, c2))];
  const [rowA, rowB] = [clampRow(Math.min(r1, r2)), clampRow(Math.max(r1, r2))];
  let total = 0;
  let cells = 0;
  for (let r = rowA; r <= rowB; r++) {
    for (let c = colA; c <= colB; c++) {
      const n = cellNumber(grid[r]?.[c] ?? '');
      total += Number.isNaN(n) ? 0 : n;
      cells++;
    }
  }
  return { total, cells };
}

/** What the formula bar's Apply stores in the selected cell, and the status it shows. */
export function applyFormula(grid: Grid, input: string): ApplyResult {
  const v = input.trim();
  if (!v.startsWith('=')) return { value: v, status: null };
  const f = v.slice(1).toUpperCase();
  if (f.startsWith('SUM(')) {
    const range = rangeTotal(grid, f);
    if (!range) return { value: v, status: null };
    const total = range.total.toFixed(2);
    return { value: total, status: `✓ Formula: SUM = ${total}` };
  }
  if (f.startsWith('AVERAGE(')) {
    const range = rangeTotal(grid, f);
    if (!range) return { value: v, status: null };
    const mean = (range.cells ? range.total / range.cells : 0).toFixed(2);
    return { value: mean, status: `✓ Formula: AVERAGE = ${mean}` };
  }
  const result = evaluateArithmetic(f.replace(/[^0-9+\-*/.]/g, ''));
  if (!Number.isFinite(result)) return { value: ERROR_VALUE, status: null };
  return { value: String(result), status: `✓ Result = ${result}` };
}

// ---- statistics ----

export const STATS = ['SUM', 'AVG', 'COUNT', 'MIN', 'MAX'] as const;
export type Stat = (typeof STATS)[number];

/** The statistic over a column below the header, or null when it holds no number. */
export function columnStat(grid: Grid, col: number, stat: Stat): number | null {
  const values = grid
    .slice(1)
    .map((row) => cellNumber(row[col] ?? ''))
    .filter((n) => !Number.isNaN(n));
  if (!values.length) return null;
  switch (stat) {
    case 'SUM':
      return values.reduce((a, b) => a + b, 0);
    case 'AVG':
      return values.reduce((a, b) => a + b, 0) / values.length;
    case 'COUNT':
      return values.length;
    case 'MIN':
      return values.reduce((a, b) => Math.min(a, b));
    case 'MAX':
      return values.reduce((a, b) => Math.max(a, b));
  }
}

export function statStatus(col: number, stat: Stat, value: number): string {
  return `Col ${columnLetter(col)} ${stat}: ${value.toLocaleString(undefined, { maximumFractionDigits: 2 })}`;
}

// ---- rows and columns ----

export function insertRow(grid: Grid, at: number): Grid {
  const width = grid[0]?.length ?? MIN_COLS;
  return [...grid.slice(0, at), Array<string>(width).fill(''), ...grid.slice(at)];
}

export function deleteRow(grid: Grid, at: number): Grid {
  return grid.length <= 1 ? grid : grid.filter((_, i) => i !== at);
}

export function insertColumn(grid: Grid, at: number): Grid {
  return grid.map((row) => [...row.slice(0, at), '', ...row.slice(at)]);
}

export function deleteColumn(grid: Grid, at: number): Grid {
  if ((grid[0]?.length ?? 0) <= 1) return grid;
  return grid.map((row) => row.filter((_, i) => i !== at));
}

export function setCell(grid: Grid, row: number, col: number, value: string): Grid {
  return grid.map((cells, r) => {
    if (r !== row) return cells;
    const next = [...cells];
    while (next.length <= col) next.push('');
    next[col] = value;
    return next;
  });
}

// ---- formats and sort ----

/** "$" or "%" format of a cell, or null when the cell holds no number. */
export function formatCell(text: string, kind: '$' | '%'): string | null {
  const n = cellNumber(text);
  if (Number.isNaN(n)) return null;
  return kind === '$'
    ? `$${n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`
    : `${n.toFixed(1)}%`;
}

/** Rows below the header sorted ascending by a column: numbers by value, else text by locale. */
export function sortByColumn(grid: Grid, col: number): Grid {
  if (grid.length <= 2) return grid;
  const body = grid.slice(1).sort((a, b) => {
    const x = a[col] ?? '';
    const y = b[col] ?? '';
    const nx = cellNumber(x);
    const ny = cellNumber(y);
    if (!Number.isNaN(nx) && !Number.isNaN(ny)) return nx - ny;
    return x.localeCompare(y);
  });
  return [grid[0], ...body];
}

// ---- fill series ----

export type FillDirection = 'row' | 'column';

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function shiftDate(t: string, k: number): string | null {
  const m = DATE.exec(t);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  // Only real calendar dates; "2026-02-30" falls through to the text rule.
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return null;
  date.setUTCDate(date.getUTCDate() + k);
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

/** The text of the cell k steps away from a fill's source cell. */
export function advanceText(t: string, k: number, direction: FillDirection): string {
  if (t === '') return '';
  if (t.startsWith('=')) {
    return direction === 'row'
      ? t.replace(/([A-Za-z]+)(\d+)/g, (_, letters: string, digits: string) => `${letters}${Number(digits) + k}`)
      : t.replace(/([A-Za-z]+)(\d+)/g, (_, letters: string, digits: string) => `${String.fromCharCode(letters[0].toUpperCase().charCodeAt(0) + k)}${digits}`);
  }
  const date = shiftDate(t, k);
  if (date !== null) return date;
  const trimmed = t.trim();
  const n = Number(trimmed);
  if (trimmed !== '' && Number.isFinite(n) && String(n) === trimmed) {
    const decimals = trimmed.includes('.') ? trimmed.length - trimmed.indexOf('.') - 1 : 0;
    return String(Number((n + k).toFixed(decimals)));
  }
  const digits = /^(.*?)(\d+)$/s.exec(t);
  if (digits) {
    const [, before, run] = digits;
    const next = (BigInt(run) + BigInt(k)).toString();
    return before + (run.length > 1 && run.startsWith('0') ? next.padStart(run.length, '0') : next);
  }
  return t;
}

export interface FillOutcome {
  grid: Grid;
  toast: string | null;
}

/** A fill drag from (sr, sc) to (er, ec): down a column or right along a row, else nothing. */
export function fillDrag(grid: Grid, sr: number, sc: number, er: number, ec: number): FillOutcome {
  const source = grid[sr]?.[sc] ?? '';
  if (sc === ec && er > sr) {
    let next = grid;
    for (let k = 1; k <= er - sr; k++) next = setCell(next, sr + k, sc, advanceText(source, k, 'row'));
    return { grid: next, toast: `Autofilled ${er - sr} rows` };
  }
  if (sr === er && ec > sc) {
    let next = grid;
    for (let k = 1; k <= ec - sc; k++) next = setCell(next, sr, sc + k, advanceText(source, k, 'column'));
    return { grid: next, toast: `Autofilled ${ec - sc} columns` };
  }
  return { grid, toast: null };
}

// ---- CSV ----

/** The naive import: blank lines dropped, every comma splits, one quote trimmed from each end. */
export function parseCsv(text: string): Grid {
  return text
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .map((line) => line.split(',').map((cell) => cell.trim().replace(/^"/, '').replace(/"$/, '')));
}

/** RFC 4180 quoting of every cell. */
export function toCsv(grid: Grid): string {
  return grid.map((row) => row.map((cell) => `"${cell.replace(/"/g, '""')}"`).join(',')).join('\n');
}

// ---- templates ----

export interface SheetTemplate {
  key: string;
  label: string;
  name: string;
  rows: Grid;
}

export const SHEET_TEMPLATES: SheetTemplate[] = [
  {
    key: 'pnl-model',
    label: '📊 Startup P&L & Cash Flow',
    name: 'Startup_P&L_and_Cashflow_Forecast',
    rows: [
      ['Revenue & Expense Category', 'Month 1 ($)', 'Month 2 ($)', 'Month 3 ($)', 'Month 4 ($)', 'Quarter 1 Total ($)'],
      ['Subscription Revenue', '42,000', '46,500', '51,200', '55,800', '195,500'],
      ['Enterprise Licences', '18,000', '18,000', '24,000', '24,000', '84,000'],
      ['GROSS REVENUE', '60,000', '64,500', '75,200', '79,800', '279,500'],
      ['Payroll & Contractors', '-28,000', '-28,000', '-31,500', '-31,500', '-119,000'],
      ['Cloud & Compute', '-6,200', '-6,800', '-7,100', '-7,400', '-27,500'],
      ['Marketing & Events', '-4,000', '-5,500', '-3,800', '-4,200', '-17,500'],
      ['TOTAL OPERATING EXPENSES', '-38,200', '-40,300', '-42,400', '-43,100', '-164,000'],
      ['NET OPERATING INCOME (EBITDA)', '21,800', '24,200', '32,800', '36,700', '115,500'],
    ],
  },
  {
    key: 'hardware-deprec',
    label: '📦 Node Hardware & Depreciation',
    name: 'Compute_Node_Hardware_Depreciation',
    rows: [
      ['Node Identifier', 'GPU Model', 'RAM (GB)', 'Initial Cost ($)', 'Depreciation Rate', 'Current Book Value ($)', 'Operational Status'],
      ['Node-001', 'RTX 4090', '64', '3,200', '25%', '2,400', 'Active'],
      ['Node-002', 'RTX 4080', '32', '2,100', '25%', '1,575', 'Active'],
      ['Node-003', 'A4000', '64', '1,800', '20%', '1,440', 'Maintenance'],
      ['Node-004', 'RTX 3090', '32', '1,500', '33%', '1,005', 'Active'],
      ['FLEET TOTAL', '4 GPUs', '192', '8,600', '—', '6,420', '3 of 4 active'],
    ],
  },
  {
    key: 'staking-yield',
    label: '💰 Crypto & Token Staking Yield',
    name: 'Crypto_Treasury_Staking_Yield',
    rows: [
      ['Token Symbol', 'Network', 'Custody / Vault', 'Holding Balance', 'Staking APY (%)', 'Est. Monthly Yield ($)', 'Wallet Address'],
      ['YORN', 'Solana', 'Node Escrow Vault', '250,000', '8.5', '177.08', 'Vault…A1'],
      ['USDC', 'Solana', 'Treasury Multisig', '40,000', '4.2', '140.00', 'Treasury…B2'],
      ['SOL', 'Solana', 'Validator Stake', '320', '6.8', '261.33', 'Stake…C3'],
      ['PORTFOLIO TOTAL', '—', '—', '—', '6.5 avg', '578.41', '—'],
    ],
  },
  {
    key: 'sprint-roadmap',
    label: '📅 Sprint Roadmap & Milestone Gantt',
    name: 'Sprint_Roadmap_and_Gantt_Tracker',
    rows: [
      ['Sprint Milestone / Feature', 'Owner', 'Priority', 'Start Date', 'Target Date', 'Progress (%)', 'Status'],
      ['Offline knowledge library', 'Platform', 'High', '2026-01-05', '2026-01-23', '100', 'Done'],
      ['Team hub on the LAN', 'Network', 'High', '2026-01-26', '2026-02-13', '70', 'In progress'],
      ['Office suite exports', 'Apps', 'Medium', '2026-02-16', '2026-03-06', '40', 'In progress'],
      ['Peer relay and hole punching', 'Network', 'Medium', '2026-03-09', '2026-03-27', '10', 'Planned'],
      ['Release 1.1', 'Release', 'High', '2026-03-30', '2026-04-10', '0', 'Planned'],
    ],
  },
];
