"""Link and special-file runs: under the name of each file of the data folder stands something else -- a
symbolic link to a file outside the folder, a link to nothing, a named pipe, a directory -- and the calls that
use the file are driven. Nothing outside the folder may change or appear, no call may hang, the bridge must end
once its input closes, and a refusal must say what is wrong (name the file, or be the system's "Is a
directory"). Files written in place (the store, the memory journal) refuse such a name; files written whole
(settings, keys, lists, index copies, the engine record) replace it when they write; the engine's lock and
turns file, locked in place, are refused."""
import json
import os
import sqlite3

import home as homes
from bridge import Bridge, err_text

STANDINGS = ("link outside", "dangling link", "named pipe", "directory")
IS_A_DIRECTORY = "Is a directory (os error 21)"
# The retrieval index copy of the workspace "default" (XXH3-64 of its id).
DEFAULT_INDEX = "retrieval-index/6c5b964d9473ac1a.index"
OUTSIDE_ADDRESS = "/ip4/127.0.0.1/tcp/9"


def foreign_database(path):
    """Another program's SQLite database, in its own rollback-journal mode."""
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE notes(text TEXT)")
        connection.execute("INSERT INTO notes VALUES ('theirs')")
    connection.close()


def text_file(content):
    def make(path):
        with open(path, "w") as file:
            file.write(content)
    return make


# name in the data folder, how a file of its kind elsewhere is made, written in place (refused) or whole
# (replaced), and the calls that use it: (command, arguments, a write that must succeed when replaced).
FILES = (
    ("quorvane_memory.json", text_file('{"memory":"outside","timestamp":"2024-05-01T10:00:00+00:00"}\n'), "in place",
     (("save_local_memory", {"summary": "mine"}, True), ("read_local_memory", {}, False),
      ("clear_local_memory", {}, True))),
    ("quorvane_local.db", foreign_database, "in place",
     (("fetch_tasks", {}, True), ("add_task_cmd", {"text": "mine"}, True))),
    ("quorvane_local.db-wal", text_file("w" * 32), "in place", (("fetch_tasks", {}, True),)),
    ("quorvane_local.db-shm", text_file("s" * 32), "in place", (("fetch_tasks", {}, True),)),
    ("active_model.json", text_file('{"active_model_id":"outside-model"}'), "whole",
     (("get_system_ai_status_cmd", {}, False), ("set_active_model_cmd", {"modelId": "custom-mine.gguf"}, True))),
    ("model_update_prefs.json",
     text_file('{"auto_update_weekly":true,"installed_version":"outside","last_checked_epoch":9}'), "whole",
     (("get_model_update_prefs_cmd", {}, False),
      ("set_model_update_prefs_cmd", {"autoUpdateWeekly": False, "installedVersion": "mine", "lastCheckedEpoch": 1},
       True))),
    ("node_identity.key", None, "whole", (("get_node_identity_cmd", {}, True),)),
    ("known_peers.json", text_file(f'["{OUTSIDE_ADDRESS}"]'), "whole", (("start_node_command", {}, False),)),
    ("bootstrap_peers.json", text_file(f'["{OUTSIDE_ADDRESS}"]'), "read", (("start_node_command", {}, False),)),
    ("veltrim_http_endpoints.json", text_file('["http://127.0.0.1:9"]'), "read",
     (("check_quorvane_manifest_update_cmd", {}, False),)),
    (DEFAULT_INDEX, text_file("i" * 4096), "whole",
     (("query_rag_workspace_cmd", {"workspaceId": "default", "query": "whitepaper"}, False),)),
    ("llama_server.json", text_file('{"pid":1,"port":8090,"start_ticks":1,"model_id":"m","model_path":"/m.gguf"}'),
     "whole", (("stop_llama_server_cmd", {}, False),)),
    # The engine's lock and its turns file are locked in place; a turn runs unmarked rather than use a link.
    ("llama_server.lock", text_file(""), "in place", (("stop_llama_server_cmd", {}, True),)),
    ("llama_server.turns", text_file(""), "read", (("chat_with_ai", {"prompt": "hello"}, False),)),
)


