import { describe, expect, it } from 'vitest';
import {
  advanceText,
  applyFormula,
  columnStat,
  deleteColumn,
  deleteRow,
  evaluateArithmetic,
  fillDrag,
  formatCell,
  insertColumn,
  padGrid,
  parseCsv,
  seedGrid,
  SHEET_TEMPLATES,
  sortByColumn,
  statStatus,
  toCsv,
  type Grid,
} from '../src/views/office/sheet';

describe('formula bar', () => {
  const seed = seedGrid();
  it.each([
    ['=SUM(B2:B5)', '88.50', '✓ Formula: SUM = 88.50'],
    ['=sum(b5:b2)', '88.50', '✓ Formula: SUM = 88.50'],
    ['=average(d2:d3)', '1.00', '✓ Formula: AVERAGE = 1.00'],
    ['=SUM(C2:C3)', '25250.00', '✓ Formula: SUM = 25250.00'],
    // Clamped to the grid; empty cells count as 0 in the average.
    ['=SUM(B2:Z999)', String(seed.slice(1).reduce((t, r) => t + r.slice(1).reduce((s, c) => s + (parseFloat(c.replace(/[^0-9.-]/g, '')) || 0), 0), 0).toFixed(2)), null],
    ['=AVERAGE(B7:B8)', '52.25', '✓ Formula: AVERAGE = 52.25'],
    ['=SUM()', '=SUM()', null],
    ['=AVERAGE(B2)', '=AVERAGE(B2)', null],
    ['plain text', 'plain text', null],
    ['  42  ', '42', null],
    ['=(1+2)*3', '7', '✓ Result = 7'],
    ['=2+3*4-10/5', '12', '✓ Result = 12'],
    ['=-3+-2', '-5', '✓ Result = -5'],
    ['=1--2', '3', '✓ Result = 3'],
    ['=+-+4', '-4', '✓ Result = -4'],
    ['=0.1+0.2', '0.30000000000000004', '✓ Result = 0.30000000000000004'],
    ['=.5*4', '2', '✓ Result = 2'],
    ['=7/2', '3.5', '✓ Result = 3.5'],
    ['=1 000 + 1', '1001', '✓ Result = 1001'],
    ['=1/0', '#ERROR!', null],
    ['=0/0', '#ERROR!', null],
    ['=abc', '#ERROR!', null],
    ['=', '#ERROR!', null],
    ['=2**3', '#ERROR!', null],
    ['=4*/2', '#ERROR!', null],
    ['=1+', '#ERROR!', null],
    ['=1.2.3', '#ERROR!', null],
    ['=((1+2)', '3', '✓ Result = 3'],
    ['=alert(1)+2', '3', '✓ Result = 3'],
    [`=${'9'.repeat(400)}`, '#ERROR!', null],
    [`=${'9'.repeat(200)}*${'9'.repeat(200)}`, '#ERROR!', null],
  ])('%s', (input, value, status) => {
    const result = applyFormula(seed, input);
    expect(result.value).toBe(value);
    if (status !== null) expect(result.status).toBe(status);
  });

  it('never reaches a code evaluator', () => {
    expect(evaluateArithmetic('1;2')).toBeNaN();
    expect(evaluateArithmetic('')).toBeNaN();
    expect(evaluateArithmetic('12')).toBe(12);
  });
});

describe('fill series', () => {
  it.each([
    // [source, k, direction, expected]
    ['', 3, 'row', ''],
    ['=SUM(A1:A3)', 1, 'row', '=SUM(A2:A4)'],
    ['=SUM(A1:A3)', 1, 'column', '=SUM(B1:B3)'],
    ['=a1*b2', 2, 'column', '=C1*D2'],
    ['=A9+1', 2, 'row', '=A11+1'],
    ['2026-11-30', 1, 'row', '2026-12-01'],
    ['2026-12-31', 1, 'column', '2027-01-01'],
    ['2028-02-28', 1, 'row', '2028-02-29'],
    ['2026-03-28', 3, 'row', '2026-03-31'],
    ['2026-02-30', 1, 'row', '2026-02-31'],
    ['-3', 1, 'row', '-2'],
    ['-3', 2, 'row', '-1'],
    ['1.5', 1, 'column', '2.5'],
    ['0.7', 2, 'row', '2.7'],
    ['10', 5, 'column', '15'],
    ['1e3', 1, 'row', '1e4'],
    [' 5', 1, 'row', '6'],
    ['Node-007', 1, 'row', 'Node-008'],
    ['Node-007', 3, 'row', 'Node-010'],
    ['Node-099', 1, 'column', 'Node-100'],
    ['Q9', 1, 'row', 'Q10'],
    ['007', 1, 'row', '008'],
    ['v0', 2, 'row', 'v2'],
    [`id${'9'.repeat(25)}`, 1, 'row', `id1${'0'.repeat(25)}`],
    ['Settled', 4, 'row', 'Settled'],
    ['42%', 1, 'row', '42%'],
  ] as const)('%s advanced by %i (%s)', (source, k, direction, expected) => {
    expect(advanceText(source, k, direction)).toBe(expected);
  });

  const grid: Grid = [
    ['Node-007', 'x', 'y'],
    ['', '', ''],
    ['', '', ''],
    ['', '', ''],
  ];
  it('fills down and across, and ignores other drags', () => {
    const down = fillDrag(grid, 0, 0, 3, 0);
    expect(down.toast).toBe('Autofilled 3 rows');
    expect(down.grid.map((r) => r[0])).toEqual(['Node-007', 'Node-008', 'Node-009', 'Node-010']);
    const across = fillDrag(grid, 0, 0, 0, 2);
    expect(across.toast).toBe('Autofilled 2 columns');
    expect(across.grid[0]).toEqual(['Node-007', 'Node-008', 'Node-009']);
    for (const [er, ec] of [
      [0, 0],
      [2, 2],
      [0, -1],
    ]) {
      const none = fillDrag(down.grid, 1, 0, er, ec);
      expect(none).toEqual({ grid: down.grid, toast: null });
    }
    expect(fillDrag(grid, 2, 0, 1, 0).toast).toBeNull();
  });
});

