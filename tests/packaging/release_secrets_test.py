"""scripts/release and the password of an encrypted release key: only minisign may see it, and only on its standard
input.

The build tools are stand-ins on PATH (cmake, cpack and the release check the build would make): each records its
environment and makes what the release expects of it, so the case runs in seconds instead of a whole build. The
signing is done by the real minisign, behind a wrapper that records its environment, arguments and standard input
before handing them on.

Environment: LUMBRA_RELEASE (the script).
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.environ["LUMBRA_RELEASE"]
PASSWORD = "correct horse battery staple"
MINISIGN = "/usr/bin/minisign"

# Records the environment of a tool as JSON in the log folder, one file per run.
RECORD = """
import json, os, sys, tempfile
fd, path = tempfile.mkstemp(prefix=os.path.basename(sys.argv[0]) + "-", suffix=".json", dir=os.environ["TOOL_LOG"])
with os.fdopen(fd, "w") as f:
    json.dump({"argv": sys.argv, "environment": dict(os.environ)}, f)
"""

CMAKE = RECORD + """
args = sys.argv[1:]
if "--build" in args:
    build = args[args.index("--build") + 1]
    check = os.path.join(build, "lumbra-release-check")
    with open(check, "w") as f:
        f.write("#!" + sys.executable + "\\n" + open(os.path.join(os.environ["TOOL_LOG"], "record.py")).read())
    os.chmod(check, 0o755)
elif "-B" in args:
    os.makedirs(args[args.index("-B") + 1], exist_ok=True)
"""

CPACK = RECORD + """
args = sys.argv[1:]
generator, folder = args[args.index("-G") + 1], args[args.index("-B") + 1]
os.makedirs(folder, exist_ok=True)
name = {"DEB": "lumbra-desktop_1.2.3_amd64.deb", "RPM": "lumbra-desktop-1.2.3.x86_64.rpm"}[generator]
with open(os.path.join(folder, name), "wb") as f:
    f.write(generator.encode() * 100)
"""

# Runs the real minisign with the same arguments, environment and standard input, and records the input it gave.
WRAPPER = RECORD + """
data = sys.stdin.buffer.read()
with open(path[:-len(".json")] + ".stdin", "wb") as f:
    f.write(data)
import subprocess
sys.exit(subprocess.run([%r] + sys.argv[1:], input=data).returncode)
""" % MINISIGN


class ReleaseKeyPassword(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.log = os.path.join(self.folder, "log")
        self.tools = os.path.join(self.folder, "tools")
        os.makedirs(self.log)
        os.makedirs(self.tools)
        with open(os.path.join(self.log, "record.py"), "w") as f:
            f.write(RECORD)
        for name, body in (("cmake", CMAKE), ("cpack", CPACK), ("minisign", WRAPPER)):
            path = os.path.join(self.tools, name)
            with open(path, "w") as f:
                f.write("#!" + sys.executable + "\n" + body)
            os.chmod(path, 0o755)
        # A key without a password: an encrypted one costs minisign's key derivation at each signature (up to a minute
        # on a busy machine), and what is checked here is where the release hands the password, which the wrapper
        # records whether or not minisign needs it.
        self.secret = os.path.join(self.folder, "release.key")
        self.public = os.path.join(self.folder, "release.pub")
        subprocess.run([MINISIGN, "-G", "-W", "-f", "-p", self.public, "-s", self.secret], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def release(self):
        environment = dict(os.environ, PATH=self.tools + ":" + os.environ["PATH"], TOOL_LOG=self.log,
                           LUMBRA_RELEASE_KEY_PASSWORD=PASSWORD)
        out = os.path.join(self.folder, "out")
        return subprocess.run(
            [sys.executable, SCRIPT, "1.2.3", "--base-url", "https://example.test/download", "--key", self.secret,
             "--out", out, "--build-dir", os.path.join(self.folder, "build")],
            env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120), out

    def runs(self):
        found = []
        for name in sorted(os.listdir(self.log)):
            if name.endswith(".json"):
                with open(os.path.join(self.log, name)) as f:
                    record = json.load(f)
                tool = os.path.basename(record["argv"][0])
                stdin = os.path.join(self.log, name[:-len(".json")] + ".stdin")
                record["stdin"] = open(stdin).read() if os.path.exists(stdin) else None
                found.append((tool, record))
        return found

    def test_the_password_reaches_minisign_on_its_standard_input_only(self):
        result, out = self.release()
        self.assertEqual(result.returncode, 0, result.stderr)

        runs = self.runs()
        self.assertEqual(sorted({tool for tool, _ in runs}),
                         ["cmake", "cpack", "lumbra-release-check", "minisign"])
        for tool, record in runs:
            with self.subTest(tool=tool, argv=record["argv"]):
                leaked = sorted(name for name, value in record["environment"].items()
                                if name == "LUMBRA_RELEASE_KEY_PASSWORD" or PASSWORD in value)
                self.assertEqual(leaked, [])
                self.assertFalse(any(PASSWORD in argument for argument in record["argv"]))
                self.assertEqual(record["stdin"], PASSWORD + "\n" if tool == "minisign" else None)
        self.assertEqual(sum(tool == "minisign" for tool, _ in runs), 2)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)

        # The packages carry signatures that the key's public half verifies.
        for name in ("lumbra-desktop_1.2.3_amd64.deb", "lumbra-desktop-1.2.3.x86_64.rpm"):
            verified = subprocess.run([MINISIGN, "-V", "-p", self.public, "-m", os.path.join(out, name)],
                                      capture_output=True, text=True, timeout=60)
            self.assertEqual(verified.returncode, 0, verified.stderr)


if __name__ == "__main__":
    unittest.main()
