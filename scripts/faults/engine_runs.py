"""Engine runs: two bridge processes on one data folder share its llama-server, and one of them is killed with
kill -9 at a seeded random moment of a start, a load, a switch of the active model or a turn. The other one then
goes on: its turns under way when the kill came must still be answered (the kill ends nobody's turn), and so must
its next turn (whatever the killed run left is used, taken over or replaced; never "Another program is already
listening"). At the end of each round the survivor ends normally (it must stop the engine as the last one to use
it) or is killed too (a later run must then start another model without finding the port taken); either way no
engine may be left that a later run cannot end, and no temporary record file may stay."""
import json
import os
import random
import socket
import threading
import time

import home as homes
from bridge import Bridge, BridgeGone, err_text
from kill_runs import processes_naming

KINDS = ("start", "load", "switch", "turn")
STAND_IN_REPLY = "Hello from the stand-in."
MODELS = ("custom-tiny.gguf", "custom-other.gguf")
SLOW_CALL_SECS = 10


def add_arguments(parser):
    group = parser.add_argument_group("engine runs (two processes on one folder)")
    group.add_argument("--engine-rounds", type=int, default=12, help="rounds per kind with the stand-in (default 12)")
    group.add_argument("--engine-real-rounds", type=int, default=4,
                       help="rounds per kind with the real llama-server, when prepared (default 4)")
    group.add_argument("--engine-kind", action="append", choices=KINDS,
                       help="only kills during these steps (repeatable)")


_ports = iter(range(20000, 30000))
_ports_lock = threading.Lock()


def free_port():
    """A port below the ephemeral range, each one handed out once: no client connection's own port and no
    other worker's engine can take it meanwhile."""
    with _ports_lock:
        for port in _ports:
            with socket.socket() as probe:
                try:
                    probe.bind(("127.0.0.1", port))
                    return port
                except OSError:
                    continue
    raise RuntimeError("no free port left")


def listening(port):
    with socket.socket() as probe:
        probe.settimeout(0.4)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def real_engines(source):
    """KEY=VALUE lines of the build's engines.env, when the real engines were prepared."""
    path = os.path.join(source, "build", "engines.env")
    if not os.path.exists(path):
        return None
    values = dict(line.strip().split("=", 1) for line in open(path) if "=" in line)
    return values if "LLAMA_SERVER_BIN" in values and "TINY_GGUF_MODEL" in values else None


