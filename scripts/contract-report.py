#!/usr/bin/env python3
"""The report of scripts/contract-check: violations, failed command lines and reach.

  contract-report.py WORK ROOT BUILD SERVICE=PREFIX=NAMESPACE...

WORK holds what the check recorded: violations.jsonl (Prism's problem documents
and the front's own, as the front wrote them), failures.txt (command lines that
failed: phase and line, exit code, last line of standard error, tab-separated),
requests.jsonl (every request, with the status of its answer and whether it
was a success: a 2xx its operation declares, that Prism let through),
e2e-skipped when the e2e day table did not run, and the bundled documents
<service>.yaml. ROOT is the repository: its scripts/contract-allow,
scripts/contract-plain and the program's sources. BUILD is the Ninja build
of the program. NAMESPACE is that of the service's generated client (empty
for none).

A finding (a violation or a failed line) fails the check unless an allow
entry matches it; a line cut short by a violation it met is put down to that
violation. So does an operation that some command calls and no command line
reached through the proxy with a success answer, an operation that the
program calls and its document does not have, a source that sends requests
without the client and is not in scripts/contract-plain, and a request to an
operation that neither the program nor that list names.

What the program calls comes from what it is made of, as its build says: the
inputs of its link (nm of each .o and .a; a file of the repository or of the
build that the link takes in another form fails the check, as nm cannot say
what it calls) and every file of the repository that its objects were
compiled from (the build's dependency log). A generated operation is called
when an object outside the generated clients refers to a member of its
request builder (Api<Op>Request, inline ones included), or when a source
names the builder, the interface's <Op>Execute or a member of a service
interface (a member pointer), which leave no symbol of their own.
"""

import importlib.machinery
import json
import os
import re
import shlex
import subprocess
import sys
import types


def sibling(name):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_")[:-3], path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module


