#!/usr/bin/env python3
"""Checks that the shared library exports exactly the functions that the public header declares:
an export missing from the library, or a symbol the library exports that the header does not
declare, fails.

Usage: check_exports.py HEADER LIBRARY NM
"""

import re
import subprocess
import sys

# A declaration starts with KEST_API and ends at the first ';'; the identifier just before its
# parameter list is the function's name.
DECLARATION = re.compile(r"\bKEST_API\b([^;{]*?)\b([A-Za-z_]\w*)\s*\(", re.S)


def declared_functions(header_text):
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)  # the definition of KEST_API itself
    return {match.group(2) for match in DECLARATION.finditer(text)}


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
    missing = sorted(declared - exported.keys())
    leaking = sorted(f"{name} ({kind})" for name, kind in exported.items() if name not in declared)
    not_code = sorted(f"{name} ({kind})" for name, kind in exported.items()
                      if name in declared and kind != "T")
    for title, names in (("declared but not exported", missing),
                         ("exported but not declared", leaking),
                         ("declared and exported, but not as a function", not_code)):
        if names:
            print(f"{title}:\n  " + "\n  ".join(names))
    print(f"{len(declared)} functions declared, {len(exported)} symbols exported")
    return 1 if (missing or leaking or not_code or not declared) else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
