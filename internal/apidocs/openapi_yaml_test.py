#!/usr/bin/env python3
"""Loads the API document with a YAML parser and checks that it says what it
means: an unquoted comma in a flow-style text splits it into stray keys with
null values, and viewers then show a cut text. Walks the whole document, so
routes and schemas added later are checked the same way."""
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


def main(argv):
    path = argv[1] if len(argv) > 1 else "docs/openapi.yaml"
    with open(path, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    faults = []
    if not isinstance(doc, dict) or not isinstance(doc.get("paths"), dict) or not doc["paths"]:
        faults.append("the document has no paths")
    else:
        check(doc, "", None, faults)
    for fault in faults:
        print(fault)
    print(f"{path}: {len(doc.get('paths', {}) if isinstance(doc, dict) else 0)} paths, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
