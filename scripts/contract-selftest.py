#!/usr/bin/env python3
"""Tests of the pieces of scripts/contract-check that decide what fails it: the
front's reading of a request against its document, and the report's reading
of the build. scripts/contract-check runs them first."""

import copy
import importlib.machinery
import json
import os
import tempfile
import types
import unittest

loader = importlib.machinery.SourceFileLoader(
    "contract_report", os.path.join(os.path.dirname(os.path.abspath(__file__)), "contract-report.py"))
report = types.ModuleType(loader.name)
report.__file__ = loader.path
loader.exec_module(report)
relay = report.relay


def ref(name):
    return {"$ref": "#/components/schemas/" + name}


# A body member that is a union of two closed records and an open one, as a
# task input is; a form of the same records; and answers by status.
DOC = relay.Document({
    "paths": {
        "/things": {"post": {
            "operationId": "CreateThing",
            "requestBody": {"content": {"application/json": {"schema": ref("Body")}}},
            "responses": {"200": {"description": "ok", "content": {
                "application/json": {"schema": ref("Thing")}}},
                "default": {"description": "error"}}}},
        "/events": {"get": {
            "operationId": "StreamEvents",
            "responses": {"200": {"description": "ok", "content": {
                "text/event-stream": {"schema": {"type": "string"}},
                "application/json": {"schema": ref("Event")}}}}}},
        "/ranges": {"post": {
            "operationId": "CreateRange",
            "responses": {"2XX": {"description": "ok"}}}},
    },
    "components": {"schemas": {
        "Body": {"type": "object", "properties": {"input": ref("Input"), "name": {"type": "string"}}},
        "Input": {"anyOf": [ref("Chat"), ref("Plan"), ref("Other")]},
        "Chat": {"type": "object", "required": ["prompt"],
                 "properties": {"prompt": {"type": "string"}, "kind": {"type": "string"},
                                "count": {"type": "integer"},
                                "config": {"type": "object", "required": ["mode"], "properties": {
                                    "mode": {"type": "string", "enum": ["m", "n"]}}}}},
        "Plan": {"type": "object", "required": ["project"],
                 "properties": {"project": {"type": "string"}, "prompt": {"type": "string"},
                                "kind": {"type": "string"}}},
        "Other": {"type": "object", "required": ["kind"], "properties": {"kind": {"type": "string"}},
                  "additionalProperties": {}},
        "Thing": {"type": "object", "properties": {"name": {"type": "string"},
                                                   "size": {"type": "integer"}}},
        # An event: typed by its type, else untyped, as a feed's events are.
        "Event": {"anyOf": [ref("Typed"), ref("Untyped")]},
        "Typed": {"oneOf": [ref("Start"), ref("End")],
                  "discriminator": {"propertyName": "type",
                                    "mapping": {"start": "#/components/schemas/Start",
                                                "end": "#/components/schemas/End"}}},
        "Start": {"type": "object", "required": ["type", "payload"], "properties": {
            "type": {"type": "string", "enum": ["start"]},
            "payload": {"type": "object", "required": ["id", "tool"],
                        "properties": {"id": {"type": "string"}, "tool": {"type": "string"}}}}},
        "End": {"type": "object", "required": ["type", "payload"], "properties": {
            "type": {"type": "string", "enum": ["end"]},
            "payload": {"type": "object", "required": ["id", "status"],
                        "properties": {"id": {"type": "string"}, "status": {"type": "string"}}}}},
        "Untyped": {"type": "object", "properties": {"type": {"type": "string"}},
                    "additionalProperties": {}},
    }},
})


