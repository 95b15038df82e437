"""The Debian package: built with cpack from the build tree, inspected with dpkg-deb, and, when run as root,
installed with dpkg and removed again.

Environment: LUMBRA_BINARY_DIR (the configured build tree), LUMBRA_CMAKE and LUMBRA_CPACK (the tools).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ["LUMBRA_BINARY_DIR"]
CMAKE = os.environ["LUMBRA_CMAKE"]
CPACK = os.environ["LUMBRA_CPACK"]
MARKER = re.compile(rb"LUMBRA-BUNDLE-KIND-MARKER:([A-Z]{3})")

EXECUTABLE = "usr/bin/lumbra-desktop"
DESKTOP_ENTRY = "usr/share/applications/lumbra-desktop.desktop"
# Installed icon, side length, the build tree's rendering it must be.
ICONS = [
    ("usr/share/icons/hicolor/32x32/apps/lumbra-desktop.png", 32, "icons/32x32.png"),
    ("usr/share/icons/hicolor/128x128/apps/lumbra-desktop.png", 128, "icons/128x128.png"),
    ("usr/share/icons/hicolor/256x256/apps/lumbra-desktop.png", 256, "icons/128x128@2x.png"),
]
DEPENDS = [
    "libgtk-3-0",
    "libwebkit2gtk-4.1-0",
    "libsoup-3.0-0",
    "glib-networking",
    "libsodium23",
    "libarchive13",
    "libicu72",
    "libbrotli1",
    "libdbus-1-3",
]


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, check=check)


def marker_codes(path):
    with open(path, "rb") as file:
        return MARKER.findall(file.read())


def installed_status(package):
    result = run("dpkg-query", "-W", "-f=${Status}", package, check=False)
    return result.stdout if result.returncode == 0 else ""


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        # cpack packs what the build produced; this is a no-op when the tree is up to date.
        run(CMAKE, "--build", BINARY_DIR, "--target", "lumbra-desktop", "lumbra_icons")
        packed = run(CPACK, "-G", "DEB", "-B", cls.work.name, "--config",
                     os.path.join(BINARY_DIR, "CPackConfig.cmake"), check=False)
        if packed.returncode != 0:
            cls.work.cleanup()
            raise AssertionError(f"cpack failed:\n{packed.stdout}\n{packed.stderr}")
        debs = [name for name in os.listdir(cls.work.name) if name.endswith(".deb")]
        if len(debs) != 1:
            cls.work.cleanup()
            raise AssertionError(f"expected one .deb, found {debs}")
        cls.deb = os.path.join(cls.work.name, debs[0])
        cls.root = os.path.join(cls.work.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_file_is_named_after_package_version_and_architecture(self):
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"lumbra-desktop_0.1.2_{architecture}.deb")

    def test_control_fields(self):
        for name, expected in [
            ("Package", "lumbra-desktop"),
            ("Version", "0.1.2"),
            ("Description", "Shell desktop do Lumbra"),
            ("Section", "web"),
            ("Architecture", run("dpkg", "--print-architecture").stdout.strip()),
        ]:
            with self.subTest(name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^<>@\s]+@[^<>@\s]+>$")

    def test_depends_on_the_linked_libraries(self):
        declared = {re.split(r"[\s(]", entry.strip())[0] for entry in self.field("Depends").split(",")}
        for package in DEPENDS:
            with self.subTest(package):
                self.assertIn(package, declared)
                # Each name is a real package of this distribution.
                self.assertIn("install ok installed", installed_status(package))

    def test_holds_the_executable_the_desktop_entry_and_the_icons(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = {}
        for line in listing:
            mode, *_, path = line.split()
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
        expected = {EXECUTABLE: "-rwxr-xr-x", DESKTOP_ENTRY: "-rw-r--r--"}
        expected.update({icon: "-rw-r--r--" for icon, _, _ in ICONS})
        self.assertEqual(files, expected)

    def test_packed_executable_carries_the_deb_kind_and_the_build_stays_unmarked(self):
        self.assertEqual(marker_codes(os.path.join(self.root, EXECUTABLE)), [b"DEB"])
        self.assertEqual(marker_codes(os.path.join(BINARY_DIR, "lumbra-desktop")), [b"UNK"])

    def test_icons_are_the_rendered_mark(self):
        for icon, side, rendered in ICONS:
            with self.subTest(icon):
                path = os.path.join(self.root, icon)
                self.assertIn(f"PNG image data, {side} x {side}, 8-bit/color RGBA", run("file", "-b", path).stdout)
                with open(path, "rb") as packed, open(os.path.join(BINARY_DIR, rendered), "rb") as built:
                    self.assertEqual(packed.read(), built.read())

    def test_desktop_entry(self):
        path = os.path.join(self.root, DESKTOP_ENTRY)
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
            ("Categories", "Network;Office;"),
        ]:
            with self.subTest(key):
                self.assertEqual(entry.get(key), value)

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-validate is not installed")
    def test_desktop_entry_validates(self):
        result = run("desktop-file-validate", os.path.join(self.root, DESKTOP_ENTRY), check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("error:", result.stdout + result.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
    def test_installs_and_removes(self):
        if "installed" in installed_status("lumbra-desktop"):
            self.skipTest("lumbra-desktop is already installed on this machine; leaving it alone")
        self.addCleanup(run, "dpkg", "--purge", "lumbra-desktop", check=False)

        installed = run("dpkg", "-i", self.deb, check=False)

        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertIn("install ok installed", installed_status("lumbra-desktop"))
        executable = "/" + EXECUTABLE
        self.assertTrue(os.access(executable, os.X_OK))
        self.assertEqual(marker_codes(executable), [b"DEB"])
        for path in [DESKTOP_ENTRY] + [icon for icon, _, _ in ICONS]:
            with self.subTest(path):
                self.assertTrue(os.path.isfile("/" + path))
        # The recorded checksums are those of the marked executable.
        verified = run("dpkg", "--verify", "lumbra-desktop", check=False)
        self.assertEqual((verified.returncode, verified.stdout), (0, ""), verified.stderr)

        removed = run("dpkg", "--purge", "lumbra-desktop", check=False)

        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertNotIn("installed", installed_status("lumbra-desktop"))
        for path in [EXECUTABLE, DESKTOP_ENTRY] + [icon for icon, _, _ in ICONS]:
            with self.subTest(path):
                self.assertFalse(os.path.exists("/" + path))


if __name__ == "__main__":
    unittest.main(verbosity=2)