def listing(folder):
    found = {}
    for root, directories, files in os.walk(folder):
        for name in directories + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            try:
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as file:
                        found[relative] = file.read()
                else:
                    found[relative] = None
            except OSError:
                found[relative] = None
    return found


class LinkCase:
    def __init__(self, config, tally, number, name, make, written, calls, standing):
        self.config, self.tally = config, tally
        self.name, self.make, self.written, self.calls, self.standing = name, make, written, calls, standing
        self.root = os.path.join(config.scratch, f"links-{number}")

    def find(self, kind, detail):
        self.tally.add(f"finding:{kind}")
        self.tally.find(kind, f"{self.name} as {self.standing}", detail,
                        f"bash scripts/fault-runs.sh --only links ({self.name} as {self.standing})")

    def place(self, at, outside):
        target = os.path.join(outside, "their-file")
        if self.make is None:   # a node key of another home
            other = homes.make_home(os.path.join(self.root, "other-home"))
            bridge = Bridge(self.config.bridge, homes.bridge_env(other), other)
            bridge.call("get_node_identity_cmd", {}, self.config.call_timeout)
            bridge.close()
            os.rename(os.path.join(homes.data_dir(other), "node_identity.key"), target)
        else:
            self.make(target)
        if self.standing == "link outside":
            os.symlink(target, at)
        elif self.standing == "dangling link":
            os.symlink(os.path.join(outside, "not-there"), at)
        elif self.standing == "named pipe":
            os.mkfifo(at, 0o600)
        else:
            os.makedirs(at)
            with open(os.path.join(at, "kept"), "w") as file:
                file.write("kept")

    def run(self):
        home = homes.make_home(os.path.join(self.root, "home"))
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside)
        at = os.path.join(homes.data_dir(home), self.name)
        os.makedirs(os.path.dirname(at), exist_ok=True)
        self.place(at, outside)
        before = listing(outside)

        bridge = Bridge(self.config.bridge, homes.bridge_env(home), home)
        for command, arguments, must_write in self.calls:
            answer = bridge.call(command, arguments, self.config.call_timeout)
            self.tally.add("writes" if must_write else "reads")
            if answer is None:
                self.find("hang", f"{command} not answered within {self.config.call_timeout:g} s")
                break
            if "ok" in answer:
                self.tally.add("ok")
                if "outside" in json.dumps(answer["ok"]):
                    self.find("read through a link", f"{command} answered {json.dumps(answer['ok'])[:120]}")
                if must_write and self.written == "in place":
                    self.find("link or special file used", f"{command} answered ok: {str(answer['ok'])[:80]!r}")
                continue
            text = err_text(answer)
            self.tally.add("refused")
            if self.written == "whole" and must_write and self.standing != "directory":
                self.find("not replaced", f"{command} refused instead of replacing the name: {text[:120]!r}")
            elif at not in text and text != IS_A_DIRECTORY and self.written == "in place":
                self.find("unclear refusal", f"{command}: {text[:160]!r}")
        code = bridge.close(self.config.call_timeout)
        if code != 0:
            self.find("did not end", "the bridge did not end after its input closed; killed" if code < 0
                      else f"the bridge exited with status {code}")
        after = listing(outside)
        if after != before:
            changed = sorted(set(after) ^ set(before) | {k for k in set(after) & set(before) if after[k] != before[k]})
            self.find("outside changed", ", ".join(changed[:4]))
        if self.written == "whole" and self.standing != "directory" and any(w for _, _, w in self.calls):
            if os.path.islink(at) or not os.path.isfile(at):
                self.find("not replaced", f"{self.name} is still not a regular file")
        self.tally.add("link cases")


def run(config, tally, pool):
    cases = []
    for name, make, written, calls in FILES:
        for standing in STANDINGS:
            cases.append(LinkCase(config, tally, len(cases), name, make, written, calls, standing))
    tally.note(f"{len(cases)} cases: {len(FILES)} files of the data folder, each as " + ", ".join(STANDINGS))
    return [pool.submit(case.run) for case in cases]
