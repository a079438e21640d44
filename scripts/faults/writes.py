"""The writes the kill and full-disk runs drive, what each was answered, and the check that every write
answered `ok` is stored exactly once (and nothing answered with an error is)."""
import json
import os
from dataclasses import dataclass, field

from bridge import err_text
import home as homes

# Multi-byte text, so that a cut inside a journal line can fall inside a character.
MULTIBYTE = "ä€漢字😀"

# Kinds of write a kill run focuses on, one home each.
FOCUSES = ("tasks", "calendar", "chat", "memory", "documents", "active model", "update prefs", "node identity")


@dataclass
class Op:
    kind: str           # task, event, message, thread, workspace, wsdoc, datadoc, refdoc, memory, toggle, ...
    command: str
    arguments: dict
    marker: str = ""    # the stored text the write is found by
    target: object = None
    state: str = "sent"  # sent, ok, err, unanswered
    answer: object = None
    phase: str = ""      # what the disk was like when the write was sent
    sent_at: int = 0     # ledger clock at the send and at the answer
    answered_at: int = None


@dataclass
class Row:
    kind: str
    expect: str = "maybe"          # present, absent or maybe (adopts what is found)
    id: int = None
    chunks: int = 0                # chunk rows a stored document must have
    completed: object = None       # a task's state, when known
    busy: bool = False
    duplicated: bool = False
    ops: list = field(default_factory=list)


