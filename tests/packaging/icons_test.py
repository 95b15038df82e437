"""The bundle icons rendered into the build tree, read back with real image tools.

Environment: LUMBRA_BINARY_DIR (the build tree).
"""

import os
import re
import shutil
import subprocess
import unittest

ICONS_DIR = os.path.join(os.environ["LUMBRA_BINARY_DIR"], "icons")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, check=True).stdout


class BundleIcons(unittest.TestCase):
    def test_pngs_have_their_named_sizes(self):
        for name, side in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
            with self.subTest(name):
                description = run("file", "-b", os.path.join(ICONS_DIR, name))
                self.assertIn(f"PNG image data, {side} x {side}, 8-bit/color RGBA", description)

    @unittest.skipUnless(shutil.which("identify"), "ImageMagick is not installed")
    def test_ico_holds_png_images_of_each_size(self):
        listing = run("identify", os.path.join(ICONS_DIR, "icon.ico"))
        sizes = re.findall(r"icon\.ico\[\d+\] PNG (\d+)x(\d+) ", listing)
        self.assertEqual(sizes, [("16", "16"), ("32", "32"), ("48", "48"), ("256", "256")], listing)

    @unittest.skipUnless(shutil.which("icns2png"), "icnsutils is not installed")
    def test_icns_holds_png_elements_of_each_size(self):
        listing = run("icns2png", "-l", os.path.join(ICONS_DIR, "icon.icns"))
        elements = re.findall(r"'(\w{4})'", listing)
        self.assertEqual(elements, ["icp4", "icp5", "icp6", "ic07", "ic08", "ic09"], listing)
        self.assertIn("6 elements total", listing)
        self.assertIn("'ic08' 256x256 32-bit icon", listing)
        self.assertIn("'ic09' 512x512 32-bit icon", listing)


if __name__ == "__main__":
    unittest.main(verbosity=2)
