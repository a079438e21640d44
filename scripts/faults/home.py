"""Fresh homes for the bridge, its loopback-only settings, and checks of the data folder it leaves."""
import json
import os
import re
import shutil
import sqlite3
import subprocess

# Every outside address points at a closed loopback port; programs the bridge may open are harmless.
LOOPBACK = "http://127.0.0.1:9"
SETTINGS = {
    "QUORVANE_CENTRAL_NODE_IPV4": "127.0.0.1",
    "QUORVANE_LAN_PROBE_ADDR": "127.0.0.1:9",
    "QUORVANE_INSTANT_ANSWER_URL": LOOPBACK,
    "QUORVANE_INSTANT_ANSWER_HOME": LOOPBACK,
    "QUORVANE_NEWS_SEARCH_URL": LOOPBACK,
    "QUORVANE_NEWS_HOME": LOOPBACK,
    "QUORVANE_ENCYCLOPEDIA_URL": LOOPBACK,
    "QUORVANE_GEOCODING_URL": LOOPBACK,
    "QUORVANE_FORECAST_URL": LOOPBACK,
    "QUORVANE_WEATHER_HOME": LOOPBACK,
    "QUORVANE_MAKER_WEB_ADDRESS": LOOPBACK,
    "QUORVANE_MODEL_HUB_URL": LOOPBACK,
    "QUORVANE_LLAMA_RELEASE_API_URL": LOOPBACK,
    "QUORVANE_LOCAL_MANIFEST_URL": LOOPBACK,
    "QUORVANE_VELTRIM_MANIFEST_URL": LOOPBACK,
    "QUORVANE_VELTRIM_API_URLS": LOOPBACK,
    "QUORVANE_FILE_OPENER": "true",
    "QUORVANE_OS_COMMAND_TIME_LIMIT_SECS": "10",
    "QUORVANE_MCP_REPLY_LIMIT_SECS": "5",
}

DATABASE = "quorvane_local.db"
JOURNAL = "quorvane_memory.json"
IDENTITY = "node_identity.key"
# Names a writer uses for a file it has not finished: ".tmp", ".tmp-123", "x.json.new", "~" backups.
TEMPORARY = re.compile(r"(\.tmp($|[-._])|\.temp$|\.new$|~$|^\.?tmp[-._])")


def bridge_env(home, extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUORVANE_") and k not in ("LOCALAPPDATA", "USERPROFILE")}
    env.update(SETTINGS)
    env["HOME"] = home
    env["TMPDIR"] = os.path.join(home, "tmp")
    env.update(extra or {})
    return env


def make_home(path):
    os.makedirs(os.path.join(path, "tmp"), exist_ok=True)
    for folder in ("Documents", "Desktop"):
        os.makedirs(os.path.join(path, folder), exist_ok=True)
    return path


def data_dir(home):
    return os.path.join(home, ".quorvane")


def mount_tmpfs(path, megabytes):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m,mode=0755", "tmpfs", path], check=True)


def unmount(path):
    subprocess.run(["umount", "-l", path], check=False)


def fill(path):
    """Writes `path` until the file system is full; returns the bytes written."""
    written = 0
    with open(path, "wb", buffering=0) as filler:
        for block in (1 << 20, 1 << 16, 4096, 512, 1):
            data = b"\0" * block
            while True:
                try:
                    written += filler.write(data)
                except OSError:
                    break
    return written


# --- the database -----------------------------------------------------------------------------
def snapshot(home, scratch):
    """Copies the database with its write-ahead log (not its shared-memory index, which is rebuilt),
    so checks read what a restart reads without touching the data folder. None without a database."""
    source = os.path.join(data_dir(home), DATABASE)
    if not os.path.exists(source):
        return None
    os.makedirs(scratch, exist_ok=True)
    target = os.path.join(scratch, DATABASE)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(target + suffix):
            os.unlink(target + suffix)
    shutil.copyfile(source, target)
    if os.path.exists(source + "-wal"):
        shutil.copyfile(source + "-wal", target + "-wal")
    return target


def integrity(database):
    """"ok", or what SQLite says is wrong."""
    try:
        with sqlite3.connect(database) as connection:
            rows = connection.execute("PRAGMA integrity_check").fetchall()
        return "ok" if rows == [("ok",)] else "; ".join(str(row[0]) for row in rows[:5])
    except sqlite3.Error as error:
        return f"cannot be checked: {error}"


def query(database, statement, parameters=()):
    try:
        with sqlite3.connect(database) as connection:
            return connection.execute(statement, parameters).fetchall()
    except sqlite3.Error:
        return []


def sizes(home):
    """Bytes of the database, of its write-ahead log, and of the whole data folder."""
    folder = data_dir(home)
    database = os.path.join(folder, DATABASE)
    size = lambda path: os.path.getsize(path) if os.path.exists(path) else 0
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return size(database), size(database + "-wal"), total


# --- files of the data folder -----------------------------------------------------------------
def read_journal(home):
    """The memory journal's entries and its damaged lines (a line that is not one whole entry)."""
    path = os.path.join(data_dir(home), JOURNAL)
    entries, damaged = [], []
    if not os.path.exists(path):
        return entries, damaged
    with open(path, "rb") as journal:
        data = journal.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    elif lines:
        damaged.append(f"last line has no line feed: …{lines[-1][-24:]!r}")
        lines.pop()
    for number, line in enumerate(lines, 1):
        try:
            entry = json.loads(line.decode("utf-8"))
            if not isinstance(entry, dict) or not isinstance(entry.get("memory"), str):
                raise ValueError("not an entry")
            entries.append(entry)
        except (ValueError, UnicodeDecodeError):
            damaged.append(f"line {number}: {line[:60]!r}{'…' if len(line) > 60 else ''}")
    return entries, damaged


def unparseable_files(home):
    """(file, problem) for every JSON or JSON-lines file of the data folder that does not parse, and a
    node key that is not one whole Ed25519 key."""
    folder = data_dir(home)
    problems = []
    for root, directories, files in os.walk(folder):
        directories[:] = [d for d in directories if d not in ("models", "bin", "webview", "whisper")]
        for name in files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            if name == JOURNAL:
                problems += [(relative, line) for line in read_journal(home)[1]]
            elif name.endswith(".json"):
                try:
                    with open(path, "rb") as file:
                        json.loads(file.read().decode("utf-8"))
                except (ValueError, UnicodeDecodeError, OSError) as error:
                    problems.append((relative, f"{os.path.getsize(path)} bytes, {error}"))
            elif name == IDENTITY:
                with open(path, "rb") as file:
                    key = file.read()
                # libp2p protobuf: type Ed25519 (field 1 = 1), field 2 of 64 bytes.
                if len(key) != 68 or not key.startswith(b"\x08\x01\x12\x40"):
                    problems.append((relative, f"{len(key)} bytes, not an Ed25519 key"))
    return problems


def temporary_files(home):
    folder = data_dir(home)
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, name), folder) for name in files if TEMPORARY.search(name)]
    return sorted(found)
