#!/usr/bin/env python3
"""Cold start to first paint and idle resident memory: `quorvane` against a bare WebKitGTK window
showing the same embedded page, alternated run by run in one session.

usage: startup_memory.py BUILD_DIR [ROUNDS]   (needs an X display and a D-Bus session; see run.sh)

Each run gets a fresh HOME (empty website data and caches on both sides), waits for the page's first
contentful paint (the programs print "[BENCH] first-paint" when QUORVANE_BENCH_FIRST_PAINT is set),
then idles and sums the resident memory of the program and the WebKit processes it started.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 3.0
PAINT_TIMEOUT = 60.0


def children_of(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                found += [int(child) for child in listing.read().split()]
        except OSError:
            pass
    return found


def process_tree(pid):
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        pending += children_of(current)
    return tree


def memory_kib(pid, field):
    """VmRSS from status, or Pss from smaps_rollup."""
    path = f"/proc/{pid}/smaps_rollup" if field == "Pss" else f"/proc/{pid}/status"
    try:
        with open(path) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(program, args):
    home = tempfile.mkdtemp(prefix="quorvane-bench-")
    env = dict(os.environ, HOME=home, QUORVANE_BENCH_FIRST_PAINT="1", NO_AT_BRIDGE="1")
    env.pop("LOCALAPPDATA", None)
    env.pop("USERPROFILE", None)
    env.pop("XDG_CACHE_HOME", None)
    env.pop("XDG_DATA_HOME", None)
    started = time.monotonic()
    child = subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True, text=True)
    try:
        painted = None
        while time.monotonic() - started < PAINT_TIMEOUT:
            line = child.stdout.readline()
            if not line:
                break
            if line.strip() == "[BENCH] first-paint":
                painted = time.monotonic()
                break
        if painted is None:
            raise RuntimeError(f"{program} never painted")
        time.sleep(IDLE_SECONDS)
        tree = process_tree(child.pid)
        rss = sum(memory_kib(pid, "VmRSS") for pid in tree)
        pss = sum(memory_kib(pid, "Pss") for pid in tree)
        return (painted - started) * 1000.0, rss / 1024.0, pss / 1024.0, len(tree)
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    programs = {
        "quorvane": f"{build}/src/shell/quorvane",
        "bare webview": f"{build}/src/shell/quorvane-bare-webview",
    }
    results = {name: [] for name in programs}
    run_once(programs["bare webview"], [])  # warm the system's file cache for both
    run_once(programs["quorvane"], [])
    for _ in range(rounds):
        for name, program in programs.items():
            results[name].append(run_once(program, []))

    def median(name, index):
        return statistics.median(sample[index] for sample in results[name])

    print(f"rounds: {rounds} (alternated, after one warm-up each); idle {IDLE_SECONDS:.0f} s before the memory reading")
    print(f"{'':14}{'first paint ms':>16}{'tree RSS MB':>14}{'tree PSS MB':>14}{'processes':>11}")
    for name in programs:
        print(f"{name:14}{median(name, 0):16.1f}{median(name, 1):14.1f}{median(name, 2):14.1f}"
              f"{int(median(name, 3)):11d}")
    ratio = median("quorvane", 0) / median("bare webview", 0)
    extra_rss = median("quorvane", 1) - median("bare webview", 1)
    extra_pss = median("quorvane", 2) - median("bare webview", 2)
    print(f"start-up ratio quorvane / bare: {ratio:.2f} (goal <= 1.20)")
    print(f"idle memory quorvane - bare: {extra_rss:+.1f} MB RSS, {extra_pss:+.1f} MB PSS (goal <= +25 MB)")
    paired = [q[0] / b[0] for q, b in zip(results["quorvane"], results["bare webview"])]
    print(f"start-up ratio per round: min {min(paired):.2f}, median {statistics.median(paired):.2f}, max {max(paired):.2f}")


if __name__ == "__main__":
    main()
