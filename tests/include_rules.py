#!/usr/bin/env python3
"""Checks which folder of src/ may include which, as README.md's Layout says.

Usage: include_rules.py SRC_DIR. Prints one line per include that breaks a rule, as "file:line: include: rule",
and exits with 1 when there is any, 0 otherwise. Includes are written from src/ ("platform/values/result.h").
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
PROJECT = ("platform/", "lib/", "updater/")
ENGINE = ("gtk/", "gdk/", "webkit2/", "webkit/", "jsc/")
ENGINE_FOLDERS = ("platform/gtk/", "platform/web_process/")


def broken_rule(path, header):
    """The rule that `path` (relative to src/) breaks by including `header`, or None."""
    if path.startswith("platform/") and header.startswith(("lib/", "updater/")):
        return "platform/ includes nothing of lib/ or updater/"
    if path.startswith("lib/") and header.startswith("updater/"):
        return "lib/ includes nothing of updater/"
    if path.startswith("lib/url/") and header.startswith("lib/") and not header.startswith("lib/url/"):
        return "lib/url/ includes nothing of lib/ outside lib/url/"
    if path.startswith("platform/values/") and header.startswith(PROJECT) and not header.startswith("platform/values/"):
        return "platform/values/ includes nothing of the project outside platform/values/"
    if header.startswith("platform/gtk/") and not (path.startswith("platform/gtk/") or path == "main.cpp"):
        return "only platform/gtk/ and main.cpp include platform/gtk/"
    if header.startswith(ENGINE) and not path.startswith(ENGINE_FOLDERS):
        return "only platform/gtk/ and platform/web_process/ include GTK, GDK, WebKit or JavaScriptCore"
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: include_rules.py SRC_DIR")
    src = pathlib.Path(sys.argv[1])
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file())
    if not files:
        sys.exit(f"no sources under {src}")
    breaches = 0
    for file in files:
        path = file.relative_to(src).as_posix()
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            rule = broken_rule(path, match.group(1))
            if rule:
                print(f"src/{path}:{number}: {line.strip()}: {rule}")
                breaches += 1
    if breaches:
        print(f"{breaches} include(s) against the layout's rules")
        return 1
    print(f"{len(files)} files follow the layout's include rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
