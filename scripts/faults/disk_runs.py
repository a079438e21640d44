"""Full-disk runs: a 32 MB tmpfs home is filled, the same writes are driven, and what was answered is checked
while the disk is full and again after space is freed."""
import os
import random
import re

import home as homes
from bridge import Bridge, err_text
from folder_tree import make_tree
from writes import Ledger, product_reads

# Free space left after filling, in bytes, round by round: none, a cut inside a journal line, a few pages...
LEAVES = (0, 700, 2500, 9000, 40000, 150000, 600000, 2000000)
CAUSE = re.compile(r"disk is full|disk full|no space left|ENOSPC|out of space|not enough space", re.I)
# The one message every writer of the data folder gives on a full disk.
DISK_FULL = re.compile(r"The disk is full: .+ has no room left \(.+\); free some space and try again\.")
KINDS = ("task", "toggle", "event", "message", "thread", "memory", "workspace", "wsdoc", "datadoc", "refdoc",
         "doc delete", "active model", "update prefs")
# Reads that must keep answering, and how to find earlier writes in their answers.
READS = (
    ("fetch_tasks", {}, "task", lambda value: {item["text"] for item in value}),
    ("fetch_calendar_events", {}, "event", lambda value: {item["text"] for item in value}),
    ("fetch_chat_history", {}, "message", lambda value: {item["content"] for item in value}),
    ("fetch_chat_threads_cmd", {}, "thread", lambda value: {item["id"] for item in value}),
    ("list_rag_workspaces_cmd", {}, "workspace", lambda value: {item["id"] for item in value}),
    ("fetch_indexed_documents", {}, "wsdoc", lambda value: {item["name"] for item in value}),
    ("read_local_memory", {}, "memory", None),
    ("get_model_update_prefs_cmd", {}, None, None),
    ("get_system_ai_status_cmd", {}, None, None),
)


