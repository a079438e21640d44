// VediVadudivi's rules: typed tables kept in the page's storage, the search, the cell texts, a new
// record or table, and the CSV export.
import { listOf, mapOf, oneOf, record, str, type Shape } from '../../storage/shapes';
import { fileBaseName } from './download';

export const TABLES_KEY = 'lite_database_tables';

export type ColumnType = 'number' | 'text' | 'boolean';
export type CellValue = number | string | boolean;
export type Row = Record<string, CellValue>;

export interface Column {
  id: string;
  name: string;
  type: ColumnType;
}

export interface Table {
  id: string;
  name: string;
  columns: Column[];
  rows: Row[];
}

const cellValue: Shape<CellValue> = (v) =>
  typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v)) ? v : undefined;

export const columnShape: Shape<Column> = record<Column>({ id: str, name: str, type: oneOf('number', 'text', 'boolean') });
export const tableShape: Shape<Table> = record<Table>({ id: str, name: str, columns: listOf(columnShape), rows: listOf(mapOf(cellValue)) });
export const tableListShape = listOf(tableShape);

export function defaultTables(): Table[] {
  return [
    {
      id: 'tbl-customers',
      name: 'Clients & Accounts',
      columns: [
        { id: 'id', name: 'ID', type: 'number' },
        { id: 'name', name: 'Client Name', type: 'text' },
        { id: 'company', name: 'Organization', type: 'text' },
        { id: 'tier', name: 'Subscription', type: 'text' },
        { id: 'credits', name: 'Compute Balance (CU)', type: 'number' },
        { id: 'active', name: 'Verified', type: 'boolean' },
      ],
      rows: [
        { id: 101, name: 'Amara Castell', company: 'Northwind Bio Labs', tier: 'Enterprise MoE', credits: 450000, active: true },
        { id: 102, name: 'Jonas Whitfield', company: 'Municipal Data Office', tier: 'Gov Sovereign', credits: 125000, active: true },
        { id: 103, name: 'Leila Haddad', company: 'Coastal University', tier: 'Academic Grant', credits: 89000, active: true },
        { id: 104, name: 'Tomás Reyes', company: 'Meridian Logistics', tier: 'Enterprise MoE', credits: 620000, active: true },
        { id: 105, name: 'Hana Sato', company: 'Lantern Studio', tier: 'Pro Edge', credits: 34000, active: false },
      ],
    },
    {
      id: 'tbl-nodes',
      name: 'P2P Compute Clusters',
      columns: [
        { id: 'id', name: 'Node ID', type: 'text' },
        { id: 'ip', name: 'IP / Endpoint', type: 'text' },
        { id: 'gpu', name: 'Hardware Acceleration', type: 'text' },
        { id: 'uptime', name: 'Uptime %', type: 'number' },
        { id: 'reputation', name: 'PoCD Score', type: 'number' },
      ],
      rows: [
        { id: 'node-us-east-1', ip: '198.51.100.14:4001', gpu: '8x NVIDIA H100 SXM5', uptime: 99.98, reputation: 98.4 },
        { id: 'node-eu-west-1', ip: '203.0.113.27:4001', gpu: 'Hosted vCPU Server (32 cores)', uptime: 99.99, reputation: 99.9 },
        { id: 'node-ap-tokyo', ip: '192.0.2.88:4001', gpu: '4x NVIDIA A100 80GB', uptime: 99.85, reputation: 97.2 },
      ],
    },
  ];
}

/** The selected table, or the first one when that id no longer exists. */
export function selectedTable(tables: readonly Table[], id: string): Table | undefined {
  return tables.find((t) => t.id === id) ?? tables[0];
}

/** Rows with their place in the table, so that a delete removes that very row whatever the search shows. */
export function matchingRows(table: Table, search: string): { row: Row; index: number }[] {
  const needle = search.trim().toLowerCase();
  const out: { row: Row; index: number }[] = [];
  table.rows.forEach((row, index) => {
    if (!needle || Object.values(row).some((v) => String(v).toLowerCase().includes(needle))) out.push({ row, index });
  });
  return out;
}

export function withoutRow(table: Table, index: number): Table {
  return { ...table, rows: table.rows.filter((_, i) => i !== index) };
}

/** A cell's text: "✓ Yes"/"✕ No" for booleans (absent is no), grouped digits for numbers, "—" for an absent value. */
export function cellText(column: Column, value: CellValue | undefined, locale?: string): string {
  if (column.type === 'boolean') return value === true ? '✓ Yes' : '✕ No';
  if (value === undefined) return '—';
  if (column.type === 'number' && typeof value === 'number') return value.toLocaleString(locale);
  return String(value);
}

/** A number field's value: the number typed, 0 when it does not parse. */
export function numberEntry(text: string): number {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n : 0;
}

/** What the add-record form holds while typing: the text of each touched field, or the chosen truth value. */
export type Draft = Record<string, string | boolean>;

/** The form's fields as a row of the table's types; untouched fields stay absent. */
export function draftRow(columns: readonly Column[], draft: Draft): Row {
  const row: Row = {};
  for (const column of columns) {
    const value = draft[column.id];
    if (value === undefined) continue;
    if (column.type === 'boolean') row[column.id] = value === true;
    else if (column.type === 'number') row[column.id] = numberEntry(String(value));
    else row[column.id] = String(value);
  }
  return row;
}

/** The record to append: the entry, with an id from the clock's last four digits when it has none. */
export function savedRecord(entry: Row, now: number): Row {
  const id = entry.id;
  if (id === undefined || id === '') return { ...entry, id: String(now).slice(-4) };
  return { ...entry };
}

export function newTable(name: string, now: number): Table | undefined {
  const trimmed = name.trim();
  if (!trimmed) return undefined;
  return {
    id: `tbl-${now}`,
    name: trimmed,
    columns: [
      { id: 'id', name: 'ID', type: 'text' },
      { id: 'title', name: 'Item / Title', type: 'text' },
      { id: 'value', name: 'Amount / Value', type: 'number' },
      { id: 'status', name: 'Status', type: 'text' },
    ],
    rows: [],
  };
}

/** One CSV field: text in double quotes with inner quotes doubled (line breaks stay inside); numbers and booleans bare; absent as "". */
export function csvField(value: CellValue | undefined): string {
  if (value === undefined) return '""';
  if (typeof value === 'string') return `"${value.replace(/"/g, '""')}"`;
  return String(value);
}

/** The table as CSV: the column names as they are, then one line per row (no final line feed). */
export function tableCsv(table: Table): string {
  const header = table.columns.map((c) => c.name).join(',');
  const lines = table.rows.map((row) => table.columns.map((c) => csvField(row[c.id])).join(','));
  return [header, ...lines].join('\n');
}

/** The export's file name: the table name in lower case with white space runs as "_", plus ".csv". */
export const csvFileName = (table: Table) => `${fileBaseName(table.name)}.csv`;
