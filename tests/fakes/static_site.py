#!/usr/bin/env python3
"""A loopback stand-in for outside HTTP(S) services that serve files: the model hub, the llama.cpp
release listing and its archives, the update manifest. Serves the files under --root by path (404 for
anything else), over TLS when --cert and --key are given. With --gate, a body is held back (after its first
--gate-at bytes, 0 by default) until the test opens the gate: the stand-in makes the gate path a named
pipe, and the test opening it for writing releases every held body, so a test can look at a download
before any byte, or only part of it, has arrived (a gate never opened is a server that stalls). With
--drop-at, the first answer for each path closes its connection after that many bytes of the body. A
request for "bytes=<n>-" gets the rest of the file from byte n (206). With --request-log, the path of
every request (and its range, after a space) is appended to that file, one line each, as it arrives.
Prints "PORT=<port>" once listening and serves until killed."""
import argparse
import http.server
import os
import ssl
import sys
import threading


def open_gate_when_written(path):
    """An event set once the test opens the named pipe at `path` for writing."""
    os.mkfifo(path)
    opened = threading.Event()

    def wait_for_writer():
        # Opening a pipe for reading blocks until a writer opens it: no polling.
        with open(path, "rb"):
            opened.set()

    threading.Thread(target=wait_for_writer, daemon=True).start()
    return opened


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--gate")
    parser.add_argument("--gate-at", type=int, default=0)
    parser.add_argument("--drop-at", type=int)
    parser.add_argument("--request-log")
    args = parser.parse_args()
    log_lock = threading.Lock()
    dropped = set()
    root = os.path.realpath(args.root)
    gate_open = open_gate_when_written(args.gate) if args.gate else None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            wanted = self.headers.get("Range")
            if args.request_log:
                with log_lock, open(args.request_log, "a") as log:
                    log.write(self.path + (" " + wanted if wanted else "") + "\n")
            path = os.path.realpath(os.path.join(root, self.path.split("?", 1)[0].lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                body = b'{"message":"Not Found"}'
                self.send_response(404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                return
            with open(path, "rb") as handle:
                data = handle.read()
            start = 0
            if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
                start = min(int(wanted[6:-1]), len(data))
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                data = data[start:]
            else:
                self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.send_body(data)
            except OSError:
                pass  # the client went away (a download given up, a killed program)

        def send_body(self, data):
            if args.drop_at is not None:
                with log_lock:
                    first = self.path not in dropped
                    dropped.add(self.path)
                if first:
                    self.wfile.write(data[:args.drop_at])
                    return
            if not args.gate:
                self.wfile.write(data)
                return
            held = min(max(args.gate_at, 0), len(data))
            self.wfile.write(data[:held])
            self.wfile.flush()
            gate_open.wait()
            self.wfile.write(data[held:])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT={server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