class EngineWorker:
    """One home and its engine; each round drives two bridges on it and kills one during one kind of step."""

    def __init__(self, config, tally, kind, rounds, real):
        self.config, self.tally, self.kind, self.rounds, self.real = config, tally, kind, rounds, real
        self.label = f"{kind} ({'llama-server' if real else 'stand-in'})"
        self.root = os.path.join(config.scratch, f"engine-{kind}-{'real' if real else 'standin'}")
        self.home = homes.make_home(os.path.join(self.root, "home"))
        self.rng = random.Random(f"{config.seed}/engine/{kind}/{real}")
        data = homes.data_dir(self.home)
        self.models = os.path.join(data, "models")
        os.makedirs(os.path.join(data, "bin"), exist_ok=True)
        os.makedirs(self.models, exist_ok=True)
        program = os.path.join(data, "bin", "llama-server")
        self.port = free_port()
        # Debug lines on: a finding quotes the last lines a process wrote on its standard error.
        extra = {"QUORVANE_LLAMA_SERVER_PORT": str(self.port), "QUORVANE_OLLAMA_PORT": str(free_port()),
                 "QUORVANE_LLAMA_SERVER_LOAD_LIMIT_SECS": "60", "QUORVANE_DEBUG": "1"}
        if real:
            # The real engine with the tests' bound on its work: one thread that sleeps while idle, a few tokens.
            with open(program, "w") as wrapper:
                wrapper.write(f"#!/bin/sh\nexec '{real['LLAMA_SERVER_BIN']}' \"$@\" -t 1 -tb 1 --poll 0 -n 8\n")
            os.chmod(program, 0o755)
            for name in ("tiny.gguf", "other.gguf"):
                os.symlink(real["TINY_GGUF_MODEL"], os.path.join(self.models, name))
            self.load_window = 1.5
        else:
            os.symlink(config.stand_in, program)
            for name in ("tiny.gguf", "other.gguf"):
                with open(os.path.join(self.models, name), "wb") as model:
                    model.write(b"GGUF")
            # Loads and answers take a while, so that kills fall inside them.
            extra.update({"QUORVANE_FAKE_ENGINE_LOAD_MS": "400", "QUORVANE_FAKE_ENGINE_REPLY_MS": "150",
                          "QUORVANE_FAKE_ENGINE_ARGV_FILE": os.path.join(self.root, "engines.jsonl")})
            self.load_window = 0.6
        self.env = homes.bridge_env(self.home, extra)
        self.round = 0

    # --- bookkeeping ----------------------------------------------------------------------------
    def count(self, key, amount=1):
        self.tally.add(f"{self.label}|{key}", amount)
        self.tally.add(key, amount)

    def find(self, kind, detail):
        self.count(f"finding:{kind}")
        real = " --engine-real-rounds" if self.real else " --engine-rounds"
        self.tally.find(kind, self.label, detail,
                        f"bash scripts/fault-runs.sh --only engine --engine-kind {self.kind} --seed {self.config.seed}"
                        f"{real} {self.round + 1}  (round {self.round})")

    def start(self):
        return Bridge(self.config.bridge, self.env, self.home)

    def engines(self):
        return processes_naming(self.models)

    def engine_state(self):
        """The record and the engines as they are now (name, state, parent): what a finding needs to be read."""
        try:
            with open(os.path.join(homes.data_dir(self.home), "llama_server.json")) as record:
                recorded = record.read()[:300]
        except OSError as error:
            recorded = f"none ({error.strerror})"
        engines = []
        for pid in self.engines():
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)
                engines.append(f"{pid} {fields[0].split('(', 1)[1]} {' '.join(fields[1].split()[:2])}")
            except OSError:
                pass
        return f"record {recorded}, engines (pid name state parent) {engines}, port listening {listening(self.port)}"

    def turn_ok(self, answer):
        if answer is None or "ok" not in answer or not isinstance(answer["ok"], str):
            return False
        return answer["ok"] == STAND_IN_REPLY if not self.real else bool(answer["ok"].strip())

    def call(self, bridge, command, arguments, timeout=None):
        self.count("writes")
        began = time.monotonic()
        answer = bridge.call(command, arguments, timeout or self.config.call_timeout)
        self.count("ok" if answer is not None and "ok" in answer else "err")
        self.note_slow(command, time.monotonic() - began, answer)
        return answer

    def note_slow(self, command, seconds, answer):
        """A call that took long is noted (not a finding: a busy machine is slow), with how it ended."""
        if seconds >= SLOW_CALL_SECS:
            self.tally.note(f"{self.label} round {self.round}: {command} took {seconds:.0f} s and answered "
                            f"{json.dumps(answer)[:160]}")

    # --- a round ----------------------------------------------------------------------------------
    def run(self):
        started = time.monotonic()
        for self.round in range(self.rounds):
            try:
                self.one_round()
            except BridgeGone as gone:
                self.find("bridge gone", f"a bridge that was not killed ended: {gone}")
            self.clean_up()
        self.tally.add(f"{self.label}|seconds", round(time.monotonic() - started))

    def one_round(self):
        first, second = self.start(), self.start()
        victim, survivor = (first, second) if self.rng.random() < 0.5 else (second, first)
        self.call(survivor, "set_active_model_cmd", {"modelId": MODELS[0]})
        if self.kind in ("switch", "turn"):
            # An engine serves before the kill, started by either process.
            starter = victim if self.rng.random() < 0.5 else survivor
            ready = self.call(starter, "ensure_local_engine_cmd", {"wait": True})
            if not ready or ready.get("ok", {}).get("state") != "ready":
                self.find("engine not ready", f"ensure_local_engine_cmd answered {json.dumps(ready)[:200]}")
        if self.kind == "start":
            step = ("start_llama_server_cmd", {"modelId": self.rng.choice(MODELS)})
        elif self.kind == "load":
            step = ("ensure_local_engine_cmd", {"wait": True})
        elif self.kind == "switch":
            step = ("set_active_model_cmd", {"modelId": MODELS[1]})
        else:
            step = ("chat_with_ai", {"prompt": f"victim {self.round}"})
        victim.send(*step)
        self.count("writes")
        # The survivor's turns under way when the kill comes.
        turns = [survivor.send("chat_with_ai", {"prompt": f"survivor {self.round}.{i}"})
                 for i in range(self.rng.randint(1, 2))]
        self.count("writes", len(turns))
        window = self.load_window if self.kind in ("start", "load") else 0.4
        time.sleep(self.rng.uniform(0, window))
        victim.kill9()
        self.count("kills")
        self.count(f"{self.kind} kills")

        # The kill of one process ends none of the other's turns; a start or a switch by the user may replace
        # the engine under them (they then fall back and may fail), which is the user's choice.
        replaced = self.kind in ("start", "switch")
        for key in turns:
            waited = time.monotonic()
            answer = survivor.wait(key, self.config.call_timeout)
            self.note_slow("the survivor's chat_with_ai", time.monotonic() - waited, answer)
            self.count("survivor turns")
            self.count("ok" if answer is not None and "ok" in answer else "err")
            if self.turn_ok(answer):
                self.count("survivor turns ok")
            elif answer is None:
                # Replaced or not, a turn is answered: with the reply, or with why it has none.
                self.find("turn unanswered", f"the survivor's turn under way at the {self.kind} kill was not answered "
                                             f"within {self.config.call_timeout:g} s; {self.engine_state()}; the last "
                                             f"lines on standard error of the survivor: {survivor.stderr_tail[-8:]}")
            elif not replaced:
                self.find("turn ended by another process's kill",
                          f"the survivor's turn under way at the {self.kind} kill answered {err_text(answer)[:200]!r}; "
                          f"the last lines on standard error of the survivor: {survivor.stderr_tail[-8:]}, "
                          f"of the killed one: {victim.stderr_tail[-6:]}")
        after = self.call(survivor, "chat_with_ai", {"prompt": "after the kill"})
        self.count("later turns")
        if self.turn_ok(after):
            self.count("later turns ok")
        else:
            self.find("turn failed after a kill", f"the survivor's next turn answered {err_text(after)[:200]!r}; "
                                                  f"its last lines on standard error: {survivor.stderr_tail[-4:]}")

        if self.rng.random() < 0.5:
            survivor.close()
            left = self.engines()
            if left:
                self.find("engine outlived its last user", f"engine pids {left} run after the survivor ended")
        else:
            survivor.kill9()
            self.count("kills")
            later = self.start()
            started = self.call(later, "start_llama_server_cmd", {"modelId": MODELS[1]})
            if not started or "ok" not in started:
                self.find("later start failed", f"a later run's start of another model answered {err_text(started)[:200]!r}")
            later.close()
        self.check_nothing_left()

    def check_nothing_left(self):
        left = self.engines()
        if left:
            later = self.start()
            self.call(later, "stop_llama_server_cmd", {})
            later.close()
            time.sleep(0.2)
            still = self.engines()
            if still:
                self.count("engines left")
                self.find("engine a later run cannot end", f"engine pids {still} still run after a later run's Stop")
        if listening(self.port):
            self.find("port taken", f"something still listens on :{self.port} after the round")
        temporary = [name for name in os.listdir(homes.data_dir(self.home)) if name.startswith("llama_server.json.")]
        if temporary:
            self.count("leftover temporary files", len(temporary))
            self.find("leftover temporary record", ", ".join(temporary[:4]))

    def clean_up(self):
        for pid in self.engines():
            try:
                os.kill(pid, 9)
            except OSError:
                pass


