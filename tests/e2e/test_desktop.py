#!/usr/bin/python3
"""The desktop's services from the product's pages: notifications, the desktop's dark style and the clipboard.

The desktop's D-Bus services are stand-ins on the case's own session bus (`desktop_services.py`); the clipboard is the
real X clipboard of the case's display, owned by `xclip` as another program would own it.
"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_services  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

LOGIN_URL = pages.PRODUCT_LOGIN
SIGNIN_PAGE = pages.SIGNIN_ORIGIN + "/entrar"
FRAME_URL = pages.SIGNIN_ORIGIN + "/frame"


class Product:
    """The shell on the product's /login page, driven from the test, with the sign-in host's pages beside it."""

    def __init__(self, sandbox, body="", frame_body=""):
        self.server = sandbox.serve()
        self.driver = harness.PageDriver(self.server)
        self.server.route("/login", self.driver.page(body))
        self.server.route("/entrar", self.driver.page("<p>entrar</p>"))
        self.server.route("/frame", self.driver.page(frame_body))
        self.shell = sandbox.start_shell()
        self.window = self.shell.wait_for_window(visible=True, timeout=30)
        self.page = self.driver.wait_page(LOGIN_URL, timeout=40)

    def report(self, predicate, timeout=20):
        return self.server.wait_report(predicate, timeout, check=self.shell.check_running)


NOTIFY = """
const shown = new Notification("Relatório pronto", { body: "O relatório de março está pronto." });
shown.onclick = () => __driver.report({ notification: "clicked" });
return await new Promise((resolve) => {
    shown.onshow = () => resolve("shown");
    shown.onerror = () => resolve("error");
    setTimeout(() => resolve("neither shown nor refused"), 10000);
});
"""


def case_product_pages_notify_and_a_click_brings_the_window_back(sandbox):
    notifications = desktop_services.Notifications(sandbox)
    product = Product(sandbox)
    # Granted from the first load of the first start, without asking.
    permission = product.page.run("return Notification.permission;")
    assert permission == "granted", permission
    shown_state = product.page.run(NOTIFY)
    assert shown_state == "shown", (shown_state, notifications.records)
    asked = product.page.run("return await Notification.requestPermission();")
    assert asked == "granted", asked
    shown = notifications.wait_notify(lambda n: n["summary"] == "Relatório pronto")
    assert shown["body"] == "O relatório de março está pronto.", shown
    # The window taken off the screen (what minimising amounts to without a window manager), then the click.
    sandbox.display.x("xdotool", "windowunmap", "--sync", str(product.window.id))
    assert not product.window.visible()
    notifications.click(shown["id"])
    product.report(lambda v: v.get("notification") == "clicked")
    harness.wait_until(product.window.visible, 10, "the window to come back")
    focused = sandbox.display.x("xdotool", "getwindowfocus").stdout.strip()
    assert focused == str(product.window.id), (focused, product.window.id)


def case_other_origins_may_not_notify(sandbox):
    notifications = desktop_services.Notifications(sandbox)
    frame = '<iframe src="%s" width="400" height="200"></iframe>' % FRAME_URL
    product = Product(sandbox, body=frame)
    # A frame of another origin inside the product's page: the engine refuses it without asking.
    in_frame = product.driver.wait_page(FRAME_URL)
    assert in_frame.run("return Notification.permission;") != "granted"
    assert in_frame.run("return await Notification.requestPermission();") == "denied"
    # A top-level page of the sign-in host: asked, and refused.
    product.page.start("location.href = %s;" % json.dumps(SIGNIN_PAGE))
    signin = product.driver.wait_page(SIGNIN_PAGE)
    assert signin.run("return Notification.permission;") == "default"
    assert signin.run("return await Notification.requestPermission();") == "denied"
    outcome = signin.run(NOTIFY)
    assert outcome == "error", outcome
    assert not notifications.notified, notifications.notified


def boot_palette(sandbox, window):
    image = sandbox.screenshot()
    x, y, width, height = window.geometry()
    return image.pixel(x + 10, y + 10)


def case_a_dark_desktop_darkens_the_boot_page(sandbox):
    portal = desktop_services.Portal(sandbox, color_scheme=1)
    # Nothing listens on the product's port: the boot page settles on its offline screen and stays there.
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    portal.wait_read()
    x, y, width, height = window.geometry()
    harness.wait_until(lambda: sandbox.screenshot().find_run(harness.DARK_ACCENT, 60, (x, y, x + width, y + height)),
                       20, "the offline screen in the dark palette", interval=0.2)
    assert boot_palette(sandbox, window) == harness.DARK_BG, boot_palette(sandbox, window)


WATCH_SCHEME = """
const query = matchMedia("(prefers-color-scheme: dark)");
query.addEventListener("change", (e) => __driver.report({ dark: e.matches, at: performance.now() }));
window.__loadedAt = performance.timeOrigin;
return query.matches;
"""


def case_product_pages_follow_the_desktops_style_without_a_reload(sandbox):
    portal = desktop_services.Portal(sandbox, color_scheme=1)
    product = Product(sandbox)
    portal.wait_read()
    assert product.page.run(WATCH_SCHEME) is True
    origin = product.page.run("return performance.timeOrigin;")
    portal.set_color_scheme(2)
    product.report(lambda v: v.get("dark") is False)
    # No preference leaves the page light, as without a portal; dark again reaches it at once.
    portal.set_color_scheme(0)
    portal.set_color_scheme(1)
    product.report(lambda v: v.get("dark") is True)
    changes = [v["dark"] for v in product.server.reports if "dark" in v]
    assert changes == [False, True], changes
    # The same document all along.
    assert product.page.run("return performance.timeOrigin;") == origin


DEVICES = """
const outcome = (promise) => promise.then(() => "allowed", (e) => e.name);
const location = new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve("allowed"), (e) => resolve(e.code === e.PERMISSION_DENIED ? "PERMISSION_DENIED" : "code " + e.code)));
return {
    camera: await outcome(navigator.mediaDevices.getUserMedia({ video: true })),
    microphone: await outcome(navigator.mediaDevices.getUserMedia({ audio: true })),
    screen: await outcome(navigator.mediaDevices.getDisplayMedia ? navigator.mediaDevices.getDisplayMedia()
                                                               : Promise.reject({ name: "absent" })),
    location: await location,
};
"""


def case_camera_microphone_screen_and_location_stay_refused_to_product_pages(sandbox):
    # Under Xvfb the camera and the microphone are refused for want of devices, and the screen for want of a user's
    # gesture, before the engine would ask; the location reaches the shell's refusal.
    product = Product(sandbox)
    refused = product.page.run(DEVICES)
    assert "allowed" not in refused.values(), refused
    assert refused["location"] == "PERMISSION_DENIED", refused


CLIPBOARD_TEXT = "copiado em outro programa: ação"
WRITTEN_TEXT = "escrito pelo Lumbra"

PASTE_SCRIPT = """<script>
document.addEventListener("DOMContentLoaded", () => document.getElementById("paste").addEventListener("click",
    async () => {
        const result = { paste: window === window.top ? "top" : "frame" };
        try { result.read = await navigator.clipboard.readText(); } catch (e) { result.error = e.name; }
        if (result.paste === "top") {
            try { await navigator.clipboard.writeText(%s); result.wrote = true; } catch (e) { result.wrote = e.name; }
        }
        __driver.report(result);
    }));
