"""C++ spellings of the model: types, member kinds, accessors and codec lines."""

import json
import math

from loader import GenError
from model import Alias, Enum, Record, TRef, Union
import names

SCALARS = {
    "string": "std::string",
    "bool": "bool",
    "int32": "int32_t",
    "int64": "int64_t",
    "double": "double",
    "time": "::lib::base::Time",
    "any": "::runtime::JSONValue",
    "file": "std::shared_ptr<::runtime::File>",
}
ARITHMETIC = {"bool", "int32", "int64", "double"}
NULLABLE_SCALARS = {
    "string": "::runtime::NullableString",
    "bool": "::runtime::NullableBool",
    "int32": "::runtime::NullableInt32",
    "int64": "::runtime::NullableInt64",
    "double": "::runtime::NullableFloat64",
    "time": "::runtime::NullableTime",
}


class Cpp:
    def __init__(self, model, ns):
        self.m = model
        self.ns = ns

    def q(self, name):
        return "::%s::%s" % (self.ns, name)

    def resolve(self, tref, seen=None):
        """The type with named aliases replaced by what they stand for."""
        if tref.kind == "named":
            t = self.m.types[tref.name]
            if isinstance(t, Alias):
                seen = seen or set()
                if tref.name in seen:
                    raise GenError("alias %s refers to itself" % tref.name)
                seen.add(tref.name)
                return self.resolve(t.tref, seen)
            return tref
        if tref.kind in ("list", "map"):
            return TRef(tref.kind, item=self.resolve(tref.item, seen))
        return tref

    def value(self, tref):
        t = self.resolve(tref)
        if t.kind in SCALARS:
            return SCALARS[t.kind]
        if t.kind == "list":
            return "std::vector<%s>" % self.value(t.item)
        if t.kind == "map":
            return "std::map<std::string, %s>" % self.value(t.item)
        return self.q(t.name)

    def named_kind(self, tref):
        t = self.resolve(tref)
        if t.kind != "named":
            return None
        return self.m.types[t.name].kind  # record, enum, oneof, anyof

    def refs(self, tref, out):
        """The named types a type refers to (aliases resolved)."""
        t = self.resolve(tref)
        if t.kind in ("list", "map"):
            self.refs(t.item, out)
        elif t.kind == "named":
            out.add(t.name)
        return out

    # ---- record members

    def member(self, rec, p):
        """Storage, kind and code lines of one record member."""
        t = self.resolve(p.tref)
        v = self.value(p.tref)
        nk = self.named_kind(p.tref)
        d = {"key": p.key, "stem": p.stem, "value": v, "prop": p}
        if t.kind == "file":
            raise GenError("%s.%s: a binary member is not supported in a record" %
                           (rec.name, p.key))
        if t.kind == "any":
            kind, storage = "any", v
        elif t.kind in ("list", "map"):
            storage = "std::optional<%s>" % v
            if p.required and not p.nullable:
                kind = "reqlist"
            elif p.required:
                kind = "reqnulllist"
            else:
                kind = "optlist"
        elif p.nullable:
            if t.kind in NULLABLE_SCALARS:
                storage = NULLABLE_SCALARS[t.kind]
            else:
                storage = self.q("Nullable" + t.name)
            kind = "reqnull" if p.required else "optnull"
        elif p.required:
            kind, storage = "req", v
        else:
            kind = "opt"
            storage = ("::runtime::Box<%s>" % v if nk in ("record", "oneof", "anyof")
                       else "std::optional<%s>" % v)
        d["kind"] = kind
        d["storage"] = storage
        d["arith"] = t.kind in ARITHMETIC
        d["is_map"] = t.kind == "map"
        d["ret"] = v if d["arith"] else "const %s&" % v
        return d

    def accessors(self, d):
        """The accessors of a member: (return type, name, parameters, const, body)."""
        s, v, ret, kind = d["stem"], d["value"], d["ret"], d["kind"]
        empty = "%s{}" % v if d["arith"] else "::runtime::EmptyValue<%s>()" % v
        absent_ok = ("{&::runtime::EmptyValue<%s>(), false}" % v if d["is_map"]
                     else "{nullptr, false}")
        okt = "std::pair<const %s*, bool>" % v
        out = []

        def f(r, name, params, const, body):
            out.append((r, name, params, const, body))

        get, ok, has, setp = "Get" + s, "Get" + s + "Ok", "Has" + s, "%s v" % v
        if kind == "req":
            f(ret, get, "", True, "return %s;" % s)
            f(okt, ok, "", True, "return {&%s, true};" % s)
            f("void", "Set" + s, setp, False, "%s = std::move(v);" % s)
        elif kind in ("reqlist", "reqnulllist", "optlist"):
            f(ret, get, "", True, "return %s ? *%s : %s;" % (s, s, empty))
            if kind == "reqlist":
                f(okt, ok, "", True,
                  "return {%s ? &*%s : &::runtime::EmptyValue<%s>(), true};" % (s, s, v))
            else:
                f(okt, ok, "", True, "if (%s) return {&*%s, true};\n  return %s;" %
                  (s, s, absent_ok))
            if kind == "optlist":
                f("bool", has, "", True, "return %s.has_value();" % s)
            f("void", "Set" + s, setp, False, "%s = std::move(v);" % s)
        elif kind == "opt":
            f(ret, get, "", True, "return %s ? *%s : %s;" % (s, s, empty))
            f(okt, ok, "", True, "if (%s) return {&*%s, true};\n  return {nullptr, false};" %
              (s, s))
            f("bool", has, "", True, "return %s.has_value();" % s)
            f("void", "Set" + s, setp, False, "%s = std::move(v);" % s)
        elif kind in ("reqnull", "optnull"):
            f(ret, get, "", True, "const %s* p = %s.Get();\n  return p ? *p : %s;" % (v, s, empty))
            f(okt, ok, "", True, "return {%s.Get(), %s.IsSet()};" % (s, s))
            if kind == "optnull":
                f("bool", has, "", True, "return %s.IsSet();" % s)
            f("void", "Set" + s, setp, False, "%s.Set(std::move(v));" % s)
            if kind == "optnull":
                f("void", "Set%sNil" % s, "", False, "%s.Set(std::nullopt);" % s)
                f("void", "Unset" + s, "", False, "%s.Unset();" % s)
        elif kind == "any":
            f(ret, get, "", True, "return %s;" % s)
            f(okt, ok, "", True, "if (%s.IsNull()) return {nullptr, false};\n  return {&%s, true};" %
              (s, s))
            if not d["prop"].required:
                f("bool", has, "", True, "return !%s.IsNull();" % s)
            f("void", "Set" + s, setp, False, "%s = std::move(v);" % s)
        return out

    def accessor_decls(self, d, inline):
        lines = []
        for r, name, params, const, body in self.accessors(d):
            sig = "%s %s(%s)%s" % (r, name, params, " const" if const else "")
            if inline:
                lines.append("%s { %s }" % (sig, body.replace("\n  ", " ")))
            else:
                lines.append(sig + ";")
        return lines

    def accessor_defs(self, cls, d):
        out = []
        for r, name, params, const, body in self.accessors(d):
            out.append("%s %s::%s(%s)%s {\n  %s\n}" % (r, cls, name, params,
                                                      " const" if const else "", body))
        return out

    @staticmethod
    def put_line(d):
        kind = d["kind"]
        fn = {"req": "Put", "reqlist": "Put", "reqnull": "Put", "opt": "PutIf",
              "optlist": "PutIf", "reqnulllist": "PutIf", "any": "PutIf",
              "optnull": "PutSet"}[kind]
        return "::runtime::%s(e, %s, %s);" % (fn, names.cpp_string(d["key"]), d["stem"])

    # ---- defaults

    def literal(self, tref, value, where):
        t = self.resolve(tref)
        if t.kind == "string":
            if not isinstance(value, str):
                raise GenError("%s: default %r is not text" % (where, value))
            return "std::string(%s)" % names.cpp_string(value)
        if t.kind == "bool":
            if not isinstance(value, bool):
                raise GenError("%s: default %r is not a boolean" % (where, value))
            return "true" if value else "false"
        if t.kind in ("int32", "int64"):
            if isinstance(value, bool) or not isinstance(value, int):
                raise GenError("%s: default %r is not an integer" % (where, value))
            return "%s{%d}" % (SCALARS[t.kind], value)
        if t.kind == "double":
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise GenError("%s: default %r is not a number" % (where, value))
            if not math.isfinite(float(value)):
                raise GenError("%s: default %r is not finite" % (where, value))
            return "double{%r}" % float(value)
        if t.kind == "named" and self.m.types[t.name].kind == "enum":
            e = self.m.types[t.name]
            if value not in e.values:
                raise GenError("%s: default %r is not a value of %s" % (where, value, t.name))
            return "%s(%s)" % (self.q(t.name), names.cpp_string(value))
        if t.kind in ("list", "map") and value in ([], {}):
            return "%s{}" % self.value(t)
        raise GenError("%s: a default of this type is not supported" % where)

    # ---- the zero JSON of a record, for the facts table

    def zero_json(self, name, stack=()):
        """What a new record writes, or None when it cannot be written."""
        t = self.m.types[name]
        if isinstance(t, Enum):
            return '""'
        if isinstance(t, Union):
            return None
        if name in stack:
            return None
        parts = []
        for p in sorted(t.props, key=lambda p: p.key):
            r = self.resolve(p.tref)
            if not p.required or r.kind == "any":
                continue
            if r.kind in ("list", "map"):
                if p.nullable:
                    continue
                text = "null"
            elif p.nullable:
                text = "null"
            elif r.kind == "string":
                text = '""'
            elif r.kind == "bool":
                text = "false"
            elif r.kind in ("int32", "int64", "double"):
                text = "0"
            elif r.kind == "time":
                text = '"0001-01-01T00:00:00Z"'
            else:
                text = self.zero_json(r.name, stack + (name,))
                if text is None:
                    return None
            parts.append("%s:%s" % (json.dumps(p.key, ensure_ascii=False), text))
        return "{" + ",".join(parts) + "}"
