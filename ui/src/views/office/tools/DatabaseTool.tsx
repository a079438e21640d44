// VediVadudivi: small typed tables kept in the page's storage, with search, new records and tables,
// and a CSV export.
import { useMemo, useState } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { useRowWindow } from '../../useRowWindow';
import { choice, muted, oneLine, row, tableCell as cell, tableHead as head } from '../../viewStyles';
import { downloadFile } from '../download';
import { useStoredFields } from '../storedFields';
import {
  cellText,
  csvFileName,
  defaultTables,
  matchingRows,
  newTable,
  draftRow,
  savedRecord,
  selectedTable,
  tableCsv,
  tableListShape,
  TABLES_KEY,
  withoutRow,
  type Column,
  type Draft,
  type Table,
} from '../tableDb';
import type { OfficeToolProps } from '../toolContract';

const TOAST_MS = 3000;
// Rows are one line high, so a table of thousands renders only the rows in view.
const ROW_HEIGHT = 45;
const TABLE_HEIGHT = 600;

function EntryField({ column, value, onChange }: { column: Column; value: Draft[string] | undefined; onChange: (v: Draft[string]) => void }) {
  const label = `${column.name} (${column.type})`;
  if (column.type === 'boolean') {
    return (
      <label className="field">
        <span>{label}</span>
        <select value={value === true ? 'true' : 'false'} onChange={(e) => onChange(e.target.value === 'true')}>
          <option value="true">True / Yes</option>
          <option value="false">False / No</option>
        </select>
      </label>
    );
  }
  return (
    <label className="field">
      <span>{label}</span>
      <input
        type={column.type === 'number' ? 'number' : 'text'}
        placeholder={`Enter ${column.name}...`}
        value={value === undefined ? '' : String(value)}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

export function DatabaseTool({ showToast }: OfficeToolProps) {
  const [tables, setTables] = useState<Table[]>(() => SovereignStorage.readChecked(TABLES_KEY, tableListShape, defaultTables()));
  const [selectedId, setSelectedId] = useState(() => tables[0]?.id ?? 'tbl-customers');
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState<'record' | 'table' | null>(null);
  // The record being entered, per table, so a field of one table never lands in another.
  const [entries, setEntries] = useState<Record<string, Draft>>({});
  const [tableName, setTableName] = useState('');

  useStoredFields({ [TABLES_KEY]: tables });

  const table = selectedTable(tables, selectedId);
  const matches = useMemo(() => (table ? matchingRows(table, search) : []), [table, search]);
  const entry = table ? entries[table.id] ?? {} : {};
  const rows = useRowWindow(matches.length, ROW_HEIGHT, TABLE_HEIGHT);

  const replaceTable = (next: Table) => setTables((list) => list.map((t) => (t.id === next.id ? next : t)));

  const saveRecord = () => {
    if (!table) return;
    replaceTable({ ...table, rows: [...table.rows, savedRecord(draftRow(table.columns, entry), Date.now())] });
    setEntries((all) => ({ ...all, [table.id]: {} }));
    setDialog(null);
    showToast(`✓ Record added to ${table.name}`, TOAST_MS);
  };

  const createTable = () => {
    const made = newTable(tableName, Date.now());
    if (!made) return;
    setTables((list) => [...list, made]);
    setSelectedId(made.id);
    setTableName('');
    setDialog(null);
    showToast(`✓ Created database table "${made.name}"`, TOAST_MS);
  };

  const exportCsv = () => {
    if (table) downloadFile(csvFileName(table), 'text/csv', [tableCsv(table)]);
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <header>
        <div style={{ ...row, ...muted, fontSize: 12 }}>
          <span>🗄️ RozeVazavi</span>
          <span>•</span>
          <span>Relational Storage &amp; Schema Engine</span>
        </div>
        <h2 style={{ fontSize: '1.35rem' }}>VediVadudivi (MS Access Alternative)</h2>
      </header>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <nav aria-label="Tables" style={row}>
          {tables.map((t, i) => (
            <button key={`${t.id}-${i}`} type="button" aria-pressed={table?.id === t.id} style={choice(table?.id === t.id)} onClick={() => setSelectedId(t.id)}>
              🗃️ {t.name} ({t.rows.length})
            </button>
          ))}
        </nav>
        <div style={row}>
          <button type="button" disabled={!table} onClick={() => setDialog('record')}>
            ➕ Add Record
          </button>
          <button type="button" onClick={() => setDialog('table')}>
            ➕ New Table
          </button>
          <button type="button" disabled={!table} onClick={exportCsv}>
            📥 Export CSV
          </button>
        </div>
      </div>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <input
          type="search"
          aria-label="Search records"
          placeholder={`Search in ${table ? table.name : 'table'}...`}
          value={search}
          style={{ minWidth: 280 }}
          onChange={(e) => setSearch(e.target.value)}
        />
        <span style={muted}>
          Showing {matches.length} of {table?.rows.length ?? 0} records
        </span>
      </div>

      {table && (
        <div
          style={{ overflow: 'auto', maxHeight: TABLE_HEIGHT, border: 'var(--glass-border)', borderRadius: 12, background: 'var(--bg-card)' }}
          onScroll={rows.onScroll}
        >
          <table aria-label={table.name} style={{ width: '100%', borderCollapse: 'collapse', fontSize: 13 }}>
            <thead>
              <tr style={{ color: 'var(--text-dim)' }}>
                {table.columns.map((c) => (
                  <th key={c.id} style={head}>
                    {c.name} ({c.type})
                  </th>
                ))}
                <th style={head}>Action</th>
              </tr>
            </thead>
            <tbody>
              {matches.length === 0 ? (
                <tr>
                  <td colSpan={table.columns.length + 1} style={{ ...cell, ...muted, textAlign: 'center', padding: 24 }}>
                    No matching records found. Click <strong>&quot;Add Record&quot;</strong> to populate this table.
                  </td>
                </tr>
              ) : (
                <>
                  {rows.before > 0 && <tr aria-hidden="true" style={{ height: rows.before }} />}
                  {matches.slice(rows.first, rows.last).map(({ row: r, index }) => (
                    <tr key={index} style={{ height: ROW_HEIGHT }}>
                      {table.columns.map((c) => {
                        const text = cellText(c, r[c.id]);
                        return (
                          <td key={c.id} title={text} style={{ ...cell, ...oneLine, maxWidth: 280 }} className={c.type === 'number' ? 'tabular-nums' : undefined}>
                            {text}
                          </td>
                        );
                      })}
                      <td style={cell}>
                        <button type="button" title="Delete row" aria-label="Delete row" onClick={() => replaceTable(withoutRow(table, index))}>
                          🗑️
                        </button>
                      </td>
                    </tr>
                  ))}
                  {rows.after > 0 && <tr aria-hidden="true" style={{ height: rows.after }} />}
                </>
              )}
            </tbody>
          </table>
        </div>
      )}

      {dialog === 'record' && table && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label={`Add Record to ${table.name}`}
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              saveRecord();
            }}
          >
            <h2>Add Record to {table.name}</h2>
            {table.columns.map((c) => (
              <EntryField
                key={c.id}
                column={c}
                value={entry[c.id]}
                onChange={(v) => setEntries((all) => ({ ...all, [table.id]: { ...(all[table.id] ?? {}), [c.id]: v } }))}
              />
            ))}
            <div className="modal-actions">
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn">
                Save Record
              </button>
            </div>
          </form>
        </div>
      )}

      {dialog === 'table' && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Create New Database Table"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              createTable();
            }}
          >
            <h2>Create New Database Table</h2>
            <label className="field">
              <span>Table Name</span>
              <input
                type="text"
                placeholder="e.g. Invoices, Hardware Audits, Suppliers..."
                value={tableName}
                onChange={(e) => setTableName(e.target.value)}
              />
            </label>
            <div className="modal-actions">
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn" disabled={!tableName.trim()}>
                Create Table
              </button>
            </div>
          </form>
        </div>
      )}
    </div>
  );
}
