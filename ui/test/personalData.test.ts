// Tasks, calendar, mail and the daily brief: their text conventions, figures, filters and grids.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { greeting, prefsShape, storedAgentRuns, storedUnread, defaultPrefs, AGENT_RUNS_KEY, messagesWord } from '../src/views/brief/dailyBrief';
import {
  cellLabel,
  demoEvents,
  eventColour,
  eventsByDay,
  formDay,
  monthCells,
  monthLength,
  stepMonth,
  upcoming,
} from '../src/views/vavuvUviz/calendar';
import {
  connectAccount,
  demoMail,
  isListed,
  messageListShape,
  newAlias,
  portOf,
  replySubject,
  sentMessage,
  unreadCount,
  type GhostMailMessage,
  type MailFilter,
} from '../src/views/vavuvUviz/mail';
import { emptyTasksText, filterCount, isHighPriority, isLowPriority, taskFigures, taskListShape, taskText, visibleTasks, type TaskItem } from '../src/views/vavuvUviz/tasks';
import { installStorage, type MemoryStorage } from './fakeStorage';

const task = (id: number, text: string, completed = false): TaskItem => ({ id, text, completed });

describe('task text convention', () => {
  it.each([
    ['Finance', 'high', 'Pay rent', '[Finance] [🔥 High] Pay rent'],
    ['Work', 'normal', '  Ship it  ', '[Work] Ship it'],
    ['Health', 'low', 'Stretch', '[Health] [💤 Low] Stretch'],
    ['Personal', 'normal', '<img src=x onerror=alert(1)>', '[Personal] <img src=x onerror=alert(1)>'],
  ] as const)('%s / %s / %j', (category, priority, typed, text) => {
    expect(taskText(category, priority, typed)).toBe(text);
  });

  it.each([
    ['[Finance] [🔥 High] Pay rent', true, false],
    ['Review AI-drafted email to accountant [High]', true, false],
    ['[Work] [💤 Low] Later', false, true],
    ['Highway trip', false, false],
  ])('badges of %j', (text, high, low) => {
    expect([isHighPriority(text), isLowPriority(text)]).toEqual([high, low]);
  });
});

describe('task figures and filters', () => {
  const three = [task(1, '[Finance] [🔥 High] Pay rent'), task(2, 'Read the High Street brief', true), task(3, 'Walk')];

  it.each([
    [[], { open: 0, high: 0, done: 0, percent: 0 }],
    [three, { open: 2, high: 1, done: 1, percent: 33 }],
    [[task(1, 'a', true), task(2, 'b', true)], { open: 0, high: 0, done: 2, percent: 100 }],
  ])('figures of %#', (tasks, figures) => {
    expect(taskFigures(tasks)).toEqual(figures);
  });

  it.each([
    ['all', '', [1, 2, 3]],
    ['active', '', [1, 3]],
    ['completed', '', [2]],
    ['all', '   ', [1, 2, 3]],
    ['all', 'HIGH', [1, 2]],
    ['active', ' rent ', [1]],
    ['completed', 'walk', []],
  ] as const)('filter %s with search %j', (filter, search, ids) => {
    expect(visibleTasks(three, filter, search).map((t) => t.id)).toEqual(ids);
  });

  it('counts per filter and says why a list is empty', () => {
    expect([filterCount(three, 'all'), filterCount(three, 'active'), filterCount(three, 'completed')]).toEqual([3, 2, 1]);
    expect(emptyTasksText(true, 'all', 'x')).toBe('Loading tasks from encrypted SQLite database...');
    expect(emptyTasksText(false, 'completed', 'zzz')).toBe('No tasks match "zzz"');
    expect(emptyTasksText(false, 'completed', '')).toBe('No completed tasks yet.');
    expect(emptyTasksText(false, 'active', ' ')).toBe('🎉 All caught up! No active tasks pending.');
  });

  it('keeps the tasks of a stored list that fit and drops the rest', () => {
    expect(taskListShape([task(1, 'ok'), { id: '2', text: 'id as text', completed: false }, { id: 3, text: 4 }, null, task(5, 'also ok', true)])).toEqual([
      task(1, 'ok'),
      task(5, 'also ok', true),
    ]);
    expect(taskListShape({ not: 'a list' })).toBeUndefined();
  });
});