def expected_chunks(characters):
    """Chunks of an ASCII text without surrounding blanks: windows of 650 characters every 550."""
    if characters == 0:
        return 0
    return 1 if characters <= 650 else -(-(characters - 650) // 550) + 1


def filler_text(rng, characters):
    words = ["quorvane", "ledger", "window", "kernel", "harbor", "pebble", "lantern", "cobalt"]
    text = ""
    while len(text) < characters:
        text += rng.choice(words) + " "
    return text[:characters].strip().ljust(characters, "x")


class Ledger:
    """Expected contents of one home, kept across kills and restarts."""

    def __init__(self, tag, long_values=False):
        self.tag = tag
        # On a full disk: settings of up to about a page (the program takes values of at most 4,096 bytes),
        # so that a rewrite needs more room than a short old file had, and journal entries of up to a page of
        # multi-byte text, so that a cut at a page end falls inside one.
        self.settings_length = 4000 if long_values else 60
        self.memory_length = 220 if long_values else 40
        self.rows = {}
        self.serial = 0
        self.workspace = f"fr-ws-{tag}"
        self.threads = [f"fr-chat-{tag}-{n}" for n in range(3)]
        self.settings = {"active model": None, "update prefs": None}   # value found at the last check, None = any
        self.settings_ops = {"active model": [], "update prefs": []}    # writes since that check
        self.clock = 0
        self.peer = None            # the node identity answered ok, or None when unknown
        self.phase = ""

    def _marker(self, kind, text=""):
        self.serial += 1
        return f"fr-{kind}-{self.tag}-{self.serial}{text}"

    def _pick(self, rng, kinds, need_id=True):
        rows = [m for m, r in self.rows.items()
                if r.kind in kinds and r.expect == "present" and not r.busy and (r.id is not None or not need_id)]
        return rng.choice(rows) if rows else None

    # --- making writes ------------------------------------------------------------------------
    def next_op(self, focus, rng):
        choose = lambda table: rng.choices([name for name, _ in table], [weight for _, weight in table])[0]
        if focus == "tasks":
            kind = choose([("task", 6), ("toggle", 2), ("task delete", 2)])
        elif focus == "calendar":
            kind = choose([("event", 7), ("event delete", 3)])
        elif focus == "chat":
            kind = choose([("message", 6), ("thread", 3), ("thread delete", 1)])
        elif focus == "memory":
            kind = "memory"
        elif focus == "documents":
            kind = choose([("workspace", 1), ("wsdoc", 5), ("datadoc", 2), ("refdoc", 1), ("doc delete", 2)])
        elif focus in ("active model", "update prefs"):
            kind = focus
        elif focus == "mixed":
            kind = rng.choice(["task", "toggle", "event", "message", "thread", "memory", "workspace", "wsdoc",
                               "datadoc", "refdoc", "doc delete", "active model", "update prefs"])
        else:
            raise ValueError(focus)
        return self.make(kind, rng)

    def make(self, kind, rng):
        if kind == "task":
            marker = self._marker("task")
            return Op("task", "add_task_cmd", {"text": marker}, marker)
        if kind == "toggle":
            target = self._pick(rng, ("task",))
            return target and Op("toggle", "toggle_task_cmd", {"id": self.rows[target].id}, target=target)
        if kind == "task delete":
            target = self._pick(rng, ("task",))
            return target and Op("delete", "delete_task_cmd", {"id": self.rows[target].id}, target=target)
        if kind == "event":
            marker = self._marker("event")
            return Op("event", "add_calendar_event_cmd", {"day": rng.randint(1, 28), "text": marker}, marker)
        if kind == "event delete":
            target = self._pick(rng, ("event",))
            return target and Op("delete", "delete_calendar_event_cmd", {"id": self.rows[target].id}, target=target)
        if kind == "message":
            marker = self._marker("message", " " + filler_text(rng, rng.randint(10, 2000)))
            return Op("message", "save_chat_message_cmd",
                      {"threadId": rng.choice(self.threads), "role": "user", "content": marker}, marker)
        if kind == "thread":
            marker = self._marker("thread")
            return Op("thread", "upsert_chat_thread_cmd", {"id": marker, "title": "fault run", "createdAt": "now"},
                      marker)
        if kind == "thread delete":
            target = self._pick(rng, ("thread",), need_id=False)
            return target and Op("delete", "delete_chat_thread_cmd", {"id": target}, target=target)
        if kind == "memory":
            marker = self._marker("memory", " " + MULTIBYTE * rng.randint(0, self.memory_length))
            return Op("memory", "save_local_memory", {"summary": marker}, marker)
        if kind == "workspace":
            marker = self._marker("workspace")
            return Op("workspace", "create_rag_workspace_cmd", {"id": marker, "name": "fault run", "description": ""},
                      marker)
        if kind == "wsdoc":
            marker = self._marker("wsdoc")
            content = filler_text(rng, rng.randint(200, 12000))
            op = Op("wsdoc", "ingest_workspace_document_cmd",
                    {"workspaceId": self.workspace, "name": marker, "content": content}, marker)
            op.target = expected_chunks(len(content))
            return op
        if kind == "datadoc":
            marker = self._marker("datadoc")
            return Op("datadoc", "ingest_document_data", {"name": marker, "content": filler_text(rng, 400)}, marker)
        if kind == "refdoc":
            marker = self._marker("refdoc") + ".pdf"
            return Op("refdoc", "ingest_document", {"path": f"/fault-runs/{marker}"}, marker)
        if kind == "doc delete":
            target = self._pick(rng, ("wsdoc", "datadoc"))
            return target and Op("delete", "delete_indexed_document_cmd", {"id": self.rows[target].id}, target=target)
        if kind == "active model":
            value = f"custom-{self._marker('model')}{'b' * rng.randint(0, self.settings_length)}.gguf"
            return Op(kind, "set_active_model_cmd", {"modelId": value}, value)
        if kind == "update prefs":
            value = {"autoUpdateWeekly": rng.random() < 0.5, "installedVersion": self._marker("v", "." * rng.randint(0, self.settings_length)),
                     "lastCheckedEpoch": rng.randint(0, 2**40)}
            return Op(kind, "set_model_update_prefs_cmd", value, value["installedVersion"])
        raise ValueError(kind)

    # --- answers ------------------------------------------------------------------------------
    def sent(self, op):
        op.phase = self.phase
        self.clock += 1
        op.sent_at = self.clock
        if op.kind in ("active model", "update prefs"):
            self.settings_ops[op.kind].append(op)
            return
        if op.kind == "identity":
            return
        if op.target is not None and op.kind in ("toggle", "delete"):
            self.rows[op.target].busy = True
            self.rows[op.target].ops.append(op)
            return
        row = self.rows[op.marker] = Row(op.kind, chunks=op.target if op.kind == "wsdoc" else 1)
        if op.kind in ("task", "event", "message", "thread", "memory", "workspace"):
            row.chunks = 0
        row.busy = True
        row.ops.append(op)

    def answered(self, op, answer):
        """Records the answer (None: unanswered, the bridge was killed or gave none)."""
        op.answer = answer
        op.state = "unanswered" if answer is None else ("ok" if "ok" in answer else "err")
        if answer is not None:
            self.clock += 1
            op.answered_at = self.clock
        if op.kind in ("active model", "update prefs"):
            return
        if op.kind == "identity":
            if op.state == "ok":
                self.peer = op.answer["ok"]["peer_id"]
            return
        row = self.rows[op.target if op.kind in ("toggle", "delete") else op.marker]
        row.busy = False
        if op.kind == "toggle":
            row.completed = op.answer["ok"] if op.state == "ok" else (None if op.state == "unanswered" else row.completed)
        elif op.kind == "delete":
            row.expect = "absent" if op.state == "ok" else ("maybe" if op.state == "unanswered" else row.expect)
        else:
            row.expect = {"ok": "present", "err": "absent", "unanswered": "maybe"}[op.state]
            if op.state == "ok" and isinstance(op.answer["ok"], dict):
                row.id = op.answer["ok"].get("id")

    def acceptable(self, kind):
        """Values a settings file may hold now: a write answered ok is superseded only by a write sent after
        that answer and answered ok itself; a write answered with an error changes nothing. None: any."""
        ops = self.settings_ops[kind]
        values = {setting_of(op) for op in ops if op.state != "err" and not any(
            other.state == "ok" and op.answered_at is not None and other.sent_at > op.answered_at for other in ops)}
        if not any(op.state == "ok" for op in ops):
            if self.settings[kind] is None:
                return None
            values |= self.settings[kind]
        return values

    def failed_since_ok(self, kind):
        ops = self.settings_ops[kind]
        last_ok = max((op.sent_at for op in ops if op.state == "ok"), default=0)
        return any(op.state == "err" and op.sent_at > last_ok for op in ops)

    # --- the check ----------------------------------------------------------------------------
    def check(self, database, home, reads):
        """Problems as (kind, subject, detail, op) after a kill or after space was freed; rows whose
        outcome was open take what is found."""
        problems = []
        found = self._stored(database)
        entries, _ = homes.read_journal(home)
        memories = {}
        for entry in entries:
            memories[entry["memory"]] = memories.get(entry["memory"], 0) + 1
        journal_text = reads.get("memory")
        readable = journal_memories(journal_text) if journal_text is not None else None
        hidden = []
        for marker, row in self.rows.items():
            if row.busy:
                continue
            if row.kind == "memory":
                count = memories.get(marker, 0)
            else:
                count = len(found.get((row.kind, marker), []))
            last = row.ops[-1] if row.ops else None
            if count > 1 and not row.duplicated:
                row.duplicated = True
                problems.append(("duplicated", row.kind, f"{marker[:60]} stored {count} times", last))
            if row.expect == "present" and count == 0:
                problems.append(("lost", row.kind, f"{marker[:60]} answered ok ({last.command}) but is not stored", last))
            elif row.expect == "absent" and count > 0:
                how = "was deleted (answered ok)" if last and last.kind == "delete" else f"answered an error ({err_text(last.answer)[:80]})"
                problems.append(("stored after a failure" if "error" in how else "lost", row.kind,
                                 f"{marker[:60]} {how} but is still stored", last))
            if row.expect == "present" and count >= 1 and row.kind in ("wsdoc", "datadoc", "refdoc"):
                chunks = found[(row.kind, marker)][0][1]
                if chunks < row.chunks:
                    problems.append(("lost", row.kind, f"{marker[:60]} stored with {chunks} of {row.chunks} chunks", last))
            if row.kind == "memory" and count >= 1 and readable is not None and marker not in readable:
                hidden.append(row)
            if row.kind == "task" and count == 1 and row.completed is not None and found[("task", marker)][0][1] != row.completed:
                problems.append(("lost", "toggle", f"{marker} should be completed={row.completed} (answered ok)",
                                 row.ops[-1]))
            if row.kind == "refdoc" and count == 0 and any(m.startswith("Ingested reference document '" + marker + "'")
                                                           for m in memories):
                problems.append(("recorded although not stored", "refdoc",
                                 f"the journal notes {marker} as ingested, but no document is stored", last))
            # From here on the row is expected as found: open outcomes are settled, and a fault is reported once.
            if row.expect == "maybe" and count >= 1 and row.kind != "memory":
                row.id = found[(row.kind, marker)][0][0]
            row.expect = "present" if count >= 1 else "absent"
            if row.kind in ("wsdoc", "datadoc", "refdoc") and count >= 1:
                row.chunks = min(row.chunks, found[(row.kind, marker)][0][1])
            if row.kind == "task" and count == 1 and row.completed is None:
                row.completed = found[("task", marker)][0][1]
        if hidden:
            problems.append(("lost", "memory", f"{len(hidden)} whole entries are in the journal, but read_local_memory "
                             f"answers {journal_text[:40]!r}: the reader hides them", hidden[0].ops[-1]))
        for kind in ("active model", "update prefs"):
            value, wanted = reads.get(kind), self.acceptable(kind)
            if value is None:
                continue
            if wanted is not None and value not in wanted:
                wanted = sorted(map(str, wanted))
                problems.append(("lost", kind, f"reads {str(value)[:70]} after restart; expected {wanted[0][:70]}"
                                 + (f" or {len(wanted) - 1} other" if len(wanted) > 1 else ""), None))
            self.settings[kind], self.settings_ops[kind] = {value}, []
        identity = reads.get("node identity")
        if identity is not None:
            if self.peer is not None and identity != self.peer:
                problems.append(("lost", "node identity", f"peer id {self.peer} answered ok, {identity} after restart", None))
            self.peer = identity
        return problems

    def _stored(self, database):
        """(kind, marker) -> [(id, chunks or completed)] as stored."""
        found = {}
        if database is None:
            return found

        def add(kind, rows):
            for marker, *rest in rows:
                found.setdefault((kind, marker), []).append(tuple(rest))

        add("task", homes.query(database, "SELECT text, id, completed != 0 FROM tasks WHERE text LIKE 'fr-%'"))
        add("event", homes.query(database, "SELECT text, id, 0 FROM calendar_events WHERE text LIKE 'fr-%'"))
        add("message", homes.query(database, "SELECT content, id, 0 FROM messages WHERE content LIKE 'fr-%'"))
        add("thread", homes.query(database, "SELECT id, 0, 0 FROM chat_threads WHERE id LIKE 'fr-thread-%'"))
        add("workspace", homes.query(database, "SELECT id, 0, 0 FROM rag_workspaces WHERE id LIKE 'fr-workspace-%'"))
        for kind in ("wsdoc", "datadoc", "refdoc"):
            add(kind, homes.query(database, "SELECT d.name, d.id, (SELECT COUNT(*) FROM rag_chunks c WHERE c.doc_id = d.id) "
                                            "FROM indexed_documents d WHERE d.name LIKE ?1", (f"fr-{kind}-%",)))
        return found


def journal_memories(text):
    """The memories a journal text shows a reader: its lines that parse as entries."""
    memories = set()
    for line in text.split("\n"):
        try:
            memories.add(json.loads(line)["memory"])
        except (ValueError, TypeError, KeyError):
            pass
    return memories


def setting_of(op):
    """The value a settings write stores, as the checks compare it."""
    return op.arguments["modelId"] if op.kind == "active model" else settings_value(op.arguments)


def settings_value(prefs):
    if "installedVersion" in prefs:
        return (prefs["autoUpdateWeekly"], prefs["installedVersion"], prefs["lastCheckedEpoch"])
    return (prefs.get("auto_update_weekly"), prefs.get("installed_version"), prefs.get("last_checked_epoch"))


def product_reads(bridge, timeout=60):
    """What a restarted bridge answers for the journal and the settings files (None when it did not)."""
    reads = {}
    memory = bridge.call("read_local_memory", {}, timeout)
    if memory and "ok" in memory:
        reads["memory"] = memory["ok"]
    status = bridge.call("get_system_ai_status_cmd", {}, timeout)
    if status and "ok" in status:
        reads["active model"] = status["ok"].get("active_model_id")
    prefs = bridge.call("get_model_update_prefs_cmd", {}, timeout)
    if prefs and "ok" in prefs:
        reads["update prefs"] = settings_value(prefs["ok"])
    return reads


def identity_read(bridge, timeout=60):
    answer = bridge.call("get_node_identity_cmd", {}, timeout)
    return answer["ok"]["peer_id"] if answer and "ok" in answer else None


def file_bytes(home, name):
    path = os.path.join(homes.data_dir(home), name)
    return open(path, "rb").read() if os.path.exists(path) else None
