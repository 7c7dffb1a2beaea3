#!/usr/bin/python3
"""A small update service on 127.0.0.1 for the update checker's tests.

The first path segment picks the behaviour; whatever follows it is ignored:
  /body/<name>/...           200 with the bytes of <bodies>/<name> (application/json)
  /status/<code>/...         that status, with a body that would otherwise be a good answer
  /headers/<bytes>/...       200 and a good answer after about that many bytes of extra headers
  /trickle/<seconds>/...     200, a good answer sent at about 200 bytes/s for that many seconds
  /hang/...                  reads the request and never answers
  /redirect/<scheme>/<rest>  302 to <scheme>://127.0.0.1:<port>/<rest> (query kept)
Each request is appended to the log as one JSON line: method, path, query and headers.
The port is written to --port-file once the server listens.

  update_server.py --port-file F --log F --bodies DIR [--tls CERT KEY]
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

GOOD_ANSWER = b'{"latest": "9.9.9"}'
TRICKLE_RATE = 200      # bytes per second: well above the 100 bytes/s stall limit of the client
TRICKLE_STEP = 0.25     # seconds between chunks


def padding_headers(size):
    """Headers "X-Pad-<n>: xxx..." of about 1000 bytes each, `size` bytes in all."""
    headers, left, n = [], size, 0
    while left > 0:
        name = "X-Pad-%d" % n
        line = min(1000, left)
        headers.append((name, "x" * max(1, line - len(name) - 4)))
        left -= line
        n += 1
    return headers


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        parts = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": parts.path, "query": parts.query,
                 "headers": {k: v for k, v in self.headers.items()}}
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")
        return parts

    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def trickle(self, seconds):
        head, tail = b'{"latest": "9.9.9", "pad": "', b'"}'
        body = head + b"x" * max(0, int(TRICKLE_RATE * seconds) - len(head) - len(tail)) + tail
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        chunk = max(1, int(TRICKLE_RATE * TRICKLE_STEP))
        for start in range(0, len(body), chunk):
            self.wfile.write(body[start:start + chunk])
            self.wfile.flush()
            time.sleep(TRICKLE_STEP)

    def do_GET(self):
        parts = self.record()
        segments = parts.path.strip("/").split("/")
        kind = segments[0] if segments else ""
        try:
            if kind == "body":
                with open(os.path.join(self.server.bodies, os.path.basename(segments[1])), "rb") as f:
                    self.answer(200, f.read())
            elif kind == "status":
                self.answer(int(segments[1]), GOOD_ANSWER)
            elif kind == "headers":
                self.answer(200, GOOD_ANSWER, padding_headers(int(segments[1])))
            elif kind == "trickle":
                self.trickle(float(segments[1]))
            elif kind == "hang":
                while True:
                    time.sleep(3600)
            elif kind == "redirect":
                rest = "/".join(segments[2:])
                target = "%s://127.0.0.1:%d/%s" % (segments[1], self.server.server_address[1], rest)
                if parts.query:
                    target += "?" + parts.query
                self.answer(302, b"{}", [("Location", target)])
            else:
                self.answer(404, b"{}")
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bodies", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.bodies = args.bodies
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)

    temporary = args.port_file + ".part"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