def main_schemas():
    """The main API's schemas as one document: each schemas file's records under
    components, every reference into a file turned into one to its record."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "corvane")
    schemas = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("schemas-") and name.endswith(".yaml"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                schemas.update(relay.yaml.load(f, Loader=getattr(relay.yaml, "CSafeLoader",
                                                                  relay.yaml.SafeLoader)))

    def local(node):
        if isinstance(node, dict):
            out = {}
            for k, v in node.items():
                if k == "$ref" and isinstance(v, str):
                    v = "#/components/schemas/" + v.rsplit("/", 1)[-1]
                elif k == "mapping" and isinstance(v, dict):
                    v = {t: "#/components/schemas/" + r.rsplit("/", 1)[-1] for t, r in v.items()}
                else:
                    v = local(v)
                out[k] = v
            return out
        if isinstance(node, list):
            return [local(v) for v in node]
        return node

    return relay.Document({"components": {"schemas": local(schemas)}})


MAIN = main_schemas()


def held(doc, name, value):
    found = []
    doc.undeclared(ref(name), value, ["data"], found)
    return relay.unique(found)


def findings(body):
    return relay.strict_findings(DOC, "POST", "/things", "", {"Content-Type": "application/json"},
                                 json.dumps(body).encode())


class UnionMembers(unittest.TestCase):
    def test_a_value_is_held_to_the_variant_it_is(self):
        cases = [
            # one closed variant declares it all
            ({"prompt": "p", "kind": "chat", "config": {"mode": "m"}}, []),
            ({"project": "x", "prompt": "p"}, []),
            # no closed variant fits: the open one takes anything
            ({"kind": "scan", "depth": 3}, []),
            # the nearest closed variant lacks a member: the open one is no cover
            ({"prompt": "p", "kind": "chat", "extra": 1},
             [(["body", "input", "extra"], "the schema does not declare the member 'extra'")]),
            ({"prompt": "p", "config": {"mode": "m", "depth": 1}},
             [(["body", "input", "config", "depth"],
               "the schema does not declare the member 'depth'")]),
            # members of two variants at once are no value of either
            ({"prompt": "p", "project": "x", "config": {}},
             [(["body", "input"], "no one variant of the union declares every member: "
               "Chat lacks 'project'; Plan lacks 'config'")]),
            # a value that only one closed variant can be must have its required members
            ({"config": {"mode": "m"}}, [(["body", "input"],
                                          "the value is of Chat, which requires 'prompt'")]),
        ]
        for value, want in cases:
            with self.subTest(value=value):
                self.assertEqual(findings({"input": value}), want)

    def test_the_variant_a_value_is_holds_it_whole(self):
        # The open variant would take each of these; the closed one the
        # value is does not.
        cases = [
            ({"prompt": 5}, [(["body", "input", "prompt"], "5 is not of type string")]),
            ({"prompt": "p", "count": "3"},
             [(["body", "input", "count"], '"3" is not of type integer')]),
            ({"prompt": "p", "config": {"mode": "x"}},
             [(["body", "input", "config", "mode"], '"x" is not one of ["m", "n"]')]),
            ({"prompt": "p", "config": {}},
             [(["body", "input", "config"], "the required member 'mode' is missing")]),
            ({"prompt": "p", "config": {"mode": "n"}, "count": 2}, []),
        ]
        for value, want in cases:
            with self.subTest(value=value):
                self.assertEqual(findings({"input": value}), want)

    def test_a_member_outside_the_union_is_still_undeclared(self):
        self.assertEqual(findings({"name": "n", "nick": "x", "input": {"prompt": "p"}}),
                         [(["body", "nick"], "the schema does not declare the member 'nick'")])


ISSUE = {"issueId": "i1", "displayId": "ISS-1", "name": "Unbounded read", "severity": "high",
         "complexityOfFix": "small", "filePath": "src/lexer.c", "lineStart": 10, "lineEnd": 12}
# Each card the documents declare, as a valid value and as one that breaks
# a constraint of its variant that its members' names alone do not show.
CARDS = [
    ("deleteRule",
     {"rules": [{"ruleId": "r1", "displayId": "RUL-1", "name": "n", "description": "d"}]},
     {"rules": [{"ruleId": "r1", "displayId": "RUL-1", "name": "n"}]},
     (["data", "rules", "0"], "the required member 'description' is missing")),
    ("discoveryApproval", {"pendingExperimentIds": ["e1"], "message": "Queue them?"},
     {"pendingExperimentIds": "e1"},
     (["data", "pendingExperimentIds"], '"e1" is not of type array')),
    ("editRule", {"originalMarkdown": None, "modifiedMarkdown": "# Rule"},
     {"originalMarkdown": "# Old"},
     (["data"], "the required member 'modifiedMarkdown' is missing")),
    ("optionsBundle", {"questions": [{"question": "Which?", "choices": ["a", "b"]}]},
     {"questions": [{"question": "Which?"}]},
     (["data", "questions", "0"], "the required member 'choices' is missing")),
    ("startDiscoveryFix", {"issues": [ISSUE], "numVersions": 3, "runnerName": None},
     {"issues": [ISSUE], "numVersions": 2 ** 31},
     (["data", "numVersions"], "2147483648 is outside int32")),
    ("startFix", {"issues": [ISSUE]}, {"issues": [dict(ISSUE, severity="urgent")]},
     (["data", "issues", "0", "severity"],
      '"urgent" is not one of ["critical", "high", "medium", "low", "info"]')),
    ("startScan", {"rules": [{"id": "r1", "displayId": "RUL-1", "name": "n"}],
                   "targetIssueCount": 5},
     {"rules": [{"id": "r1", "name": "n"}]},
     (["data", "rules", "0"], "the required member 'displayId' is missing")),
]


class Cards(unittest.TestCase):
    def test_each_card_is_held_to_its_variant_whole(self):
        for kind, good, bad, want in CARDS:
            tag = {"interruptId": "int-1", "interruptType": kind}
            with self.subTest(kind=kind):
                self.assertEqual(held(MAIN, "AnyInterruptStartData", dict(tag, **good)), [])
                self.assertIn(want, held(MAIN, "AnyInterruptStartData", dict(tag, **bad)))

    def test_an_answer_is_held_to_the_variant_its_tag_maps_to(self):
        answers = {"deleteRule": {"approved": True}, "editRule": {"approved": False},
                   "startScan": {"approved": True}, "startFix": {"approved": True},
                   "startDiscoveryFix": {"approved": True},
                   "discoveryApproval": {"experimentDecisions": [
                       {"experimentId": "e1", "queue": True, "feedback": None}]},
                   "optionsBundle": {"answers": [{"index": 0, "selected": "a"}]}}
        for kind, members in answers.items():
            value = dict({"interruptId": "int-1", "interruptType": kind}, **members)
            with self.subTest(kind=kind):
                self.assertEqual(held(MAIN, "AnyResume", value), [])
        # A bundle's answer index is an int32.
        self.assertEqual(held(MAIN, "AnyResume", {"interruptType": "optionsBundle",
                                                  "answers": [{"index": -2 ** 31 - 1}]}),
                         [(["data", "answers", "0", "index"], "-2147483649 is outside int32")])

    def test_a_mapping_to_a_twin_variant_fails(self):
        # StartScanInterruptEnd declares the members EditRuleInterruptEnd
        # does: only its tag tells them apart.
        twin = relay.Document(copy.deepcopy(MAIN.root))
        union = twin.root["components"]["schemas"]["AnyResume"]
        union["discriminator"]["mapping"]["editRule"] = "#/components/schemas/StartScanInterruptEnd"
        value = {"interruptId": "int-1", "interruptType": "editRule", "approved": True}
        self.assertEqual(held(MAIN, "AnyResume", value), [])
        self.assertEqual(held(twin, "AnyResume", value),
                         [(["data", "interruptType"], '"editRule" is not one of ["startScan"]')])

    def test_formats(self):
        cases = [
            ("int32", 2 ** 31 - 1, None), ("int32", -2 ** 31, None),
            ("int32", 2 ** 31, "2147483648 is outside int32"),
            ("int64", 2 ** 63, "9223372036854775808 is outside int64"),
            ("int32", 2.5, "2.5 is not a whole number (int32)"),
            ("date-time", "2026-03-04T14:20:00Z", None),
            ("date-time", "2026-03-04 14:20:00.125+01:00", None),
            ("date-time", "2026-03-04T14:20:00", '"2026-03-04T14:20:00" is not a date-time'),
            ("date-time", "2026-02-30T14:20:00Z", '"2026-02-30T14:20:00Z" is not a date-time'),
            ("date-time", "yesterday", '"yesterday" is not a date-time'),
            ("double", 1.5, None), ("binary", "bytes", None),
        ]
        for fmt, value, want in cases:
            with self.subTest(fmt=fmt, value=value):
                self.assertEqual(relay.format_problem(fmt, value), want)


class Answers(unittest.TestCase):
    def test_an_answer_holds_only_what_its_operation_declares(self):
        cases = [
            ({"name": "n", "size": 3}, []),
            # a member the document renamed: the program would read nothing
            ({"name": "n", "sizeBytes": 3},
             [(["answer", "sizeBytes"], "the schema does not declare the member 'sizeBytes'")]),
        ]
        for value, want in cases:
            with self.subTest(value=value):
                self.assertEqual(relay.answer_findings(DOC, "POST", "/things", 200,
                                                       "application/json", value, ["answer"]),
                                 want)
        # An undeclared status has no schema to hold it to.
        self.assertEqual(relay.answer_findings(DOC, "POST", "/things", 201, "application/json",
                                               {"x": 1}, ["answer"]), [])

    def test_each_event_is_held_to_the_variant_its_type_names(self):
        cases = [
            ({"type": "start", "payload": {"id": "1", "tool": "read"}}, []),
            ({"type": "start", "payload": {"id": "1", "name": "read"}},
             [(["answer", "payload"], "the required member 'tool' is missing"),
              (["answer", "payload", "name"], "the schema does not declare the member 'name'")]),
            ({"type": "end", "payload": {"id": "1"}},
             [(["answer", "payload"], "the required member 'status' is missing")]),
            # a type no variant names is the untyped event's, and so is a value
            # without the tag, whatever members a tagged variant declares
            ({"type": "later", "payload": {"anything": 1}}, []),
            ({"payload": {"id": "1"}}, []),
        ]
        for media in ("application/json", "text/event-stream"):
            for value, want in cases:
                with self.subTest(media=media, value=value):
                    self.assertEqual(relay.answer_findings(DOC, "GET", "/events", 200, media,
                                                           value, ["answer"]), want)


class Statuses(unittest.TestCase):
    def test_a_success_counts_only_when_declared(self):
        cases = [
            ("/things", 200, None),
            ("/things", 201, "the operation declares no 201 answer"),  # only default would take it
            ("/ranges", 201, None),  # 2XX
            ("/nowhere", 201, None),  # no operation: a violation of its own already
        ]
        for path, status, want in cases:
            with self.subTest(path=path, status=status):
                self.assertEqual(relay.status_finding(DOC, "POST", path, status), want)


class Calls(unittest.TestCase):
    NM = [
        # the generated client: defines the builder's members, makes inline ones
        "libstrell.a:apis_00.o: 0000000000000010 T _ZNK6strell19ApiCreateKeyRequest7ExecuteEv",
        "libstrell.a:apis_00.o: 0000000000000020 W _ZN6strell16ApiGetKeyRequestD2Ev",
        # a caller of the builder's chain
        "libfacade.a:keys.o:                  U _ZNK6strell19ApiCreateKeyRequest7ExecuteEv",
        # a caller that only destroys a builder it got (an inline member)
        "libfacade.a:keys.o: 0000000000000030 W _ZN6strell17ApiGetKeysRequestD2Ev",
        "libfacade.a:keys.o:                  U _ZN3lib3net6Client2DoERNS0_7RequestE",
    ]

    def test_symbols_of_the_builders(self):
        self.assertEqual(report.called_by_symbols(self.NM),
                         {("strell", "CreateKey"), ("strell", "GetKeys")})

    def test_names_in_the_sources(self):
        ops = {"CreateKey", "GetKeys", "GetProjects", "DeleteKey", "GetKey"}
        cases = [
            ("auto out = api->UtilsAPI->CreateKeyExecute(req);", {"CreateKey"}),
            ("auto f = &strell::UtilsAPI::GetKeys;", {"GetKeys"}),
            ("auto g = &UtilsAPI::DeleteKeyExecute;", {"DeleteKey"}),
            ("void walk(strell::ApiGetProjectsRequest r);", {"GetProjects"}),
            ("auto r = api->UtilsAPI->GetKey(ctx, id).Execute();", {"GetKey"}),
            # names that are no call of an operation
            ("strell::DiscoveryBaselineExecute body; other->GetKey(ctx);", set()),
            ('// api->UtilsAPI->GetKey(ctx)\nlog("CreateKeyExecute");', set()),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                got = report.named_operations(report.strip_code(code), ops, {"UtilsAPI"})
                self.assertEqual(got, want)

    def test_sending_without_the_client(self):
        cases = [
            ("auto resp = client.Do(req);", True),
            ("auto resp = http_->Do(*req);", True),
            ("Response resp = TRY(base->RoundTrip(req));", True),
            ("auto send = &lib::net::Client::Do;", True),
            ("curl_easy_perform(handle);", True),
            ('Println(". Do not set CORVANE_SSL_VERIFY=false");', False),
            ("// then client.Do(req) sends it", False),
            ("Result<Response> RoundTrip(Request& req) override;", False),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                self.assertEqual(report.sends(report.strip_code(code)), want)

    def test_own_sources(self):
        with tempfile.TemporaryDirectory() as root:
            build = os.path.join(root, "build")
            deps = ("a.o: #deps 3, deps mtime 1 (VALID)\n"
                    "    %s/src/a.cpp\n"
                    "    lib/CMakeFiles/x.dir/Unity/unity_0_cxx.cxx\n"
                    "    ../src/b.h\n"
                    "    /usr/include/c.h\n" % root)
            # A name relative to the build tree is of the build tree.
            self.assertEqual(report.own_sources(deps, root, build), {"src/a.cpp", "src/b.h"})

    def test_link_inputs(self):
        with tempfile.TemporaryDirectory() as root:
            build = os.path.join(root, "build")
            os.makedirs(os.path.join(build, "lib"))
            open(os.path.join(build, "lib", "libx.so"), "w").close()
            words = report.link_words(
                "c++ -c a.cpp -o a.o\n"
                ": && /usr/bin/c++ -pthread main.o -o prog lib/liba.a /usr/lib/libre2.a "
                "lib/libx.so -L%s/lib -lcurl -ldl && cd %s && cmake -E true\n" % (build, build))
            self.assertEqual(report.link_inputs(words, build, [root, build]),
                             (["main.o", "lib/liba.a", "/usr/lib/libre2.a"],
                              ["lib/libx.so", "-L%s/lib" % build]))


class Counting(unittest.TestCase):
    def test_a_line_cut_short_is_not_allowed_by_the_list(self):
        groups = report.group_findings(
            [json.dumps({"method": "POST", "path": "/things", "command": "proxy: corvane a",
                         "problem": {"validation": [{"location": ["body", "x"], "message": "m"}]}})],
            ["proxy: corvane a\t1\tError: 422", "proxy: corvane b\t1\tError: 500",
             "mock: corvane c\t1\tError: x"])
        allowed = [["-", "-", "-", "refused a valid answer (exit 1): Error: x", "drawn"]]
        judged, used = report.judge(groups, allowed)
        reasons = {key[2] + " " + key[0]: [r for _, r in found] for key, found in judged}
        self.assertEqual(reasons, {"proxy: corvane a POST": [None],
                                   "proxy: corvane a -": [report.CUT_SHORT],
                                   "proxy: corvane b -": [None],
                                   "mock: corvane c -": ["drawn"]})
        self.assertEqual(used, {0})


if __name__ == "__main__":
    unittest.main()
