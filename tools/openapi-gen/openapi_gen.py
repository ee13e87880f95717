#!/usr/bin/env python3
"""Generates a C++ client from an OpenAPI 3.0 description (see README.md)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emit import Emitter  # noqa: E402
from loader import Document, GenError  # noqa: E402
from model import build_model  # noqa: E402

GENERATED_PREFIXES = ("model_", "api_", "models_", "apis_", "client.", "facts.", "fuzz.")


def write_if_changed(path, text):
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("root", help="the root YAML file of the description")
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--out", required=True, help="folder of the generated files")
    ap.add_argument("--include-prefix", required=True,
                    help="the path under which the files are included, e.g. clients/strell")
    ap.add_argument("--model-units", type=int, default=16)
    ap.add_argument("--api-units", type=int, default=4)
    ap.add_argument("--facts", action="store_true", help="also write facts.cpp, facts.json and fuzz.cpp")
    ap.add_argument("--stamp", help="a file touched after a successful run")
    ap.add_argument("--list", action="store_true",
                    help="only print the names of the files it would write, one a line")
    args = ap.parse_args(argv)
    try:
        doc = Document(args.root)
        model = build_model(doc)
        source = os.path.relpath(os.path.abspath(args.root),
                                 os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "..", ".."))
        files = Emitter(model, args.namespace, args.include_prefix, source,
                        max(1, args.model_units), max(1, args.api_units)).run(args.facts)
    except GenError as e:
        print("openapi-gen: %s: %s" % (args.root, e), file=sys.stderr)
        return 1
    if args.list:
        print("\n".join(sorted(files)))
        return 0
    os.makedirs(args.out, exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out, name), text)
    for name in os.listdir(args.out):
        if name.startswith(GENERATED_PREFIXES) and name not in files and not name.endswith(".tmp"):
            os.remove(os.path.join(args.out, name))
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("%d files\n" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
