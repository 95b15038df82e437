#!/usr/bin/python3
"""Writes the documentation files the packages install, for one version of the shell.

Usage: package_docs.py SOURCE_DIR OUT_DIR VERSION PACKAGE_VERSION ORIGIN IDENTIFIER MAINTAINER

SOURCE_DIR holds packaging/changelog, packaging/lumbra-desktop.1 and packaging/lumbra-desktop.metainfo.xml.in.
OUT_DIR receives changelog.gz, lumbra-desktop.1.gz and IDENTIFIER.metainfo.xml. When the changelog's latest entry is
not PACKAGE_VERSION, an entry for it is added on top. Dates come from SOURCE_DATE_EPOCH when it is set, so that the
same sources give the same files; the gzip files carry no name and no time stamp.
"""

import email.utils
import gzip
import os
import re
import sys
import time
from xml.sax.saxutils import escape

HEADER = re.compile(r"^(\S+) \(([^)]+)\) [^;]+; urgency=\w+$")
TRAILER = re.compile(r"^ -- (.+?)  (.+)$")


def write_gzip(path, text):
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
        out.write(text.encode("utf-8"))


def entries(changelog):
    """(version, date) of each entry, newest first."""
    found, version = [], None
    for line in changelog.splitlines():
        header = HEADER.match(line)
        if header:
            version = header.group(2)
        trailer = TRAILER.match(line)
        if trailer and version:
            found.append((version, email.utils.parsedate_to_datetime(trailer.group(2))))
            version = None
    return found


def main(argv):
    if len(argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    source, out, version, package_version, origin, identifier, maintainer = argv[1:]
    now = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    os.makedirs(out, exist_ok=True)

    with open(os.path.join(source, "packaging", "changelog"), encoding="utf-8") as file:
        changelog = file.read()
    known = entries(changelog)
    if not known or known[0][0] != package_version:
        stamp = email.utils.formatdate(now, usegmt=False).replace("-0000", "+0000")
        changelog = (
            f"lumbra-desktop ({package_version}) unstable; urgency=medium\n\n"
            f"  * Release {version}.\n\n"
            f" -- {maintainer}  {stamp}\n\n" + changelog)
        known = entries(changelog)
    write_gzip(os.path.join(out, "changelog.gz"), changelog)

    latest_date = known[0][1].strftime("%Y-%m-%d")
    with open(os.path.join(source, "packaging", "lumbra-desktop.1"), encoding="utf-8") as file:
        manual = file.read()
    manual = (manual.replace("@LUMBRA_VERSION@", version).replace("@LUMBRA_DATE@", latest_date)
              .replace("@LUMBRA_APP_ORIGIN@", origin))
    write_gzip(os.path.join(out, "lumbra-desktop.1.gz"), manual)

    releases = "\n".join(
        f'    <release version="{escape(entry_version)}" date="{date.strftime("%Y-%m-%d")}"/>'
        for entry_version, date in known)
    with open(os.path.join(source, "packaging", "lumbra-desktop.metainfo.xml.in"), encoding="utf-8") as file:
        metainfo = file.read()
    metainfo = (metainfo.replace("@LUMBRA_IDENTIFIER@", escape(identifier))
                .replace("@LUMBRA_APP_ORIGIN@", escape(origin)).replace("@LUMBRA_RELEASES@", releases))
    with open(os.path.join(out, f"{identifier}.metainfo.xml"), "w", encoding="utf-8") as file:
        file.write(metainfo)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