def run(config, tally, pool):
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    config.stand_in = os.path.join(os.path.dirname(os.path.dirname(config.bridge)), "tests", "fakes",
                                   "quorvane-fake-engine")
    kinds = config.engine_kind or KINDS
    jobs = []
    if os.access(config.stand_in, os.X_OK):
        jobs += [EngineWorker(config, tally, kind, config.engine_rounds, None) for kind in kinds if config.engine_rounds]
    else:
        tally.note(f"stand-in rounds skipped: {config.stand_in} is not built")
    real = real_engines(source)
    if real and config.engine_real_rounds:
        jobs += [EngineWorker(config, tally, kind, config.engine_real_rounds, real) for kind in kinds]
    elif config.engine_real_rounds:
        tally.note("real llama-server rounds skipped: no build/engines.env (scripts/engines/prepare.sh)")
    return [pool.submit(job.run) for job in jobs]


def report(config, tally):
    c = tally.counts
    labels = sorted({key.split("|")[0] for key in c if "|" in key and key.split("|")[0].split(" ")[0] in KINDS})
    if not labels:
        return
    print("\nengine runs: two processes on one folder, one killed during each kind of step")
    rows = [("kind", "rounds", "kills", "survivor turns", "ok", "later turns", "ok", "engines left",
             "findings", "seconds")]
    for label in labels:
        findings = sum(n for key, n in c.items() if key.startswith(f"{label}|finding:"))
        rows.append((label, c[f"{label}|{label.split(' ')[0]} kills"], c[f"{label}|kills"],
                     c[f"{label}|survivor turns"], c[f"{label}|survivor turns ok"], c[f"{label}|later turns"],
                     c[f"{label}|later turns ok"], c[f"{label}|engines left"], findings, c[f"{label}|seconds"]))
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(str(cell).rjust(width) if i else str(cell).ljust(width) for i, (cell, width) in
                        enumerate(zip(row, widths))))
