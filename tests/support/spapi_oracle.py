#!/usr/bin/env python3
"""Amazon's SP-API models as the oracle of the requests the program sends.

Reads {"models": FOLDER, "requests": [{"method", "path", "query", "body"}, ...]} on standard input and writes a
JSON list with one entry per request: "" when the request is valid, else what is wrong, naming the operation.
A request is valid when one operation of the Swagger 2.0 models has its method and path, the query names only
parameters that operation declares, each value within its declared schema (type, enum, range, item count; arrays
comma-separated), every required query parameter is there, and the JSON body validates against the operation's
body schema. An entry with "status" and "response" also has its answer checked: the JSON must validate against
the schema the operation declares for that status (an undeclared status is named). The schemas are checked by
python3-jsonschema, not by the program's own code.
"""
import glob
import json
import os
import re
import sys
from urllib.parse import parse_qsl

import jsonschema

SCHEMA_KEYS = ("type", "format", "enum", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum",
               "minLength", "maxLength", "pattern", "items", "minItems", "maxItems", "uniqueItems")


def operations(folder):
    ops = []
    for name in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(name, encoding="utf-8") as f:
            model = json.load(f)
        definitions = model.get("definitions", {})
        for template, methods in model.get("paths", {}).items():
            pattern = "^" + re.sub(r"\\\{[A-Za-z]+\\\}", "[^/]+", re.escape(template)) + "$"
            shared = methods.get("parameters", [])
            for method, op in methods.items():
                if not isinstance(op, dict) or "operationId" not in op:
                    continue
                ops.append((method.upper(), re.compile(pattern), op, shared, definitions, model))
    return ops


def resolve(param, model):
    ref = param.get("$ref")
    if ref and ref.startswith("#/parameters/"):
        return model.get("parameters", {}).get(ref.split("/")[-1], {})
    return param


def typed(text, schema):
    kind = schema.get("type")
    try:
        if kind == "integer":
            return int(text)
        if kind == "number":
            return float(text)
        if kind == "boolean":
            return {"true": True, "false": False}.get(text, text)
    except ValueError:
        return text
    return text


def check(request, ops):
    method = request.get("method", "").upper()
    path = request.get("path", "")
    found = [o for o in ops if o[0] == method and o[1].match(path)]
    if not found:
        return "no operation for %s %s" % (method, path)
    _, _, op, shared, definitions, model = found[0]
    name = op["operationId"]
    params = [resolve(p, model) for p in shared + op.get("parameters", [])]
    query_params = {p["name"]: p for p in params if p.get("in") == "query"}
    problems = []
    seen = set()
    for key, value in parse_qsl(request.get("query", ""), keep_blank_values=True):
        seen.add(key)
        p = query_params.get(key)
        if p is None:
            problems.append("%s: unknown query parameter %s" % (name, key))
            continue
        schema = {k: p[k] for k in SCHEMA_KEYS if k in p}
        if schema.get("type") == "array":
            items = schema.get("items", {})
            instance = [typed(v, items) for v in value.split(",")]
        else:
            instance = typed(value, schema)
        for error in jsonschema.Draft4Validator(schema).iter_errors(instance):
            problems.append("%s: query %s: %s" % (name, key, error.message))
    for key, p in query_params.items():
        if p.get("required") and key not in seen:
            problems.append("%s: query %s is required" % (name, key))
    body_params = [p for p in params if p.get("in") == "body"]
    body = request.get("body", "")
    if body_params:
        if not body:
            if body_params[0].get("required"):
                problems.append("%s: body is required" % name)
        else:
            try:
                instance = json.loads(body)
            except ValueError as e:
                return "%s: body is no JSON: %s" % (name, e)
            schema = dict(body_params[0].get("schema", {}))
            schema["definitions"] = definitions
            for error in jsonschema.Draft4Validator(schema).iter_errors(instance):
                where = "/".join(str(x) for x in error.absolute_path)
                problems.append("%s: body%s: %s" % (name, ("/" + where) if where else "", error.message))
    elif body:
        problems.append("%s: a body the operation does not take" % name)
    if "response" in request:
        problems.extend(check_response(name, op, definitions, request))
    return "; ".join(problems)


def check_response(name, op, definitions, request):
    status = str(request.get("status"))
    declared = op.get("responses", {})
    if status not in declared:
        return ["%s: answer status %s not declared" % (name, status)]
    schema = declared[status].get("schema")
    if schema is None:
        return [] if not request["response"].strip() else ["%s: answer %s has a body the model does not declare" % (name, status)]
    try:
        instance = json.loads(request["response"])
    except ValueError as e:
        return ["%s: answer %s is no JSON: %s" % (name, status, e)]
    schema = dict(schema)
    schema["definitions"] = definitions
    problems = []
    for error in jsonschema.Draft4Validator(schema).iter_errors(instance):
        where = "/".join(str(x) for x in error.absolute_path)
        problems.append("%s: answer %s%s: %s" % (name, status, ("/" + where) if where else "", error.message))
    return problems[:5]


def main():
    job = json.load(sys.stdin)
    ops = operations(job["models"])
    json.dump([check(r, ops) for r in job["requests"]], sys.stdout)


if __name__ == "__main__":
    main()
