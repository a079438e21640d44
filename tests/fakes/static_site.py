#!/usr/bin/env python3
"""A loopback stand-in for outside HTTP(S) services that serve files: the model hub, the llama.cpp
release listing and its archives, the update manifest. Serves the files under --root by path (404 for
anything else), over TLS when --cert and --key are given. With --gate, a body is held back until the gate
file exists (after its first --gate-at bytes, 0 by default), so a test can look at a download before any
byte, or only part of it, has arrived. Prints "PORT=<port>" once
listening and serves until killed."""
import argparse
import http.server
import os
import ssl
import sys
import time


def wait_for_file(path):
    """Until the test creates `path` (checked every 10 ms)."""
    while not os.path.exists(path):
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--gate")
    parser.add_argument("--gate-at", type=int, default=0)
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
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
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            if not args.gate:
                self.wfile.write(data)
                return
            held = min(max(args.gate_at, 0), len(data))
            self.wfile.write(data[:held])
            self.wfile.flush()
            wait_for_file(args.gate)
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
