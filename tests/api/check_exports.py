#!/usr/bin/env python3
"""Checks that the shared library exports exactly the functions that the public header declares:
an export missing from the library, a header function declared without KEST_API (which the hidden
visibility of the build would leave unexported), or a symbol the library exports that the header
does not declare, fails.

Usage: check_exports.py HEADER LIBRARY NM
"""

import re
import subprocess
import sys

# The identifier just before the parameter list of a declaration is the function's name.
FUNCTION_NAME = re.compile(r"\b([A-Za-z_]\w*)\s*\(")


def declared_functions(header_text):
    """The names of the functions that the header declares, each with whether it carries KEST_API."""
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)  # the definition of KEST_API itself
    text = re.sub(r'\bextern\s+"C"\s*\{', " ", text)
    # Struct and enum bodies hold members (the callbacks are function pointers), not functions.
    previous = None
    while previous != text:
        previous, text = text, re.sub(r"\{[^{}]*\}", " ", text)
    text = text.replace("}", " ")  # the end of the extern "C" block
    functions = {}
    for statement in text.split(";"):
        statement = " ".join(statement.split())
        if "(" not in statement or statement.startswith("typedef "):
            continue
        match = FUNCTION_NAME.search(statement)
        if match:
            functions[match.group(1)] = statement.startswith("KEST_API ")
    return functions


def exported_symbols(nm, library):
    listing = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    symbols = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols[fields[-1]] = fields[-2]
    return symbols


def main(header, library, nm):
    with open(header, encoding="utf-8") as source:
        declared = declared_functions(source.read())
    exported = exported_symbols(nm, library)
    unmarked = sorted(name for name, marked in declared.items() if not marked)
    missing = sorted(declared.keys() - exported.keys())
    leaking = sorted(f"{name} ({kind})" for name, kind in exported.items() if name not in declared)
    not_code = sorted(f"{name} ({kind})" for name, kind in exported.items()
                      if name in declared and kind != "T")
    for title, names in (("declared without KEST_API", unmarked),
                         ("declared but not exported", missing),
                         ("exported but not declared", leaking),
                         ("declared and exported, but not as a function", not_code)):
        if names:
            print(f"{title}:\n  " + "\n  ".join(names))
    print(f"{len(declared)} functions declared, {len(exported)} symbols exported")
    return 1 if (unmarked or missing or leaking or not_code or not declared) else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
