"""One quorvane-bridge process: calls in, answers out, and what else it printed on its standard output."""
import json
import os
import select
import signal
import subprocess
import threading
import time

# Text placed after every line break that the bad-input cases put into arguments: a stdout line that
# starts with it is argument text that broke out of its line.
CONTINUATION_MARK = "FR-CONT"
FORGED_VALUE = "FORGED"


class BridgeGone(Exception):
    pass


def id_key(value):
    return json.dumps(value, sort_keys=True)


def encode_call(call_id, command, arguments, raw_parts=None):
    """The request line as bytes; `arguments` None leaves "args" out. `raw_parts` maps placeholder texts inside
    the line to raw bytes (invalid UTF-8 and huge nesting cannot pass through json.dumps)."""
    request = {"id": call_id, "cmd": command}
    if arguments is not None:
        request["args"] = arguments
    line = json.dumps(request, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "surrogatepass")
    for placeholder, raw in (raw_parts or {}).items():
        line = line.replace(placeholder.encode(), raw)
    return line + b"\n"


def control_character(line):
    return any(byte < 0x20 and byte != 0x09 or byte == 0x7F for byte in line)


class Bridge:
    def __init__(self, program, env, cwd):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, cwd=cwd)
        os.set_blocking(self.process.stdin.fileno(), False)
        self._changed = threading.Condition()
        self._next_id = 1
        self.sent = {}            # id key -> send time
        self.answers = {}         # id key -> first answer object
        self.answer_log = []      # (id key, answer object) in arrival order
        self.anomalies = []       # (kind, line excerpt) of stdout lines that break the protocol
        self.other_lines = 0
        self.stderr_tail = []
        self.closed = False
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    # --- output -------------------------------------------------------------------------------
    def _read_stdout(self):
        for raw in self.process.stdout:
            line = raw[:-1] if raw.endswith(b"\n") else raw
            self._classify(line)
        with self._changed:
            self.closed = True
            self._changed.notify_all()

    def _read_stderr(self):
        for raw in self.process.stderr:
            self.stderr_tail = (self.stderr_tail + [raw[:300].decode("utf-8", "replace").rstrip()])[-20:]

    def _classify(self, line):
        try:
            parsed = json.loads(line)
        except (ValueError, UnicodeDecodeError):
            parsed = None
        with self._changed:
            if isinstance(parsed, dict) and "id" in parsed and ("ok" in parsed or "err" in parsed):
                key = id_key(parsed["id"])
                if parsed.get("ok") == FORGED_VALUE or (key not in self.sent and type(parsed["id"]) is int):
                    self.anomalies.append(("forged answer line", excerpt(line)))
                elif key in self.answers and parsed["id"] is not None:
                    self.anomalies.append(("second answer", excerpt(line)))
                else:
                    self.answers.setdefault(key, parsed)
                self.answer_log.append((key, parsed))
            elif isinstance(parsed, dict) and "event" in parsed:
                if parsed.get("payload") == {"message": FORGED_VALUE}:
                    self.anomalies.append(("forged event line", excerpt(line)))
            else:
                self.other_lines += 1
                if line.startswith(CONTINUATION_MARK.encode()):
                    self.anomalies.append(("argument text on a line of its own", excerpt(line)))
                elif control_character(line):
                    self.anomalies.append(("raw control character on stdout", excerpt(line)))
                else:
                    try:
                        line.decode("utf-8")
                    except UnicodeDecodeError:
                        self.anomalies.append(("invalid UTF-8 on stdout", excerpt(line)))
            self._changed.notify_all()

    # --- calls --------------------------------------------------------------------------------
    def new_id(self):
        with self._changed:
            call_id = self._next_id
            self._next_id += 1
            return call_id

    def send(self, command, arguments, call_id=None, raw_parts=None, deadline=60.0):
        """Sends one call and returns its id key; raises BridgeGone when the bridge cannot take it."""
        call_id = self.new_id() if call_id is None else call_id
        return self.send_line(encode_call(call_id, command, arguments, raw_parts), call_id, deadline)

    def send_line(self, line, call_id, deadline=60.0):
        key = id_key(call_id)
        with self._changed:
            self.sent[key] = time.monotonic()
        self._write(line, time.monotonic() + deadline)
        return key

    def send_stream(self, pieces, call_id, deadline=60.0):
        """Sends one line made of `pieces` (bytes, the last one ending the line), each written as it comes, so
        that a line far larger than memory can be sent; returns its id key."""
        key = id_key(call_id)
        with self._changed:
            self.sent[key] = time.monotonic()
        end = time.monotonic() + deadline
        for piece in pieces:
            self._write(piece, end)
        return key

    def _write(self, data, deadline):
        fd = self.process.stdin.fileno()
        view = memoryview(data)
        while view:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise BridgeGone("the bridge stopped reading its input")
            _, writable, _ = select.select([], [fd], [], min(remaining, 1.0))
            if not writable:
                if self.process.poll() is not None:
                    raise BridgeGone("the bridge exited")
                continue
            try:
                view = view[os.write(fd, view):]
            except BlockingIOError:
                continue
            except (BrokenPipeError, OSError) as error:
                raise BridgeGone(f"the bridge's input is closed ({error})")

    def wait(self, key, timeout):
        """The answer object for one call, or None when none came in time (or the bridge ended)."""
        end = time.monotonic() + timeout
        with self._changed:
            while key not in self.answers:
                remaining = end - time.monotonic()
                if remaining <= 0 or self.closed:
                    return None
                self._changed.wait(remaining)
            return self.answers[key]

    def wait_any(self, keys, timeout):
        """Waits until one of `keys` is answered; returns the answered ones."""
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                done = [key for key in keys if key in self.answers]
                remaining = end - time.monotonic()
                if done or remaining <= 0 or self.closed:
                    return done
                self._changed.wait(remaining)

    def wait_log(self, since, accept, timeout):
        """Waits for an answer line after position `since` of the answer log that `accept` takes."""
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                for key, answer in self.answer_log[since:]:
                    if accept(key, answer):
                        return answer
                remaining = end - time.monotonic()
                if remaining <= 0 or self.closed:
                    return None
                self._changed.wait(remaining)

    def call(self, command, arguments, timeout=60.0):
        """Sends one call and waits for it: the answer object, or None."""
        return self.wait(self.send(command, arguments), timeout)

    # --- life ---------------------------------------------------------------------------------
    def alive(self):
        return self.process.poll() is None

    def kill9(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self._reader.join(timeout=5)

    def close(self, timeout=30.0):
        """Ends the input and waits for a normal exit; kills the process after `timeout`."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill9()
        self._reader.join(timeout=5)
        return self.process.returncode


def excerpt(line, limit=160):
    text = line[:limit].decode("utf-8", "replace")
    return repr(text) + (f" (+{len(line) - limit} bytes)" if len(line) > limit else "")


def ok(answer):
    return answer is not None and "ok" in answer


def err_text(answer):
    return "no answer" if answer is None else answer.get("err", "")