relay = sibling("contract-relay.py")  # its reading of the documents
PROGRAM = "cmd/corvane/corvane"
# The means of sending: what they send is the callers' request.
SENDING_LIBRARIES = ("lib/net/", "clients/runtime/")


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def table(path, fields):
    """The rows of a tab-separated list, each with every field given (the last
    one not empty); # starts a comment line."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != len(fields) or not parts[-1].strip():
                sys.exit("%s: want %s, tab-separated: %s" %
                         (os.path.basename(path), ", ".join(fields), line))
            rows.append(parts)
    return rows


# ---- findings: violations and failed lines


def group_findings(violations, failures):
    """(method, path, command) -> [(location, message)] in the order seen."""
    groups = {}

    def add(method, path, command, location, msg):
        found = groups.setdefault((method, path, command), [])
        if (location, msg) not in found:
            found.append((location, msg))

    for line in violations:
        v = json.loads(line)
        p = v["problem"]
        found = [(".".join(x.get("location", [])), x.get("message", ""))
                 for x in p.get("validation") or []]
        for location, msg in found or [("-", p.get("detail") or p.get("title", ""))]:
            add(v["method"], v["path"], v["command"], location, msg)
    for line in failures:
        command, code, err = (line.split("\t") + ["", ""])[:3]
        if code == "124":
            add("-", "-", command, "-", "did not finish in time; last line: %s" % err)
        elif command.startswith("proxy:"):
            add("-", "-", command, "-", "failed through the proxy (exit %s): %s" % (code, err))
        else:
            add("-", "-", command, "-", "refused a valid answer (exit %s): %s" % (code, err))
    return groups


CUT_SHORT = "cut short by the violation(s) it met"


def judge(groups, allowed):
    """Each finding with its reason (None: it fails the check), by group, and
    the indexes of the allow entries used."""
    used = set()

    def allowed_by(method, path, location, msg):
        for i, (m, p, loc, message, reason) in enumerate(allowed):
            if (m, p, loc, message) == (method, path, location, msg):
                used.add(i)
                return reason
        return None

    judged = []
    for (method, path, command), found in groups.items():
        reasons = [allowed_by(method, path, loc, m) for loc, m in found]
        if method == "-" and command.startswith("proxy:") and None in reasons:
            # A line cut short by a violation of its own is explained by that
            # violation, which fails the check by itself unless it is allowed.
            if any(k[0] != "-" and k[2] == command for k in groups):
                reasons = [CUT_SHORT if r is None else r for r in reasons]
        judged.append(((method, path, command), list(zip(found, reasons))))
    return judged, used


# ---- what the program is made of


def link_words(commands):
    """The words of the program's link: the last of the commands that build it,
    up to its first &&, response files read."""
    line = commands.strip().splitlines()[-1] if commands.strip() else ""
    words = shlex.split(line)
    while words and words[0] in (":", "&&"):
        words.pop(0)
    if "&&" in words:
        words = words[:words.index("&&")]
    out = []
    for w in words:
        if w.startswith("@") and os.path.exists(w[1:]):
            with open(w[1:], encoding="utf-8") as f:
                out += shlex.split(f.read())
        else:
            out.append(w)
    return out


def link_inputs(words, build, ours):
    """(inputs nm reads: .o and .a, words that name a file or folder of ours in
    another form). Paths are as the build gives them, relative to build."""
    inputs, strangers = [], []
    skip = True  # the compiler
    for w in words:
        if skip:
            skip = False
            continue
        if w == "-o":
            skip = True
            continue
        if w.endswith((".o", ".a")) and not w.startswith("-"):
            inputs.append(w)
            continue
        path = w[2:] if w.startswith("-L") else w
        if w.startswith("-") and not w.startswith("-L"):
            if any(o in w for o in ours):
                strangers.append(w)
            continue
        full = os.path.realpath(os.path.join(build, path))
        if os.path.exists(full) and any(full == o or full.startswith(o + "/") for o in ours):
            strangers.append(w)
    return inputs, strangers


def compiled_objects(commands):
    """The objects that the commands compile (the word after -o of each -c)."""
    out = []
    for line in commands.splitlines():
        words = line.split()
        if "-c" in words and "-o" in words:
            out.append(words[words.index("-o") + 1])
    return out


def own_sources(deps, root, build):
    """The files of the repository (not of the build) that the dependency log
    names: the program's sources and headers."""
    root, build = os.path.realpath(root), os.path.realpath(build)
    out = set()
    for line in deps.splitlines():
        if not line.startswith("    "):
            continue
        # The log names a file of the build tree (a unity source) relative to it.
        path = os.path.realpath(os.path.join(build, line.strip()))
        if path.startswith(root + "/") and not path.startswith(build + "/"):
            out.add(os.path.relpath(path, root))
    return out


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


def called_by_symbols(nm_lines):
    """(namespace, operation) of every request builder whose members an archive
    or object outside the generated clients refers to or makes inline (nm -A
    lines). One that defines a builder's members in its code is a generated
    client."""
    defined, used = set(), {}
    for line in nm_lines:
        words = line.split()
        if len(words) < 2 or len(words[-2]) != 1:
            continue
        names = nested_names(words[-1])
        m = BUILDER.match(names[1]) if len(names) == 2 else None
        if not m:
            continue
        archive = words[0].split(":")[0]
        if words[-2] == "T":
            defined.add(archive)
        elif words[-2] in "UWV":
            used.setdefault(archive, set()).add((names[0], m.group(1)))
    out = set()
    for archive, refs in used.items():
        if archive not in defined:
            out |= refs
    return out


CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                        r"'(?:\\.|[^'\\\n])*'", re.S)


def strip_code(text):
    """C++ text without its comments and literals."""
    return CODE_NOISE.sub(" ", text)


# Sending without a generated client: a call of Do or RoundTrip on an HTTP
# client or transport (or a pointer to either), the runtime's callAPI, curl.
SENDS = re.compile(r"(?:\.|->)\s*(?:Do|RoundTrip)\s*\(|&\s*(?:\w+\s*::\s*)+(?:Do|RoundTrip)\b|"
                   r"\bcallAPI\b|\bcurl_\w+\s*\(|\bCurl\s*\(\s*\)")
