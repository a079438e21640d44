"""Kill -9, full-disk and bad-input runs against the real quorvane-bridge (see scripts/fault-runs.sh, which runs
this inside private network and mount namespaces)."""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bad_input  # noqa: E402
import disk_runs  # noqa: E402
import engine_runs  # noqa: E402
import huge_line  # noqa: E402
import kill_runs  # noqa: E402
import link_runs  # noqa: E402
import two_process_download  # noqa: E402
from findings import Tally  # noqa: E402
from writes import FOCUSES  # noqa: E402

RUNS = {"kill": kill_runs, "disk": disk_runs, "bad": bad_input, "line": huge_line,
        "two-process-download": two_process_download, "links": link_runs, "engine": engine_runs}
LOSS = ("lost", "ok but not stored", "old value destroyed by a failed write")


def parse_arguments():
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--only", default=",".join(RUNS), help=f"runs to do, comma-separated: {', '.join(RUNS)}")
    parser.add_argument("--seed", type=int, default=41, help="seed of every random choice (default 41)")
    parser.add_argument("--jobs", type=int, default=4, help="homes driven at once (default 4)")
    parser.add_argument("--bridge", default=os.path.join(source, "build/tools/quorvane-bridge"),
                        help="the bridge to drive (default: this checkout's build)")
    parser.add_argument("--command-table", default=os.path.join(source, "src/bridge/command_table.cpp"),
                        help="where the bad-input run reads the commands and their argument types")
    parser.add_argument("--call-timeout", type=float, default=60.0, help="seconds a call may take (default 60)")
    kill = parser.add_argument_group("kill -9 runs")
    kill.add_argument("--kills", type=int, default=40, help="kills per kind of write (default 40)")
    kill.add_argument("--folder-kills", type=int, default=65, help="kills during folder ingestion (default 65)")
    kill.add_argument("--download-kills", type=int, default=5, help="kills during a stalled model download (default 5)")
    kill.add_argument("--focus", action="append", choices=FOCUSES + ("folder", "download"),
                      help="only these kinds of write (repeatable)")
    kill.add_argument("--kill-window", default="0,0.5",
                      help="kill between these seconds after a round's first answer (default 0,0.5)")
    kill.add_argument("--concurrency", type=int, default=4, help="writes in flight (default 4)")
    kill.add_argument("--tree-files", type=int, default=150, help="eligible files in the indexed folder (default 150)")
    disk = parser.add_argument_group("full-disk runs")
    disk.add_argument("--disk-rounds", type=int, default=16, help="32 MB homes filled (default 16)")
    disk.add_argument("--disk-writes", type=int, default=40, help="writes per full disk (default 40)")
    bad = parser.add_argument_group("bad-input runs")
    bad.add_argument("--bad-cases", type=int, default=0, help="a seeded sample of the cases (default all)")
    bad.add_argument("--case", type=int, help="only this case number")
    bad.add_argument("--huge-mb", type=int, default=4, help="largest argument text in MiB (default 4)")
    bad.add_argument("--slow", type=float, default=5.0, help="report answers slower than this (default 5 s)")
    bad.add_argument("--bad-tmpfs-mb", type=int, default=512, help="size of each bad-input home (default 512 MB)")
    for module in RUNS.values():
        if hasattr(module, "add_arguments"):
            module.add_arguments(parser)
    parser.add_argument("--report", default=os.path.join(source, "build/fault-runs/findings.jsonl"),
                        help="every finding, one JSON object a line")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    config = parser.parse_args()
    config.kill_window = tuple(float(x) for x in config.kill_window.split(","))
    config.only = [name for name in config.only.split(",") if name]
    if not config.only or set(config.only) - set(RUNS):
        parser.error(f"--only takes {', '.join(RUNS)}")
    if config.case is not None:
        config.only = ["bad"]
    return config


