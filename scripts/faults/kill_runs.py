"""Kill -9 runs: the bridge is killed at seeded random moments while it writes, then restarted and checked."""
import json
import os
import random
import socket
import threading
import time

import home as homes
from bridge import Bridge, BridgeGone, err_text
from folder_tree import make_tree
from writes import FOCUSES, Ledger, Op, file_bytes, identity_read, product_reads


class Worker:
    """One home, killed again and again while it writes one kind of thing."""

    def __init__(self, config, tally, focus, kills, env=None):
        self.config, self.tally, self.focus, self.kills = config, tally, focus, kills
        slug = focus.replace(" ", "-")
        self.root = os.path.join(config.scratch, f"kill-{slug}")
        self.home = homes.make_home(os.path.join(self.root, "home"))
        self.rng = random.Random(f"{config.seed}/kill/{focus}")
        self.ledger = Ledger(slug[:4] + str(config.seed % 1000))
        self.env = homes.bridge_env(self.home, env)
        self.reported_lines = set()
        self.round = 0

    def start(self):
        return Bridge(self.config.bridge, self.env, self.home)

    def count(self, key, amount=1):
        self.tally.add(f"{self.focus}|{key}", amount)
        self.tally.add(key, amount)

    def reproducer(self, detail=""):
        count = {"folder": "--folder-kills", "download": "--download-kills"}.get(self.focus, "--kills")
        return (f"bash scripts/fault-runs.sh --only kill --focus '{self.focus}' --seed {self.config.seed} "
                f"{count} {self.round + 1}  (round {self.round}{'; ' + detail if detail else ''})")

    def find(self, kind, subject, detail, reproducer_detail=""):
        self.count(f"finding:{kind}")
        self.tally.find(kind, subject, detail, self.reproducer(reproducer_detail))

    def run(self):
        started = time.monotonic()
        for self.round in range(self.kills):
            self.kill_round()
            self.count("kills")
            self.check_after_kill()
        self.final_check()
        self.tally.add(f"{self.focus}|seconds", round(time.monotonic() - started))

    # --- one round --------------------------------------------------------------------------
    def kill_round(self):
        bridge = self.start()
        if self.focus in ("active model", "update prefs") and self.rng.random() < 0.5:
            self.burst(bridge)
        kill_after = self.rng.uniform(*self.config.kill_window)
        self.stream(bridge, kill_after)

    def burst(self, bridge, calls=20):
        """Concurrent writes of one settings file must leave it whole, holding one of the values."""
        ops = [self.ledger.make(self.focus, self.rng) for _ in range(calls)]
        keys = []
        for op in ops:
            keys.append(bridge.send(op.command, op.arguments))
            self.ledger.sent(op)
            self.count("writes")
        for key, op in zip(keys, ops):
            self.answered(op, bridge.wait(key, self.config.call_timeout))
        values = {op.marker for op in ops if op.state == "ok"}
        name = "active_model.json" if self.focus == "active model" else "model_update_prefs.json"
        text = file_bytes(self.home, name) or b""
        try:
            stored = json.loads(text)
            value = stored.get("active_model_id") if self.focus == "active model" else stored.get("installed_version")
        except ValueError:
            value = None
        if value not in values:
            self.find("garbled by concurrent writes", self.focus,
                      f"after {calls} concurrent calls answered ok, {name} holds {text[:90]!r}"
                      + (f" (+{len(text) - 90} bytes)" if len(text) > 90 else ""))

    def stream(self, bridge, kill_after):
        """Keeps writes in flight until the kill; answers printed before the kill count as answered."""
        in_flight = {}
        # The kill time counts from the first answer, so that kills fall among writes, not in the start-up.
        start = time.monotonic() + 3600
        first_answer_by = time.monotonic() + self.config.call_timeout
        while time.monotonic() - start < kill_after and bridge.alive():
            if time.monotonic() > first_answer_by and start > time.monotonic():
                self.find("no answer", self.focus, f"no write answered within {self.config.call_timeout:g} s of the start")
                break
            while len(in_flight) < self.config.concurrency:
                op = self.ledger.next_op(self.focus, self.rng)
                if op is None:
                    break
                try:
                    key = bridge.send(op.command, op.arguments)
                except BridgeGone:
                    break
                self.ledger.sent(op)
                self.count("writes")
                in_flight[key] = op
            for key in bridge.wait_any(list(in_flight), max(0.0, min(10.0, kill_after - (time.monotonic() - start)))):
                self.answered(in_flight.pop(key), bridge.answers[key])
                start = min(start, time.monotonic())
        bridge.kill9()
        for key, op in in_flight.items():
            self.answered(op, bridge.answers.get(key))

    def answered(self, op, answer):
        self.ledger.answered(op, answer)
        self.count({"ok": "ok", "err": "err", "unanswered": "in flight at the kill"}[op.state])
        if op.state == "err":
            self.find("error answered", op.kind, f"{op.command} answered {err_text(answer)[:100]!r}")

    # --- checks -------------------------------------------------------------------------------
    def check_after_kill(self):
        database = homes.snapshot(self.home, os.path.join(self.root, "snapshot"))
        if database is not None:
            verdict = homes.integrity(database)
            if verdict != "ok":
                self.find("integrity", "database", verdict)
        self.check_files()
        checker = self.start()
        reads = product_reads(checker)
        if self.focus == "node identity":
            reads["node identity"] = identity_read(checker)
        checker.close()
        for kind, subject, detail, op in self.ledger.check(database, self.home, reads):
            self.count(kind)
            self.find(kind, subject, detail, op and f"{op.command} {op.state}")

    def check_files(self):
        for name, problem in homes.unparseable_files(self.home):
            # A damaged journal line stays; report it once. Other files are rewritten, so each time counts.
            if name == homes.JOURNAL and (name, problem) in self.reported_lines:
                continue
            self.reported_lines.add((name, problem))
            self.count("unparseable files")
            self.find("unparseable file", name, problem)

    def final_check(self):
        """After the last kill: a normal session, then no temporary file may be left anywhere."""
        bridge = self.start()
        writes_rows = self.focus in FOCUSES and self.focus != "node identity"
        for _ in range(3 if writes_rows else 0):
            op = self.ledger.next_op(self.focus, self.rng)
            if op:
                self.ledger.sent(op)
                self.ledger.answered(op, bridge.call(op.command, op.arguments))
        bridge.close()
        leftovers = homes.temporary_files(self.home)
        self.count("leftover temporary files", len(leftovers))
        if leftovers:
            self.find("leftover temporary files", self.focus,
                      f"{len(leftovers)} after {self.kills} kills and a restart: {', '.join(leftovers[:4])}")


