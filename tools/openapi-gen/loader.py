"""Loads an OpenAPI 3.0 document split over several YAML files joined with $ref."""

import os

import yaml


class GenError(Exception):
    """A construct or reference the generator does not know; it fails the build."""


def _unescape(token):
    return token.replace("~1", "/").replace("~0", "~")


class Node:
    """A value of the document together with the file it was read from."""

    __slots__ = ("value", "file", "pointer")

    def __init__(self, value, file, pointer):
        self.value = value
        self.file = file
        self.pointer = pointer

    def where(self):
        return "%s#%s" % (self.file, self.pointer or "/")


class Document:
    def __init__(self, root_path):
        self.root_path = os.path.abspath(root_path)
        self.base = os.path.dirname(self.root_path)
        self.root_file = os.path.basename(self.root_path)
        self._files = {}
        self.root = self.load(self.root_file)

    def load(self, name):
        if name not in self._files:
            path = os.path.normpath(os.path.join(self.base, name))
            if os.path.dirname(path) != self.base:
                raise GenError("reference %r leaves the folder of the description" % name)
            if not os.path.exists(path):
                raise GenError("reference to a missing file %r" % name)
            with open(path, encoding="utf-8") as f:
                try:
                    self._files[name] = yaml.safe_load(f)
                except yaml.YAMLError as e:
                    raise GenError("%s: %s" % (name, e))
        return self._files[name]

    def resolve(self, ref, current_file):
        """The node a $ref names: (value, file, pointer)."""
        if not isinstance(ref, str):
            raise GenError("%s: $ref is not a string" % current_file)
        file_part, sep, pointer = ref.partition("#")
        if not sep:
            raise GenError("%s: reference %r has no fragment" % (current_file, ref))
        file = file_part or current_file
        value = self.load(file)
        if pointer and not pointer.startswith("/"):
            raise GenError("%s: reference %r has a bad pointer" % (current_file, ref))
        if pointer:
            for token in pointer[1:].split("/"):
                token = _unescape(token)
                if isinstance(value, dict) and token in value:
                    value = value[token]
                elif isinstance(value, list) and token.isdigit() and int(token) < len(value):
                    value = value[int(token)]
                else:
                    raise GenError("%s: unresolved reference %r" % (current_file, ref))
        return Node(value, file, pointer)

    def deref(self, node):
        """Follows $ref chains (for path items, parameters, responses)."""
        seen = set()
        while isinstance(node.value, dict) and "$ref" in node.value:
            key = (node.file, node.value["$ref"])
            if key in seen:
                raise GenError("%s: reference cycle" % node.where())
            seen.add(key)
            extra = set(node.value) - {"$ref", "description", "summary"}
            if extra:
                raise GenError("%s: siblings %s of $ref are ignored by OpenAPI 3.0" %
                               (node.where(), sorted(extra)))
            node = self.resolve(node.value["$ref"], node.file)
        return node
