#!/usr/bin/env python3
"""Loads the API document with a YAML parser and checks that it says what it
means: an unquoted comma in a flow-style text splits it into stray keys with
null values, and viewers then show a cut text. Walks the whole document, so
routes and schemas added later are checked the same way.

Path ids are typed alike: a generated client writes `{id: 3}` for every record,
never `"3"` for some, so every id-like path parameter (`id`, `..._id`, `...ID`,
`...Id`) is an int64 integer, but for the reads that also take a number."""
import re
import sys

import yaml

# Keys whose value may be null by intent.
NULL_ALLOWED = {"example", "default", "const"}


def check(node, path, parent_key, faults):
    if isinstance(node, dict):
        for key, value in node.items():
            here = path + "/" + str(key)
            # Under "properties" (and the like) the keys are names, not keywords.
            naming = parent_key in ("properties", "paths", "responses", "schemas",
                                    "content", "parameters", "securitySchemes")
            if value is None and (naming or key not in NULL_ALLOWED):
                faults.append(f"{here}: null value (an unquoted comma in a flow-style text?)")
            if key == "description" and not naming and not isinstance(value, str):
                faults.append(f"{here}: description is {type(value).__name__}, not text")
            check(value, here, key, faults)
    elif isinstance(node, list):
        for i, value in enumerate(node):
            check(value, f"{path}/{i}", None, faults)


ID_NAME = re.compile(r"^id$|_id$|[a-z]I[Dd]$")
# Reads whose `id` is an order id or an order number ("SO-202612-000001").
TEXT_IDS = {("get", "/api/v1/sales-orders/{id}", "id"), ("get", "/api/v1/sales-orders/me/{id}", "id")}
METHODS = ("get", "put", "post", "delete", "patch", "head", "options")


def check_path_ids(doc, faults):
    named = doc.get("components", {}).get("parameters", {})
    seen_text = set()
    for path, item in doc["paths"].items():
        for method in METHODS:
            if method not in item:
                continue
            for param in item.get("parameters", []) + item[method].get("parameters", []):
                if "$ref" in param:
                    param = named.get(param["$ref"].rsplit("/", 1)[-1], {})
                if param.get("in") != "path" or not ID_NAME.search(param.get("name", "")):
                    continue
                schema = param.get("schema", {})
                key = (method, path, param["name"])
                if key in TEXT_IDS:
                    seen_text.add(key)
                    if schema.get("type") != "string":
                        faults.append(f"{method} {path}: {param['name']} takes an order number too, "
                                      f"so it is a string, not {schema.get('type')}")
                elif schema.get("type") != "integer" or schema.get("format") != "int64":
                    faults.append(f"{method} {path}: path parameter {param['name']} is "
                                  f"{schema.get('type')}/{schema.get('format')}, not integer/int64")
    for key in sorted(TEXT_IDS - seen_text):
        faults.append(f"{key[0]} {key[1]}: no longer documented; drop it from TEXT_IDS")


def main(argv):
    path = argv[1] if len(argv) > 1 else "docs/openapi.yaml"
    with open(path, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    faults = []
    if not isinstance(doc, dict) or not isinstance(doc.get("paths"), dict) or not doc["paths"]:
        faults.append("the document has no paths")
    else:
        check(doc, "", None, faults)
        check_path_ids(doc, faults)
    for fault in faults:
        print(fault)
    print(f"{path}: {len(doc.get('paths', {}) if isinstance(doc, dict) else 0)} paths, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