class IdentityWorker(Worker):
    """Each round starts without a node key, asks a running bridge for the identity (which creates the key) and
    kills it within the answer's usual time."""

    def run(self):
        self.latency = 0.0
        for _ in range(3):
            bridge = self.ready_bridge()
            started = time.monotonic()
            identity_read(bridge)
            self.latency = max(self.latency, time.monotonic() - started)
            bridge.close()
        super().run()

    def ready_bridge(self):
        key = os.path.join(homes.data_dir(self.home), homes.IDENTITY)
        if os.path.exists(key):
            os.unlink(key)
        bridge = self.start()
        bridge.call("get_keep_awake_cmd", {})
        return bridge

    def kill_round(self):
        self.ledger.peer = None
        bridge = self.ready_bridge()
        op = Op("identity", "get_node_identity_cmd", {})
        call = bridge.send(op.command, op.arguments)
        self.count("writes")
        time.sleep(self.rng.uniform(0, 1.5 * self.latency))
        bridge.kill9()
        self.answered(op, bridge.answers.get(call))


class FolderWorker(Worker):
    """Each round indexes the generated folder into a new workspace and is killed while it does."""

    def run(self):
        self.tree_root = os.path.join(self.root, "tree")
        self.tree = make_tree(self.tree_root, self.rng, self.config.tree_files, largest=1500)
        bridge = self.start()
        started = time.monotonic()
        self.index_until_done(bridge, "fr-tree-calibration")
        self.duration = time.monotonic() - started
        bridge.close()
        super().run()

    def workspace(self):
        return f"fr-tree-{self.round}"

    def index_until_done(self, bridge, workspace, deadline=None):
        """Calls until one answers 0; returns the sum of the counts answered ok (None when a call failed)."""
        added = 0
        for _ in range(20):
            if deadline is not None and time.monotonic() >= deadline:
                return added
            try:
                answer = bridge.call("index_directory_with_gitignore_cmd", {"workspaceId": workspace, "dirPath": self.tree_root},
                                     self.config.call_timeout if deadline is None else max(0.0, deadline - time.monotonic()))
            except BridgeGone:
                return added
            if answer is None:
                return added
            if "ok" not in answer:
                self.find("error answered", "folder", f"index_directory_with_gitignore_cmd: {err_text(answer)[:100]}")
                return None
            self.count("writes")
            self.count("ok")
            if answer["ok"] == 0:
                return added
            added += answer["ok"]
        return added

    def kill_round(self):
        bridge = self.start()
        kill_at = time.monotonic() + self.rng.uniform(0, self.duration)
        result = {}

        def index():
            result["added"] = self.index_until_done(bridge, self.workspace(), kill_at + 60)

        worker = threading.Thread(target=index)
        worker.start()
        time.sleep(max(0.0, kill_at - time.monotonic()))
        bridge.kill9()
        worker.join()
        self.answered_added = result.get("added") or 0

    def stored(self, database):
        rows = homes.query(database, "SELECT d.path, d.size_bytes, (SELECT COUNT(*) FROM rag_chunks c WHERE c.doc_id = d.id) "
                                     "FROM indexed_documents d WHERE d.workspace_id = ?1", (self.workspace(),))
        by_path = {}
        for path, size, chunks in rows:
            by_path.setdefault(path, []).append((size, chunks))
        return by_path

    def check_documents(self, by_path, when, complete):
        for path, documents in by_path.items():
            relative = os.path.relpath(path, self.tree_root)
            if path not in self.tree:
                self.find("stored although excluded", "folder", f"{relative} {when}")
                continue
            if len(documents) > 1:
                self.count("duplicated")
                self.find("duplicated", "folder", f"{relative} stored {len(documents)} times {when}")
            size, chunks = self.tree[path]
            if any(stored_chunks < chunks for _, stored_chunks in documents):
                self.count("lost")
                self.find("lost", "folder", f"{relative} stored without all its chunks {when}")
        if complete:
            missing = [os.path.relpath(p, self.tree_root) for p in self.tree if p not in by_path]
            if missing:
                self.count("lost")
                self.find("lost", "folder", f"{len(missing)} files missing {when}, e.g. {missing[0]}")

    def check_after_kill(self):
        database = homes.snapshot(self.home, os.path.join(self.root, "snapshot"))
        if database is not None and homes.integrity(database) != "ok":
            self.find("integrity", "database", homes.integrity(database))
        by_path = self.stored(database) if database else {}
        self.check_documents(by_path, "after the kill", complete=False)
        if len(by_path) < self.answered_added:
            self.count("lost")
            self.find("lost", "folder", f"calls answered {self.answered_added} documents added, {len(by_path)} stored")
        self.check_files()
        checker = self.start()
        self.index_until_done(checker, self.workspace())
        checker.close()
        database = homes.snapshot(self.home, os.path.join(self.root, "snapshot"))
        self.check_documents(self.stored(database), "after restarting and indexing until it answered 0", complete=True)