EXECUTE = re.compile(r"\b(\w+)Execute\b")
BUILDER_NAME = re.compile(r"\bApi(\w+)Request\b")
# A member of a service interface, called or pointed to: UtilsAPI->CreateKey,
# &strell::UtilsAPI::CreateKeyExecute (overlapping, so a qualifier is no cover).
MEMBER = re.compile(r"\b(\w+)(?=\s*(?:->|\.|::)\s*(\w+))")


def sends(code):
    return bool(SENDS.search(code))


def named_operations(code, ops, interfaces):
    """The operations of ops that code names by its builder, its <Op>Execute or
    as a member of one of the interfaces."""
    names = {m.group(1) for m in EXECUTE.finditer(code)}
    names |= {m.group(1) for m in BUILDER_NAME.finditer(code)}
    for m in MEMBER.finditer(code):
        if m.group(1) in interfaces:
            name = m.group(2)
            names.add(name[:-len("Execute")] if name.endswith("Execute") else name)
    return names & set(ops)


# ---- the documents


class Operations:
    """The operations of one bundled document, by their IDs."""

    def __init__(self, doc):
        self.doc = doc
        ops = [o[4] for o in doc.ops]
        self.ids = {op.get("operationId") for op in ops}
        self.outside = {op.get("operationId") for op in ops if op.get("x-outside-client")}
        self.generated = self.ids - self.outside
        self.interfaces = {op["x-service"] for op in ops if op.get("x-service")}

    def of(self, method, path):
        matched = self.doc.operation(method, path)
        return matched[4].get("operationId") if matched else None


def program_parts(root, build):
    """(nm -A lines of the link's inputs, the program's own sources) from the
    build; exits 2 when the build cannot say."""
    def ninja(*args):
        return subprocess.run(["ninja", "-C", build] + list(args), check=True,
                              capture_output=True, text=True).stdout

    commands = ninja("-t", "commands", PROGRAM)
    ours = [os.path.realpath(root), os.path.realpath(build)]
    inputs, strangers = link_inputs(link_words(commands), build, ours)
    if strangers:
        sys.exit("contract-check: the link of %s takes %s, of which nm cannot say what it calls" %
                 (PROGRAM, " ".join(strangers)))
    nm = []
    for path in inputs:
        nm += subprocess.run(["nm", "-A", path], cwd=build, capture_output=True,
                             text=True).stdout.splitlines()
    sources = own_sources(ninja("-t", "deps", *compiled_objects(commands)), root, build)
    if not nm or not sources:
        sys.exit("contract-check: the build of %s names no %s" %
                 (PROGRAM, "symbols" if not nm else "sources"))
    return nm, sources


