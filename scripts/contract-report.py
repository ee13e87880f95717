#!/usr/bin/env python3
"""The report of scripts/contract-check: violations, failed command lines and reach.

  contract-report.py WORK ROOT SERVICE=PREFIX...

WORK holds what the check recorded: violations.jsonl (Prism's problem documents
as the front wrote them), failures.txt (command lines that failed: phase and
line, exit code, last line of standard error, tab-separated), requests.jsonl
(every request of the proxy phase) and the bundled documents <service>.yaml.
ROOT is the repository: its scripts/contract-allow and the sources of the
service facade, which tell the operations that some command calls.

A violation or failure fails the check unless an allow entry matches it; an
operation that some command calls and no command line reached through the
proxy fails it too.
"""

import json
import os
import re
import sys

import yaml

work, root = sys.argv[1], sys.argv[2]
services = [a.split("=", 1) for a in sys.argv[3:]]
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def lines(name):
    try:
        with open(os.path.join(work, name), encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


# ---- the allow list: METHOD, PATH, LOCATION, MESSAGE and REASON, each matched whole
allowed = []
with open(os.path.join(root, "scripts/contract-allow"), encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("\t")
        if len(parts) != 5 or not parts[4].strip():
            sys.exit("contract-allow: want METHOD, PATH, LOCATION, MESSAGE and REASON, "
                     "tab-separated: " + line)
        allowed.append(parts)

# (method, path, command) -> [(location, message)] in the order seen
groups = {}


def add(method, path, command, location, msg):
    found = groups.setdefault((method, path, command), [])
    if (location, msg) not in found:
        found.append((location, msg))


for line in lines("violations.jsonl"):
    v = json.loads(line)
    p = v["problem"]
    found = [(".".join(x.get("location", [])), x.get("message", ""))
             for x in p.get("validation") or []]
    for location, msg in found or [("-", p.get("detail") or p.get("title", ""))]:
        add(v["method"], v["path"], v["command"], location, msg)
for line in lines("failures.txt"):
    command, code, err = (line.split("\t") + ["", ""])[:3]
    if code == "124":
        add("-", "-", command, "-", "did not finish in time; last line: %s" % err)
    elif command.startswith("proxy:"):
        add("-", "-", command, "-", "failed through the proxy (exit %s): %s" % (code, err))
    else:
        add("-", "-", command, "-", "refused a valid answer (exit %s): %s" % (code, err))

used = set()


def allowed_by(method, path, location, msg):
    for i, (m, p, loc, message, reason) in enumerate(allowed):
        if (m, p, loc, message) == (method, path, location, msg):
            used.add(i)
            return reason
    return None


failing = allowed_count = 0
for (method, path, command), found in groups.items():
    reasons = [allowed_by(method, path, loc, m) for loc, m in found]
    if method == "-" and command.startswith("proxy:") and None in reasons:
        # A line cut short by a violation of its own is explained by that violation,
        # which fails the check by itself unless it is allowed.
        met = [k for k in groups if k[0] != "-" and k[2] == command]
        if met:
            reasons = ["cut short by the violation(s) it met" if r is None else r
                       for r in reasons]
    bad = [f for f, r in zip(found, reasons) if r is None]
    failing += len(bad)
    allowed_count += len(found) - len(bad)
    print("%s %s  (%s)" % (method, path, command))
    for (loc, m), r in zip(found, reasons):
        print("    %s: %s%s" % (loc, m, "" if r is None else "  [allowed: %s]" % r))
for i, entry in enumerate(allowed):
    if i not in used:
        print("note: scripts/contract-allow lists what no longer happens: " + " ".join(entry[:4]))

# ---- reach: operations reached through the proxy, called by a command, in the document
called_ids = set()
facade = os.path.join(root, "internal")
for top, _, files in os.walk(facade):
    for name in files:
        if name.endswith((".cpp", ".h")) and not name.endswith("_test.cpp"):
            with open(os.path.join(top, name), encoding="utf-8") as f:
                called_ids.update(re.findall(r"API->([A-Za-z0-9_]+)\(", f.read()))

reached = {}  # prefix -> set of (method, path)
for line in lines("requests.jsonl"):
    r = json.loads(line)
    if r["command"].startswith("proxy:"):
        reached.setdefault(r["prefix"], set()).add((r["method"], r["path"]))

unreached_called = 0
for service, prefix in services:
    with open(os.path.join(work, service + ".yaml"), encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    ops = []  # (id, method, template regex, literal weight, outside the client)
    for path, item in (doc.get("paths") or {}).items():
        for method in METHODS:
            op = (item or {}).get(method)
            if not isinstance(op, dict):
                continue
            pattern = "^" + re.sub(r"\\\{[^}]*\\\}", "[^/]+", re.escape(path)) + "$"
            ops.append((op.get("operationId") or method + " " + path, method.upper(),
                        re.compile(pattern), len(re.sub(r"\{[^}]*\}", "", path)),
                        bool(op.get("x-outside-client"))))
    hit = set()
    for method, path in reached.get(prefix, ()):
        matches = [o for o in ops if o[1] == method and o[2].match(path)]
        if matches:
            hit.add(max(matches, key=lambda o: o[3])[0])
    # The program sends an operation outside the client only because a command does.
    called = {o[0] for o in ops if o[0] in called_ids or o[4]}
    missing = sorted(called - hit)
    unreached_called += len(missing)
    print("reach %s: %d reached, %d of the %d called by a command, %d in the document" %
          (service, len(hit), len(called & hit), len(called), len(ops)))
    for op_id in missing:
        print("    not reached, though a command calls it: %s" % op_id)

print("contract-check: %d violation(s), %d allowed, %d called operation(s) not reached" %
      (failing, allowed_count, unreached_called))
sys.exit(1 if failing or unreached_called else 0)
