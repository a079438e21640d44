"""The longest line: one call of 300 MiB streamed to the real bridge in pieces (never held whole here). It must be
refused with its id while it is read, in memory near the bound of a call, nothing of it stored, and the next call
on the same input answered."""
import itertools
import os
import time

import home as homes
from bridge import Bridge, BridgeGone

MIB = 1 << 20
LINE_MIB = 300
# The bridge's bound on a call (src/bridge/request_line.h): a text at the store's 8 MiB bound with every byte
# escaped as \u00XX, and 1 MiB for the rest of the call.
MAX_CALL_BYTES = 6 * 8 * MIB + MIB
TOO_LONG = f"invalid request line: longer than {MAX_CALL_BYTES} bytes, the most a call can take"


def resident_peak(pid):
    """The most memory the process has held so far, in bytes (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run(config, tally, pool):
    return [pool.submit(run_line, config, tally)]


def run_line(config, tally):
    mount = os.path.join(config.scratch, "line", "tmpfs")
    homes.mount_tmpfs(mount, 64)
    home = homes.make_home(os.path.join(mount, "home"))
    bridge = Bridge(config.bridge, homes.bridge_env(home), home)
    reproducer = "bash scripts/fault-runs.sh --only line"
    subject = f"a {LINE_MIB} MiB line"
    try:
        call_id = bridge.new_id()
        head = f'{{"id":{call_id},"cmd":"save_local_memory","args":{{"summary":"'.encode()
        pieces = itertools.chain([head], itertools.repeat(b"a" * MIB, LINE_MIB), [b'"}}\n'])
        since = len(bridge.answer_log)
        started = time.monotonic()
        try:
            bridge.send_stream(pieces, call_id, config.call_timeout * 5)
            answer = bridge.wait_log(since, lambda key, a: True, config.call_timeout * 5)
        except BridgeGone:
            answer = None
        seconds = time.monotonic() - started
        peak = resident_peak(bridge.process.pid)
        following = bridge.call("read_local_memory", {}, config.call_timeout) if bridge.alive() else None
        tally.add("bad-input cases")
        tally.add("err" if answer and "err" in answer else "ok" if answer else "unanswered")
        tally.note(f"{subject}: answered in {seconds:.1f} s, resident peak {peak / MIB:.0f} MiB "
                   f"(bound of a call {MAX_CALL_BYTES / MIB:.0f} MiB); answer {str(answer)[:120]}")
        if answer is None:
            tally.find("no answer", subject, f"no answer in {seconds:.0f} s (stderr: {' | '.join(bridge.stderr_tail[-2:])[:160]})",
                       reproducer)
        elif answer.get("id") != call_id or answer.get("err") != TOO_LONG:
            tally.find("over-long line not refused with its id", subject, f"answered {str(answer)[:160]}", reproducer)
        if peak > 4 * MAX_CALL_BYTES:
            tally.find("memory beyond the bound", subject, f"resident peak {peak / MIB:.0f} MiB, more than 4 times the "
                       f"bound of a call ({MAX_CALL_BYTES / MIB:.0f} MiB)", reproducer)
        if seconds > config.slow:
            tally.find("slow answer", subject, f"answered after {seconds:.1f} s", reproducer)
        if following is None or following.get("ok") != "[]":
            tally.find("next call not answered" if following is None else "stored", subject,
                       f"the next call answered {str(following)[:160]}", reproducer)
        bridge.close()
    finally:
        bridge.kill9()
        homes.unmount(mount)
