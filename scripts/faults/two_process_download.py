"""Two-process download runs: two bridges on one data folder ask for one model a second or two apart, while a
loopback hub serves the file slowly enough that the downloads overlap; in some rounds the first bridge is killed
while the second waits. Whatever each process reports must be true of the file on disk: 1.0 only when the
installed file is whole, -1 only with its reason, and one download of the model at a time."""
import hashlib
import http.server
import os
import random
import threading
import time

import home as homes
from bridge import Bridge
from kill_runs import processes_naming

MODEL = "deepseek-r1-1.5b-q4"
FILE_NAME = "deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf"
STREAMED = f"[Model Manager] Streamed & verified GGUF '{MODEL}' -> "
FOLLOWED = f"[Model Manager] GGUF '{MODEL}' downloaded by another process and verified -> "


def add_arguments(parser):
    group = parser.add_argument_group("two-process download runs")
    group.add_argument("--download-rounds", type=int, default=8, help="rounds of two bridges (default 8)")
    group.add_argument("--download-mib", type=int, default=24, help="size of the served model in MiB (default 24)")
    group.add_argument("--download-rate", type=float, default=8.0, help="MiB a second the hub sends (default 8)")


class SlowHub:
    """A loopback model hub that serves one file for every path, at a set rate, with byte ranges; it keeps when
    each request began and ended."""

    def __init__(self, data, rate):
        self.data, self.rate = data, rate
        self.requests = []
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *unused):
                pass

            def do_GET(self):
                wanted = self.headers.get("Range") or ""
                served = [time.monotonic(), None]
                hub.requests.append(served)
                try:
                    self.send_file(wanted)
                finally:
                    served[1] = time.monotonic()

            def send_file(self, wanted):
                start = 0
                if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
                    start = min(int(wanted[6:-1]), len(hub.data))
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(hub.data) - 1}/{len(hub.data)}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(len(hub.data) - start))
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = 64 * 1024
                began = time.monotonic()
                try:
                    for at in range(start, len(hub.data), chunk):
                        self.wfile.write(hub.data[at:at + chunk])
                        due = began + (at + chunk - start) / (hub.rate * 2**20)
                        if due > time.monotonic():
                            time.sleep(due - time.monotonic())
                except OSError:
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RecordingBridge(Bridge):
    """A bridge whose standard-output lines that are not answers are kept."""

    def __init__(self, *args):
        self.lines = []
        super().__init__(*args)

    def _classify(self, line):
        if not line.startswith(b"{"):
            self.lines.append(line.decode("utf-8", "replace"))
        super()._classify(line)


