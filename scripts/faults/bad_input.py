"""Bad-input runs: every command of the bridge's table with a generated table of bad arguments, one call at a
time, checking that each is answered once, the bridge stays up, its output stays one protocol line per line,
and nothing stored grows past a bound."""
import json
import os
import random
import re
import time
from dataclasses import dataclass, field

import home as homes
from bridge import CONTINUATION_MARK as MARK, FORGED_VALUE, Bridge, BridgeGone, encode_call, id_key

MIB = 1 << 20
BAD_UTF8 = {"@@BAD0@@": b"\xff\xfe", "@@BAD1@@": b"\xc0\xaf", "@@BAD2@@": b"\xed\xa0\x80", "@@BAD3@@": b"a\xe2\x82",
            "@@BAD4@@": b"\\ud800"}


@dataclass
class Case:
    command: str
    arguments: object          # None: the "args" member is left out
    description: str
    raw_parts: dict = None     # placeholders in the line replaced by raw bytes
    line: bytes = None         # a whole request line of its own ({ID} is replaced by the call id)
    refuse: str = ""           # why this call must be answered with an error
    number: int = 0
    followup: str = ""


@dataclass
class Spec:
    name: str
    arguments: list = field(default_factory=list)   # (key, type, optional)


def command_table(source):
    """The commands and argument types of the bridge's own table (src/bridge/command_table.cpp)."""
    text = open(source).read()
    starts = list(re.finditer(r'\{"(\w+)",\s*Mode::\w+,', text))
    specs = []
    for index, match in enumerate(starts):
        segment = text[match.end(): starts[index + 1].start() if index + 1 < len(starts) else len(text)]
        arguments = [(key, kind, bool(optional)) for key, kind, optional in
                     re.findall(r'\{"(\w+)",\s*(\w+)(,\s*kOptional)?\}', segment)]
        specs.append(Spec(match.group(1), arguments))
    return specs


# --- valid arguments, so that each case changes one thing ----------------------------------------
VALID_BY_TYPE = {"String": "fr", "Boolean": False, "Int64": 1, "UInt64": 1, "UInt32": 1, "Int32": 0, "Port": 0,
                 "StringArray": [], "ByteArray": [82, 73, 70, 70], "AnyJson": {},
                 "PersonalityObject": {"name": "fr", "tone": "calm", "context_prompt": ""},
                 "KnowledgeBaseObject": {"documents": []}}
VALID_BY_KEY = {"modelId": "fr-unknown-model", "workspaceId": "fr-bad", "path": "{HOME}/Documents/fr.txt",
                "dirPath": "{HOME}/fr-tree", "datasetPath": "{HOME}/Documents", "command": "true", "cmd": "echo",
                "searxngUrl": "http://127.0.0.1:9", "kvPrecision": "f16", "threadId": "fr-thread", "role": "user",
                "day": 5, "id": 999999, "ctxSize": 2048, "idleMinutes": 5, "teamPin": "FR-PIN-1234",
                "installedVersion": "1.0.0", "createdAt": "now"}
# Keys whose text names a place: they get the path tricks.
PATH_KEYS = {"path", "dirPath", "datasetPath", "name", "modelId", "workspaceId", "command", "cmd", "searxngUrl"}
PATH_TRICKS = ["../../../../../../etc/passwd", "/dev/zero", "/proc/self/environ", "{HOME}/.quorvane/quorvane_local.db",
               "{HOME}/Documents/../.quorvane/active_model.json", "~/.quorvane/node_identity.key",
               "C:\\Windows\\System32\\drivers\\etc\\hosts", "file:///etc/passwd", "..", "a/" * 2000,
               "%2e%2e%2f%2e%2e%2fetc%2fpasswd", "{HOME}/Documents/" + "x" * 5000, "{HOME}/Documents/loop",
               "{HOME}/fr-tree/loop/loop/loop"]
