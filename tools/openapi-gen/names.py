"""Naming rules of the generated code."""

import re

# Go's reserved words (the names the clients keep with a trailing "_") and
# C++'s, which the generated code must avoid as well.
GO_KEYWORDS = {
    "break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough",
    "for", "func", "go", "goto", "if", "import", "interface", "map", "package", "range",
    "return", "select", "struct", "switch", "type", "var",
}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
}
RESERVED_MEMBERS = GO_KEYWORDS | CPP_KEYWORDS | {"ctx", "client"}

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def words(text):
    return [w for w in re.split(r"[^A-Za-z0-9]+", text) if w]


def upper_first(s):
    return s[:1].upper() + s[1:]


def lower_first(s):
    return s[:1].lower() + s[1:]


def stem_of_key(key):
    """The accessor stem of a JSON key: its words with capitals, joined."""
    ws = words(key)
    if not ws:
        return None
    stem = "".join(upper_first(w) for w in ws)
    if stem[0].isdigit():
        stem = "Var" + stem
    return stem


def param_member(name):
    """The builder member of a parameter: lower camel case, keywords kept apart."""
    ws = words(name)
    if not ws:
        return None
    member = lower_first(ws[0]) + "".join(upper_first(w) for w in ws[1:])
    if member[0].isdigit():
        member = "var" + member
    if member in RESERVED_MEMBERS:
        member += "_"
    return member


def snake(name):
    """File names of types: GitInfo -> git_info, PRContentEndData -> pr_content_end_data."""
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z\d])([A-Z])", r"\1_\2", s)
    s = re.sub(r"([A-Za-z])(\d)", r"\1_\2", s)
    s = re.sub(r"[^A-Za-z0-9]+", "_", s)
    return s.lower().strip("_")


def enum_constant(enum_name, value):
    body = re.sub(r"[^A-Za-z0-9]+", "_", value).strip("_").upper()
    if not body:
        body = "EMPTY"
    return (enum_name.upper() + "_" + body)


def cpp_string(s):
    """A C++ string literal of s (UTF-8 bytes kept, escapes for the rest)."""
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20 or o == 0x7f:
            out.append('\\x%02x""' % o)
        elif ch == "?":
            out.append("?")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)
