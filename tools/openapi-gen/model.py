"""Turns a loaded OpenAPI document into the generator's model of types and operations."""

import re

from loader import GenError, Node
import names

# Keywords of schema objects the generator understands. Validation keywords
# that only describe what the server accepts are carried and not evaluated.
SCHEMA_KEYS = {
    "type", "format", "properties", "required", "items", "additionalProperties", "enum",
    "nullable", "default", "description", "title", "example", "examples", "pattern",
    "minLength", "maxLength", "minItems", "maxItems", "minimum", "maximum", "exclusiveMinimum",
    "exclusiveMaximum", "multipleOf", "uniqueItems", "readOnly", "writeOnly", "deprecated",
    "allOf", "oneOf", "anyOf", "discriminator", "$ref",
    # vendor extensions (tools/openapi-gen/README.md)
    "x-accessor-stem", "x-accept-empty", "x-secret", "x-secret-url-query", "x-enum-varnames",
    "x-constructor", "x-enum-from-value", "x-nullable", "x-member-name", "x-as-text",
}
PARAM_KEYS = {
    "name", "in", "required", "schema", "description", "style", "explode", "deprecated",
    "example", "examples", "allowEmptyValue", "x-accessor-stem", "x-param-name", "x-secret",
    "x-accept-override",
}
OPERATION_KEYS = {
    "operationId", "summary", "description", "tags", "parameters", "requestBody", "responses",
    "deprecated", "security", "x-service", "x-safe-to-repeat", "servers", "x-outside-client",
    "x-raw-answer",
}
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")



def _is_nullable_ref(entries):
    """Whether a oneOf is exactly [{$ref: X}, {enum: [null]}]."""
    if not isinstance(entries, list) or len(entries) != 2:
        return False
    first, second = entries
    if not isinstance(first, dict) or set(first) != {"$ref"}:
        return False
    return second == {"enum": [None]}

class TRef:
    """A type: string, bool, int32, int64, double, time, any, file, list, map or named."""

    def __init__(self, kind, item=None, name=None):
        self.kind = kind
        self.item = item
        self.name = name

    def __repr__(self):
        if self.kind in ("list", "map"):
            return "%s(%r)" % (self.kind, self.item)
        if self.kind == "named":
            return self.name
        return self.kind


class Prop:
    def __init__(self):
        self.key = None
        self.stem = None
        self.tref = None
        self.required = False
        self.nullable = False
        self.default = None
        self.has_default = False
        self.secret = False
        self.secret_map_values = False
        self.secret_url_query = False
        self.description = ""


class Record:
    kind = "record"

    def __init__(self, name):
        self.name = name
        self.props = []
        self.extras = False
        self.constructor = False
        self.secret = False
        self.description = ""


class Enum:
    kind = "enum"

    def __init__(self, name):
        self.name = name
        self.values = []
        self.varnames = []
        self.from_value = False
        self.secret = False
        self.description = ""


class Union:
    """oneOf with a discriminator, or anyOf tried in order."""

    def __init__(self, name, kind):
        self.name = name
        self.kind = kind  # "oneof" or "anyof"
        self.members = []  # (slot name, TRef), in slot order
        self.disc_key = None
        self.mapping = []  # (value, slot name), in the order decoding compares them
        self.accept_empty = False
        self.secret = False
        self.description = ""


class Alias:
    kind = "alias"

    def __init__(self, name, tref):
        self.name = name
        self.tref = tref
        self.description = ""


class Param:
    def __init__(self):
        self.name = None  # wire name
        self.location = None  # path, query, header
        self.member = None
        self.setter = None
        self.required = False
        self.tref = None
        self.default = None
        self.has_default = False
        self.collection = ""  # "multi", "csv" or ""
        self.style = ""
        self.min_length = None
        self.max_length = None
        self.min_items = None
        self.max_items = None
        self.accept_override = False
        self.is_body = False
        self.body_kind = None  # json, text
        self.body_container = None  # Record, Map, List
        self.form = False
        self.file = False


class Operation:
    def __init__(self):
        self.id = None
        self.service = None
        self.method = None
        self.path = None
        self.params = []  # builder order
        self.content_types = []
        self.accepts = []
        self.answer_kind = "none"  # none, text, json, file
        self.answer = None  # TRef
        self.error_models = []  # (status, type name)
        self.safe_to_repeat = False
        self.raw_answer = False
        self.summary = ""