</script>""" % json.dumps(WRITTEN_TEXT)

BUTTON = '<button id="paste" style="position:absolute;left:0;top:0;width:300px;height:150px">Colar</button>'
FRAME = ('<iframe src="%s" style="position:absolute;left:0;top:300px;width:400px;height:250px;border:0">'
         '</iframe>' % FRAME_URL)


def own_clipboard(sandbox, text):
    """Puts `text` on the display's clipboard from another program, offered as text/plain;charset=utf-8."""
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "text/plain;charset=utf-8", "-i"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=sandbox.env(), start_new_session=True)
    sandbox.children.append(owner)
    owner.stdin.write(text.encode())
    owner.stdin.close()

    def offered():
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "text/plain;charset=utf-8"],
                                env=sandbox.env(), capture_output=True, timeout=10)
        return result.returncode == 0 and result.stdout.decode() == text

    harness.wait_until(offered, 10, "xclip to own the clipboard")


def case_product_pages_read_the_clipboard_after_a_click_and_frames_of_other_origins_do_not(sandbox):
    product = Product(sandbox, body=PASTE_SCRIPT + BUTTON + FRAME, frame_body=PASTE_SCRIPT + BUTTON)
    product.driver.wait_page(FRAME_URL)
    own_clipboard(sandbox, CLIPBOARD_TEXT)
    # A click in the frame of the sign-in host: refused.
    product.window.click(150, 375)
    refused = product.report(lambda v: v.get("paste") == "frame")
    assert refused == {"paste": "frame", "error": "NotAllowedError"}, refused
    # A click on the product's own button: the other program's text, and writing still works.
    product.window.click(150, 75)
    pasted = product.report(lambda v: v.get("paste") == "top")
    assert pasted == {"paste": "top", "read": CLIPBOARD_TEXT, "wrote": True}, pasted
    written = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=sandbox.env(), capture_output=True,
                             timeout=10)
    assert written.stdout.decode() == WRITTEN_TEXT, written


if __name__ == "__main__":
    harness.main()