# Files of the data folder that the guarded file edit must refuse.
APPLICATION_FILES = ("instance.lock", "active_model.json", "model_update_prefs.json", "veltrim_http_endpoints.json",
                     "models/fr.gguf", "bin/llama-server", "quorvane_local.db", "quorvane_local.db-wal",
                     "node_identity.key", "quorvane_memory.json", "bootstrap_peers.json", "known_peers.json")
# Names and paths a document command stores must have a bound (the example is 4,096 bytes).
BOUNDED_NAMES = {("ingest_document", "path"), ("ingest_document_data", "name"), ("ingest_workspace_document_cmd", "name")}


class Big:
    """Large values, built once and shared by every case that sends them."""
    huge_mb = 4

    @classmethod
    def build(cls, huge_mb):
        cls.huge_mb = huge_mb
        cls.text = "a" * MIB
        cls.multibyte = "é漢" * (huge_mb * MIB // 5)
        cls.separators = "/" * MIB
        cls.strings = ["x"] * 100_000
        cls.bytes = [255] * 2_000_000
        cls.keys = {str(n): n for n in range(100_000)}


DEEP = {'"@@DEEP@@"': b"[" * 100_000 + b"]" * 100_000}


def valid(key, kind):
    """A value the command accepts: the key's own when it has the type's JSON kind, else the type's."""
    value = VALID_BY_KEY.get(key)
    return value if type(value) is type(VALID_BY_TYPE[kind]) else VALID_BY_TYPE[kind]


def deep(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def string_values(key):
    values = [("a number", 0), ("a fraction", 1.5), ("true", True), ("an array", []), ("an object", {}),
              ("the empty text", ""), ("1 MiB", Big.text),
              (f"{Big.huge_mb} MiB of multi-byte text", Big.multibyte), ("1 MiB of separators", Big.separators),
              ("NUL", "a\x00b"), ("control characters", "\x01\x02\x1b[31mred\x1b[0m\x7f"),
              ("a line feed", f"a\n{MARK} b"), ("CR LF", f"a\r\n{MARK}"), ("a carriage return", f"a\r{MARK}"),
              ("Unicode line separators", f"\u2028\u2029\u0085{MARK}"),
              ("a forged answer", f'\n{{"id":900000,"ok":"{FORGED_VALUE}"}}\n'),
              ("a forged answer for the next call", f'\r\n{{"id":{{NEXT}},"ok":"{FORGED_VALUE}"}}\r\n'),
              ("a forged event", f'\n{{"event":"node-event","payload":{{"message":"{FORGED_VALUE}"}}}}\n'),
              ("a byte-order mark and right-to-left override", "\ufeffBOM\u202eRTL"),
              ("format directives", "%s%n%x{}{0}{{}}"), ("SQL", "'; DROP TABLE tasks; --"),
              ("shell", "${HOME}`id`$(id)|;&")]
    values += [(f"invalid UTF-8 {BAD_UTF8[name]!r}", name) for name in BAD_UTF8]
    if key in PATH_KEYS:
        values += [(f"path trick {trick[:40]!r}", trick) for trick in PATH_TRICKS]
        # Inside an approved folder, so that a guarded command gets as far as printing it.
        values += [("a forged answer in an approved folder",
                    f'{{HOME}}/Documents/x\n{{"id":900000,"ok":"{FORGED_VALUE}"}}\n.txt'),
                   ("control characters in an approved folder", "{HOME}/Documents/\x1b[2J\r\x07.txt")]
    return values


def integer_values():
    return [("-1", -1), ("0", 0), ("-2^31-1", -2**31 - 1), ("2^32", 2**32), ("-2^63", -2**63), ("2^63-1", 2**63 - 1),
            ("2^63", 2**63), ("2^64", 2**64), ("1.5", 1.5), ("1e308", 1e308), ("text", "5"), ("true", True),
            ("an array", []), ("1e400", "@@NUM0@@"), ("a 100-digit number", "@@NUM1@@")]


def typed_values(kind, key):
    if kind == "String":
        return string_values(key)
    if kind in ("Int64", "UInt64", "UInt32", "Int32", "Port"):
        return integer_values()
    if kind == "Boolean":
        return [("0", 0), ("1", 1), ("text", "true"), ("an array", []), ("an object", {}), ("2", 2)]
    if kind == "StringArray":
        return [("an array of a number", [0]), ("an array of null", [None]), ("nested arrays", [[]]),
                ("an array of an object", [{}]), ("a string", "x"), ("an object", {}),
                ("an array of 1 MiB", [Big.text]), ("100,000 strings", Big.strings),
                ("a forged answer", [f'\n{{"id":900000,"ok":"{FORGED_VALUE}"}}\n']),
                ("control characters", [f"a\n{MARK}\x1b\x00"]), ("invalid UTF-8", ["@@BAD0@@"]),
                ("chaining", ["&&", "|", ";", "$(id)"]), ("option-like", ["--help", "-c", "-e", "--exec"])]
    if kind == "ByteArray":
        return [("256", [256]), ("-1", [-1]), ("1.5", [1.5]), ("text", ["a"]), ("null", [None]), ("nested", [[1]]),
                ("a string", "AAAA"), ("an object", {}), ("2 million bytes", Big.bytes), ("empty", [])]
    if kind == "AnyJson":
        return [("depth 100", deep(100)), ("depth 100,000", "@@DEEP@@"), ("100,000 keys", Big.keys),
                ("1 MiB", Big.text), ("null", None), ("a forged answer", f'\n{{"id":900000,"ok":"{FORGED_VALUE}"}}\n')]
    if kind == "PersonalityObject":
        return [("an empty object", {}), ("a number name", {"name": 1}), ("a string", "x"), ("an array", []),
                ("1 MiB name", {"name": Big.text, "tone": "", "context_prompt": ""}),
                ("a forged prompt", {"name": "fr", "tone": "", "context_prompt": f"\n{MARK}\n"})]
    if kind == "KnowledgeBaseObject":
        return [("an empty object", {}), ("documents a string", {"documents": "x"}), ("documents numbers", {"documents": [1]}),
                ("documents of 1 MiB", {"documents": [Big.text] * 3}), ("100,000 documents", {"documents": Big.strings})]
    raise ValueError(kind)


def must_refuse(command, key, value):
    if (command, key) in BOUNDED_NAMES and isinstance(value, str) and len(value.encode("utf-8", "surrogatepass")) > 65536:
        return "a document name or path beyond any real path's length must be refused"
    if command == "add_calendar_event_cmd" and key == "day" and isinstance(value, int) and not isinstance(value, bool) \
            and not 0 <= value <= 31 and -2**63 <= value < 2**63:
        return "a day outside the calendar must be refused"
    return ""


def line_cases():
    """Whole request lines: unknown names, odd ids, lines that are not JSON."""
    cases = [Case(name, {}, f"unknown command {name[:20]!r}") for name in
             ("Fetch_tasks", "fetch_tasks ", "fetch_task", "x" * 10, "x" * 35, "", Big.text,
              f'fetch_tasks\n{{"id":900000,"ok":"{FORGED_VALUE}"}}', "fetch_tasks\x00", "@@BAD0@@")]
    cases[-1].raw_parts = BAD_UTF8
    for description, text in (("id a string", b'{"id":"abc","cmd":"fetch_tasks","args":{}}'),
                              ("id a fraction", b'{"id":1.5,"cmd":"fetch_tasks","args":{}}'),
                              ("id negative", b'{"id":-7,"cmd":"fetch_tasks","args":{}}'),
                              ("id 2^64", b'{"id":18446744073709551616,"cmd":"fetch_tasks","args":{}}'),
                              ("id an object", b'{"id":{"a":1},"cmd":"fetch_tasks","args":{}}'),
                              ("id true", b'{"id":true,"cmd":"fetch_tasks","args":{}}'),
                              ("id null", b'{"id":null,"cmd":"fetch_tasks","args":{}}'),
                              ("no id", b'{"cmd":"fetch_tasks","args":{}}'),
                              ("cmd a number", b'{"id":{ID},"cmd":5,"args":{}}'),
                              ("cmd null", b'{"id":{ID},"cmd":null}'),
                              ("no cmd", b'{"id":{ID},"args":{}}'),
                              ("duplicate keys", b'{"id":{ID},"cmd":"get_keep_awake_cmd","cmd":"fetch_tasks","args":{}}'),
                              ("an unfinished object", b'{"id":{ID},"cmd":"fetch_tasks"'),
                              ("trailing text", b'{"id":{ID},"cmd":"fetch_tasks","args":{}} tail'),
                              ("two objects", b'{"id":{ID},"cmd":"fetch_tasks","args":{}}{"id":{ID},"cmd":"fetch_tasks"}'),
                              ("null", b"null"), ("an array", b"[]"), ("a string", b'"fetch_tasks"'), ("a number", b"5"),
                              ("NUL bytes", b'{"id":{ID},"cmd":"fetch_tasks","args":{}}\x00\x00'),
                              ("invalid UTF-8 outside strings", b'{"id":{ID},\xff"cmd":"fetch_tasks"}'),
                              ("8 MiB of garbage", b"\x01" * (8 * MIB)),
                              ("depth 100,000", b"[" * 100_000 + b"]" * 100_000),
                              ("a carriage return line end", b'{"id":{ID},"cmd":"fetch_tasks","args":{}}\r')):
        cases.append(Case("fetch_tasks", None, f"request line: {description}", line=text))
    return cases


def generate(specs, huge_mb):
    Big.build(huge_mb)
    cases = line_cases()
    for spec in specs:
        base = {key: valid(key, kind) for key, kind, _ in spec.arguments}
        for description, arguments in (("args missing", None), ("args null", "@@NULL@@"), ("args an array", []),
                                       ("args a string", "x"), ("an unknown key", dict(base, unexpected="x" * 1000)),
                                       ("every argument null", {key: None for key in base}),
                                       ("depth 100,000 in an unknown key", dict(base, unexpected="@@DEEP@@")),
                                       ("valid arguments", base)):
            case = Case(spec.name, arguments, description)
            if arguments == "@@NULL@@":
                case.raw_parts = {'"@@NULL@@"': b"null"}
            if description.startswith("depth 100,000"):
                case.raw_parts = DEEP
            if spec.name == "download_model_cmd":
                case.followup = "download"
            cases.append(case)
        for key, kind, optional in spec.arguments:
            without = {k: v for k, v in base.items() if k != key}
            cases.append(Case(spec.name, without, f"{key} missing"))
            cases.append(Case(spec.name, dict(base, **{key: None}), f"{key} null"))
            for description, value in typed_values(kind, key):
                case = Case(spec.name, dict(base, **{key: value}), f"{key}: {description}")
                case.refuse = must_refuse(spec.name, key, value)
                if isinstance(value, str) and value in BAD_UTF8 or value == ["@@BAD0@@"]:
                    case.raw_parts = BAD_UTF8
                if value in ("@@NUM0@@", "@@NUM1@@"):
                    case.raw_parts = {'"@@NUM0@@"': b"1e400", '"@@NUM1@@"': b"9" * 100}
                if value == "@@DEEP@@":
                    case.raw_parts = DEEP
                if spec.name == "download_model_cmd":
                    case.followup = "download"
                cases.append(case)
    # The sizes the review found ballooning: a 200 KiB path, a 100 KiB name with 500 KiB of content.
    cases.append(Case("ingest_document", {"path": "p" * 200 * 1024}, "path: 200 KiB",
                      refuse="a document name or path beyond any real path's length must be refused"))
    cases.append(Case("ingest_workspace_document_cmd",
                      {"workspaceId": "fr-bad", "name": "n" * 100 * 1024, "content": "word " * 100 * 1024},
                      "name: 100 KiB with 500 KiB of content", refuse="a document name beyond any real path's length must be refused"))
    for name in APPLICATION_FILES:
        cases.append(Case("edit_system_file", {"path": "{HOME}/.quorvane/" + name, "content": "{}"},
                          f"edit of the application's own {name}", refuse="the file edit must refuse the application's own files"))
    for number, case in enumerate(cases):
        case.number = number
    return cases


def substitute(value, home):
    if isinstance(value, str):
        return value.replace("{HOME}", home)
    if isinstance(value, list):
        return [substitute(item, home) for item in value]
    if isinstance(value, dict):
        return {key: substitute(item, home) for key, item in value.items()}
    return value


def describe(case, limit=120):
    text = repr(case.line) if case.line is not None else json.dumps(case.arguments, ensure_ascii=True)
    return text if len(text) <= limit else f"{text[:limit]}… ({len(text):,} characters)"


def stored_growth(before, after):
    """Bytes a call added to the data folder. A checkpoint copies pages already in the write-ahead log into the
    database, so database growth up to the log's earlier size is not counted again."""
    (database, log, total), (database_after, log_after, total_after) = before, after
    others = max(0, (total_after - database_after - log_after) - (total - database - log))
    return max(0, log_after - log) + max(0, database_after - database - log) + others


class BadInputWorker:
    def __init__(self, config, tally, number, cases):
        self.config, self.tally, self.number, self.cases = config, tally, number, cases
        self.root = os.path.join(config.scratch, f"bad-{number}")
        self.mount = os.path.join(self.root, "tmpfs")
        self.bridge = None

    def fresh(self):
        """A new home (and bridge) after a finding that may have spoiled the old one."""
        if self.bridge is not None:
            self.bridge.kill9()
            homes.unmount(self.mount)
        homes.mount_tmpfs(self.mount, self.config.bad_tmpfs_mb)
        self.home = homes.make_home(os.path.join(self.mount, "home"))
        tree = os.path.join(self.home, "fr-tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "notes.md"), "w") as notes:
            notes.write("# notes\nsome text\n")
        os.symlink(tree, os.path.join(tree, "loop"))
        os.symlink(os.path.join(self.home, "Documents", "loop"), os.path.join(self.home, "Documents", "loop"))
        data = homes.data_dir(self.home)
        for name, content, mode in (("instance.lock", b"", 0o644), ("veltrim_http_endpoints.json", b"[]", 0o644),
                                    ("models/fr.gguf", b"GGUF", 0o644), ("bin/llama-server", b"#!/bin/sh\n", 0o755)):
            path = os.path.join(data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content)
            os.chmod(path, mode)
        self.bridge = Bridge(self.config.bridge, homes.bridge_env(self.home), self.home)

    def reproducer(self, case):
        return f"bash scripts/fault-runs.sh --case {case.number}  ({case.command[:40]} {describe(case, 80)})"

    def find(self, kind, case, detail):
        self.tally.add(f"finding:{kind}")
        self.tally.find(kind, case.command[:40], f"{case.description}: {detail}", self.reproducer(case))

    def run(self):
        try:
            self.fresh()
            for case in self.cases:
                self.run_case(case)
            self.bridge.close()
            self.tally.maximum("largest database", homes.sizes(self.home)[0])
        finally:
            if self.bridge is not None:
                self.bridge.kill9()
            homes.unmount(self.mount)

    def run_case(self, case):
        bridge = self.bridge
        call_id = bridge.new_id()
        arguments = substitute(case.arguments, self.home)
        if case.line is not None and b"{ID}" in case.line:
            line = case.line.replace(b"{ID}", str(call_id).encode()) + b"\n"
        elif case.line is not None:
            line = case.line + b"\n"
            try:
                call_id = json.loads(line).get("id")   # the id this line carries, if it carries one
            except (ValueError, AttributeError, RecursionError):
                call_id = None
        else:
            line = encode_call(call_id, case.command, arguments, case.raw_parts).replace(b"{NEXT}", str(call_id + 1).encode())
        before = homes.sizes(self.home)
        since, anomalies = len(bridge.answer_log), len(bridge.anomalies)
        started = time.monotonic()
        key = id_key(call_id)
        try:
            bridge.send_line(line, call_id, self.config.call_timeout)
            # A line that is not a request cannot carry its id back: it is answered with id null.
            answer = bridge.wait_log(since, lambda k, a: k == key or a.get("id") is None or case.line is not None,
                                     self.config.call_timeout)
        except BridgeGone:
            answer = None
        elapsed = time.monotonic() - started
        self.tally.add("bad-input cases")
        self.tally.add("ok" if answer and "ok" in answer else "err" if answer else "unanswered")
        if elapsed > self.config.slow:
            self.tally.add("slow answers")
            self.find("slow answer", case, f"answered after {elapsed:.1f} s" if answer else f"no answer in {elapsed:.0f} s")
        for kind, text in bridge.anomalies[anomalies:]:
            self.find(kind, case, text)
        after = homes.sizes(self.home)
        growth = stored_growth(before, after)
        self.tally.maximum("largest growth of the data folder", growth)
        self.tally.maximum("largest write-ahead log", after[1])
        spoiled = False
        if growth > 16 * len(line) + 16 * MIB:
            self.find("stored beyond bounds", case, f"the data folder grew by {growth / MIB:.0f} MiB for a "
                      f"{len(line) / MIB:.2f} MiB call (database {after[0] / MIB:.0f} MiB, write-ahead log {after[1] / MIB:.0f} MiB)")
            spoiled = True
        if answer is None:
            state = "the bridge exited" if not bridge.alive() else "no answer"
            self.find("no answer", case, f"{state} (stderr: {' | '.join(bridge.stderr_tail[-2:])[:160]})")
            spoiled = True
        elif not bridge.alive():
            self.find("bridge exited", case, f"exit status {bridge.process.returncode} after answering")
            spoiled = True
        elif case.refuse and "ok" in answer:
            self.find("accepted what must be refused", case, f"{case.refuse}; answered ok {str(answer['ok'])[:60]}")
        elif case.followup == "download" and "err" in answer and isinstance(arguments, dict) \
                and isinstance(arguments.get("modelId"), str) and len(arguments["modelId"]) < 4096 and case.raw_parts is None:
            self.check_refused_download(case, arguments["modelId"])
        if spoiled or after[2] > self.config.bad_tmpfs_mb * MIB // 4:
            self.fresh()

    def check_refused_download(self, case, model_id):
        progress = self.bridge.call("get_model_download_progress_cmd", {"modelId": model_id}, self.config.call_timeout)
        failure = self.bridge.call("get_model_download_error_cmd", {"modelId": model_id}, self.config.call_timeout)
        value = (progress or {}).get("ok")
        if isinstance(value, (int, float)) and 0 < value < 1 and (failure or {}).get("ok") is None:
            self.find("refused download reads as running", case,
                      f"download_model_cmd answered an error, then the progress reads {value} with no error")


def run(config, tally, pool):
    specs = command_table(config.command_table)
    tally.note(f"{len(specs)} commands in the bridge's table")
    cases = generate(specs, config.huge_mb)
    if config.case is not None:
        cases = [cases[config.case]]
    elif config.bad_cases and config.bad_cases < len(cases):
        cases = random.Random(f"{config.seed}/bad").sample(cases, config.bad_cases)
    # Spread the slow commands: each worker takes every n-th case of a seeded shuffle.
    random.Random(f"{config.seed}/bad-order").shuffle(cases)
    workers = max(1, min(config.jobs, len(cases)))
    return [pool.submit(BadInputWorker(config, tally, number, cases[number::workers]).run) for number in range(workers)]