def _ties_members(v):
    """Whether v is a record whose anyOf only ties its own members to each other (a page
    that has more gives its cursor): a constraint for validators, not a union."""
    entries = v.get("anyOf")
    props = v.get("properties")
    if v.get("type") != "object" or not isinstance(props, dict) or not isinstance(entries, list):
        return False
    for e in entries:
        if not isinstance(e, dict) or set(e) - {"properties", "required", "description"}:
            return False
        if set(e.get("properties") or {}) - set(props) or set(e.get("required") or []) - set(props):
            return False
    return bool(entries)


class Model:
    def __init__(self):
        self.types = {}  # name -> Record | Enum | Union | Alias
        self.operations = []
        self.secret_keys = {"values": set(), "mapValues": set(), "urlQuery": set()}
        self.uses_int64 = False
        self.title = ""
        self.version = "1.0.0"


def _check_keys(node, allowed, what):
    if not isinstance(node.value, dict):
        raise GenError("%s: %s is not an object" % (node.where(), what))
    unknown = set(node.value) - allowed
    if unknown:
        raise GenError("%s: unknown %s keyword(s) %s" % (node.where(), what, sorted(unknown)))


class Builder:
    def __init__(self, doc):
        self.doc = doc
        self.model = Model()
        self.by_location = {}  # (file, pointer) -> schema name
        self.schema_nodes = {}  # name -> Node

    # ---- schemas

    def build(self):
        root = self.doc.root
        if not isinstance(root, dict) or not str(root.get("openapi", "")).startswith("3.0"):
            raise GenError("%s: not an OpenAPI 3.0 document" % self.doc.root_file)
        info = root.get("info") or {}
        self.model.title = info.get("title", "")
        self.model.version = str(info.get("version", "1.0.0"))
        schemas = ((root.get("components") or {}).get("schemas")) or {}
        for name, value in schemas.items():
            if not names.IDENT.match(name):
                raise GenError("schema name %r is not an identifier" % name)
            node = Node(value, self.doc.root_file, "/components/schemas/" + name)
            if isinstance(value, dict) and "$ref" in value:
                if set(value) != {"$ref"}:
                    raise GenError("%s: a component that refers elsewhere takes no siblings" %
                                   node.where())
                node = self.doc.resolve(value["$ref"], self.doc.root_file)
            self.by_location[(node.file, node.pointer)] = name
            self.schema_nodes[name] = node
        snakes = {}
        for name in self.schema_nodes:
            s = names.snake(name)
            if s in snakes:
                raise GenError("schemas %s and %s share the file name %s" % (snakes[s], name, s))
            snakes[s] = name
        for name, node in self.schema_nodes.items():
            self.model.types[name] = self.named_schema(name, node)
        for t in self.model.types.values():
            if isinstance(t, Union):
                for slot, tref in t.members:
                    self.check_tref(tref, "%s.%s" % (t.name, slot))
            if isinstance(t, Record):
                for p in t.props:
                    self.check_tref(p.tref, "%s.%s" % (t.name, p.key))
        self.collect_secrets()
        self.operations()
        return self.model

    def check_tref(self, tref, where):
        if tref.kind in ("list", "map"):
            self.check_tref(tref.item, where)
        elif tref.kind == "named" and tref.name not in self.model.types:
            raise GenError("%s: unknown schema %s" % (where, tref.name))
        elif tref.kind == "int64":
            self.model.uses_int64 = True

    def ref_target(self, ref, file):
        """The schema a $ref names: (name, None) for a named one, else (None, node)."""
        node = self.doc.resolve(ref, file)
        name = self.by_location.get((node.file, node.pointer))
        if name:
            return name, None
        return None, node

    def named_schema(self, name, node):
        v = node.value
        if not isinstance(v, dict):
            raise GenError("%s: schema %s is not an object" % (node.where(), name))
        _check_keys(node, SCHEMA_KEYS, "schema")
        if "oneOf" in v:
            return self.union(name, node, "oneof")
        if _ties_members(v):
            return self.record(name, node)
        if "anyOf" in v:
            return self.union(name, node, "anyof")
        if "allOf" in v:
            raise GenError("%s: allOf is supported on properties only (%s)" % (node.where(), name))
        if "enum" in v:
            return self.enum(name, node)
        if v.get("type") == "object" and ("properties" in v or "x-constructor" in v):
            return self.record(name, node)
        if "$ref" in v:
            raise GenError("%s: schema %s only refers to another one" % (node.where(), name))
        tref, _ = self.inline_type(node, name)
        a = Alias(name, tref)
        a.description = v.get("description", "")
        return a

    def enum(self, name, node):
        v = node.value
        if v.get("type") != "string":
            raise GenError("%s: enumeration %s is not of type string" % (node.where(), name))
        e = Enum(name)
        e.description = v.get("description", "")
        for x in v["enum"]:
            if not isinstance(x, str):
                raise GenError("%s: enumeration %s has a value that is not text: %r" %
                               (node.where(), name, x))
            if x in e.values:
                raise GenError("%s: enumeration %s repeats %r" % (node.where(), name, x))
            e.values.append(x)
        e.from_value = bool(v.get("x-enum-from-value"))
        e.secret = bool(v.get("x-secret"))
        varnames = v.get("x-enum-varnames")
        if varnames is not None:
            if len(varnames) != len(e.values):
                raise GenError("%s: x-enum-varnames of %s does not match its values" %
                               (node.where(), name))
            e.varnames = list(varnames)
        else:
            seen = {}
            for x in e.values:
                c = names.enum_constant(name, x)
                if c in seen:
                    c = "%s_%d" % (c, len(seen))
                seen[c] = x
                e.varnames.append(c)
        for c in e.varnames:
            if not names.IDENT.match(c):
                raise GenError("%s: enumeration constant %r is not an identifier" %
                               (node.where(), c))
        return e

    def record(self, name, node):
        v = node.value
        r = Record(name)
        r.description = v.get("description", "")
        r.constructor = bool(v.get("x-constructor"))
        r.secret = bool(v.get("x-secret"))
        ap = v.get("additionalProperties")
        if ap is not None:
            if ap is True or ap == {}:
                r.extras = True
            elif ap is not False:
                raise GenError("%s: %s keeps extra keys of a declared type; only "
                               "additionalProperties: {} is supported beside properties" %
                               (node.where(), name))
        required = v.get("required") or []
        props = v.get("properties") or {}
        for key in required:
            if key not in props:
                raise GenError("%s: required key %r of %s is not a property" %
                               (node.where(), key, name))
        for key, pv in props.items():
            pnode = Node(pv, node.file, node.pointer + "/properties/" + key)
            p = self.prop(key, pnode, "%s.%s" % (name, key))
            p.required = key in required
            r.props.append(p)
        self.check_record_names(r, node)
        return r

    def check_record_names(self, r, node):
        taken = {"ToMap", "MarshalJSON", "UnmarshalJSON", "WriteJSON", "ReadJSON", "ReadField",
                 "WriteDeclared", "kTypeName", "kOwnReader"}
        if r.extras:
            taken.add("AdditionalProperties")
        stems = {}
        for p in r.props:
            if not p.stem or not names.IDENT.match(p.stem):
                raise GenError("%s: key %r of %s gives no usable accessor stem; set "
                               "x-accessor-stem" % (node.where(), p.key, r.name))
            if p.stem in stems:
                raise GenError("%s: keys %r and %r of %s share the stem %s; set x-accessor-stem" %
                               (node.where(), stems[p.stem], p.key, r.name, p.stem))
            stems[p.stem] = p.key
        methods = {}
        for p in r.props:
            for m in self.accessor_names(p):
                if m in methods or m in taken:
                    raise GenError("%s: accessor %s of %s.%s clashes with %s; set x-accessor-stem" %
                                   (node.where(), m, r.name, p.key, methods.get(m, m)))
                methods[m] = "%s.%s" % (r.name, p.key)
        for p in r.props:
            if p.stem in methods or p.stem in taken:
                raise GenError("%s: member %s of %s clashes with the accessor %s; set "
                               "x-accessor-stem" % (node.where(), p.stem, r.name, p.stem))

    @staticmethod
    def accessor_names(p):
        out = ["Get" + p.stem, "Get" + p.stem + "Ok", "Set" + p.stem]
        optional = not p.required
        if optional:
            out.append("Has" + p.stem)
        if optional and p.nullable and p.tref.kind not in ("list", "map", "any"):
            out += ["Set" + p.stem + "Nil", "Unset" + p.stem]
        return out

    def prop(self, key, node, where):
        v = node.value
        if not isinstance(v, dict):
            raise GenError("%s: property %s is not a schema" % (node.where(), where))
        _check_keys(node, SCHEMA_KEYS, "schema")
        p = Prop()
        p.key = key
        p.description = v.get("description", "")
        p.stem = v.get("x-accessor-stem") or names.stem_of_key(key)
        p.tref, p.nullable = self.inline_type(node, where)
        if v.get("x-as-text"):
            # The format is the service's word; the member keeps whatever text came.
            if v.get("type") != "string" or "format" not in v:
                raise GenError("%s: x-as-text of %s needs a string with a format" %
                               (node.where(), where))
            p.tref = TRef("string")
        if "default" in v:
            p.has_default = True
            p.default = v["default"]
        p.secret = bool(v.get("x-secret"))
        p.secret_url_query = bool(v.get("x-secret-url-query"))
        if p.tref.kind == "map":
            ap = v.get("additionalProperties")
            if isinstance(ap, dict) and ap.get("x-secret"):
                p.secret_map_values = True
        return p

    def inline_type(self, node, where):
        """The type of an inline schema and whether it is nullable."""
        v = node.value
        if not isinstance(v, dict):
            raise GenError("%s: %s is not a schema" % (node.where(), where))
        _check_keys(node, SCHEMA_KEYS, "schema")
        nullable = bool(v.get("nullable")) or bool(v.get("x-nullable"))
        if "$ref" in v:
            extra = set(v) - {"$ref", "description"}
            if extra:
                raise GenError("%s: siblings %s of $ref are ignored by OpenAPI 3.0; put them "
                               "beside a single-entry allOf" % (node.where(), sorted(extra)))
            return self.ref_type(v["$ref"], node.file, where), nullable
        if "allOf" in v:
            entries = v["allOf"]
            if not isinstance(entries, list) or len(entries) != 1:
                raise GenError("%s: %s: allOf with more than one entry is not supported" %
                               (node.where(), where))
            inner = Node(entries[0], node.file, node.pointer + "/allOf/0")
            t, inner_nullable = self.inline_type(inner, where)
            if t.kind != "named":
                raise GenError("%s: %s: allOf must name one schema" % (node.where(), where))
            return t, nullable or inner_nullable
        if "oneOf" in v and _is_nullable_ref(v["oneOf"]):
            # {oneOf: [X, {enum: [null]}]}: X or null, the form in which validators also let
            # null through (nullable beside allOf does not; nullable beside enum: [null]
            # makes some converters write null twice, which their validators then refuse).
            inner = Node(v["oneOf"][0], node.file, node.pointer + "/oneOf/0")
            t, _ = self.inline_type(inner, where)
            if t.kind != "named":
                raise GenError("%s: %s: a nullable oneOf must name one schema" %
                               (node.where(), where))
            return t, True
        if "oneOf" in v or "anyOf" in v:
            raise GenError("%s: %s: unions must be named schemas" % (node.where(), where))
        if "enum" in v:
            if v.get("type") == "string" and isinstance(v["enum"], list) and v["enum"] and \
                    all(isinstance(x, str) for x in v["enum"]):
                # The values the server sends (a union's discriminator, a closed set of states
                # read as text): a declaration for validators, the member stays a string.
                return TRef("string"), nullable
            raise GenError("%s: %s: enumerations must be named schemas" % (node.where(), where))
        t = v.get("type")
        fmt = v.get("format")
        if t is None:
            if set(v) - {"description", "nullable", "x-nullable", "example", "title", "x-secret",
                         "x-member-name", "default", "deprecated", "readOnly", "writeOnly"}:
                raise GenError("%s: %s: a schema without a type" % (node.where(), where))
            return TRef("any"), nullable
        if t == "string":
            if fmt == "date-time":
                return TRef("time"), nullable
            if fmt == "binary":
                return TRef("file"), nullable
            if fmt in (None, "byte", "uuid", "email", "uri", "date", "password", "hostname"):
                return TRef("string"), nullable
            raise GenError("%s: %s: unknown string format %r" % (node.where(), where, fmt))
        if t == "integer":
            if fmt in (None, "int32"):
                return TRef("int32"), nullable
            if fmt == "int64":
                return TRef("int64"), nullable
            raise GenError("%s: %s: unknown integer format %r" % (node.where(), where, fmt))
        if t == "number":
            if fmt in (None, "double", "float"):
                return TRef("double"), nullable
            raise GenError("%s: %s: unknown number format %r" % (node.where(), where, fmt))
        if t == "boolean":
            return TRef("bool"), nullable
        if t == "array":
            if "items" not in v:
                raise GenError("%s: %s: array without items" % (node.where(), where))
            item, _ = self.inline_type(Node(v["items"], node.file, node.pointer + "/items"),
                                       where + "[]")
            if item.kind == "file":
                raise GenError("%s: %s: lists of files are not supported" % (node.where(), where))
            return TRef("list", item=item), nullable
        if t == "object":
            if "properties" in v:
                raise GenError("%s: %s: records must be named schemas" % (node.where(), where))
            ap = v.get("additionalProperties", {})
            if ap is True or ap == {} or ap is None:
                return TRef("map", item=TRef("any")), nullable
            if ap is False:
                raise GenError("%s: %s: an object that allows no keys" % (node.where(), where))
            item, _ = self.inline_type(
                Node(ap, node.file, node.pointer + "/additionalProperties"), where + "{}")
            return TRef("map", item=item), nullable
        raise GenError("%s: %s: unknown type %r" % (node.where(), where, t))

    def ref_type(self, ref, file, where):
        name, node = self.ref_target(ref, file)
        if name:
            return TRef("named", name=name)
        t, _ = self.inline_type(node, where)
        return t

    def union(self, name, node, kind):
        v = node.value
        key = "oneOf" if kind == "oneof" else "anyOf"
        if "oneOf" in v and "anyOf" in v:
            raise GenError("%s: %s has both oneOf and anyOf" % (node.where(), name))
        if "properties" in v or "enum" in v:
            raise GenError("%s: %s mixes %s with other shapes" % (node.where(), name, key))
        u = Union(name, kind)
        u.description = v.get("description", "")
        u.accept_empty = bool(v.get("x-accept-empty"))
        u.secret = bool(v.get("x-secret"))
        entries = v[key]
        if not isinstance(entries, list) or not entries:
            raise GenError("%s: %s of %s is empty" % (node.where(), key, name))
        slots = {}
        for i, entry in enumerate(entries):
            enode = Node(entry, node.file, "%s/%s/%d" % (node.pointer, key, i))
            if not isinstance(entry, dict):
                raise GenError("%s: a member of %s is not a schema" % (enode.where(), name))
            if "$ref" in entry:
                extra = set(entry) - {"$ref", "description"}
                if extra:
                    raise GenError("%s: siblings %s of $ref" % (enode.where(), sorted(extra)))
                tref = self.ref_type(entry["$ref"], node.file, name)
                slot = entry.get("x-member-name") or (tref.name if tref.kind == "named" else
                                                      self.slot_name(tref))
            else:
                tref, _ = self.inline_type(enode, name)
                slot = entry.get("x-member-name") or self.slot_name(tref)
            if kind == "oneof" and tref.kind != "named":
                raise GenError("%s: one-of %s may only list named records" % (enode.where(), name))
            if not slot or not names.IDENT.match(slot):
                raise GenError("%s: member of %s has no usable name; set x-member-name" %
                               (enode.where(), name))
            if slot in slots or slot in ("IsEmpty", "MarshalJSON", "UnmarshalJSON", "WriteJSON",
                                         "ReadJSON", "GetActualInstance",
                                         "GetActualInstanceValue", "kTypeName", "kOneOf"):
                raise GenError("%s: %s has two members named %s; set x-member-name" %
                               (enode.where(), name, slot))
            slots[slot] = tref
            u.members.append((slot, tref))
        if kind == "oneof":
            d = v.get("discriminator")
            if not isinstance(d, dict) or not d.get("propertyName"):
                raise GenError("%s: one-of %s needs a discriminator with a propertyName" %
                               (node.where(), name))
            u.disc_key = d["propertyName"]
            by_type = {t.name: s for s, t in u.members}
            mapping = d.get("mapping")
            if mapping:
                for value, ref in mapping.items():
                    target, _ = self.ref_target(ref, node.file)
                    if target not in by_type:
                        raise GenError("%s: mapping %r of %s names %s, which is not a member" %
                                       (node.where(), value, name, target or ref))
                    u.mapping.append((str(value), by_type[target]))
            else:
                u.mapping = [(t.name, s) for s, t in u.members]
        elif "discriminator" in v:
            raise GenError("%s: any-of %s with a discriminator is not supported" %
                           (node.where(), name))
        return u

    @staticmethod
    def slot_name(tref):
        simple = {"string": "String", "int32": "Int32", "int64": "Int64", "double": "Float64",
                  "bool": "Bool", "time": "TimeTime", "any": "Interface"}
        if tref.kind in simple:
            return simple[tref.kind]
        if tref.kind == "named":
            return tref.name
        if tref.kind == "list":
            inner = Builder.slot_name(tref.item)
            return "ArrayOf" + inner if inner else None
        if tref.kind == "map":
            inner = "Any" if tref.item.kind == "any" else Builder.slot_name(tref.item)
            return "MapmapOfString" + inner if inner else None
        return None

    # ---- secrets

    def collect_secrets(self):
        sk = self.model.secret_keys
        secret_types = {n for n, t in self.model.types.items() if getattr(t, "secret", False)}
        for t in self.model.types.values():
            if not isinstance(t, Record):
                continue
            for p in t.props:
                target = p.tref
                if p.secret or (target.kind == "named" and target.name in secret_types):
                    sk["values"].add(p.key)
                if p.secret_map_values or (target.kind == "map" and target.item.kind == "named"
                                           and target.item.name in secret_types):
                    sk["mapValues"].add(p.key)
                if p.secret_url_query:
                    sk["urlQuery"].add(p.key)

    # ---- operations

    def operations(self):
        paths = self.doc.root.get("paths") or {}
        seen_ids = set()
        for path, item in paths.items():
            inode = self.doc.deref(Node(item, self.doc.root_file, "/paths/" + path))
            if not isinstance(inode.value, dict):
                raise GenError("%s: path item is not an object" % inode.where())
            common = inode.value.get("parameters") or []
            for key in inode.value:
                if key not in METHODS and key not in ("parameters", "summary", "description",
                                                      "servers"):
                    raise GenError("%s: unknown path item key %r" % (inode.where(), key))
            for method in METHODS:
                if method not in inode.value:
                    continue
                onode = Node(inode.value[method], inode.file, inode.pointer + "/" + method)
                if isinstance(onode.value, dict) and onode.value.get("x-outside-client"):
                    # Described for validators; the program sends it without the client.
                    _check_keys(onode, OPERATION_KEYS, "operation")
                    continue
                op = self.operation(path, method, onode, common, inode.file)
                if op.id in seen_ids:
                    raise GenError("%s: operationId %s is used twice" % (onode.where(), op.id))
                seen_ids.add(op.id)
                self.model.operations.append(op)

    def operation(self, path, method, node, common, item_file):
        _check_keys(node, OPERATION_KEYS, "operation")
        v = node.value
        op = Operation()
        op.id = v.get("operationId")
        if not op.id or not names.IDENT.match(op.id):
            raise GenError("%s: operation without a usable operationId" % node.where())
        op.service = v.get("x-service")
        if not op.service or not names.IDENT.match(op.service):
            raise GenError("%s: operation %s has no x-service" % (node.where(), op.id))
        op.method = method.upper()
        op.path = path
        op.summary = v.get("summary", "")
        op.safe_to_repeat = bool(v.get("x-safe-to-repeat"))
        op.raw_answer = bool(v.get("x-raw-answer"))
        params = []
        for i, p in enumerate(list(common) + list(v.get("parameters") or [])):
            pnode = self.doc.deref(Node(p, node.file if i >= len(common) else item_file,
                                        node.pointer + "/parameters/%d" % i))
            params.append(self.param(pnode, op))
        body = v.get("requestBody")
        form_params = []
        if body is not None:
            bnode = self.doc.deref(Node(body, node.file, node.pointer + "/requestBody"))
            form_params = self.request_body(bnode, op)
        for ph in re.findall(r"\{([^}]+)\}", path):
            if not any(p.location == "path" and p.name == ph for p in params):
                raise GenError("%s: path placeholder {%s} has no parameter" % (node.where(), ph))
        all_params = params + form_params
        # Required parameters come first, each group in the order declared.
        op.params = [p for p in all_params if p.required] + [p for p in all_params
                                                             if not p.required]
        members = {}
        for p in op.params:
            if p.member in members or p.member in ("ctx", "ApiService"):
                raise GenError("%s: parameters %s and %s share the builder member %s; set "
                               "x-accessor-stem" % (node.where(), members.get(p.member, p.member),
                                                    p.name, p.member))
            members[p.member] = p.name
        self.responses(Node(v.get("responses"), node.file, node.pointer + "/responses"), op)
        return op

    def param(self, node, op):
        _check_keys(node, PARAM_KEYS, "parameter")
        v = node.value
        p = Param()
        p.name = v.get("name")
        p.location = v.get("in")
        if p.location not in ("path", "query", "header"):
            raise GenError("%s: parameter location %r is not supported" % (node.where(),
                                                                          p.location))
        if not p.name:
            raise GenError("%s: parameter without a name" % node.where())
        if "schema" not in v:
            raise GenError("%s: parameter %s has no schema" % (node.where(), p.name))
        snode = Node(v["schema"], node.file, node.pointer + "/schema")
        p.tref, _ = self.inline_type(snode, "%s.%s" % (op.id, p.name))
        if p.tref.kind in ("file", "any") or (p.tref.kind == "map"):
            raise GenError("%s: parameter %s of this type is not supported" % (node.where(),
                                                                              p.name))
        self.check_tref(p.tref, "%s.%s" % (op.id, p.name))
        sv = self.doc.deref(snode).value
        if isinstance(sv, dict):
            if "default" in sv:
                p.has_default = True
                p.default = sv["default"]
            p.min_length = sv.get("minLength")
            p.max_length = sv.get("maxLength")
            p.min_items = sv.get("minItems")
            p.max_items = sv.get("maxItems")
        p.required = bool(v.get("required")) or p.location == "path"
        p.accept_override = bool(v.get("x-accept-override"))
        if p.location == "header" and p.name.lower() == "accept" and not p.accept_override:
            raise GenError("%s: a header parameter named Accept needs x-accept-override" %
                           node.where())
        style = v.get("style") or ("form" if p.location == "query" else "simple")
        explode = v.get("explode", style == "form")
        p.style = style
        if style not in ("form", "simple", "deepObject"):
            raise GenError("%s: parameter style %r is not supported" % (node.where(), style))
        if p.tref.kind == "list":
            p.collection = "multi" if explode else "csv"
        stem = v.get("x-accessor-stem")
        if v.get("x-param-name"):
            p.member = v["x-param-name"]
        elif stem:
            p.member = names.lower_first(stem)
        else:
            p.member = names.param_member(p.name)
        if not p.member or not names.IDENT.match(p.member):
            raise GenError("%s: parameter %s gives no usable member name" % (node.where(), p.name))
        p.setter = stem or names.upper_first(p.member)
        return p

    def request_body(self, node, op):
        v = node.value
        if not isinstance(v, dict) or not isinstance(v.get("content"), dict) or not v["content"]:
            raise GenError("%s: request body without content" % node.where())
        required = bool(v.get("required"))
        content = v["content"]
        op.content_types = list(content)
        mtype = op.content_types[0]
        media = content[mtype] or {}
        if "schema" not in media:
            raise GenError("%s: request body without a schema" % node.where())
        snode = Node(media["schema"], node.file, node.pointer + "/content/" + mtype + "/schema")
        if mtype.startswith("multipart/form-data") or mtype.startswith(
                "application/x-www-form-urlencoded"):
            return self.form_body(snode, op, required)
        for other in op.content_types[1:]:
            if (content[other] or {}).get("schema") != media["schema"]:
                raise GenError("%s: request content types with different schemas" %
                               node.where())
        p = Param()
        p.is_body = True
        p.required = required
        sv = snode.value
        if isinstance(sv, dict) and "$ref" in sv:
            name, _ = self.ref_target(sv["$ref"], snode.file)
        else:
            name = None
        p.tref, _ = self.inline_type(snode, op.id + ".body")
        self.check_tref(p.tref, op.id + ".body")
        if p.tref.kind == "file":
            raise GenError("%s: a binary request body is not supported" % node.where())
        p.member = names.lower_first(name) if name else "requestBody"
        p.setter = names.upper_first(p.member)
        p.name = p.member
        if p.tref.kind == "string":
            p.body_kind = "text"
        else:
            p.body_kind = "json"
            p.body_container = {"list": "List", "map": "Map"}.get(p.tref.kind, "Record")
            if p.tref.kind == "named" and isinstance(self.model.types[p.tref.name], Alias):
                alias = self.model.types[p.tref.name].tref
                p.body_container = {"list": "List", "map": "Map"}.get(alias.kind, "Record")
        return [p]

    def form_body(self, snode, op, required):
        sv = snode.value
        if isinstance(sv, dict) and "$ref" in sv:
            snode = self.doc.deref(snode)
            sv = snode.value
        if not isinstance(sv, dict) or sv.get("type") != "object" or "properties" not in sv:
            raise GenError("%s: a form body must be an object with properties" % snode.where())
        req = set(sv.get("required") or [])
        out = []
        for key, pv in sv["properties"].items():
            pnode = Node(pv, snode.file, snode.pointer + "/properties/" + key)
            p = Param()
            p.form = True
            p.name = key
            p.tref, _ = self.inline_type(pnode, "%s.%s" % (op.id, key))
            p.file = p.tref.kind == "file"
            p.required = key in req
            p.member = names.param_member(key)
            p.setter = names.upper_first(p.member)
            if p.tref.kind in ("any", "map"):
                raise GenError("%s: form field %s of this type is not supported" %
                               (pnode.where(), key))
            out.append(p)
        return out

    def responses(self, node, op):
        v = node.value
        if not isinstance(v, dict) or not v:
            raise GenError("%s: operation %s has no responses" % (node.where(), op.id))
        accepts = []
        success = None
        for code in sorted(v, key=lambda c: str(c)):
            rnode = self.doc.deref(Node(v[code], node.file, node.pointer + "/" + str(code)))
            content = (rnode.value or {}).get("content") or {}
            for mtype in content:
                if mtype not in accepts:
                    accepts.append(mtype)
            code_s = str(code)
            if code_s.isdigit() and 200 <= int(code_s) < 300:
                if success is None:
                    success = (rnode, content)
            elif code_s.isdigit() and int(code_s) >= 300:
                schemas = [(m, (c or {}).get("schema")) for m, c in content.items()]
                schemas = [(m, s) for m, s in schemas if s is not None]
                if schemas:
                    m, s = schemas[0]
                    snode = Node(s, rnode.file, rnode.pointer + "/content/" + m + "/schema")
                    t, _ = self.inline_type(snode, "%s.%s" % (op.id, code_s))
                    if t.kind != "named" or not isinstance(self.model.types.get(t.name),
                                                           Record):
                        raise GenError("%s: the error model of %s %s must be a named record" %
                                       (rnode.where(), op.id, code_s))
                    op.error_models.append((int(code_s), t.name))
            elif code_s != "default":
                raise GenError("%s: response code %r is not supported" % (rnode.where(), code))
        if success is None:
            raise GenError("%s: operation %s has no success response" % (node.where(), op.id))
        rnode, content = success
        # An answer that is never JSON (an archive) is asked for by its own types: a service
        # that honours Accept refuses a request for JSON there.
        if content and not any(m.lower() == "application/json" for m in content):
            accepts = list(content)
        op.accepts = accepts
        if op.raw_answer:
            op.answer_kind = "none"
            return
        # An event stream as text beside its events as JSON: the body is read as the JSON
        # type; the text form is for validators, which cannot read the events one by one.
        stream = (content.get("text/event-stream") or {}).get("schema")
        if len(content) > 1 and isinstance(stream, dict) and stream.get("type") == "string" and \
                set(stream) <= {"type", "description"}:
            content = {m: c for m, c in content.items() if m != "text/event-stream"}
        with_schema = [(m, (c or {}).get("schema")) for m, c in content.items()
                       if (c or {}).get("schema") is not None]
        if not with_schema:
            op.answer_kind = "none"
            return
        if len(with_schema) != len(content):
            raise GenError("%s: %s answers some content types with a schema and some without" %
                           (rnode.where(), op.id))
        if all(isinstance(s, dict) and s.get("type") == "string" and "format" not in s
               for _, s in with_schema):
            op.answer_kind = "text"
            op.answer = TRef("string")
            return
        m, s = with_schema[0]
        for other, s2 in with_schema[1:]:
            if s2 != s:
                raise GenError("%s: %s answers content types with different schemas" %
                               (rnode.where(), op.id))
        snode = Node(s, rnode.file, rnode.pointer + "/content/" + m + "/schema")
        op.answer, _ = self.inline_type(snode, op.id + ".answer")
        self.check_tref(op.answer, op.id + ".answer")
        op.answer_kind = "file" if op.answer.kind == "file" else "json"


def build_model(doc):
    return Builder(doc).build()
