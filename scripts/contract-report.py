#!/usr/bin/env python3
"""The report of scripts/contract-check: violations, failed command lines and reach.

  contract-report.py WORK ROOT SERVICE=PREFIX=NAMESPACE...

WORK holds what the check recorded: violations.jsonl (Prism's problem documents
and the front's own, as the front wrote them), failures.txt (command lines that
failed: phase and line, exit code, last line of standard error, tab-separated),
requests.jsonl (every request, with the status of its answer and whether it
was a success that Prism let through), nm.txt (`nm -A` of the inputs of the
program's link), e2e-skipped when the e2e day table did not run, and the
bundled documents <service>.yaml. ROOT is the repository: its
scripts/contract-allow, scripts/contract-plain and the sources that send
requests without a generated client. NAMESPACE is that of the service's
generated client (empty for none).

A violation or failure fails the check unless an allow entry matches it. So
does an operation that some command calls and no command line reached through
the proxy with a success answer, a source that sends requests without the
client and is not in scripts/contract-plain, and a request to an operation that
neither the program's build nor that list names.
"""

import json
import os
import re
import sys

import yaml

work, root = sys.argv[1], sys.argv[2]
services = [(a.split("=") + [""])[:3] for a in sys.argv[3:]]
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def lines(name):
    try:
        with open(os.path.join(work, name), encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def table(name, fields):
    """The rows of a tab-separated list of the repository's scripts/, each with
    every field given (the last one not empty); # starts a comment line."""
    rows = []
    with open(os.path.join(root, "scripts", name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != len(fields) or not parts[-1].strip():
                sys.exit("%s: want %s, tab-separated: %s" % (name, ", ".join(fields), line))
            rows.append(parts)
    return rows


# ---- the allow list: METHOD, PATH, LOCATION, MESSAGE and REASON, each matched whole
allowed = table("contract-allow", ("METHOD", "PATH", "LOCATION", "MESSAGE", "REASON"))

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

# The generated operations that the program calls, from its build: every
# request builder (Api<operation>Request) whose members an object of the
# program outside the generated clients refers to (nm.txt: `nm -A` of the
# inputs of the program's link). An archive that defines a builder's members
# in its code is a generated client.
BUILDER = re.compile(r"^Api(\w+)Request$")


def nested_names(sym):
    """The leading names of a mangled nested name: _ZNK6strell9ApiXRequest... -> strell, ApiXRequest."""
    if not sym.startswith("_ZN"):
        return []
    i, names = 3, []
    while i < len(sym) and sym[i] in "rVKRO":
        i += 1
    while i < len(sym) and sym[i].isdigit() and len(names) < 2:
        j = i
        while j < len(sym) and sym[j].isdigit():
            j += 1
        n = int(sym[i:j])
        names.append(sym[j:j + n])
        i = j + n
    return names


def called_by_build():
    defined, used = {}, {}
    for line in lines("nm.txt"):
        words = line.split()
        if len(words) < 2 or len(words[-2]) != 1:
            continue
        names = nested_names(words[-1])
        m = BUILDER.match(names[1]) if len(names) == 2 else None
        if not m:
            continue
        archive = words[0].split(":")[0]
        # Inline members (weak) are made wherever a builder is used; only
        # its generated client defines the others.
        kind = {"U": used, "T": defined}.get(words[-2])
        if kind is not None:
            kind.setdefault(archive, set()).add((names[0], m.group(1)))
    out = set()
    for archive, refs in used.items():
        if archive not in defined:
            out |= refs
    return out


build_called = called_by_build()

# The requests the program sends without a generated client: each source
# that sends one (calls Do on an HTTP client) is listed in scripts/contract-plain
# with the operations it sends, and each of those is an operation of its
# document.
SENDS = re.compile(r"(?:\.|->)\s*Do\s*\(")
plain = {}  # source -> {(service, operation)}
for source, service, op in table("contract-plain", ("SOURCE", "SERVICE", "OPERATION")):
    plain.setdefault(source, set()).add((service, op))
senders = set()
for top in ("internal", "cmd"):
    for base, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            if name.endswith((".cpp", ".h")) and not name.endswith("_test.cpp"):
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    if SENDS.search(f.read()):
                        senders.add(os.path.relpath(path, root))
plain_faults = []
for source in sorted(senders - set(plain)):
    plain_faults.append("%s sends requests without a generated client and "
                        "scripts/contract-plain names none of them" % source)
for source in sorted(set(plain) - senders):
    plain_faults.append("scripts/contract-plain lists %s, which sends no request" % source)
plain_ops = {op for ops in plain.values() for op in ops}

reached, answered, sent = {}, {}, {}  # prefix -> set of (method, path)
for line in lines("requests.jsonl"):
    r = json.loads(line)
    sent.setdefault(r["prefix"], set()).add((r["method"], r["path"]))
    # The reach is the command lines' own: the e2e day table, when it runs,
    # is held to the documents, not counted on to reach what no line does.
    if r["command"].startswith("proxy:") and not r["command"].startswith("proxy: e2e_test"):
        answered.setdefault(r["prefix"], set()).add((r["method"], r["path"]))
        if r.get("success"):
            reached.setdefault(r["prefix"], set()).add((r["method"], r["path"]))

e2e_skipped = os.path.exists(os.path.join(work, "e2e-skipped"))
unreached_called = 0
for service, prefix, namespace in services:
    with open(os.path.join(work, service + ".yaml"), encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    ops = []  # (id, method, template regex, literal weight)
    for path, item in (doc.get("paths") or {}).items():
        for method in METHODS:
            op = (item or {}).get(method)
            if not isinstance(op, dict):
                continue
            pattern = "^" + re.sub(r"\\\{[^}]*\\\}", "[^/]+", re.escape(path)) + "$"
            ops.append((op.get("operationId") or method + " " + path, method.upper(),
                        re.compile(pattern), len(re.sub(r"\{[^}]*\}", "", path))))

    def operation_of(method, path):
        matches = [o for o in ops if o[1] == method and o[2].match(path)]
        return max(matches, key=lambda o: o[3])[0] if matches else None

    ids = {o[0] for o in ops}
    generated = {op for ns, op in build_called if ns == namespace}
    sent_plainly = {op for s, op in plain_ops if s == service}
    for op in sorted(sent_plainly - ids):
        plain_faults.append("scripts/contract-plain names %s, which is no operation of %s" %
                            (op, service))
    called = (generated | sent_plainly) & ids
    hit = {operation_of(m, p) for m, p in reached.get(prefix, ())} - {None}
    asked = {operation_of(m, p) for m, p in answered.get(prefix, ())} - {None}
    missing = sorted(called - hit)
    unreached_called += len(missing)
    print("reach %s: %d reached, %d of the %d called by a command (%d through the generated "
          "client, %d without it), %d in the document" %
          (service, len(hit), len(called & hit), len(called), len(generated & ids),
           len(sent_plainly & ids), len(ops)))
    for op_id in missing:
        why = "only error answers" if op_id in asked else "no request"
        print("    not reached with a success answer, though a command calls it: %s (%s)" %
              (op_id, why))
    everything = {operation_of(m, p) for m, p in sent.get(prefix, ())} - {None}
    for op_id in sorted(everything - called):
        plain_faults.append("the program sent %s of %s, which no command is known to call: a "
                            "request without the generated client that scripts/contract-plain "
                            "does not list" % (op_id, service))
for fault in plain_faults:
    print("plain request: " + fault)
if e2e_skipped and unreached_called:
    print("note: the e2e day table did not run, so the lines above had to reach these alone")

print("contract-check: %d violation(s), %d allowed, %d called operation(s) not reached, "
      "%d fault(s) of the plain requests" %
      (failing, allowed_count, unreached_called, len(plain_faults)))
sys.exit(1 if failing or unreached_called or plain_faults else 0)