describe('statistics, formats and sort', () => {
  const grid: Grid = [['Head', 'n'], ['a', '10'], ['b', '9'], ['c', 'x'], ['d', '$1,000.50'], ['e', '']];
  it.each([
    ['SUM', 1019.5],
    ['AVG', 1019.5 / 3],
    ['COUNT', 3],
    ['MIN', 9],
    ['MAX', 1000.5],
  ] as const)('%s skips the header and cells without a number', (stat, expected) => {
    expect(columnStat(grid, 1, stat)).toBeCloseTo(expected);
  });

  it('reports a column without numbers and rounds to two decimals', () => {
    expect(columnStat(grid, 0, 'SUM')).toBeNull();
    expect(statStatus(1, 'AVG', 1019.5 / 3)).toBe(`Col B AVG: ${(339.8333).toLocaleString(undefined, { maximumFractionDigits: 2 })}`);
  });

  it.each([
    ['1234.5', '$', '$1,234.50'],
    ['-7', '$', '$-7.00'],
    ['42', '%', '42.0%'],
    ['0.123', '%', '0.1%'],
    ['n/a', '$', null],
    ['', '%', null],
  ] as const)('formats %s as %s', (text, kind, expected) => {
    expect(formatCell(text, kind)).toBe(expected);
  });

  it('sorts numbers by value and text after them, keeping the header on top', () => {
    const sorted = sortByColumn([['H'], ['10'], ['x'], ['9']], 0);
    expect(sorted.map((r) => r[0])).toEqual(['H', '9', '10', 'x']);
    const two: Grid = [['H'], ['b']];
    expect(sortByColumn(two, 0)).toBe(two);
  });

  it('inserts and deletes rows and columns within limits', () => {
    expect(deleteRow([['only']], 0)).toEqual([['only']]);
    expect(deleteColumn([['a'], ['b']], 0)).toEqual([['a'], ['b']]);
    expect(insertColumn([['a', 'b'], ['c']], 1)).toEqual([['a', '', 'b'], ['c', '']]);
    const padded = padGrid([['a', 'b']]);
    expect(padded.length).toBe(20);
    expect(padded.every((r) => r.length === 12)).toBe(true);
    expect(padGrid(SHEET_TEMPLATES[0].rows.concat(Array(25).fill(['x'])))[0].length).toBe(12);
  });
});

describe('CSV', () => {
  it.each([
    ['a,"b,c",d', [['a', 'b', 'c', 'd']]],
    ['\uFEFFname,qty\r\n\r\n  widget , 3 \n\n', [['name', 'qty'], ['widget', '3']]],
    ['"say ""hi""",x', [['say ""hi""', 'x']]],
    ['a,b,c\nd\ne,f', [['a', 'b', 'c'], ['d'], ['e', 'f']]],
    ['\n  \n', []],
  ])('imports %j', (text, expected) => {
    expect(parseCsv(text)).toEqual(expected);
  });

  it('exports every cell quoted with inner quotes doubled', () => {
    expect(toCsv([['a', 'say "hi"'], ['1,2', ''], ['line\nbreak']])).toBe('"a","say ""hi"""\n"1,2",""\n"line\nbreak"');
  });

  it('templates keep their own size', () => {
    expect(SHEET_TEMPLATES.map((t) => t.rows[0].length)).toEqual([6, 7, 7, 7]);
    expect(SHEET_TEMPLATES.map((t) => t.rows.length - 1)).toEqual([8, 5, 4, 5]);
  });
});