class StallingHub:
    """A loopback model hub that sends the start of a file and then keeps the connection open, silent."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            try:
                connection.recv(65536)
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\nGGUF" + b"\0" * 65536)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def processes_naming(text):
    """Pids of running processes whose command line mentions `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class DownloadWorker(Worker):
    """A model download from a hub that stalls; the bridge is killed while curl writes its `.part` file."""

    def __init__(self, config, tally, focus, kills):
        self.hub = StallingHub()
        super().__init__(config, tally, focus, kills, {"QUORVANE_MODEL_HUB_URL": f"http://127.0.0.1:{self.hub.port}"})

    def run(self):
        bridge = self.start()
        status = bridge.call("get_system_ai_status_cmd", {})
        bridge.close()
        models = [m for m in (status or {}).get("ok", {}).get("models", [])
                  if m.get("source") != "ollama" and str(m.get("download_url", "")).startswith("http://127.0.0.1")]
        if not models:
            self.tally.note("download kills skipped: the catalogue lists no file download")
            return
        self.model = min(models, key=lambda m: m.get("size_bytes") or 0)["id"]
        try:
            super().run()
        finally:
            self.hub.close()

    def kill_round(self):
        bridge = self.start()
        answer = bridge.call("download_model_cmd", {"modelId": self.model})
        self.count("writes")
        self.count("ok" if answer and "ok" in answer else "err")
        models = os.path.join(homes.data_dir(self.home), "models")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(n.endswith(".part") for n in os.listdir(models)):
            time.sleep(0.02)
        time.sleep(self.rng.uniform(0, 0.5))
        bridge.kill9()

    def check_after_kill(self):
        time.sleep(0.3)
        orphans = processes_naming(f"127.0.0.1:{self.hub.port}/")
        checker = self.start()
        progress = checker.call("get_model_download_progress_cmd", {"modelId": self.model})
        failure = checker.call("get_model_download_error_cmd", {"modelId": self.model})
        checker.close()
        if orphans:
            self.count("children left running")
            self.find("child left running", "download",
                      f"curl (pid {orphans[0]}) still runs, writing the .part file, after the bridge was killed; after the "
                      f"restart the progress reads {json.dumps((progress or {}).get('ok'))} with error "
                      f"{json.dumps((failure or {}).get('ok'))}")
        for pid in orphans:
            try:
                os.kill(pid, 9)
            except OSError:
                pass

    def final_check(self):
        pass


def run(config, tally, pool):
    jobs = []
    for focus in (config.focus or FOCUSES + ("folder", "download")):
        if focus == "folder":
            jobs.append(FolderWorker(config, tally, focus, config.folder_kills))
        elif focus == "download":
            if config.download_kills:
                jobs.append(DownloadWorker(config, tally, focus, config.download_kills))
        elif focus == "node identity":
            jobs.append(IdentityWorker(config, tally, focus, config.kills))
        else:
            jobs.append(Worker(config, tally, focus, config.kills))
    return [pool.submit(job.run) for job in jobs]
