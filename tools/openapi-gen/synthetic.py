#!/usr/bin/env python3
"""Writes a synthetic description of N records and M operations, to measure
the cost of generating and compiling a large client:

  synthetic.py OUT_DIR [--records 1000] [--operations 300]
"""

import argparse
import os

import yaml


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--records", type=int, default=1000)
    ap.add_argument("--operations", type=int, default=300)
    a = ap.parse_args()
    schemas = {
        "Level": {"type": "string", "enum": ["low", "medium", "high"]},
        "HTTPValidationError": {"type": "object", "properties": {
            "detail": {"type": "array", "items": {"$ref": "#/components/schemas/ValidationError"}}}},
        "ValidationError": {"type": "object", "required": ["loc", "msg", "type"], "properties": {
            "loc": {"type": "array", "items": {"$ref": "#/components/schemas/LocationInner"}},
            "msg": {"type": "string"}, "type": {"type": "string"}, "input": {},
            "ctx": {"type": "object", "additionalProperties": {}}}},
        "LocationInner": {"anyOf": [{"type": "integer", "format": "int32"}, {"type": "string"}]},
    }
    for i in range(a.records):
        props = {
            "id": {"type": "string"},
            "name": {"type": "string"},
            "count": {"type": "integer", "format": "int32"},
            "ratio": {"type": "number", "format": "double", "nullable": True},
            "createdAt": {"type": "string", "format": "date-time"},
            "level": {"$ref": "#/components/schemas/Level"},
            "tags": {"type": "array", "items": {"type": "string"}},
            "note": {"type": "string", "nullable": True},
            "enabled": {"type": "boolean"},
            "labels": {"type": "object", "additionalProperties": {"type": "string"}},
        }
        if i > 0:
            props["parent"] = {"$ref": "#/components/schemas/Record%04d" % ((i - 1) // 3)}
            props["items"] = {"type": "array",
                              "items": {"$ref": "#/components/schemas/Record%04d" % (i // 2)}}
        schemas["Record%04d" % i] = {"type": "object", "required": ["id", "name", "createdAt"],
                                     "properties": props}
    paths = {}
    for i in range(a.operations):
        rec = "#/components/schemas/Record%04d" % (i * a.records // a.operations)
        op = {
            "operationId": "Operation%03d" % i,
            "tags": ["Svc%d" % (i % 10)],
            "x-service": "Service%dAPI" % (i % 10),
            "parameters": [
                {"name": "item_id", "in": "path", "required": True, "schema": {"type": "string"}},
                {"name": "page", "in": "query", "schema": {"type": "integer", "format": "int32",
                                                           "default": 1}},
                {"name": "search", "in": "query", "schema": {"type": "string"}},
                {"name": "x-user-override", "in": "header", "schema": {"type": "string"}},
            ],
            "responses": {
                "200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": rec}}}},
                "422": {"description": "invalid", "content": {"application/json": {"schema": {
                    "$ref": "#/components/schemas/HTTPValidationError"}}}},
            },
        }
        if i % 2:
            op["requestBody"] = {"required": True, "content": {"application/json": {
                "schema": {"$ref": rec}}}}
        paths["/items%03d/{item_id}" % i] = {"post" if i % 2 else "get": op}
    doc = {"openapi": "3.0.3", "info": {"title": "Synthetic", "version": "1.0.0"},
           "paths": paths, "components": {"schemas": schemas}}
    os.makedirs(a.out, exist_ok=True)
    with open(os.path.join(a.out, "openapi.yaml"), "w") as f:
        yaml.safe_dump(doc, f, sort_keys=False)


if __name__ == "__main__":
    main()
