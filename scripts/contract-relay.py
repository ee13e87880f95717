#!/usr/bin/env python3
"""The front of scripts/contract-check: one loopback address that stands for
a deployment and sends each service's requests to the Prism of its document.

A request under a service's path prefix goes to that service's Prism with the
prefix taken off. With --errors Prism answers a violation with a problem
document (422 for a request, 500 for an answer, 404 for an undescribed route)
and logs only its title; the front passes every exchange through unchanged
and writes each such document, with the request's method and path and the
command line named in the tag file, as one JSON line to the violations file.
A request under no prefix is recorded the same way and answered 404.

Prism lets through what a document does not declare (no document closes its
records with additionalProperties: false), so the front also holds each
request to its service's bundled document itself: the method and path must
name an operation, every query parameter must be one the operation declares,
and every member of a JSON body (at any depth), every field of a form, must
be declared by the schema in force there. A value of a union is held to the
variant it is: the one its discriminator names, else the closed variants
(those that name every member they take) that declare all of its members; an
open variant holds it only when no closed one fits, so a member that no one
closed variant declares is undeclared though the open variant would take it.
In every union, open or closed, the front holds the value to the variant it
is with every constraint, its format (int32, date-time) included: Prism would
take it as an open variant, or as a twin of the variant that its
discriminator's mapping names (the same members, another tag). The upstream's JSON
answers of a success are held to the operation's answer schema the same way,
and each event of a stream (each data: line) to the schema of its JSON form.
Prism judges a success status that the operation does not declare by its
default answer alone; the front holds it to be a violation. What it finds is
written as a problem document of its own (type ...#UNDECLARED) beside Prism's.

Every request is also written, with its service's prefix, its method and
path, the command line, the status the client got and whether that answer
was a success: a status of 2xx that the operation declares and Prism let
through. One JSON line each to the requests file (the check's reach).

Prism reads every answer that is not JSON as text, so the bytes of an archive
do not survive it. Given an upstream, Prism proxies to the front's tap
instead, which sends the request on to the upstream and keeps the bytes of a
successful answer of another type under the exchange's number (a header the
front adds); once Prism has judged that answer, the front hands the client
those very bytes.

The front and the tap listen on ports the system chooses; READY_FILE gets
them ("FRONT TAP"). Each Prism, started after that, chooses its own port
too: ROUTES_FILE, written whole once they listen (and again when an upstream
moves), holds one line per prefix, "PREFIX PRISM_PORT UPSTREAM" (- for none);
the front serves once it has a line for every prefix.

  contract-relay.py READY_FILE ROUTES_FILE TAG_FILE VIOLATIONS_FILE REQUESTS_FILE \
      PREFIX=DOCUMENT...
"""

import email.parser
import email.policy
import http.client
import http.server
import itertools
import json
import os
import re
import sys
import threading
import time
import urllib.parse

import yaml

PROBLEM = "https://stoplight.io/prism/errors#"
UNDECLARED = "https://corvane.invalid/contract-check#UNDECLARED"
EXCHANGE = "X-Contract-Exchange"
HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
       "proxy-connection", "content-length"}
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")

tag_file = out_file = requests_file = None  # set by main
lock = threading.Lock()
exchanges = itertools.count(1)
tapped = {}  # exchange number -> (status, reason, headers, bytes) of a binary success


# ---- the documents