def main():
    config = parse_arguments()
    if not os.access(config.bridge, os.X_OK):
        sys.exit(f"fault-runs: {config.bridge} is missing; build it with cmake --build build --target quorvane-bridge")
    # Kill runs use the real disk (a kill can fall inside an fsync); the others mount small tmpfs homes here.
    config.scratch = tempfile.mkdtemp(prefix="quorvane-faults-")
    tallies = {name: Tally(name) for name in config.only}
    started = time.monotonic()
    failed = False
    try:
        with concurrent.futures.ThreadPoolExecutor(config.jobs) as pool:
            futures = []
            for name in config.only:
                futures += RUNS[name].run(config, tallies[name], pool)
            for future in futures:
                try:
                    future.result()
                except Exception:  # a fault of this tool, not of the bridge
                    traceback.print_exc()
                    failed = True
    finally:
        if not config.keep:
            shutil.rmtree(config.scratch, ignore_errors=True)
    report(config, tallies, time.monotonic() - started)
    findings = sum(len(t.findings) for t in tallies.values())
    sys.exit(2 if failed else 1 if findings else 0)


def report(config, tallies, seconds):
    print(f"fault runs, seed {config.seed}, {seconds:.0f} s")
    rows = [("run", "operations", "kills", "answered ok", "lost", "duplicated", "unparseable", "temp left",
             "bad cases", "findings")]
    for name, tally in tallies.items():
        c = tally.counts
        by_kind = tally.failures_by_kind()
        rows.append((name, c["writes"] + c["reads"] + c["bad-input cases"], c["kills"], c["ok"],
                     sum(by_kind[k] for k in LOSS), by_kind["duplicated"], c["unparseable files"],
                     c["leftover temporary files"], c["bad-input cases"], len(tally.findings)))
    table(rows)
    if "kill" in tallies:
        c = tallies["kill"].counts
        focuses = [f for f in FOCUSES + ("folder", "download") if c[f"{f}|kills"]]
        print("\nkill -9 runs by kind of write")
        table([("kind", "kills", "writes", "answered ok", "in flight", "lost", "duplicated", "unparseable",
                "temp left", "seconds")] +
              [(f, c[f"{f}|kills"], c[f"{f}|writes"], c[f"{f}|ok"], c[f"{f}|in flight at the kill"],
                c[f"{f}|lost"], c[f"{f}|duplicated"], c[f"{f}|unparseable files"], c[f"{f}|leftover temporary files"],
                c[f"{f}|seconds"]) for f in focuses])
    if "bad" in tallies:
        c = tallies["bad"].counts
        print(f"\nbad input: {c['bad-input cases']} cases, {c['ok']} ok, {c['err']} err, {c['unanswered']} unanswered, "
              f"{c['slow answers']} slower than {config.slow:g} s; largest data-folder growth of one call "
              f"{c['largest growth of the data folder'] / 2**20:.1f} MiB, largest write-ahead log "
              f"{c['largest write-ahead log'] / 2**20:.1f} MiB, largest database {c['largest database'] / 2**20:.1f} MiB")
    for name, tally in tallies.items():
        if hasattr(RUNS[name], "report"):
            RUNS[name].report(config, tally)
    for tally in tallies.values():
        for note in tally.notes:
            print(f"note ({tally.run}): {note}")
        kinds = tally.failures_by_kind()
        if kinds:
            print(f"\n{tally.run}: failures by kind: " + ", ".join(f"{k} {n}" for k, n in kinds.most_common()))
    all_findings = [f for t in tallies.values() for f in t.findings]
    if not all_findings:
        print("\nno findings")
        return
    os.makedirs(os.path.dirname(config.report), exist_ok=True)
    with open(config.report, "w") as out:
        for finding in all_findings:
            out.write(json.dumps(finding.__dict__, ensure_ascii=False) + "\n")
    print(f"\nfindings ({len(all_findings)}; every one in {config.report}):")
    groups = collections.defaultdict(list)
    for finding in all_findings:
        groups[(finding.run, finding.kind)].append(finding)
    for (run, kind), group in sorted(groups.items(), key=lambda item: (config.only.index(item[0][0]), -len(item[1]))):
        subjects = collections.Counter(finding.subject for finding in group).most_common()
        listed = ", ".join(f"{subject} {count}" for subject, count in subjects[:8]) + (", …" if len(subjects) > 8 else "")
        example = next(finding for finding in group if finding.subject == subjects[0][0])
        print(f"- {run} / {kind}: {len(group)} ({listed})\n    e.g. {example.subject}: {example.detail}"
              f"\n    reproduce: {example.reproducer}")


def table(rows):
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(str(cell).rjust(width) if i else str(cell).ljust(width) for i, (cell, width) in
                        enumerate(zip(row, widths))))


if __name__ == "__main__":
    main()
