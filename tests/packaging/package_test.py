"""The shell's packages: the .deb and the .rpm built with cpack from the build tree, inspected with dpkg-deb, rpm and
the checks a distribution runs (lintian, appstreamcli, desktop-file-validate), and, when run as root, the .deb
installed with dpkg and purged again.

Environment: LUMBRA_BINARY_DIR (the configured build tree), LUMBRA_CMAKE and LUMBRA_CPACK (the tools),
LUMBRA_IDENTIFIER (the application identifier the build derives from its origin).
"""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ["LUMBRA_BINARY_DIR"]
CMAKE = os.environ["LUMBRA_CMAKE"]
CPACK = os.environ["LUMBRA_CPACK"]
IDENTIFIER = os.environ["LUMBRA_IDENTIFIER"]
MARKER = re.compile(rb"LUMBRA-BUNDLE-KIND-MARKER:([A-Z]{3})")

EXECUTABLE = "usr/bin/lumbra-desktop"
WEB_MODULE = "usr/lib/lumbra-desktop/web-extensions/libbridge-extension.so"
DESKTOP_ENTRY = "usr/share/applications/lumbra-desktop.desktop"
METAINFO = f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml"
MANUAL = "usr/share/man/man1/lumbra-desktop.1.gz"
CHANGELOG = "usr/share/doc/lumbra-desktop/changelog.gz"
COPYRIGHT = "usr/share/doc/lumbra-desktop/copyright"
SIDES = [16, 24, 32, 48, 64, 128, 256, 512]
# Installed icon, side length (None for the drawing), the build tree's file it must be.
ICONS = [(f"usr/share/icons/hicolor/{side}x{side}/apps/lumbra-desktop.png", side, f"icons/renders/{side}.png")
         for side in SIDES]
SCALABLE_ICON = "usr/share/icons/hicolor/scalable/apps/lumbra-desktop.svg"
SOURCE_MARK = os.path.join(os.path.dirname(__file__), "..", "..", "icons", "mark.svg")
FILES = {EXECUTABLE: "-rwxr-xr-x"}
FILES.update({path: "-rw-r--r--" for path in [WEB_MODULE, DESKTOP_ENTRY, METAINFO, MANUAL, CHANGELOG, COPYRIGHT, SCALABLE_ICON]})
FILES.update({icon: "-rw-r--r--" for icon, _, _ in ICONS})

# Packages the executable's libraries come from (a few that any build links), each with a version bound.
LIBRARY_PACKAGES = ["libc6", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23",
                    "libenchant-2-2"]
# The same libraries by soname, as rpmbuild requires them.
LIBRARY_SONAMES = ["libc.so.6", "libstdc++.so.6", "libglib-2.0.so.0", "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0",
                   "libsodium.so.23", "libenchant-2.so.2"]


def run(*command, check=True, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, check=check, **options)


def marker_codes(path):
    with open(path, "rb") as file:
        return MARKER.findall(file.read())


def installed_status(package):
    result = run("dpkg-query", "-W", "-f=${Status}", package, check=False)
    return result.stdout if result.returncode == 0 else ""


