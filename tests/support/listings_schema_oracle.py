#!/usr/bin/env python3
"""Checks JSON documents against Amazon's JSON listings feed schemas with python3-jsonschema.

Usage: listings_schema_oracle.py SCHEMA_FOLDER KIND FILE
KIND: "feed" (the feed document, and each of its messages against the message schema) or "report" (the
processing report). Prints one problem a line; nothing when the document is valid. Exit 2 when it cannot run.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema missing", file=sys.stderr)
    sys.exit(2)


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return json.load(f)


def problems(schema, instance, where):
    for error in jsonschema.Draft7Validator(schema).iter_errors(instance):
        path = "/".join(str(p) for p in error.absolute_path)
        yield "%s%s: %s" % (where, ("/" + path) if path else "", error.message)


def main():
    folder, kind, path = sys.argv[1:4]
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    found = []
    if kind == "feed":
        found += problems(load(folder, "listings-feed-schema-v2.json"), document, "feed")
        message = load(folder, "listings-feed-message-schema-v2.json")
        for i, m in enumerate(document.get("messages", [])):
            found += problems(message, m, "messages/%d" % i)
    elif kind == "report":
        found += problems(load(folder, "listings-feed-processing-report-schema-v2.json"), document, "report")
    else:
        print("unknown kind " + kind, file=sys.stderr)
        sys.exit(2)
    for p in found:
        print(p)


if __name__ == "__main__":
    main()