def main(argv):
    work, root, build = argv[1:4]
    services = [(a.split("=") + [""])[:3] for a in argv[4:]]
    scripts = os.path.join(root, "scripts")

    # -- findings: METHOD, PATH, LOCATION, MESSAGE and REASON, each matched whole
    allowed = table(os.path.join(scripts, "contract-allow"),
                    ("METHOD", "PATH", "LOCATION", "MESSAGE", "REASON"))
    groups = group_findings(read_lines(os.path.join(work, "violations.jsonl")),
                            read_lines(os.path.join(work, "failures.txt")))
    judged, used = judge(groups, allowed)
    failing = by_list = cut_short = 0
    for (method, path, command), found in judged:
        print("%s %s  (%s)" % (method, path, command))
        for (loc, m), r in found:
            print("    %s: %s%s" % (loc, m, "" if r is None else "  [allowed: %s]" % r))
            failing += r is None
            cut_short += r == CUT_SHORT
            by_list += r is not None and r != CUT_SHORT
    for i, entry in enumerate(allowed):
        if i not in used:
            print("note: scripts/contract-allow lists what no longer happens: " + " ".join(entry[:4]))

    # -- what the program calls
    nm, sources = program_parts(root, build)
    build_called = called_by_symbols(nm)
    docs = {}
    for service, _, _ in services:
        docs[service] = Operations(relay.load(os.path.join(work, service + ".yaml")))
    generated_ops = {ns: docs[s].generated for s, _, ns in services if ns}
    interfaces = {ns: docs[s].interfaces for s, _, ns in services if ns}
    named = set()  # (namespace, operation)
    senders = set()
    for source in sorted(sources):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            code = strip_code(f.read())
        if not source.startswith(SENDING_LIBRARIES) and sends(code):
            senders.add(source)
        for ns, ops in generated_ops.items():
            named |= {(ns, op) for op in named_operations(code, ops, interfaces[ns])}

    # The requests the program sends without a generated client: each source
    # that sends one is listed in scripts/contract-plain with the operations it
    # sends (- for a layer that passes on what others send), and each of those
    # is an operation of its document.
    plain = {}  # source -> {(service, operation)}
    for source, service, op in table(os.path.join(scripts, "contract-plain"),
                                     ("SOURCE", "SERVICE", "OPERATION")):
        plain.setdefault(source, set())
        if (service, op) != ("-", "-"):
            plain[source].add((service, op))
    faults = []
    for source in sorted(senders - set(plain)):
        faults.append("plain request: %s sends requests without a generated client and "
                      "scripts/contract-plain names none of them" % source)
    for source in sorted(set(plain) - senders):
        faults.append("plain request: scripts/contract-plain lists %s, which sends no request"
                      % source)
    plain_ops = {op for ops in plain.values() for op in ops}
    known = {ns for _, _, ns in services if ns}
    for ns, op in sorted(build_called):
        if ns not in known:
            faults.append("called: the program calls %s of the generated client %s, which no "
                          "document of the check describes" % (op, ns))

    reached, answered, sent = {}, {}, {}  # prefix -> set of (method, path)
    for line in read_lines(os.path.join(work, "requests.jsonl")):
        r = json.loads(line)
        sent.setdefault(r["prefix"], set()).add((r["method"], r["path"]))
        # The reach is the command lines' own: the e2e day table, when it runs,
        # is held to the documents, not counted on to reach what no line does.
        if r["command"].startswith("proxy:") and not r["command"].startswith("proxy: e2e_test"):
            answered.setdefault(r["prefix"], set()).add((r["method"], r["path"]))
            if r.get("success"):
                reached.setdefault(r["prefix"], set()).add((r["method"], r["path"]))

    unreached = 0
    for service, prefix, namespace in services:
        doc = docs[service]
        generated = {op for ns, op in build_called | named if ns == namespace}
        sent_plainly = {op for s, op in plain_ops if s == service}
        for op in sorted(generated - doc.ids):
            faults.append("called: the program calls %s of %s, which the document does not have"
                          % (op, service))
        for op in sorted(sent_plainly - doc.ids):
            faults.append("plain request: scripts/contract-plain names %s, which is no "
                          "operation of %s" % (op, service))
        called = (generated | sent_plainly) & doc.ids
        hit = {doc.of(m, p) for m, p in reached.get(prefix, ())} - {None}
        asked = {doc.of(m, p) for m, p in answered.get(prefix, ())} - {None}
        missing = sorted(called - hit)
        unreached += len(missing)
        print("reach %s: %d reached, %d of the %d called by a command (%d through the generated "
              "client, %d without it), %d in the document (%d marked x-outside-client)" %
              (service, len(hit), len(called & hit), len(called), len(generated & doc.ids),
               len(sent_plainly & doc.ids), len(doc.ids), len(doc.outside)))
        for op_id in missing:
            why = "answered, never with a success it declares" if op_id in asked else "no request"
            print("    not reached with a success answer, though a command calls it: %s (%s)" %
                  (op_id, why))
        everything = {doc.of(m, p) for m, p in sent.get(prefix, ())} - {None}
        for op_id in sorted(everything - called):
            faults.append("plain request: the program sent %s of %s, which no command is known "
                          "to call: a request without the generated client that "
                          "scripts/contract-plain does not list" % (op_id, service))
    for fault in faults:
        print(fault)
    if os.path.exists(os.path.join(work, "e2e-skipped")) and unreached:
        print("note: the e2e day table did not run, so the lines above had to reach these alone")

    print("contract-check: %d finding(s) not allowed, %d allowed by scripts/contract-allow, "
          "%d failed line(s) put down to the violation they met, %d called operation(s) not "
          "reached, %d fault(s) of what is called" %
          (failing, by_list, cut_short, unreached, len(faults)))
    return 1 if failing or unreached or faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