describe('calendar grid', () => {
  it.each([
    [2024, 1, 29],
    [2023, 1, 28],
    [2000, 1, 29],
    [1900, 1, 28],
    [2026, 3, 30],
    [2026, 11, 31],
  ])('%i-%i has %i days', (year, month, days) => {
    expect(monthLength({ year, month })).toBe(days);
  });

  it('puts the 1st under its weekday, Sunday first', () => {
    // March 2026 starts on a Sunday, February 2026 on a Sunday, August 2026 on a Saturday.
    expect(monthCells({ year: 2026, month: 2 }).slice(0, 2)).toEqual([1, 2]);
    const august = monthCells({ year: 2026, month: 7 });
    expect(august.slice(0, 7)).toEqual([null, null, null, null, null, null, 1]);
    expect(august.at(-1)).toBe(31);
  });

  it('wraps the year when stepping months', () => {
    expect(stepMonth({ year: 2026, month: 0 }, -1)).toEqual({ year: 2025, month: 11 });
    expect(stepMonth({ year: 2025, month: 11 }, 1)).toEqual({ year: 2026, month: 0 });
  });

  it('gives events past the month end no cell, but lists them', () => {
    const events = [
      { id: 1, day: 31, text: '[Sync] End of month' },
      { id: 2, day: 30, text: '[Core] Day thirty' },
      { id: 3, day: 0, text: 'before the month' },
      { id: 4, day: 2, text: 'early' },
    ];
    expect([...eventsByDay(events, { year: 2026, month: 3 }).keys()].sort((a, b) => a - b)).toEqual([2, 30]);
    expect([...eventsByDay(events, { year: 2026, month: 1 }).keys()]).toEqual([2]);
    expect(upcoming(events).map((e) => e.id)).toEqual([3, 4, 2, 1]);
  });

  it.each([
    [new Date(2026, 2, 30), 31],
    [new Date(2026, 2, 31), 31],
    [new Date(2026, 3, 30), 30],
    [new Date(2024, 1, 28), 29],
    [new Date(2026, 2, 10), 12],
  ])('puts the third demo event of %s on day %i', (today, day) => {
    expect(demoEvents(today).map((e) => e.day)).toEqual([15, today.getDate(), day]);
  });

  it.each([
    ['12', 30, 12],
    ['31', 30, 30],
    ['31', 28, 28],
    ['', 30, 1],
    ['abc', 30, 1],
    ['0', 30, 1],
    ['-4', 30, 1],
    ['7.9', 30, 7],
  ])('form day %j in a %i-day month is %i', (entry, days, day) => {
    const ref = { 30: { year: 2026, month: 3 }, 28: { year: 2026, month: 1 } }[days as 30 | 28];
    expect(formDay(entry, ref)).toBe(day);
  });

  it.each([
    ['[Sync] Team Check-In', 'Team Check-In', 'var(--primary-accent)'],
    ['[Node] Routine Security Check', 'Routine Security Check', '#f59e0b'],
    ['[Reminder] Weekly Review', 'Weekly Review', '#38bdf8'],
    ['No tag [Sync]  here', 'No tag here', 'var(--primary-accent)'],
  ])('cell of %j', (text, label, colour) => {
    expect([cellLabel(text), eventColour(text)]).toEqual([label, colour]);
  });
});

