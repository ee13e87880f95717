"""Writes the C++ sources of one client from the model."""

import json
import os
import textwrap

import jinja2

from cpp import Cpp
from loader import GenError
from model import Alias, Enum, Record, Union
import names

HERE = os.path.dirname(os.path.abspath(__file__))


def comment(text, indent=""):
    """The first paragraph of a description as // lines."""
    if not text:
        return ""
    para = " ".join(str(text).strip().split("\n\n")[0].split())
    lines = textwrap.wrap(para, 96 - len(indent))
    # A comment line ending in a backslash would swallow the next line.
    return "\n".join(indent + "// " + l.rstrip("\\") for l in lines)


def strongly_connected(nodes, edges):
    """Tarjan's algorithm; components in an order where dependencies come first."""
    index = {}
    low = {}
    stack = []
    on = set()
    out = []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))

    import sys
    sys.setrecursionlimit(max(10000, sys.getrecursionlimit()))
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


class Emitter:
    def __init__(self, model, ns, prefix, source, model_units, api_units):
        self.m = model
        self.ns = ns
        self.prefix = prefix.strip("/")
        self.source = source
        self.model_units = model_units
        self.api_units = api_units
        self.c = Cpp(model, ns)
        self.env = jinja2.Environment(
            loader=jinja2.FileSystemLoader(os.path.join(HERE, "templates")),
            undefined=jinja2.StrictUndefined, keep_trailing_newline=True,
            trim_blocks=False, lstrip_blocks=False)
        self.files = {}
        self.error_models = sorted({name for op in model.operations
                                    for _, name in op.error_models})
        self.plain_text_types = self.reachable_from_error_details()

    def inc(self, file):
        return "%s/%s" % (self.prefix, file)

    def render(self, template, **ctx):
        ctx.setdefault("ns", self.ns)
        ctx.setdefault("source", self.source)
        ctx.setdefault("ns_prefix", self.prefix)
        return self.env.get_template(template).render(**ctx)

    # ---- the type graph

    def type_refs(self, t):
        out = set()
        if isinstance(t, Record):
            for p in t.props:
                self.c.refs(p.tref, out)
        elif isinstance(t, Union):
            for _, tref in t.members:
                self.c.refs(tref, out)
        elif isinstance(t, Alias):
            self.c.refs(t.tref, out)
        return out

    def include_refs(self, t):
        """Types whose headers a type's header includes: all it refers to;
        records of one cycle share a header and only declare each other."""
        return self.type_refs(t)

    def by_value_refs(self, t):
        """Types a record needs complete where it is declared."""
        out = set()
        if isinstance(t, Record):
            for p in t.props:
                r = self.c.resolve(p.tref)
                if r.kind == "named" and p.required and not p.nullable:
                    out.add(r.name)
        return out

    def header_of(self, name):
        return "model_%s.h" % names.snake(name)

    # ---- types

    def enum_ctx(self, e):
        q = self.c.q(e.name)
        vals = "Allowed%sEnumValues.texts" % e.name
        defs = [
            "bool %s::IsValid() const { return ::runtime::IsAllowed(value_, %s); }" % (e.name, vals),
            "lib::base::Status %s::UnmarshalJSON(std::string_view data) {\n"
            "  return ::runtime::Unmarshal(data, *this);\n}" % e.name,
            "void %s::WriteJSON(::runtime::Encoder& e) const { e.w.String(value_); }" % e.name,
            "lib::base::Status %s::ReadJSON(const nlohmann::json& j, ::runtime::DecodeState&) {\n"
            "  return ::runtime::ReadEnum(j, value_, \"%s\");\n}" % (e.name, e.name),
            "lib::base::Status %s::ReadJSON(const lib::json::Node& j, ::runtime::DecodeState&) {\n"
            "  return ::runtime::ReadEnum(j, value_, \"%s\");\n}" % (e.name, e.name),
        ]
        if e.from_value:
            defs.append(
                "lib::base::Result<%s> New%sFromValue(std::string_view v) {\n"
                "  if (::runtime::IsAllowed(v, %s)) return %s(v);\n"
                "  return ::runtime::InvalidEnumValue(v, %s, \"%s\");\n}" %
                (q, e.name, vals, q, vals, e.name))
        defs += self.nullable_defs(e.name)
        return {"kind": "enum", "name": e.name, "description": comment(e.description),
                "constants": [(c, names.cpp_string(v)) for c, v in zip(e.varnames, e.values)],
                "allowed": ", ".join(names.cpp_string(v) for v in e.values),
                "count": len(e.values),
                "from_value": e.from_value, "defs": defs, "extra_decls": []}

    def nullable_defs(self, name):
        return [
            "lib::base::Result<std::string> Nullable%s::MarshalJSON() const {\n"
            "  return ::runtime::MarshalNullable(*this);\n}" % name,
            "lib::base::Status Nullable%s::UnmarshalJSON(std::string_view data) {\n"
            "  return ::runtime::UnmarshalNullable(data, *this);\n}" % name,
        ]

    def record_ctx(self, r):
        c = self.c
        members = [c.member(r, p) for p in r.props]
        incomplete = self.incomplete.get(r.name, set())
        defs = []
        for d in members:
            # Accessors are inline unless they name a type this header only
            # declares: then they are compiled once, with the records.
            inline = not (self.c.refs(d["prop"].tref, set()) & incomplete)
            d["decls"] = c.accessor_decls(d, inline)
            if not inline:
                defs += c.accessor_defs(r.name, d)
        name = r.name
        has_required = any(p.required for p in r.props)
        # Special members are out of line only where a member holds a type
        # this header merely declares; elsewhere they are compiled where used.
        ctx_special = bool(incomplete & self.type_refs(r))
        defs += ["%s::~%s() = default;" % (name, name)] if not ctx_special else [
            "%s::%s() = default;\n%s::%s(const %s&) = default;\n%s::%s(%s&&) noexcept = default;"
                "\n%s& %s::operator=(const %s&) = default;\n"
                "%s& %s::operator=(%s&&) noexcept = default;\n%s::~%s() = default;" %
                ((name,) * 16)]
        keys = "kKeys" + name
        if r.props:
            order = sorted(range(len(r.props)), key=lambda i: r.props[i].key.encode("utf-8"))
            defs.append("namespace {\nconstexpr ::runtime::FieldKey %s[] = {%s};\n}  // namespace" %
                        (keys, ", ".join("{%s, %d}" % (names.cpp_string(r.props[i].key), i)
                                         for i in order)))
            keys_expr = keys
        else:
            keys_expr = "::runtime::FieldKeys()"
        writes = "\n  ".join(c.put_line(d) for d in sorted(members, key=lambda d: d["key"]))
        write_body = "e.w.BeginObject();\n  %s%se.w.EndObject();" % (writes, "\n  " if writes
                                                                    else "")
        if r.extras:
            defs.append("void %s::WriteDeclared(::runtime::Encoder& e) const {\n  %s\n}" %
                        (name, write_body))
            defs.append("lib::base::Result<::runtime::MappedMap> %s::ToMap() const {\n"
                        "  return ::runtime::MergeExtras(\n"
                        "      ::runtime::EncodeWith([this](::runtime::Encoder& e) "
                        "{ WriteDeclared(e); }),\n      AdditionalProperties);\n}" % name)
            defs.append("void %s::WriteJSON(::runtime::Encoder& e) const {\n"
                        "  ::runtime::WriteMap(e, ToMap());\n}" % name)
            read = "return ::runtime::ReadWithExtras(j, *this, %s, %s);" % (
                keys_expr, "true" if has_required else "false")
        else:
            defs.append("lib::base::Result<::runtime::MappedMap> %s::ToMap() const {\n"
                        "  return ::runtime::MembersOf(MarshalJSON());\n}" % name)
            defs.append("void %s::WriteJSON(::runtime::Encoder& e) const {\n  %s\n}" %
                        (name, write_body))
            if has_required:
                read = "return ::runtime::ReadFresh(j, *this, %s);" % keys_expr
            else:
                read = "return ::runtime::ReadInPlace(j, *this, st, %s);" % keys_expr
        defs.append("lib::base::Result<std::string> %s::MarshalJSON() const {\n"
                    "  return ::runtime::Encode(*this);\n}" % name)
        defs.append("lib::base::Status %s::UnmarshalJSON(std::string_view data) {\n"
                    "  return ::runtime::Unmarshal(data, *this);\n}" % name)
        st_name = "st" if (not has_required and not r.extras) else ""
        cases = []
        for i, p in enumerate(r.props):
            cases.append("    case %d:\n      return ::runtime::Read(v, %s, st, {\"%s\", %s});" %
                         (i, p.stem, name, names.cpp_string(p.key)))
        # The same reader from a DOM value and from a token tape.
        for value in ("nlohmann::json", "lib::json::Node"):
            defs.append("lib::base::Status %s::ReadJSON(const %s& j, "
                        "::runtime::DecodeState&%s) {\n  %s\n}" %
                        (name, value, " " + st_name if st_name else "", read))
            if cases:
                defs.append("lib::base::Status %s::ReadField(size_t index, const %s& v, "
                            "::runtime::DecodeState& st) {\n  switch (index) {\n%s\n  }\n"
                            "  return lib::base::Ok();\n}" % (name, value, "\n".join(cases)))
            else:
                defs.append("lib::base::Status %s::ReadField(size_t, const %s&, "
                            "::runtime::DecodeState&) {\n  return lib::base::Ok();\n}" %
                            (name, value))
        ctx = {"kind": "record", "name": name, "description": comment(r.description),
               "members": members, "extras": r.extras, "ctor": r.constructor, "defs": defs,
               "special": ctx_special,
               "extra_decls": []}
        if r.constructor:
            params = []
            body = ["  ::%s::%s r;" % (self.ns, name)]
            defaults = []
            for p, d in zip(r.props, members):
                if p.required:
                    arg = names.param_member(p.stem)
                    params.append("%s %s" % (d["value"], arg))
                    body.append("  r.Set%s(std::move(%s));" % (p.stem, arg))
                elif p.has_default:
                    lit = c.literal(p.tref, p.default, "%s.%s" % (name, p.key))
                    body.append("  r.Set%s(%s);" % (p.stem, lit))
                    defaults.append("%s %s" % (p.key, json.dumps(p.default)))
            for p in r.props:
                if p.required and p.has_default:
                    c.literal(p.tref, p.default, "%s.%s" % (name, p.key))
            body.append("  return r;")
            ctx["ctor_params"] = ", ".join(params)
            ctx["ctor_defaults"] = ", ".join(defaults)
            defs.append("::%s::%s New%s(%s) {\n%s\n}" % (self.ns, name, name, ", ".join(params),
                                                         "\n".join(body)))
        if name in self.error_models:
            for stem in ("Title", "Detail"):
                p = next((p for p in r.props if p.stem == stem), None)
                if p is None:
                    continue
                ctx["extra_decls"].append("std::optional<std::string> Error%s(const %s& m);" %
                                          (stem, self.c.q(name)))
                defs.append("std::optional<std::string> Error%s(const %s& m) {\n"
                            "  return ::runtime::PlainText(m.%s);\n}" % (stem, self.c.q(name),
                                                                        p.stem))
        if name in self.plain_text_types:
            safe = [p for p in r.props if self.safe_for_text(p.tref) and not p.secret]
            ctx["extra_decls"].append("std::string PlainText(const %s& v);" % self.c.q(name))
            parts = " + \" \" + ".join("::runtime::PlainText(v.%s)" % p.stem for p in safe)
            defs.append("std::string PlainText(const %s& v) {\n  return \"{\" + %s + \"}\";\n}" %
                        (self.c.q(name), parts or 'std::string()'))
        defs += self.nullable_defs(name)
        return ctx

    def safe_for_text(self, tref):
        """Members shown in an error text: no any-values, maps or secrets, which can echo input."""
        r = self.c.resolve(tref)
        if r.kind in ("any", "map", "file"):
            return False
        if r.kind == "list":
            return self.safe_for_text(r.item)
        if r.kind == "named":
            t = self.m.types[r.name]
            if getattr(t, "secret", False):
                return False
        return True

    def reachable_from_error_details(self):
        out = set()
        todo = []
        for name in self.error_models:
            t = self.m.types[name]
            for p in t.props:
                if p.stem in ("Title", "Detail"):
                    todo += sorted(self.c.refs(p.tref, set()))
        while todo:
            n = todo.pop()
            if n in out:
                continue
            t = self.m.types[n]
            if isinstance(t, Enum):
                continue
            out.add(n)
            if isinstance(t, Record):
                for p in t.props:
                    if self.safe_for_text(p.tref):
                        todo += sorted(self.c.refs(p.tref, set()))
            elif isinstance(t, Union):
                for _, tref in t.members:
                    todo += sorted(self.c.refs(tref, set()))
        return out

    def union_ctx(self, u):
        c = self.c
        slots = []
        for slot, tref in u.members:
            v = c.value(tref)
            nk = c.named_kind(tref)
            storage = "::runtime::Box<%s>" % v if nk else "std::optional<%s>" % v
            slots.append({"name": slot, "value": v, "storage": storage})
        name = u.name
        defs = []
        defs.append("bool %s::IsEmpty() const {\n  return %s;\n}" %
                    (name, " && ".join("!%s" % s["name"] for s in slots)))
        defs.append("lib::base::Result<std::string> %s::MarshalJSON() const {\n"
                    "  return ::runtime::MarshalUnion(*this);\n}" % name)
        defs.append("lib::base::Status %s::UnmarshalJSON(std::string_view data) {\n"
                    "  return ::runtime::UnmarshalUnion(data, *this, %s);\n}" %
                    (name, "true" if u.accept_empty else "false"))
        writes = "\n  ".join("if (%s) return ::runtime::Write(e, *%s);" % (s["name"], s["name"])
                             for s in slots)
        defs.append("void %s::WriteJSON(::runtime::Encoder& e) const {\n  %s\n"
                    "  e.Fail(::runtime::EmptyUnionError(\"%s\"));\n  e.w.Null();\n}" %
                    (name, writes, "%s.%s" % (self.ns, name)))
        lines = ["*this = %s();" % c.q(name)]
        if u.accept_empty:
            lines.append("if (::runtime::IsEmptyObject(j)) return lib::base::Ok();")
        if u.kind == "oneof":
            lines.append("if (!j.is_object() && !j.is_null()) return "
                         "::runtime::DiscriminatorLookupError();")
            lines.append("const std::string* d = ::runtime::Discriminator(j, %s);" %
                         names.cpp_string(u.disc_key))
            lines.append("if (!d) return lib::base::Ok();")
            types = {s: t for s, t in u.members}
            for value, slot in u.mapping:
                tname = types[slot].name
                lines.append("if (*d == %s) return ::runtime::ReadVariant(j, %s, \"%s\", \"%s\");"
                             % (names.cpp_string(value), slot, name, tname))
            lines.append("return lib::base::Ok();")
            inst = "\n  ".join("if (%s) return %s.get();" % (s["name"], s["name"]) for s in slots)
            defs.append("std::variant<std::monostate%s> %s::GetActualInstance() const {\n  %s\n"
                        "  return std::monostate{};\n}" %
                        ("".join(", const %s*" % s["value"] for s in slots), name, inst))
            inst = "\n  ".join("if (%s) return *%s;" % (s["name"], s["name"]) for s in slots)
            defs.append("std::variant<std::monostate%s> %s::GetActualInstanceValue() const {\n"
                        "  %s\n  return std::monostate{};\n}" %
                        ("".join(", %s" % s["value"] for s in slots), name, inst))
            for s in slots:
                defs.append("%s %sAs%s(%s v) {\n  %s u;\n  u.%s = std::move(v);\n  return u;\n}" %
                            (c.q(name), s["name"], name, s["value"], c.q(name), s["name"]))
        else:
            lines.append("if (j.is_null()) return lib::base::Ok();")
            for s in slots:
                lines.append("if (::runtime::TryAnyOf(j, %s)) return lib::base::Ok();" %
                             s["name"])
            lines.append("return ::runtime::AnyOfError(\"%s\");" % name)
        defs.append("lib::base::Status %s::ReadJSON(const nlohmann::json& j, "
                    "::runtime::DecodeState&) {\n  %s\n}" % (name, "\n  ".join(lines)))
        ctx = {"kind": u.kind, "name": name, "description": comment(u.description),
               "slots": slots, "defs": defs, "extra_decls": []}
        if name in self.plain_text_types:
            ctx["extra_decls"].append("std::string PlainText(const %s& v);" % c.q(name))
            body = "\n  ".join("if (v.%s) return ::runtime::PlainText(*v.%s);" %
                               (s["name"], s["name"]) for s in slots)
            defs.append("std::string PlainText(const %s& v) {\n  %s\n  return \"<nil>\";\n}" %
                        (c.q(name), body))
        defs += self.nullable_defs(name)
        return ctx

    def type_ctx(self, t):
        if isinstance(t, Enum):
            return self.enum_ctx(t)
        if isinstance(t, Record):
            return self.record_ctx(t)
        return self.union_ctx(t)

    # ---- files

    def models(self):
        types = {n: t for n, t in self.m.types.items() if not isinstance(t, Alias)}
        aliases = {n: t for n, t in self.m.types.items() if isinstance(t, Alias)}
        edges = {n: {r for r in self.type_refs(t) if r in types} for n, t in types.items()}
        comps = strongly_connected(types, edges)
        comp_of = {}
        for comp in comps:
            for n in comp:
                comp_of[n] = comp
        self.incomplete = {}
        for comp in comps:
            deps = set()
            for n in comp:
                deps |= {r for r in self.include_refs(types[n]) if r in types}
            for n in comp:
                self.incomplete[n] = set(comp) | (
                    {r for r in self.type_refs(types[n]) if r in types} - deps)
        self.ctx = {n: self.type_ctx(t) for n, t in sorted(types.items())}
        for comp in comps:
            primary = self.header_of(comp[0])
            members = set(comp)
            # Within one header, types needed whole come first.
            order = []
            placed = set()

            def place(n, stack=()):
                if n in placed:
                    return
                if n in stack:
                    raise GenError("records %s hold each other by value" % " and ".join(stack))
                for dep in sorted(self.by_value_refs(types[n]) & members):
                    place(dep, stack + (n,))
                placed.add(n)
                order.append(n)

            for n in comp:
                place(n)
            deps = set()
            for n in comp:
                deps |= {r for r in self.include_refs(types[n]) if r in types}
            includes = sorted({self.inc(self.header_of(comp_of[d][0])) for d in deps
                               if d not in members})
            forwards = set(comp)
            for n in comp:
                forwards |= {r for r in self.type_refs(types[n]) if r in types} - deps
            self.files[primary] = self.render(
                "model.h.j2", includes=includes, forwards=sorted(forwards),
                wrapped=sorted(comp), types=[self.ctx[n] for n in order])
            for n in comp[1:]:
                self.files[self.header_of(n)] = self.render(
                    "alias.h.j2", includes=[self.inc(primary)], alias=None)
        for n, a in sorted(aliases.items()):
            refs = self.c.refs(a.tref, set())
            includes = ["clients/runtime/model.h"] + sorted(
                {self.inc(self.header_of(comp_of[r][0])) for r in refs})
            self.files[self.header_of(n)] = self.render(
                "alias.h.j2", includes=includes,
                alias={"name": n, "value": self.c.value(a.tref),
                       "description": comment(a.description)})
        # Translation units of about equal weight.
        weights = []
        for n in sorted(types):
            t = types[n]
            w = 3 + (len(t.props) * 3 if isinstance(t, Record) else
                     len(getattr(t, "members", [])) + len(getattr(t, "values", [])) // 8)
            weights.append((n, w))
        groups = self.split(weights, self.model_units)
        for i, group in enumerate(groups):
            needed = set(group)
            for n in group:
                needed |= {r for r in self.type_refs(types[n]) if r in types}
            incs = sorted({self.inc(self.header_of(comp_of[n][0])) for n in needed})
            self.files["models_%02d.cpp" % i] = self.render(
                "models.cpp.j2", includes=incs, types=[self.ctx[n] for n in group])
        return comp_of

    @staticmethod
    def split(weighted, units):
        total = sum(w for _, w in weighted) or 1
        groups = [[] for _ in range(units)]
        acc = 0
        for n, w in weighted:
            i = min(units - 1, int(acc * units / total))
            groups[i].append(n)
            acc += w
        return groups

    # ---- operations

    def services(self):
        by = {}
        for op in self.m.operations:
            by.setdefault(op.service, []).append(op)
        return {s: sorted(ops, key=lambda o: o.id) for s, ops in sorted(by.items())}

    def service_file(self, service):
        base = service[:-3] if service.endswith("API") and len(service) > 3 else service
        return "api_%s.h" % names.snake(base)

    def param_value(self, p):
        if p.file:
            return "std::shared_ptr<::runtime::File>"
        return self.c.value(p.tref)

    def answer_type(self, op):
        if op.answer_kind == "none":
            return "void"
        if op.answer_kind == "text":
            return "std::string"
        return self.c.value(op.answer)

    def op_ctx(self, op, comp_of):
        c = self.c
        service = op.service + "Service"
        builder = "Api%sRequest" % op.id
        path_params = [p for p in op.params if p.location == "path"]
        # Service methods take the path parameters in the order of the path.
        order = {ph: i for i, ph in enumerate(__import__("re").findall(r"\{([^}]+)\}", op.path))}
        path_params.sort(key=lambda p: order.get(p.name, 0))
        others = [p for p in op.params if p.location != "path"]
        fields = []
        for p in path_params:
            fields.append("%s %s;" % (self.param_value(p), p.member))
        setters_decl = []
        setters_def = []
        for p in others:
            v = self.param_value(p)
            storage = v if p.file else "std::optional<%s>" % v
            fields.append("%s %s;" % (storage, p.member))
            setters_decl.append("%s %s(%s v) const;" % (builder, p.setter, v))
            setters_def.append("%s %s::%s(%s v) const {\n  %s c = *this;\n  c.%s = std::move(v);"
                               "\n  return c;\n}" % (builder, builder, p.setter, v, builder,
                                                     p.member))
        ans = self.answer_type(op)
        outcome = "::runtime::Outcome<%s>" % ans
        start_params = "".join(", std::string %s" % p.member for p in path_params)
        lines = ['::runtime::Call c(*client->GetConfig(), r.ctx, "%s.%s", "%s", %s);' %
                 (service, op.id, op.method, names.cpp_string(op.path))]
        for p in path_params:
            lines.append('c.Path(%s, ::runtime::parameterValueToString(r.%s, "%s"));' %
                         (names.cpp_string("{" + p.name + "}"), p.member, p.member))
        for p in op.params:
            if p.location == "path":
                continue
            if p.required:
                present = "r.%s != nullptr" % p.member if p.file else "r.%s.has_value()" % p.member
                lines.append('c.Require(%s, "%s");' % (present, p.member))
            if p.min_length is not None:
                lines.append('c.MinLength("%s", r.%s, %d);' % (p.member, p.member, p.min_length))
            if p.max_length is not None:
                lines.append('c.MaxLength("%s", r.%s, %d);' % (p.member, p.member, p.max_length))
            if p.min_items is not None:
                lines.append('c.MinItems("%s", r.%s, %d);' % (p.member, p.member, p.min_items))
            if p.max_items is not None:
                lines.append('c.MaxItems("%s", r.%s, %d);' % (p.member, p.member, p.max_items))
        for p in others:
            if p.location != "query":
                continue
            fmt = ', "%s"' % p.collection if p.collection else ""
            if p.has_default:
                lit = c.literal(p.tref, p.default, "%s.%s" % (op.id, p.name))
                lines.append('c.QueryDefault(%s, r.%s, %s%s);' % (names.cpp_string(p.name),
                                                                 p.member, lit, fmt))
            else:
                lines.append('c.Query(%s, r.%s%s);' % (names.cpp_string(p.name), p.member, fmt))
        lines.append("c.ContentTypes({%s});" % ", ".join(names.cpp_string(t)
                                                         for t in op.content_types))
        lines.append("c.Accepts({%s});" % ", ".join(names.cpp_string(t) for t in op.accepts))
        for p in others:
            if p.location != "header":
                continue
            if p.accept_override:
                lines.append("c.AcceptOverride(r.%s);" % p.member)
            else:
                lines.append("c.Header(%s, r.%s);" % (names.cpp_string(p.name), p.member))
        for p in others:
            if p.form:
                if p.file:
                    lines.append("c.FormFileParam(%s, r.%s);" % (names.cpp_string(p.name),
                                                                p.member))
                else:
                    lines.append("c.FormField(%s, r.%s);" % (names.cpp_string(p.name), p.member))
            elif p.is_body:
                if p.body_kind == "text":
                    lines.append("c.TextBody(r.%s);" % p.member)
                else:
                    lines.append("c.JSONBody(r.%s, ::runtime::PostBody::Kind::%s);" %
                                 (p.member, p.body_container))
        for status, model in op.error_models:
            lines.append("c.ErrorModel(%d, &::runtime::DecodeModel<%s>);" % (status, c.q(model)))
        lines.append("return c.RunNoAnswer();" if ans == "void" else "return c.Run<%s>();" % ans)
        refs = set()
        for p in op.params:
            if not p.file:
                c.refs(p.tref, refs)
        if op.answer is not None:
            c.refs(op.answer, refs)
        exec_refs = {m for _, m in op.error_models}
        return {
            "id": op.id, "builder": builder, "service": service, "outcome": outcome,
            "fields": fields, "setters_decl": setters_decl, "setters_def": setters_def,
            "start_params": start_params,
            "start_assign": ["r.%s = std::move(%s);" % (p.member, p.member) for p in path_params],
            "body": "\n  ".join(lines), "summary": comment(op.summary),
            "safe_to_repeat": op.safe_to_repeat,
            "header_refs": refs, "exec_refs": exec_refs,
        }

    def apis(self, comp_of):
        services = self.services()
        self.service_list = list(services)
        for s in services:
            if s in self.m.types:
                raise GenError("service %s has the name of a schema" % s)
        ctxs = {}
        for s, ops in services.items():
            octx = [self.op_ctx(op, comp_of) for op in ops]
            refs = set()
            for o in octx:
                refs |= o["header_refs"]
            includes = sorted({self.inc(self.header_of(comp_of[r][0]))
                               for r in refs if r in comp_of} |
                              {self.inc(self.header_of(r)) for r in refs if r not in comp_of})
            methods = []
            for o in octx:
                methods.append((o["id"], "virtual %s %s(const lib::base::Context& ctx%s) = 0;" %
                                (o["builder"], o["id"], o["start_params"])))
                methods.append((o["id"] + "Execute", "virtual %s %sExecute(const %s& r) = 0;" %
                                (o["outcome"], o["id"], o["builder"])))
            methods.sort(key=lambda m: m[0])
            ctxs[s] = {"name": s, "ops": octx, "methods": [m for _, m in methods],
                       "overrides": [m.replace("virtual ", "").replace(" = 0;", " override;")
                                     for _, m in methods],
                       "includes": includes, "file": self.service_file(s)}
            self.files[self.service_file(s)] = self.render("api.h.j2", service=ctxs[s])
        weights = [(s, 1 + 3 * len(services[s])) for s in services]
        groups = self.split(weights, self.api_units)
        for i, group in enumerate(groups):
            incs = set()
            for s in group:
                incs.add(self.inc(ctxs[s]["file"]))
                for o in ctxs[s]["ops"]:
                    for r in o["exec_refs"]:
                        incs.add(self.inc(self.header_of(comp_of[r][0])))
            self.files["apis_%02d.cpp" % i] = self.render(
                "apis.cpp.j2", includes=sorted(incs), services=[ctxs[s] for s in group])
        return ctxs

    def client(self, ctxs):
        sk = self.m.secret_keys
        self.files["client.h"] = self.render(
            "client.h.j2", services=list(ctxs.values()), uses_int64=self.m.uses_int64,
            user_agent="OpenAPI-Generator/%s/cpp" % self.m.version)
        self.files["client.cpp"] = self.render(
            "client.cpp.j2", services=list(ctxs.values()), includes=sorted(
                self.inc(c["file"]) for c in ctxs.values()),
            user_agent=names.cpp_string("OpenAPI-Generator/%s/cpp" % self.m.version),
            secret_values=[names.cpp_string(k) for k in sorted(sk["values"])],
            secret_map_values=[names.cpp_string(k) for k in sorted(sk["mapValues"])],
            secret_url_query=[names.cpp_string(k) for k in sorted(sk["urlQuery"])])

    def facts(self, comp_of, ctxs):
        records = []
        for n, t in sorted(self.m.types.items()):
            if isinstance(t, Record):
                records.append({"name": n, "zero": self.c.zero_json(n),
                                "header": self.inc(self.header_of(comp_of[n][0]))})
        ops = {s: [o["id"] for o in c["ops"]] for s, c in ctxs.items()}
        self.files["facts.json"] = json.dumps({"records": records, "operations": ops},
                                              indent=2, sort_keys=True) + "\n"
        self.files["facts.cpp"] = self.render(
            "facts.cpp.j2", records=records, services=list(ctxs.values()),
            includes=sorted({r["header"] for r in records} |
                            {self.inc(c["file"]) for c in ctxs.values()}))
        # The records' fuzz target, built by the fuzz tree alone.
        self.files["fuzz.cpp"] = self.render(
            "fuzz.cpp.j2", records=records, includes=sorted({r["header"] for r in records}))

    def run(self, facts):
        comp_of = self.models()
        ctxs = self.apis(comp_of)
        self.client(ctxs)
        if facts:
            self.facts(comp_of, ctxs)
        return self.files
