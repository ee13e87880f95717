#!/usr/bin/env python3
"""The front of scripts/contract-check: one loopback address that stands for
a deployment and sends each service's requests to the Prism of its document.

A request under a service's path prefix goes to that service's Prism with the
prefix taken off. With --errors Prism answers a violation with a problem
document (422 for a request, 500 for an answer, 404 for an undescribed route)
and logs only its title; the front passes every exchange through unchanged
and writes each such document, with the request's method and path and the
command line named in the tag file, as one JSON line to the violations file.
A request under no prefix is recorded the same way and answered 404. Every
request is also written, with its service's prefix, its method and path and
the command line, as one JSON line to the requests file (the check's reach).

Prism reads every answer that is not JSON as text, so the bytes of an archive
do not survive it: given the upstream URL that Prism proxies to, the front
takes a successful answer of another type (a download, which may be sent
again) from there once Prism has checked the exchange.

  contract-relay.py LISTEN_PORT TAG_FILE VIOLATIONS_FILE REQUESTS_FILE PREFIX=PRISM_PORT[=UPSTREAM]...
"""

import http.client
import http.server
import json
import sys
import threading
import urllib.parse

PROBLEM = "https://stoplight.io/prism/errors#"
HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
       "proxy-connection", "content-length"}

listen_port, tag_file, out_file, requests_file = int(sys.argv[1]), *sys.argv[2:5]
routes = []  # (prefix, prism port, upstream or None)
for route in sys.argv[5:]:
    prefix, port, *rest = route.split("=", 2)
    routes.append((prefix, int(port), urllib.parse.urlsplit(rest[0]) if rest else None))
lock = threading.Lock()


def current_command():
    try:
        with open(tag_file, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def is_text(ctype):
    ctype = ctype.lower()
    return not ctype or ctype.startswith("text/") or "json" in ctype


def append(name, entry):
    with lock, open(name, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def record(method, path, problem):
    append(out_file, {"method": method, "path": path.split("?")[0],
                      "command": current_command(), "problem": problem})


class Relay(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        route = next(((p, port, up) for p, port, up in routes
                      if self.path == p or self.path.startswith(p + "/")
                      or self.path.startswith(p + "?")), None)
        if route is None:
            record(self.command, self.path, {"type": PROBLEM + "NO_SERVICE",
                                             "detail": "no service's path prefix holds it"})
            self.send_error(404, "no service at this path")
            return
        prefix, port, upstream = route
        path = self.path[len(prefix):] or "/"
        if path.startswith("?"):
            path = "/" + path
        append(requests_file, {"prefix": prefix, "method": self.command,
                               "path": path.split("?")[0], "command": current_command()})
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        try:
            conn.request(self.command, path, body=body, headers=headers)
            answer = conn.getresponse()
            ctype = answer.getheader("Content-Type", "")
            if upstream and 200 <= answer.status < 300 and not is_text(ctype):
                answer.read()
                conn.close()
                conn = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=300)
                conn.request(self.command, upstream.path + path, body=body, headers=headers)
                answer = conn.getresponse()
                ctype = answer.getheader("Content-Type", "")
        except OSError as e:
            self.send_error(502, "relay: %s" % e)
            return
        self.send_response(answer.status, answer.reason)
        for k, v in answer.getheaders():
            if k.lower() not in HOP:
                self.send_header(k, v)
        if "problem+json" in ctype:
            data = answer.read()
            try:
                problem = json.loads(data)
            except ValueError:
                problem = {}
            if str(problem.get("type", "")).startswith(PROBLEM):
                record(self.command, path, problem)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            conn.close()
            return
        if answer.status in (204, 304) or self.command == "HEAD":
            self.end_headers()
            answer.read()
            conn.close()
            return
        # Everything else streams through (event streams included), chunk by chunk.
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        while True:
            chunk = answer.read1(65536)
            if not chunk:
                break
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        conn.close()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = relay


http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", listen_port), Relay).serve_forever()