class Round:
    def __init__(self, config, tally, number, data, digest):
        self.config, self.tally, self.number = config, tally, number
        self.rng = random.Random(f"{config.seed}/two-process-download/{number}")
        self.data, self.digest = data, digest
        self.home = homes.make_home(os.path.join(config.scratch, f"two-process-download-{number}", "home"))
        self.models = os.path.join(homes.data_dir(self.home), "models")

    def reproducer(self):
        return (f"bash scripts/fault-runs.sh --only two-process-download --seed {self.config.seed} "
                f"--download-rounds {self.number + 1}  (round {self.number})")

    def find(self, kind, detail):
        self.tally.find(kind, "two-process download", detail, self.reproducer())

    def installed(self):
        """(size, whole) of the installed model file; (None, False) when there is none."""
        path = os.path.join(self.models, FILE_NAME)
        try:
            with open(path, "rb") as file:
                content = file.read()
        except OSError:
            return None, False
        return len(content), hashlib.sha256(content).digest() == self.digest

    def outcome(self, bridge, name, started, deadline):
        """Polls a bridge until its progress leaves the running range; (value, reason, seconds)."""
        while time.monotonic() < deadline:
            answer = bridge.call("get_model_download_progress_cmd", {"modelId": MODEL}, timeout=30)
            value = (answer or {}).get("ok")
            if value == 1.0:
                size, whole = self.installed()
                if not whole:
                    self.find("reported installed, file not whole",
                              f"{name} reported 1.0 while {FILE_NAME} held {size} of {len(self.data)} bytes")
                return value, None, time.monotonic() - started
            if value == -1.0:
                reason = (bridge.call("get_model_download_error_cmd", {"modelId": MODEL}) or {}).get("ok")
                return value, reason, time.monotonic() - started
            if answer is None:
                return None, None, time.monotonic() - started
            time.sleep(0.3)
        return None, None, time.monotonic() - started

    def run(self):
        hub = SlowHub(self.data, self.config.download_rate)
        env = homes.bridge_env(self.home, {"QUORVANE_MODEL_HUB_URL": f"http://127.0.0.1:{hub.port}",
                                           "QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT": "community"})
        kill_first = self.number % 3 == 2
        first = RecordingBridge(self.config.bridge, env, self.home)
        second = RecordingBridge(self.config.bridge, env, self.home)
        try:
            started = time.monotonic()
            first.call("download_model_cmd", {"modelId": MODEL})
            time.sleep(self.rng.uniform(1.0, 2.0))
            second_started = time.monotonic()
            second.call("download_model_cmd", {"modelId": MODEL})
            deadline = time.monotonic() + 180
            if kill_first:
                time.sleep(self.rng.uniform(0.2, 1.0))
                first.kill9()
                self.tally.add("kills")
                first_result = None
            else:
                first_result = self.outcome(first, "the first process", started, deadline)
            second_result = self.outcome(second, "the second process", second_started, deadline)
            first.close()
            second.close()
            self.check(first_result, second_result, first, second, hub, kill_first)
        finally:
            first.kill9()
            second.kill9()
            hub.close()

    def check(self, first_result, second_result, first, second, hub, kill_first):
        end = time.monotonic() + 15
        while processes_naming(f"127.0.0.1:{hub.port}/") and time.monotonic() < end:
            time.sleep(0.1)
        for pid in processes_naming(f"127.0.0.1:{hub.port}/"):
            self.find("child left running", f"curl (pid {pid}) still runs after both bridges ended")
            os.kill(pid, 9)
        results = [("the second process", second_result, second)]
        if not kill_first:
            results.insert(0, ("the first process", first_result, first))
        for name, (value, reason, seconds), bridge in results:
            self.tally.add("writes")
            if value == 1.0:
                self.tally.add("ok")
                self.tally.add("reported 1.0")
                said = [line for line in bridge.lines if line.startswith(STREAMED) or line.startswith(FOLLOWED)]
                if not said:
                    self.find("installed without its line", f"{name} reported 1.0 but printed neither line")
                self.tally.add("followed" if any(line.startswith(FOLLOWED) for line in said) else "streamed")
            elif value == -1.0:
                self.tally.add("reported -1")
                if not isinstance(reason, str) or not reason.strip():
                    self.find("failed without a reason", f"{name} reported -1 and the reason {reason!r}")
                else:
                    self.find("download failed", f"{name} reported -1 from a working hub: {reason}")
            else:
                self.find("no outcome", f"{name} reported no outcome within its deadline ({value!r})")
            self.tally.maximum("longest seconds to an outcome", round(seconds))
        size, whole = self.installed()
        if not whole:
            self.find("file not whole", f"after both ended {FILE_NAME} held {size} of {len(self.data)} bytes")
        leftovers = [name for name in os.listdir(self.models) if name != FILE_NAME]
        if leftovers:
            self.tally.add("leftover temporary files", len(leftovers))
            self.find("temporary file left", f"the models folder also holds {', '.join(sorted(leftovers))}")
        # Two downloads of the model at once show as requests that overlap; one after the other is a second
        # process that asked once the first had finished (or had been killed).
        spans = sorted(hub.requests, key=lambda span: span[0])
        self.tally.add("hub requests", len(spans))
        for (_, ended), (next_began, _) in zip(spans, spans[1:]):
            ended = float("inf") if ended is None else ended
            if next_began < ended:
                self.find("one model downloaded twice at once",
                          f"the hub served two requests at once ({len(spans)} in all, "
                          f"{'the first killed' if kill_first else 'no kill'})")
            elif not kill_first:
                self.tally.add("second asks after the first had finished")


def run(config, tally, pool):
    def rounds():
        data_rng = random.Random(f"{config.seed}/two-process-download/data")
        data = b"GGUF" + data_rng.randbytes(config.download_mib * 2**20 - 4)
        digest = hashlib.sha256(data).digest()
        started = time.monotonic()
        for number in range(config.download_rounds):
            Round(config, tally, number, data, digest).run()
        c = tally.counts
        tally.note(f"{config.download_rounds} rounds of two bridges ({c['kills']} with the first killed), "
                   f"{config.download_mib} MiB at {config.download_rate:g} MiB/s: {c['reported 1.0']} reported 1.0 "
                   f"({c['streamed']} downloaded, {c['followed']} followed another's download), "
                   f"{c['reported -1']} reported -1; the hub answered {c['hub requests']} requests, none two at once "
                   f"({c['second asks after the first had finished']} second asks came after the first had finished); "
                   f"longest wait for "
                   f"an outcome {c['longest seconds to an outcome']} s; {time.monotonic() - started:.0f} s in all")
    return [pool.submit(rounds)]