class Document:
    """One bundled OpenAPI document: its operations and what each declares."""

    def __init__(self, root):
        self.root = root
        self.ops = []  # (method, template regex, literal weight, path item, operation)
        for template, item in (self.root.get("paths") or {}).items():
            item = self.resolve(item) or {}
            for method in METHODS:
                op = item.get(method)
                if isinstance(op, dict):
                    pattern = "^" + re.sub(r"\\\{[^}]*\\\}", "[^/]+", re.escape(template)) + "$"
                    self.ops.append((method.upper(), re.compile(pattern),
                                     len(re.sub(r"\{[^}]*\}", "", template)), item, op))

    def resolve(self, node):
        seen = 0
        while isinstance(node, dict) and "$ref" in node:
            ref = node["$ref"]
            if not ref.startswith("#/") or seen > 64:
                return None
            node = self.root
            for part in ref[2:].split("/"):
                part = part.replace("~1", "/").replace("~0", "~")
                node = node.get(part) if isinstance(node, dict) else None
            seen += 1
        return node

    def operation(self, method, path):
        found = [o for o in self.ops if o[0] == method and o[1].match(path)]
        return max(found, key=lambda o: o[2]) if found else None

    def parameters(self, item, op, where):
        out = set()
        for p in list(item.get("parameters") or []) + list(op.get("parameters") or []):
            p = self.resolve(p) or {}
            if p.get("in") == where:
                out.add(p.get("name"))
        return out

    def declares_status(self, op, status):
        """Whether an operation declares an answer of this status (its code or its
        class, 2XX); default does not count."""
        responses = op.get("responses") or {}
        return any(str(k).upper() in (str(status), "%dXX" % (status // 100)) for k in responses)

    # -- which schemas hold a value

    def branches(self, schema, value, found=None):
        """The plain schemas (no combinator of their own) that apply to value; what
        is wrong with the value as one variant of a union goes to found."""
        schema = self.resolve(schema)
        if not isinstance(schema, dict):
            return []
        out = [schema]
        for s in schema.get("allOf") or []:
            out += self.branches(s, value, found)
        for key in ("oneOf", "anyOf"):
            variants = schema.get(key)
            if not variants:
                continue
            chosen, problem = self.meant(schema, variants, value)
            if problem and found is not None:
                found.append(problem)
            elif found is not None:
                # Held to the variant it is, every constraint, open union or
                # closed: Prism takes it as an open variant, or as a twin of
                # the variant its discriminator names.
                self.hold(chosen, value, [], found)
            for v in chosen:
                out += self.branches(v, value, found)
        return out

    def check(self, schema, value, where, out, depth=0):
        """Every constraint that schema puts on value, at any depth (type, null,
        enumeration, required members, lengths and bounds); a union's value held
        to the variant it is. Each finding goes to out as (location, message)."""
        schema = self.resolve(schema)
        if not isinstance(schema, dict) or depth > 100:
            return
        kind = schema.get("type")
        if value is None:
            if schema.get("nullable") or None in (schema.get("enum") or []):
                return
            if kind or "enum" in schema:
                out.append((where, "null is not a value of %s" % (kind or "the enumeration")))
                return
        elif "enum" in schema and value not in schema["enum"]:
            out.append((where, "%s is not one of %s" % (json.dumps(value),
                                                        json.dumps(schema["enum"]))))
            return
        elif kind and not json_type_fits(kind, value):
            out.append((where, "%s is not of type %s" % (json.dumps(value)[:60], kind)))
            return
        if (problem := format_problem(schema.get("format"), value)) is not None:
            out.append((where, problem))
        if isinstance(value, str):
            if len(value) < schema.get("minLength", 0):
                out.append((where, "the text is shorter than %d" % schema["minLength"]))
            if "maxLength" in schema and len(value) > schema["maxLength"]:
                out.append((where, "the text is longer than %d" % schema["maxLength"]))
            if "pattern" in schema and not re.search(schema["pattern"], value):
                out.append((where, "the text does not match %r" % schema["pattern"]))
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            if "minimum" in schema and value < schema["minimum"]:
                out.append((where, "%s is below %s" % (value, schema["minimum"])))
            if "maximum" in schema and value > schema["maximum"]:
                out.append((where, "%s is above %s" % (value, schema["maximum"])))
        if isinstance(value, list):
            if len(value) < schema.get("minItems", 0):
                out.append((where, "the list has fewer than %d items" % schema["minItems"]))
            if "maxItems" in schema and len(value) > schema["maxItems"]:
                out.append((where, "the list has more than %d items" % schema["maxItems"]))
            if "items" in schema:
                for i, v in enumerate(value):
                    self.check(schema["items"], v, where + [str(i)], out, depth + 1)
        if isinstance(value, dict):
            for k in schema.get("required") or []:
                if k not in value:
                    out.append((where, "the required member %r is missing" % k))
            props = schema.get("properties") or {}
            extra = schema.get("additionalProperties")
            for k, v in value.items():
                if k in props:
                    self.check(props[k], v, where + [k], out, depth + 1)
                elif isinstance(extra, dict):
                    self.check(extra, v, where + [k], out, depth + 1)
        for s in schema.get("allOf") or []:
            self.check(s, value, where, out, depth + 1)
        for key in ("oneOf", "anyOf"):
            variants = schema.get(key)
            if not variants:
                continue
            chosen, problem = self.meant(schema, variants, value)
            if problem:
                out.append((where, problem))
                continue
            self.hold(chosen, value, where, out, depth + 1)

    def hold(self, chosen, value, where, out, depth=0):
        """Holds value to the one variant it is, or to any of those it may be:
        what is wrong with it as the nearest of them goes to out."""
        tries = []
        for v in chosen:
            found = []
            self.check(v, value, where, found, depth)
            if not found:
                return
            tries.append(found)
        if tries:
            out.extend(min(tries, key=len))

    def meant(self, schema, variants, value):
        """The variants of a union that the value is held to, and what is wrong
        with it (or None). The client sends one variant whole, so an object is
        held to the closed variants (those that name every member they take) that
        declare all of its members, else to the nearest fitting closed one; an
        open variant holds it only when no closed variant fits, so it covers no
        member that the variant the value is lacks."""
        chosen = self.discriminated(schema, variants, value)
        if chosen is not None:
            return chosen, None
        fitting = [v for v in variants if self.fits(v, value)]
        if not isinstance(value, dict):
            return fitting or variants, None
        # Members of the union's own record (beside it) are not the variants'.
        keys = set(value) - self.own_members(schema)
        closed = [v for v in variants
                  if not any(self.open_record(b) for b in self.branches(v, value))]
        whole = [v for v in closed
                 if self.fits(v, value, required=False) and keys <= self.members(v, value)]
        if whole:
            full = [v for v in whole if v in fitting]
            if full:
                return full, None
            lack = sorted(k for k in self.members(whole[0], value, "required") if k not in value)
            return whole[:1], "the value is of %s, which requires %s" % (
                variant_name(whole[0]), ", ".join(repr(k) for k in lack))
        near = [v for v in closed if v in fitting]
        if not near:
            return fitting or variants, None
        most = max(len(keys & self.members(v, value)) for v in near)
        nearest = [v for v in near if len(keys & self.members(v, value)) == most]
        if len(nearest) == 1:
            return nearest, None  # its undeclared members are reported one by one
        return nearest, "no one variant of the union declares every member: " + "; ".join(
            "%s lacks %s" % (variant_name(v), ", ".join(repr(k) for k in
                                                         sorted(keys - self.members(v, value))))
            for v in nearest)

    def members(self, schema, value, which="properties"):
        """The members that schema names for value (or the required ones)."""
        out = set()
        for b in self.branches(schema, value):
            out |= set(b.get(which) or [])
        return out

    def own_members(self, schema, depth=0):
        schema = self.resolve(schema)
        if not isinstance(schema, dict) or depth > 32:
            return set()
        out = set(schema.get("properties") or {})
        for s in schema.get("allOf") or []:
            out |= self.own_members(s, depth + 1)
        return out

    def discriminated(self, schema, variants, value):
        d = schema.get("discriminator")
        if not isinstance(d, dict) or not isinstance(value, dict):
            return None
        tag = value.get(d.get("propertyName"))
        if not isinstance(tag, str):
            return None
        mapping = d.get("mapping") or {}
        if tag in mapping:
            target = mapping[tag]
            if not target.startswith("#"):
                target = "#/components/schemas/" + target
            return [{"$ref": target}]
        named = [v for v in variants
                 if isinstance(v, dict) and v.get("$ref", "").rsplit("/", 1)[-1] == tag]
        return named or None

    def fits(self, schema, value, depth=0, required=True):
        """A shallow test of whether value can be of schema (to pick union variants)."""
        schema = self.resolve(schema)
        if not isinstance(schema, dict) or depth > 8:
            return True
        if value is None:
            return bool(schema.get("nullable")) or None in (schema.get("enum") or [1])
        if "enum" in schema and value not in schema["enum"]:
            return False
        kind = schema.get("type")
        if kind and not json_type_fits(kind, value):
            return False
        if isinstance(value, dict):
            if required and any(k not in value for k in schema.get("required") or []):
                return False
            for k, sub in (schema.get("properties") or {}).items():
                sub = self.resolve(sub)
                if k in value and isinstance(sub, dict) and "enum" in sub and \
                        value[k] not in sub["enum"]:
                    return False
        if not all(self.fits(s, value, depth + 1, required) for s in schema.get("allOf") or []):
            return False
        for key in ("oneOf", "anyOf"):
            if not schema.get(key):
                continue
            # A union chosen by a discriminator holds no value without its tag.
            if isinstance(schema.get("discriminator"), dict) and isinstance(value, dict) and \
                    self.discriminated(schema, schema[key], value) is None:
                return False
            if not any(self.fits(s, value, depth + 1, required) for s in schema[key]):
                return False
        return True

    # -- what a value holds that its schemas do not declare

    def undeclared(self, schema, value, where, out, depth=0):
        if depth > 200:
            return
        problems = []
        held = [b for b in self.branches(schema, value, problems) if self.fits_alone(b, value)]
        for problem in problems:
            if isinstance(problem, tuple):
                out.append((where + problem[0], problem[1]))
            else:
                out.append((where, problem))
        if isinstance(value, list):
            for i, v in enumerate(value):
                for b in held:
                    if "items" in b:
                        self.undeclared(b["items"], v, where + [str(i)], out, depth + 1)
            return
        if not isinstance(value, dict):
            return
        open_ = any(self.open_record(b) for b in held)
        for key, v in value.items():
            subs = [b["properties"][key] for b in held
                    if isinstance(b.get("properties"), dict) and key in b["properties"]]
            subs += [b["additionalProperties"] for b in held
                     if isinstance(b.get("additionalProperties"), dict)]
            if not subs and not open_:
                out.append((where + [key], "the schema does not declare the member %r" % key))
                continue
            for s in subs:
                self.undeclared(s, v, where + [key], out, depth + 1)

    def fits_alone(self, schema, value):
        kind = schema.get("type")
        return not kind or json_type_fits(kind, value) or value is None

    @staticmethod
    def open_record(schema):
        """Whether a schema lets an object hold members it does not name."""
        extra = schema.get("additionalProperties")
        if extra is False:
            return False
        if extra is not None:
            return True
        # An object schema that names no members is a map, and one that says
        # nothing of the value at all is any value; a union, a record or a
        # closed set of values leaves it to what it names.
        named = ("properties", "allOf", "oneOf", "anyOf", "enum")
        return schema.get("type") in (None, "object") and not any(k in schema for k in named)


def variant_name(schema):
    ref = schema.get("$ref", "") if isinstance(schema, dict) else ""
    return ref.rsplit("/", 1)[-1] or "an inline variant"


# The bounds of the integer formats, and a date-time as RFC 3339 writes it
# (the reading of the validators: a zone is required).
BOUNDS = {"int32": (-2 ** 31, 2 ** 31 - 1), "int64": (-2 ** 63, 2 ** 63 - 1)}
DATE_TIME = re.compile(r"^(\d{4})-(\d\d)-(\d\d)[Tt ](?:([01]\d|2[0-3]):[0-5]\d:[0-5]\d|23:59:60)"
                       r"(?:\.\d+)?(?:[Zz]|[+-](?:[01]\d|2[0-3]):?[0-5]\d)$")


def format_problem(fmt, value):
    """What is wrong with value by its format (int32 and the like), or None."""
    if isinstance(value, bool):
        return None
    if fmt in BOUNDS and isinstance(value, (int, float)):
        low, high = BOUNDS[fmt]
        if value != int(value):
            return "%s is not a whole number (%s)" % (value, fmt)
        if not low <= value <= high:
            return "%s is outside %s" % (value, fmt)
    if fmt in ("float", "double") and isinstance(value, float) and value != value:
        return "NaN is not a %s" % fmt
    if fmt == "date-time" and isinstance(value, str):
        m = DATE_TIME.match(value)
        if not m:
            return "%s is not a date-time" % json.dumps(value)[:60]
        year, month, day = (int(g) for g in m.groups()[:3])
        days = [31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28,
                31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
        if not 1 <= month <= 12 or not 1 <= day <= days[month - 1]:
            return "%s is not a date-time" % json.dumps(value)[:60]
    return None


def json_type_fits(kind, value):
    return {
        "object": isinstance(value, dict),
        "array": isinstance(value, list),
        "string": isinstance(value, str),
        "boolean": isinstance(value, bool),
        "integer": isinstance(value, int) and not isinstance(value, bool),
        "number": isinstance(value, (int, float)) and not isinstance(value, bool),
    }.get(kind, True)


def form_fields(ctype, body):
    """The field names of a multipart or URL-encoded body."""
    if ctype.startswith("application/x-www-form-urlencoded"):
        return [k for k, _ in urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                     keep_blank_values=True)]
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
    return [part.get_param("name", header="content-disposition")
            for part in msg.iter_parts()]


def strict_findings(doc, method, path, query, headers, body):
    """What the request holds that its operation does not declare: (location, message)."""
    matched = doc.operation(method, path)
    if matched is None:
        return [(["path"], "no operation of the document is %s %s" % (method, path))]
    _, _, _, item, op = matched
    out = []
    declared = doc.parameters(item, op, "query")
    for key, _ in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if key not in declared:
            out.append((["query", key], "the operation does not declare the query parameter %r"
                        % key))
    if not body:
        return out
    ctype = (headers.get("Content-Type") or "").strip()
    media = ctype.split(";")[0].strip().lower()
    content = (doc.resolve(op.get("requestBody")) or {}).get("content") or {}
    if not content:
        return out + [(["body"], "the operation declares no request body")]
    if media not in content:
        return out + [(["body"], "the operation declares no request body of type %r" % media)]
    schema = (content[media] or {}).get("schema")
    if schema is None:
        return out
    if media == "application/json" or media.endswith("+json"):
        try:
            value = json.loads(body)
        except ValueError:
            return out + [(["body"], "the body is not JSON")]
        found = []
        doc.undeclared(schema, value, ["body"], found)
        return out + unique(found)
    if media.startswith("multipart/") or media == "application/x-www-form-urlencoded":
        names = set((doc.resolve(schema) or {}).get("properties") or {})
        for name in form_fields(ctype, body):
            if name not in names:
                out.append((["body", str(name)], "the schema does not declare the field %r"
                            % name))
    return out


def answer_schema(doc, method, path, status, media):
    """The schema an answer of this status and media type is held to, or None.
    The data of each event of a stream is held to the JSON form's schema."""
    matched = doc.operation(method, path)
    if matched is None:
        return None
    responses = matched[4].get("responses") or {}
    answer = next((responses[k] for k in responses
                   if str(k).upper() in (str(status), "%dXX" % (status // 100))), None)
    content = (doc.resolve(answer) or {}).get("content") or {}
    if media == "text/event-stream":
        media = "application/json"
    return (content.get(media) or {}).get("schema")


def answer_findings(doc, method, path, status, media, value, where):
    """What a JSON answer (or one event of a stream) holds that its operation
    does not declare, and what it lacks of the variant of a union it is."""
    schema = answer_schema(doc, method, path, status, media)
    if schema is None:
        return []
    found = []
    doc.undeclared(schema, value, where, found)
    return unique(found)


def unique(found):
    out = []
    for f in found:
        if f not in out:
            out.append(f)
    return out


def status_finding(doc, method, path, status):
    """What is wrong with a success status for its operation, or None: one that
    the operation does not declare is no success of it."""
    matched = doc.operation(method, path)
    if matched is None or doc.declares_status(matched[4], status):
        return None
    return "the operation declares no %d answer" % status


# ---- recording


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


def record(method, path, problem, command=None):
    append(out_file, {"method": method, "path": path.split("?")[0],
                      "command": current_command() if command is None else command,
                      "problem": problem})


documents = {}  # prefix -> document
routes = []  # (prefix, prism port, document, upstream or None)
routes_file = None  # set by main
routes_seen = None  # the routes file's (mtime, size) when last read


def read_routes():
    """Takes up the routes file when it has changed; whether every prefix has a route."""
    global routes, routes_seen
    try:
        st = os.stat(routes_file)
    except OSError:
        return False
    if (st.st_mtime_ns, st.st_size) != routes_seen:
        found = []
        with open(routes_file, encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if len(words) == 3 and words[0] in documents:
                    up = None if words[2] == "-" else urllib.parse.urlsplit(words[2] + words[0])
                    found.append((words[0], int(words[1]), documents[words[0]], up))
        with lock:
            routes, routes_seen = found, (st.st_mtime_ns, st.st_size)
    return {r[0] for r in routes} == set(documents)


def route_of(path):
    read_routes()
    return next((r for r in routes if path == r[0] or path.startswith(r[0] + "/")
                 or path.startswith(r[0] + "?")), None)


def copy_headers(handler, headers):
    for k, v in headers:
        if k.lower() not in HOP:
            handler.send_header(k, v)


def stream(handler, answer, on_line=None):
    """Passes an answer's body on chunk by chunk (event streams included);
    on_line, when given, sees each whole line of it."""
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    pending = b""
    while True:
        chunk = answer.read1(65536)
        if not chunk:
            break
        handler.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        handler.wfile.flush()
        if on_line:
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                on_line(line)
    handler.wfile.write(b"0\r\n\r\n")


def pass_on(handler, method, answer, on_line=None):
    """Passes an answer on as it comes: status, headers and body."""
    handler.send_response(answer.status, answer.reason)
    copy_headers(handler, answer.getheaders())
    if answer.status in (204, 304) or method == "HEAD":
        handler.end_headers()
        answer.read()
    else:
        stream(handler, answer, on_line)


def send_whole(handler, status, reason, headers, data):
    handler.send_response(status, reason)
    copy_headers(handler, headers)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else None


class Relay(Handler):
    def relay(self):
        body = self.body()
        command = current_command()
        route = route_of(self.path)
        if route is None:
            record(self.command, self.path, {"type": PROBLEM + "NO_SERVICE",
                                             "detail": "no service's path prefix holds it"},
                   command)
            self.send_error(404, "no service at this path")
            return
        prefix, port, doc, upstream = route
        path = self.path[len(prefix):] or "/"
        if path.startswith("?"):
            path = "/" + path
        bare, _, query = path.partition("?")
        found = strict_findings(doc, self.command, bare, query, self.headers, body)
        if found:
            record(self.command, bare, {
                "type": UNDECLARED, "title": "The request holds what its operation does not declare",
                "validation": [{"location": loc, "message": msg} for loc, msg in found]}, command)
        number = str(next(exchanges))
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        headers[EXCHANGE] = number
        entry = {"prefix": prefix, "method": self.command, "path": bare, "command": command}
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        try:
            conn.request(self.command, path, body=body, headers=headers)
            answer = conn.getresponse()
            ctype = answer.getheader("Content-Type", "")
            judged = None
            if upstream and 200 <= answer.status < 300 and not is_text(ctype):
                # Prism has judged the upstream's answer; the client gets its bytes.
                answer.read()
                judged = tapped.pop(number, None)
        except OSError as e:
            append(requests_file, dict(entry, status=502, success=False))
            self.send_error(502, "relay: %s" % e)
            return
        problem = None
        if "problem+json" in ctype:
            data = answer.read()
            try:
                problem = json.loads(data)
            except ValueError:
                problem = {}
            if str(problem.get("type", "")).startswith(PROBLEM):
                record(self.command, bare, problem, command)
            else:
                problem = None
        else:
            data = None
        tapped.pop(number, None)
        success = 200 <= answer.status < 300 and problem is None
        if success:
            wrong = status_finding(doc, self.command, bare, answer.status)
            if wrong:
                # Prism judges it by default alone and lets it through.
                record(self.command, bare, {
                    "type": UNDECLARED, "title": "The answer has a status its operation does not declare",
                    "validation": [{"location": ["answer", "status"], "message": wrong}]}, command)
                success = False
        entry.update(status=answer.status, success=success)
        append(requests_file, entry)
        media = ctype.split(";")[0].strip().lower()
        on_line = None
        if upstream and success and media == "text/event-stream":
            events = itertools.count(0)

            def on_line(line):
                line = line.strip()
                if not line.startswith(b"data:"):
                    return
                try:
                    value = json.loads(line[5:])
                except ValueError:
                    return
                self.answer_check(doc, bare, answer.status, media, value,
                                  ["answer", "event", str(next(events))], command)
        elif upstream and success and judged is None and data is None and \
                (media == "application/json" or media.endswith("+json")):
            data = answer.read()
            try:
                value = json.loads(data)
            except ValueError:
                value = None
            if value is not None:
                self.answer_check(doc, bare, answer.status, media, value, ["answer"], command)
        if judged is not None:
            send_whole(self, *judged)
        elif data is not None:
            send_whole(self, answer.status, answer.reason, answer.getheaders(), data)
        elif upstream and 200 <= answer.status < 300 and not is_text(ctype):
            # The tap kept nothing: the bytes Prism passed on are not the answer's.
            record(self.command, bare, {"type": PROBLEM + "NO_TAP",
                                        "detail": "the upstream's bytes of this answer were lost"},
                   command)
            self.send_error(502, "relay: the answer's bytes were not kept")
        else:
            pass_on(self, self.command, answer, on_line)
        conn.close()

    def answer_check(self, doc, path, status, media, value, where, command):
        found = answer_findings(doc, self.command, path, status, media, value, where)
        if found:
            record(self.command, path, {
                "type": UNDECLARED, "title": "The answer holds what its operation does not declare",
                "validation": [{"location": loc, "message": msg} for loc, msg in found]}, command)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = relay


class Tap(Handler):
    """Between Prism and the upstream: keeps the bytes of a binary success."""

    def tap(self):
        body = self.body()
        number = self.headers.get(EXCHANGE)
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in HOP and k.lower() != EXCHANGE.lower()}
        route = route_of(self.path)
        if route is None or route[3] is None:
            self.send_error(404, "no upstream at this path")
            return
        up = route[3]
        conn = http.client.HTTPConnection(up.hostname, up.port, timeout=300)
        try:
            conn.request(self.command, self.path, body=body, headers=headers)
            answer = conn.getresponse()
            ctype = answer.getheader("Content-Type", "")
            if number and 200 <= answer.status < 300 and not is_text(ctype):
                data = answer.read()
                tapped[number] = (answer.status, answer.reason, answer.getheaders(), data)
                send_whole(self, answer.status, answer.reason, answer.getheaders(), data)
            else:
                pass_on(self, self.command, answer)
        except OSError as e:
            self.send_error(502, "tap: %s" % e)
        finally:
            conn.close()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = tap


def load(path):
    with open(path, encoding="utf-8") as f:
        return Document(yaml.load(f, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader)))


def main(argv):
    global tag_file, out_file, requests_file, routes_file
    ready_file, routes_file, tag_file, out_file, requests_file = argv[1:6]
    for arg in argv[6:]:
        prefix, doc_file = arg.split("=", 1)
        documents[prefix] = load(doc_file)
    http.server.ThreadingHTTPServer.daemon_threads = True
    # Port 0: the system chooses, and the socket is ours from then on.
    front = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Relay)
    tap = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tap)
    threading.Thread(target=tap.serve_forever, daemon=True).start()
    with open(ready_file + ".part", "w", encoding="utf-8") as f:
        f.write("%d %d\n" % (front.server_address[1], tap.server_address[1]))
    os.replace(ready_file + ".part", ready_file)
    while not read_routes():
        time.sleep(0.05)
    front.serve_forever()


if __name__ == "__main__":
    main(sys.argv)
