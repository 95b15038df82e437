"""set-bundle-kind against a built executable and small files made for each case.

Environment: LUMBRA_SET_BUNDLE_KIND (the script), LUMBRA_MARKER_PROBE (a built program that prints its marker code).
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPT = os.environ["LUMBRA_SET_BUNDLE_KIND"]
PROBE = os.environ["LUMBRA_MARKER_PROBE"]
PREFIX = b"LUMBRA-BUNDLE-KIND-MARKER:"


def run(*args):
    return subprocess.run([SCRIPT, *args], capture_output=True, text=True, timeout=60)


class SetBundleKind(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def copy_probe(self, mode=0o750):
        path = os.path.join(self.folder.name, "probe")
        shutil.copyfile(PROBE, path)
        os.chmod(path, mode)
        return path

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)
        return path

    def probe_code(self, path):
        result = subprocess.run([path], capture_output=True, text=True, timeout=60, check=True)
        return result.stdout.strip()

    def test_built_executable_reports_each_kind(self):
        for kind in ("DEB", "RPM", "APP", "MSI", "NSS"):
            with self.subTest(kind=kind):
                path = self.copy_probe()
                self.assertEqual(self.probe_code(path), "UNK")
                before = open(path, "rb").read()

                result = run(path, kind)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.probe_code(path), kind)
                after = open(path, "rb").read()
                self.assertEqual(len(after), len(before))
                changed = [i for i in range(len(after)) if after[i] != before[i]]
                code_at = before.index(PREFIX + b"UNK") + len(PREFIX)
                self.assertTrue(set(changed) <= {code_at, code_at + 1, code_at + 2}, changed)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o750)

    def test_marked_executable_can_be_marked_again(self):
        path = self.copy_probe(0o755)
        for kind in ("DEB", "RPM", "RPM", "APP"):
            with self.subTest(kind=kind):
                result = run(path, kind)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.probe_code(path), kind)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
        self.assertEqual(os.listdir(self.folder.name), ["probe"])

    def test_symbolic_link_rewrites_its_target(self):
        path = self.copy_probe()
        link = os.path.join(self.folder.name, "link")
        os.symlink("probe", link)

        result = run(link, "DEB")

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.probe_code(path), "DEB")

    def test_refusals_leave_the_file_untouched(self):
        marker = PREFIX + b"UNK"
        cases = [
            # (what, contents, arguments after the file, exit status, words in the message)
            ("lower-case kind", b"ab" + marker + b"\0cd", ["deb"], 2, "unknown bundle kind"),
            ("kind UNK", b"ab" + marker + b"\0cd", ["UNK"], 2, "unknown bundle kind"),
            ("four letters", b"ab" + marker + b"\0cd", ["DEBS"], 2, "unknown bundle kind"),
            ("empty kind", b"ab" + marker + b"\0cd", [""], 2, "unknown bundle kind"),
            ("no kind", b"ab" + marker + b"\0cd", [], 2, "usage"),
            ("extra argument", b"ab" + marker + b"\0cd", ["DEB", "RPM"], 2, "usage"),
            ("no marker", b"\x7fELF no marker here\0", ["DEB"], 1, "no bundle-kind marker"),
            ("prefix without a code", b"ab" + PREFIX + b"\0cd", ["DEB"], 1, "no bundle-kind marker"),
            ("prefix with a lower-case code", b"ab" + PREFIX + b"unk\0", ["DEB"], 1, "no bundle-kind marker"),
            ("two markers", b"ab" + marker + b"\0cd" + PREFIX + b"DEB\0", ["RPM"], 1, "2 bundle-kind markers"),
            ("three markers", marker * 3, ["RPM"], 1, "3 bundle-kind markers"),
        ]
        for what, contents, arguments, status, words in cases:
            with self.subTest(what):
                path = self.write("file", contents, 0o751)

                result = run(path, *arguments)

                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(open(path, "rb").read(), contents)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o751)
                self.assertEqual(os.listdir(self.folder.name), ["file"])

    def test_missing_file_fails(self):
        result = run(os.path.join(self.folder.name, "absent"), "DEB")

        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