describe('mail listing', () => {
  const m = (id: number, folder: GhostMailMessage['folder'], extra: Partial<GhostMailMessage> = {}): GhostMailMessage => ({
    id,
    sender: `Sender ${id}`,
    recipient: 'me',
    subject: `Subject ${id}`,
    date: 'now',
    content: 'body',
    unread: false,
    labels: [],
    folder,
    ...extra,
  });
  const mail = [
    m(1, 'inbox', { unread: true, labels: ['Security'] }),
    m(2, 'trash', { unread: true }),
    m(3, 'sent'),
    m(4, 'alerts', { accountSource: 'acc-1', content: 'GARDEN party' }),
    m(5, 'inbox', { labels: ['Yield', 'Encrypted'] }),
  ];
  const all: MailFilter = { account: 'all', folder: 'all', label: null, search: '' };

  it.each([
    [{}, [1, 2, 3, 4, 5]],
    [{ folder: 'inbox' }, [1, 4, 5]],
    [{ folder: 'trash' }, [2]],
    [{ folder: 'sent' }, [3]],
    [{ account: 'ghost' }, [1, 2, 3, 5]],
    [{ account: 'acc-1' }, [4]],
    [{ label: 'Yield' }, [5]],
    [{ search: 'garden' }, [4]],
    [{ search: '  ENCRYPTED ' }, [5]],
    [{ search: 'sender 3' }, [3]],
    [{ folder: 'inbox', label: 'Security', account: 'ghost' }, [1]],
  ] as [Partial<MailFilter>, number[]][])('%j', (filter, ids) => {
    expect(mail.filter((x) => isListed(x, { ...all, ...filter })).map((x) => x.id)).toEqual(ids);
  });

  it('counts unread mail outside the trash', () => {
    expect(unreadCount(mail)).toBe(1);
    expect(unreadCount(demoMail())).toBe(1);
  });

  it.each([
    ['Budget', 'Re: Budget'],
    ['RE: Budget', 'Re: Budget'],
    ['re:   Budget', 'Re: Budget'],
    ['Re: Re: Budget', 'Re: Re: Budget'],
    ['Reply needed', 'Re: Reply needed'],
    ['', 'Re: '],
  ])('reply to %j', (subject, reply) => {
    expect(replySubject(subject)).toBe(reply);
  });

  it('sends with the default body and the label once', () => {
    expect(sentMessage({ recipient: ' a@b ', subject: ' Hi ', body: '  ', label: 'Encrypted' }, 'me@x', 42)).toEqual({
      id: 42,
      sender: 'me@x',
      recipient: 'a@b',
      subject: 'Hi',
      date: 'Just now',
      content: 'Encrypted payload transmitted through P2P Kademlia mesh.',
      unread: false,
      labels: ['Encrypted'],
      folder: 'sent',
    });
    expect(sentMessage({ recipient: 'a', subject: 'b', body: 'c', label: 'Yield' }, 'me', 1).labels).toEqual(['Yield', 'Encrypted']);
  });

  it('links an account without keeping a password, and notes it in the inbox', () => {
    const { account, notice } = connectAccount({ provider: 'yahoo', email: ' me@y.test ', host: '  ', port: 0 }, 7);
    expect(account).toEqual({ id: 'acc-7', provider: 'yahoo', email: 'me@y.test', imapHost: 'imap.gmail.com', imapPort: 993, lastSynced: 'Just now' });
    expect(JSON.stringify(account)).not.toMatch(/password/i);
    expect(notice.subject).toBe('[Unified Inbox] Connected YAHOO (imap.gmail.com:993)');
    expect(notice.sender).toBe('YAHOO Sync (me@y.test)');
    expect(notice.content).toBe(
      'Your YAHOO account (me@y.test) is now linked to GhostMail Unified Inbox via imap.gmail.com:993. Use "Sync Inbox" to pull new messages into your local encrypted workspace.',
    );
    expect([notice.unread, notice.folder, notice.accountSource, notice.labels]).toEqual([true, 'inbox', 'acc-7', ['Encrypted']]);
  });

  it.each([
    ['993', 993],
    ['143', 143],
    ['', 993],
    ['abc', 993],
    ['70000', 993],
    ['-1', 993],
  ])('port %j is %i', (entry, port) => {
    expect(portOf(entry)).toBe(port);
  });

  it('makes aliases of four hexadecimal digits at the mail domain', () => {
    expect(newAlias(() => 0x0a3f)).toBe('ghost-0a3f@vavuv.example.net');
    expect(newAlias()).toMatch(/^ghost-[0-9a-f]{4}@vavuv\.example\.net$/);
  });

  it('drops stored messages of the wrong shape and repairs missing labels', () => {
    const stored = [demoMail()[0], { ...demoMail()[1], folder: 'spam' }, { ...demoMail()[2], labels: undefined }, 'text', { id: 9 }];
    const checkedList = messageListShape(stored)!;
    expect(checkedList.map((x) => x.id)).toEqual([1, 3]);
    expect(checkedList[1].labels).toEqual([]);
  });
});

describe('daily brief', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installStorage();
  });
  afterEach(() => storage.clear());

  it.each([
    [0, 'Good Morning'],
    [11, 'Good Morning'],
    [12, 'Good Afternoon'],
    [16, 'Good Afternoon'],
    [17, 'Good Evening'],
    [23, 'Good Evening'],
  ])('hour %i greets %j', (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it.each([
    [null, 1, 1],
    ['{bad', 1, 1],
    ['{"not":"a list"}', 4, 4],
    [JSON.stringify([{ ...demoMail()[0], unread: true }, { ...demoMail()[1], unread: true, folder: 'trash' }]), 1, 1],
    [JSON.stringify([]), 1, 0],
    [JSON.stringify(demoMail().map((x) => ({ ...x, unread: true }))), 1, 4],
  ])('stored mail %j leaves %i unread as %i', (raw, current, unread) => {
    if (raw !== null) storage.setItem('quorvane_ghost_mail', raw);
    expect(storedUnread(current)).toBe(unread);
  });

  it('reads agent runs newest first, dropping bad ones, and nothing from a broken list', () => {
    const run = (id: string) => ({ id, agentName: `<b>${id}</b>`, timestamp: '09:00', summary: 's' });
    storage.setItem(AGENT_RUNS_KEY, JSON.stringify([run('run-3'), { id: 'run-2' }, run('run-1')]));
    expect(storedAgentRuns().map((r) => r.id)).toEqual(['run-3', 'run-1']);
    storage.setItem(AGENT_RUNS_KEY, 'not json');
    expect(storedAgentRuns()).toEqual([]);
  });

  it('repairs preferences field by field', () => {
    expect(prefsShape({ prioritiesText: 'Invoices', depth: 'verbose', sources: { gmail: false, tasks: 'yes' } })).toEqual({
      prioritiesText: 'Invoices',
      depth: 'balanced',
      sources: { ...defaultPrefs().sources, gmail: false },
    });
    expect(prefsShape('text')).toBeUndefined();
    expect([messagesWord(0), messagesWord(1), messagesWord(2)]).toEqual(['messages', 'message', 'messages']);
  });
});