def split_relations(field):
    """A Depends-style field as a list of alternatives, each a list of (package, version bound or None)."""
    relations = []
    for group in field.split(","):
        alternatives = []
        for alternative in group.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9.+-]+)(?:\s*\(([^)]*)\))?\s*", alternative)
            assert match, f"cannot read {alternative!r} in {field!r}"
            alternatives.append((match.group(1), match.group(2)))
        relations.append(alternatives)
    return relations


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        try:
            # cpack packs what the build produced; this is a no-op when the tree is up to date.
            run(CMAKE, "--build", BINARY_DIR, "--target", "lumbra-desktop", "lumbra_icons")
            packed = run(CPACK, "-G", "DEB;RPM", "-B", cls.work.name, "--config",
                         os.path.join(BINARY_DIR, "CPackConfig.cmake"), check=False)
            if packed.returncode != 0:
                raise AssertionError(f"cpack failed:\n{packed.stdout}\n{packed.stderr}")
            for suffix in ("deb", "rpm"):
                found = [name for name in os.listdir(cls.work.name) if name.endswith("." + suffix)]
                if len(found) != 1:
                    raise AssertionError(f"expected one .{suffix}, found {found}")
                setattr(cls, suffix, os.path.join(cls.work.name, found[0]))
            cls.root = os.path.join(cls.work.name, "root")
            run("dpkg-deb", "-x", cls.deb, cls.root)
            cls.rpm_root = os.path.join(cls.work.name, "rpm-root")
            os.mkdir(cls.rpm_root)
            archive = subprocess.run(["rpm2cpio", cls.rpm], capture_output=True, check=True, timeout=300).stdout
            subprocess.run(["cpio", "-idm", "--quiet"], input=archive, cwd=cls.rpm_root, check=True, timeout=300)
        except BaseException:
            cls.work.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def rpm_query(self, *options):
        return run("rpm", "-qp", *options, self.rpm).stdout

    # The .deb

    def test_deb_is_named_after_package_version_and_architecture(self):
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"lumbra-desktop_0.1.2_{architecture}.deb")

    def test_deb_control_fields(self):
        for name, expected in [
            ("Package", "lumbra-desktop"),
            ("Version", "0.1.2"),
            ("Section", "web"),
            ("Priority", "optional"),
            ("Architecture", run("dpkg", "--print-architecture").stdout.strip()),
        ]:
            with self.subTest(name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^<>@\s]+@[^<>@\s]+>$")
        synopsis, *extended = self.field("Description").splitlines()
        self.assertEqual(synopsis, "Shell desktop do Lumbra")
        self.assertGreaterEqual(len(extended), 2, "the extended description is a real paragraph")
        self.assertTrue(all(line.startswith(" ") for line in extended), extended)

    def test_deb_depends_on_the_linked_libraries_with_versions_and_on_the_programs_it_runs(self):
        depends = split_relations(self.field("Depends"))
        versions = {alternatives[0][0]: alternatives[0][1] for alternatives in depends if len(alternatives) == 1}
        for package in LIBRARY_PACKAGES:
            with self.subTest(package):
                self.assertIn(package, versions)
                self.assertRegex(versions[package] or "", r"^>= \S+$")
                self.assertIn("install ok installed", installed_status(package))
        self.assertIn("xdg-utils", versions)
        recommends = split_relations(self.field("Recommends"))
        self.assertEqual(recommends, [[("pkexec", None)], [("zenity", None)], [("hunspell-pt-br", None)]])

    def test_deb_holds_exactly_the_packaged_files(self):
        files = {}
        for line in run("dpkg-deb", "-c", self.deb).stdout.splitlines():
            mode, owner, *_, path = line.split()
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
                self.assertEqual(owner, "root/root", path)
        self.assertEqual(files, FILES)

    def test_lintian_finds_no_error_and_no_warning(self):
        result = run("lintian", "--fail-on", "error,warning", "--display-level", ">=warning", self.deb, check=False)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual((result.returncode, tags), (0, []), result.stdout + result.stderr)

    def test_packed_executables_carry_their_kind_and_the_build_stays_unmarked(self):
        self.assertEqual(marker_codes(os.path.join(self.root, EXECUTABLE)), [b"DEB"])
        self.assertEqual(marker_codes(os.path.join(self.rpm_root, EXECUTABLE)), [b"RPM"])
        self.assertEqual(marker_codes(os.path.join(BINARY_DIR, "lumbra-desktop")), [b"UNK"])

    def test_icons_are_the_rendered_mark_in_every_launcher_size(self):
        for icon, side, rendered in ICONS:
            with self.subTest(icon):
                path = os.path.join(self.root, icon)
                self.assertIn(f"PNG image data, {side} x {side}, 8-bit/color RGBA", run("file", "-b", path).stdout)
                with open(path, "rb") as packed, open(os.path.join(BINARY_DIR, rendered), "rb") as built:
                    self.assertEqual(packed.read(), built.read())
        with open(os.path.join(self.root, SCALABLE_ICON), "rb") as packed, open(SOURCE_MARK, "rb") as drawing:
            self.assertEqual(packed.read(), drawing.read())

    def test_desktop_entry_validates_without_a_hint(self):
        path = os.path.join(self.root, DESKTOP_ENTRY)
        result = run("desktop-file-validate", path, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(path, encoding="utf-8") as file:
            lines = [line.strip() for line in file if line.strip()]
        self.assertEqual(lines[0], "[Desktop Entry]")
        entry = dict(line.split("=", 1) for line in lines[1:])
        for key, value in [
            ("Type", "Application"),
            ("Name", "Lumbra"),
            ("Comment", "Shell desktop do Lumbra"),
            ("Exec", "lumbra-desktop"),
            ("Icon", "lumbra-desktop"),
            ("Terminal", "false"),
            ("Categories", "Network;"),
        ]:
            with self.subTest(key):
                self.assertEqual(entry.get(key), value)

    def test_metainfo_validates_and_describes_this_release(self):
        path = os.path.join(self.root, METAINFO)
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", path, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        for expected in [f"<id>{IDENTIFIER}</id>", "<name>Lumbra</name>",
                         '<launchable type="desktop-id">lumbra-desktop.desktop</launchable>',
                         '<content_rating type="oars-1.1"/>', '<release version="0.1.2" date="']:
            with self.subTest(expected):
                self.assertIn(expected, text)

    def test_documentation_files(self):
        for path in [CHANGELOG, MANUAL]:
            with self.subTest(path), open(os.path.join(self.root, path), "rb") as file:
                header = file.read(10)
                # gzip -9n: no file name (flags 0), no time stamp, maximum compression (extra flags 2).
                self.assertEqual((header[:4], header[4:8], header[8]), (b"\x1f\x8b\x08\x00", b"\0\0\0\0", 2))
        with gzip.open(os.path.join(self.root, CHANGELOG), "rt", encoding="utf-8") as file:
            self.assertEqual(file.readline(), "lumbra-desktop (0.1.2) unstable; urgency=medium\n")
        parsed = run("dpkg-parsechangelog", "-l", os.path.join(self.root, CHANGELOG), "-S", "Version", check=False)
        self.assertEqual(parsed.stdout.strip(), "0.1.2", parsed.stderr)
        with open(os.path.join(self.root, COPYRIGHT), encoding="utf-8") as file:
            self.assertEqual(file.readline(),
                             "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
        manual = run("man", "--warnings", "-l", os.path.join(self.root, MANUAL), check=False,
                     env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
        self.assertEqual((manual.returncode, manual.stderr), (0, ""))
        self.assertIn("lumbra-desktop", manual.stdout)

    # The .rpm

    def test_rpm_holds_the_same_files(self):
        listed = {path.lstrip("/") for path in self.rpm_query("-l").splitlines()}
        # The package owns its documentation and library folders; folders every system has stay out.
        own = {"usr/share/doc/lumbra-desktop", "usr/lib/lumbra-desktop", "usr/lib/lumbra-desktop/web-extensions"}
        self.assertEqual(listed, set(FILES) | own)
        self.assertEqual(self.rpm_query("--queryformat", "%{NAME} %{VERSION} %{ARCH}"), "lumbra-desktop 0.1.2 x86_64")
        self.assertEqual(os.path.basename(self.rpm), "lumbra-desktop-0.1.2-1.x86_64.rpm")

    def test_rpm_requires_the_linked_libraries_and_the_programs_it_runs(self):
        requires = {line.strip() for line in self.rpm_query("-R").splitlines()}
        for soname in LIBRARY_SONAMES:
            with self.subTest(soname):
                self.assertIn(f"{soname}()(64bit)", requires)
        self.assertIn("xdg-utils", requires)
        self.assertEqual(sorted(self.rpm_query("--recommends").split()), ["hunspell-pt-BR", "polkit", "zenity"])

    # Installing

    @unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
    def test_deb_installs_and_purges(self):
        if "installed" in installed_status("lumbra-desktop"):
            self.skipTest("lumbra-desktop is already installed on this machine; leaving it alone")
        self.addCleanup(run, "dpkg", "--purge", "lumbra-desktop", check=False)

        # Only the package itself is installed: its dependencies are the build's own libraries, already present.
        installed = run("dpkg", "-i", self.deb, check=False)

        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertIn("install ok installed", installed_status("lumbra-desktop"))
        executable = "/" + EXECUTABLE
        self.assertTrue(os.access(executable, os.X_OK))
        self.assertEqual(marker_codes(executable), [b"DEB"])
        for path in FILES:
            with self.subTest(path):
                self.assertTrue(os.path.isfile("/" + path))
        # The recorded checksums are those of the marked executable.
        verified = run("dpkg", "--verify", "lumbra-desktop", check=False)
        self.assertEqual((verified.returncode, verified.stdout), (0, ""), verified.stderr)

        removed = run("dpkg", "--purge", "lumbra-desktop", check=False)

        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertNotIn("installed", installed_status("lumbra-desktop"))
        for path in FILES:
            with self.subTest(path):
                self.assertFalse(os.path.exists("/" + path))


if __name__ == "__main__":
    unittest.main(verbosity=2)
