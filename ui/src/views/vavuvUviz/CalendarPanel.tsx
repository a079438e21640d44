// VaviZarazaro: a month calendar over the store's events. When the bridge refuses, the demo events
// live in memory only (the calendar keeps no local copy).
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invokeOrPreviewBare } from '../../bridge/invoke';
import { checked } from '../../storage/shapes';
import { badge, card, embedded, muted, oneLine, row } from '../viewStyles';
import {
  cellLabel,
  demoEvents,
  EVENT_TAGS,
  eventColour,
  eventListShape,
  eventShape,
  eventsByDay,
  eventText,
  formDay,
  monthCells,
  monthLength,
  monthOf,
  monthTitle,
  shortMonth,
  stepMonth,
  upcoming,
  WEEKDAYS,
  type CalendarEventItem,
  type EventTag,
  type MonthRef,
} from './calendar';

interface EventForm {
  day: string;
  tag: EventTag;
  description: string;
}

export function CalendarPanel() {
  const [shown, setShown] = useState<MonthRef>(() => monthOf(new Date()));
  const [selectedDay, setSelectedDay] = useState<number>(() => new Date().getDate());
  const [events, setEvents] = useState<CalendarEventItem[]>([]);
  const latest = useRef<CalendarEventItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState<EventForm | null>(null);

  const apply = (list: CalendarEventItem[]) => {
    latest.current = list;
    setEvents(list);
  };

  // Asked before the first paint, like the task list.
  useLayoutEffect(() => {
    let live = true;
    invokeOrPreviewBare<unknown>('fetch_calendar_events')
      .then(
        (answer) => live && apply(checked(answer, eventListShape, [])),
        (error) => {
          console.warn('Using in-memory calendar fallback:', error);
          if (live) apply(demoEvents(new Date()));
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const today = new Date();
  const isTodaysMonth = shown.year === today.getFullYear() && shown.month === today.getMonth();
  const days = monthLength(shown);
  const cells = useMemo(() => monthCells(shown), [shown]);
  const byDay = useMemo(() => eventsByDay(events, shown), [events, shown]);
  const list = useMemo(() => upcoming(events), [events]);
  const short = shortMonth(shown);

  const openForm = (day: number) => {
    setSelectedDay(day);
    setForm({ day: String(Math.min(day, days)), tag: 'Sync', description: '' });
  };

  const save = async () => {
    if (!form || !form.description.trim()) return;
    const day = formDay(form.day, shown);
    const text = eventText(form.tag, form.description);
    setForm(null);
    let item: CalendarEventItem | undefined;
    try {
      item = eventShape(await invokeOrPreviewBare<unknown>('add_calendar_event_cmd', { day, text }));
      if (!item) throw new Error('the store answered no event');
    } catch (error) {
      console.warn('Backend add_calendar_event failed, falling back to local state:', error);
      item = { id: Date.now(), day, text };
    }
    apply([...latest.current, item]);
  };

  const remove = (event: CalendarEventItem) => {
    apply(latest.current.filter((e) => e.id !== event.id));
    invokeOrPreviewBare('delete_calendar_event_cmd', { id: event.id }).catch((error) =>
      console.warn('Failed to delete event on backend:', error),
    );
  };

  return (
    <div className="dashboard-view" style={embedded}>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <h2 className="dashboard-title view-title" style={{ fontSize: '1.4rem' }}>Calendar &amp; Schedule</h2>
          <p className="builder-desc view-subtitle">Keep track of upcoming events, reminders, and scheduled node tasks.</p>
        </div>
        <div style={row}>
          <span style={badge('var(--success-text)')}>● Saved Locally</span>
          <button type="button" className="submit-btn primary-btn" onClick={() => openForm(isTodaysMonth ? today.getDate() : Math.min(today.getDate(), days))}>
            + Add Event
          </button>
        </div>
      </header>

      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 3fr) minmax(220px, 1fr)', gap: 18, alignItems: 'start' }}>
        <section className="dash-card" style={card} aria-label="Month">
          <div style={{ ...row, justifyContent: 'space-between', marginBottom: 10 }}>
            <div style={row}>
              <button type="button" title="Previous month" aria-label="Previous month" onClick={() => setShown((m) => stepMonth(m, -1))}>
                ◀
              </button>
              <h3 style={{ minWidth: 160, textAlign: 'center', fontSize: '1.05rem' }}>{monthTitle(shown)}</h3>
              <button type="button" title="Next month" aria-label="Next month" onClick={() => setShown((m) => stepMonth(m, 1))}>
                ▶
              </button>
              <button
                type="button"
                onClick={() => {
                  setShown(monthOf(new Date()));
                  setSelectedDay(new Date().getDate());
                }}
              >
                Today
              </button>
            </div>
            <span style={muted}>Click any day to add an event</span>
          </div>
          <div role="grid" aria-label="Calendar grid" style={{ display: 'grid', gridTemplateColumns: 'repeat(7, minmax(0, 1fr))', gap: 4 }}>
            {WEEKDAYS.map((d) => (
              <div key={d} role="columnheader" style={{ ...muted, fontWeight: 700, textAlign: 'center', padding: 4 }}>
                {d}
              </div>
            ))}
            {cells.map((day, i) =>
              day === null ? (
                <div key={`blank-${i}`} aria-hidden="true" />
              ) : (
                <div
                  key={day}
                  role="gridcell"
                  aria-label={`${short} ${day}`}
                  aria-selected={day === selectedDay}
                  tabIndex={0}
                  onClick={() => openForm(day)}
                  onKeyDown={(e) => e.key === 'Enter' && openForm(day)}
                  style={{
                    minHeight: 78,
                    padding: 6,
                    borderRadius: 8,
                    cursor: 'pointer',
                    background: 'var(--bg-input)',
                    border: `1px solid ${day === selectedDay ? 'var(--primary-accent)' : 'var(--border-light)'}`,
                    display: 'flex',
                    flexDirection: 'column',
                    gap: 3,
                    minWidth: 0,
                  }}
                >
                  <div style={{ ...row, justifyContent: 'space-between', fontSize: 12, fontWeight: 700 }}>
                    <span>{day}</span>
                    {isTodaysMonth && day === today.getDate() && <span style={badge('var(--accent-text)')}>TODAY</span>}
                  </div>
                  {(byDay.get(day) ?? []).map((event) => (
                    <div
                      key={event.id}
                      style={{
                        display: 'flex',
                        gap: 4,
                        alignItems: 'center',
                        fontSize: 11,
                        padding: '2px 4px',
                        borderLeft: `3px solid ${eventColour(event.text)}`,
                        background: 'var(--bg-card)',
                        borderRadius: 4,
                        minWidth: 0,
                      }}
                    >
                      <span style={{ flex: 1, minWidth: 0, ...oneLine }}>{cellLabel(event.text)}</span>
                      <button
                        type="button"
                        title="Delete event"
                        aria-label="Delete event"
                        style={{ padding: '0 4px', border: 'none', background: 'transparent', fontSize: 12 }}
                        onClick={(e) => {
                          e.stopPropagation();
                          remove(event);
                        }}
                      >
                        ×
                      </button>
                    </div>
                  ))}
                </div>
              ),
            )}
          </div>
        </section>

        <section className="dash-card" style={card} aria-label="Upcoming Schedule">
          <h3 style={{ fontSize: '1rem', marginBottom: 10 }}>Upcoming Schedule</h3>
          {loading ? (
            <p style={muted}>Loading events...</p>
          ) : list.length === 0 ? (
            <p style={muted}>No events scheduled for this month.</p>
          ) : (
            <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 6 }}>
              {list.map((event) => (
                <li key={event.id} style={{ ...row, flexWrap: 'nowrap', borderLeft: `3px solid ${eventColour(event.text)}`, paddingLeft: 8 }}>
                  <span style={{ ...muted, minWidth: 52 }}>
                    {short} {event.day}
                  </span>
                  <span style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{event.text}</span>
                  <button type="button" aria-label="Delete event" onClick={() => remove(event)}>
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>

      {form && (
        <div className="modal-overlay" onClick={() => setForm(null)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Schedule Event"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <h2>
              Schedule Event for {short} {formDay(form.day, shown)}
            </h2>
            <label className="field">
              <span>Day of Month:</span>
              <input type="number" min={1} max={days} value={form.day} onChange={(e) => setForm({ ...form, day: e.target.value })} />
            </label>
            <label className="field">
              <span>Category Tag:</span>
              <select value={form.tag} onChange={(e) => setForm({ ...form, tag: e.target.value as EventTag })}>
                {EVENT_TAGS.map((t) => (
                  <option key={t.value} value={t.value}>
                    {t.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>Event Description:</span>
              <input
                type="text"
                required
                placeholder="e.g. Protocol parameter review"
                value={form.description}
                onChange={(e) => setForm({ ...form, description: e.target.value })}
              />
            </label>
            <div className="modal-actions">
              <button type="button" onClick={() => setForm(null)}>
                Cancel
              </button>
              <button type="submit" className="submit-btn primary-btn">
                Save Event
              </button>
            </div>
          </form>
        </div>
      )}
    </div>
  );
}
