"""Fixture of the release end-to-end case: runs scripts/release for 0.1.2 and then for 0.1.3 (checked against the
0.1.2 manifest), both built for the test origin and signed with the end-to-end update key, into
LUMBRA_E2E_RELEASE_DIR/<version>/. Both versions share one build tree, so the second build recompiles only what the
version changes.

Environment: LUMBRA_SOURCE_DIR, LUMBRA_E2E_RELEASE_DIR, LUMBRA_E2E_KEY_DIR, LUMBRA_E2E_APP_ORIGIN,
LUMBRA_E2E_SIGNIN_HOST.
"""

import base64
import os
import subprocess
import sys
import time

SOURCE_DIR = os.environ["LUMBRA_SOURCE_DIR"]
RELEASE_DIR = os.environ["LUMBRA_E2E_RELEASE_DIR"]
KEY_DIR = os.environ["LUMBRA_E2E_KEY_DIR"]
ORIGIN = os.environ["LUMBRA_E2E_APP_ORIGIN"]
SIGNIN_HOST = os.environ["LUMBRA_E2E_SIGNIN_HOST"]


def main():
    secret, public = os.path.join(KEY_DIR, "update.key"), os.path.join(KEY_DIR, "update.pub")
    if not os.path.exists(public):
        os.makedirs(KEY_DIR, exist_ok=True)
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    with open(public, "rb") as f:
        public_key = base64.b64encode(f.read()).decode("ascii")
    settings = [f"-DLUMBRA_APP_ORIGIN={ORIGIN}", f"-DLUMBRA_SIGNIN_HOST={SIGNIN_HOST}", "-DLUMBRA_UPDATE_ENDPOINT=",
                f"-DLUMBRA_UPDATE_PUBLIC_KEY={public_key}"]
    previous = []
    for version in ("0.1.2", "0.1.3"):
        started = time.monotonic()
        out = os.path.join(RELEASE_DIR, version)
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "release"), version,
                        "--base-url", ORIGIN + "/download", "--key", secret, "--out", out,
                        "--build-dir", os.path.join(RELEASE_DIR, "build"), *previous, "--", *settings],
                       check=True, stdin=subprocess.DEVNULL, timeout=3000)
        print(f"release {version}: {time.monotonic() - started:.0f} s", flush=True)
        previous = ["--previous", os.path.join(out, "latest.json")]
    return 0


if __name__ == "__main__":
    sys.exit(main())