class DiskRound:
    def __init__(self, config, tally, number):
        self.config, self.tally, self.number = config, tally, number
        self.rng = random.Random(f"{config.seed}/disk/{number}")
        self.leave = LEAVES[number % len(LEAVES)] if number < len(LEAVES) else self.rng.randint(0, 1 << 20)
        self.root = os.path.join(config.scratch, f"disk-{number}")
        self.mount = os.path.join(self.root, "tmpfs")
        self.ledger = Ledger(f"d{number}-{config.seed % 1000}", long_values=True)

    def reproducer(self):
        return (f"bash scripts/fault-runs.sh --only disk --seed {self.config.seed} --disk-rounds {self.number + 1} "
                f"(round {self.number}, {self.leave} bytes left free)")

    def find(self, kind, subject, detail):
        self.tally.add(f"finding:{kind}")
        self.tally.find(kind, subject, detail, self.reproducer())

    def start(self, home=None):
        home = home or self.home
        return Bridge(self.config.bridge, homes.bridge_env(home), home)

    def write(self, bridge, kind, full):
        op = self.ledger.make(kind, self.rng)
        if op is None:
            return
        self.ledger.sent(op)
        answer = bridge.call(op.command, op.arguments, self.config.call_timeout)
        self.ledger.answered(op, answer)
        self.tally.add("writes")
        self.tally.add("ok" if op.state == "ok" else "err")
        if op.state == "err" and full and not CAUSE.search(err_text(answer)):
            self.find("error does not name the cause", op.command, f"on a full disk: {err_text(answer)[:120]!r}")
        elif op.state == "err" and full and not DISK_FULL.search(err_text(answer)):
            self.find("not the disk-full message", op.command, f"on a full disk: {err_text(answer)[:120]!r}")
        if op.state == "err" and not full:
            self.find("error answered", op.command, f"with free space: {err_text(answer)[:120]!r}")

    def index(self, bridge, workspace):
        answer = bridge.call("index_directory_with_gitignore_cmd", {"workspaceId": workspace, "dirPath": self.tree},
                             self.config.call_timeout)
        self.tally.add("writes")
        return answer

    def run(self):
        homes.mount_tmpfs(self.mount, 32)
        try:
            self.home = homes.make_home(os.path.join(self.mount, "home"))
            self.tree = os.path.join(self.root, "tree")
            make_tree(self.tree, self.rng, 40, largest=3000)
            self.drive()
        finally:
            homes.unmount(self.mount)

    def drive(self):
        bridge = self.start()
        bridge.call("create_rag_workspace_cmd", {"id": self.ledger.workspace, "name": "fault run", "description": ""})
        for kind in KINDS * 2:
            self.write(bridge, kind, full=False)
        baseline = {m for m, row in self.ledger.rows.items() if row.expect == "present"}

        filler = os.path.join(self.mount, "filler")
        written = homes.fill(filler)
        os.truncate(filler, max(0, written - self.leave))
        self.ledger.phase = "full"
        plan = list(KINDS * (self.config.disk_writes // len(KINDS) + 1))[:self.config.disk_writes]
        self.rng.shuffle(plan)
        for kind in plan:
            self.write(bridge, kind, full=True)
        indexed_full = self.index(bridge, "fr-tree-full")
        if indexed_full and "err" in indexed_full and not CAUSE.search(err_text(indexed_full)):
            self.find("error does not name the cause", "index_directory_with_gitignore_cmd", err_text(indexed_full)[:120])
        self.reads(bridge, baseline, "on the full disk")
        bridge.close()
        bridge = self.start()
        self.reads(bridge, baseline, "after a restart on the full disk")
        bridge.close()
        new_home = homes.make_home(os.path.join(self.mount, "new-home"))
        fresh = self.start(new_home)
        answer = fresh.call("fetch_tasks", {})
        fresh.close()
        if answer is None or ("err" in answer and not CAUSE.search(answer["err"])):
            self.find("error does not name the cause", "new data folder",
                      f"fetch_tasks in a data folder created on the full disk: {err_text(answer)[:120]!r}")

        os.unlink(filler)
        self.ledger.phase = "freed"
        bridge = self.start()
        reads = product_reads(bridge)
        bridge.close()
        database = self.check(reads, "after space was freed")
        if indexed_full and indexed_full.get("ok"):
            stored = homes.query(database, "SELECT COUNT(*) FROM indexed_documents WHERE workspace_id = 'fr-tree-full'")
            if stored and stored[0][0] < indexed_full["ok"]:
                self.find("ok but not stored", "index_directory_with_gitignore_cmd",
                          f"answered {indexed_full['ok']} files added on the full disk; {stored[0][0]} are stored")

        bridge = self.start()
        for kind in KINDS:
            self.write(bridge, kind, full=False)
        if indexed_full and indexed_full.get("ok") == 0:
            again = self.index(bridge, "fr-tree-full")
            if again and again.get("ok"):
                self.find("failure answered as success", "index_directory_with_gitignore_cmd",
                          f"answered 0 (folder done) on the full disk, then added {again['ok']} files once space was freed")
        reads = product_reads(bridge)
        bridge.close()
        fresh = self.start(new_home)
        answer = fresh.call("fetch_tasks", {})
        fresh.close()
        if answer is None or "err" in answer:
            self.find("unreadable after the fault", "new data folder",
                      f"a data folder created on the full disk still answers {err_text(answer)[:100]!r} after space was freed")
        self.check(reads, "after writing again")
        leftovers = homes.temporary_files(self.home)
        self.tally.add("leftover temporary files", len(leftovers))
        if leftovers:
            self.find("leftover temporary files", "data folder", ", ".join(leftovers[:4]))

    def reads(self, bridge, baseline, when):
        for command, arguments, kind, extract in READS:
            answer = bridge.call(command, arguments, self.config.call_timeout)
            self.tally.add("reads")
            if answer is None or "err" in answer:
                self.find("unreadable after the fault", command, f"{when}: {err_text(answer)[:120]!r}")
                continue
            value = answer["ok"]
            wanted = {m for m in baseline if self.ledger.rows[m].kind == kind and self.ledger.rows[m].expect == "present"}
            if kind == "memory":
                missing = [m for m in wanted if m not in value]
            elif extract:
                missing = [m for m in wanted if m not in extract(value)]
            else:
                missing = []
            if missing:
                self.find("unreadable after the fault", command,
                          f"{when}: {len(missing)} earlier {kind} entries missing from the answer, e.g. {missing[0][:50]}"
                          + (f" (answer {value[:30]!r})" if isinstance(value, str) else ""))

    def check(self, reads, when):
        database = homes.snapshot(self.home, os.path.join(self.root, "snapshot"))
        if database is not None and homes.integrity(database) != "ok":
            self.find("integrity", "database", homes.integrity(database))
        for name, problem in homes.unparseable_files(self.home):
            self.tally.add("unparseable files")
            self.find("unparseable file", name, f"{when}: {problem}")
        failed = {kind: self.ledger.failed_since_ok(kind) for kind in ("active model", "update prefs")}
        for kind, subject, detail, op in self.ledger.check(database, self.home, reads):
            if kind == "lost" and op is not None and op.phase == "full":
                kind = "ok but not stored"
            elif kind == "lost" and op is None and failed.get(subject):
                kind = "old value destroyed by a failed write"
            self.tally.add(kind)
            self.find(kind, subject, f"{when}: {detail}")
        return database


def run(config, tally, pool):
    return [pool.submit(DiskRound(config, tally, number).run) for number in range(config.disk_rounds)]
