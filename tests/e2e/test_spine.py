#!/usr/bin/python3
"""The shell's spine, end to end: start hidden, reveal on `shell-ready` or after the fallback, the boot page's
hand-over and offline screen, closing and quitting, and start-up without a display.

The shell under test is built with the product origin https://lumbra.test, which the harness serves on loopback.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402
from harness import Failure, Page  # noqa: E402

FALLBACK_DELAY = 3.0
START_FAILURE_PREFIX = "erro ao iniciar o shell do Lumbra: "

LOGIN_PAGE = (
    '<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Entrar</title>'
    + harness.REPORT_SCRIPT
    + '</head><body style="background:#00ff00">'
    '<script>report({ page: "login", url: location.href, history: history.length });</script></body></html>'
)

GREEN = (0x00, 0xFF, 0x00)


def window_box(window):
    x, y, width, height = window.geometry()
    return (x, y, x + width, y + height)


def offline_button(sandbox, window, accent):
    """The centre of the "Tentar de novo" button (the only wide block of the accent colour), or None."""
    return sandbox.screenshot().find_run(accent, 60, window_box(window))


def wait_offline_screen(sandbox, window, accent=harness.LIGHT_ACCENT, timeout=20):
    return harness.wait_until(lambda: offline_button(sandbox, window, accent), timeout, "the offline screen",
                              interval=0.2)


def wait_login_painted(sandbox, window, timeout=20):
    harness.wait_until(lambda: sandbox.screenshot().find_run(GREEN, 200, window_box(window)), timeout,
                       "the login page to be painted", interval=0.2)


def serve_product(sandbox):
    return sandbox.serve({"/login": Page(LOGIN_PAGE)})


def case_hands_over_to_the_login_page_after_revealing_the_window(sandbox):
    server = sandbox.serve()
    shell = None
    seen = {}

    def login(request):
        # The boot page waits for the reveal to settle before it leaves: the window is already visible here.
        window = shell.find_window()
        seen["visible"] = bool(window and window.visible())
        return Page(LOGIN_PAGE)(request)

    server.route("/login", login)
    shell = sandbox.start_shell()
    request = server.wait_request("/login", timeout=30)
    assert request.method == "GET" and request.host == harness.TEST_HOST, request
    # The page reports only after the handler has answered, so its observation is in by then.
    report = server.wait_report(lambda v: v.get("page") == "login", timeout=20)
    assert seen["visible"], "the window was not visible when the remote application was requested"
    assert report["url"] == harness.TEST_ORIGIN + "/login", report
    # The boot page replaced itself: the history holds the remote page only.
    assert report["history"] == 1, report
    window = shell.wait_for_window(visible=True, timeout=5)
    # 1440 x 900, centred on the screen.
    width, height = harness.SCREEN_SIZE
    assert window.geometry() == ((width - 1440) // 2, (height - 900) // 2, 1440, 900), window.geometry()
    wait_login_painted(sandbox, window)
    assert shell.running()


def case_shell_ready_brings_back_a_window_that_was_taken_off_the_screen(sandbox):
    # The probe stalls, so the fallback shows the window while the page is still loading; the fallback runs only once.
    # The window is then taken off the screen (what minimising amounts to without a window manager). When the probe
    # gives up, the offline screen emits `shell-ready`, and only that can bring the window back.
    sandbox.stall_port(443)
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    assert offline_button(sandbox, window, harness.LIGHT_ACCENT) is None, "the offline screen was already up"
    sandbox.display.x("xdotool", "windowunmap", "--sync", str(window.id))
    assert not window.visible()
    harness.wait_until(window.visible, 30, "shell-ready to show the window again", interval=0.05)
    wait_offline_screen(sandbox, window)


def case_without_shell_ready_the_fallback_shows_the_window_after_3_seconds(sandbox):
    # Connections to the product's port get no answer, so the reachability probe waits for its own 5 s time-out and
    # the boot page stays in its loading state, emitting nothing, past the fallback's delay.
    sandbox.stall_port(443)
    shell = sandbox.start_shell()

    def shown():
        window = shell.find_window()
        return window if window and window.visible() else None

    def hidden_early():
        # Polled until shortly before the fallback: the window must not be visible yet.
        window = shell.find_window()
        if window and window.visible():
            raise Failure("the window became visible %.2f s after start, before the fallback"
                          % (time.monotonic() - shell.started))
        if not shell.running():
            raise Failure("the shell ended with status %s" % shell.process.returncode)
        return time.monotonic() - shell.started >= FALLBACK_DELAY - 0.5

    harness.wait_until(hidden_early, FALLBACK_DELAY + 5, "the time just before the fallback", interval=0.05)
    window = harness.wait_until(shown, 15, "the fallback to show the window", interval=0.05)
    # The first frame the page paints in the shown window is the loading screen: the probe still has seconds to run,
    # so nothing has emitted `shell-ready`. Had `shell-ready` shown the window, that frame would be the offline one.
    box = window_box(window)

    def painted():
        image = sandbox.screenshot()
        return image if image.pixel(box[0] + 10, box[1] + 10) == harness.LIGHT_BG else None

    first = harness.wait_until(painted, 10, "the boot page to be painted", interval=0.02)
    assert first.find_run(harness.LIGHT_ACCENT, 60, box) is None, "the window came with the offline screen"
    # Once the probe gives up, the offline screen comes, in the same visible window.
    wait_offline_screen(sandbox, window, timeout=30)
    assert window.visible()


def case_closing_the_window_ends_the_process_with_status_0(sandbox):
    serve_product(sandbox)
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    window.close()
    assert shell.wait_exit(timeout=20) == 0


def case_without_a_display_start_up_fails_with_status_101(sandbox):
    shell = sandbox.start_shell(display=False, WAYLAND_DISPLAY=None, DISPLAY=None)
    status = shell.wait_exit(timeout=30)
    assert status == 101, status
    assert shell.stderr.startswith(START_FAILURE_PREFIX), repr(shell.stderr)
    assert len(shell.stderr.strip()) > len(START_FAILURE_PREFIX.strip()), repr(shell.stderr)


def check_palette(sandbox, background, accent, **env):
    # Nothing listens on the product's port: the boot page settles on its offline screen and stays there.
    shell = sandbox.start_shell(**env)
    window = shell.wait_for_window(visible=True, timeout=20)
    wait_offline_screen(sandbox, window, accent)
    image = sandbox.screenshot(os.path.join(sandbox.dir, "palette.png"))
    x0, y0, x1, y1 = window_box(window)
    for x, y in ((x0 + 10, y0 + 10), (x1 - 10, y0 + 10), (x0 + 10, y1 - 10), (x1 - 10, y1 - 10)):
        assert image.pixel(x, y) == background, ((x, y), image.pixel(x, y))


def case_boot_page_uses_the_light_palette(sandbox):
    check_palette(sandbox, harness.LIGHT_BG, harness.LIGHT_ACCENT, GTK_THEME="Adwaita")


def case_boot_page_uses_the_dark_palette_when_the_system_prefers_dark(sandbox):
    # WebKitGTK reports prefers-color-scheme: dark when the GTK theme is a dark variant.
    check_palette(sandbox, harness.DARK_BG, harness.DARK_ACCENT, GTK_THEME="Adwaita:dark")


def case_offline_retry_by_keyboard_hands_over_once_the_server_is_up(sandbox):
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    wait_offline_screen(sandbox, window)

    server = serve_product(sandbox)
    window.focus()
    window.key("Tab", "Return")
    server.wait_request("/login", timeout=30)
    report = server.wait_report(lambda v: v.get("page") == "login", timeout=20)
    assert report["history"] == 1, report
    wait_login_painted(sandbox, window)
    assert shell.running()


def case_offline_retry_by_mouse_probes_again(sandbox):
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    x0, y0, _, _ = window_box(window)
    bx, by = wait_offline_screen(sandbox, window)

    # Connections now get no answer, so the new probe takes its full time-out: the loading screen stays long enough
    # to be seen, and then the offline screen returns.
    stalled = sandbox.stall_port(443)
    window.click(bx - x0, by - y0)
    # A hovered button is drawn lighter; the pointer leaves it so that the button's colour is the palette's again.
    window.move_mouse(5, 5)
    harness.wait_until(lambda: offline_button(sandbox, window, harness.LIGHT_ACCENT) is None, 10,
                       "the loading screen after a retry", interval=0.1)
    bx, by = wait_offline_screen(sandbox, window, timeout=30)
    assert shell.running()
    stalled.close()

    server = serve_product(sandbox)
    window.click(bx - x0, by - y0)
    server.wait_request("/login", timeout=30)
    wait_login_painted(sandbox, window)


def case_reachability_follows_the_server_after_the_hand_over(sandbox):
    # The boot page's first call may be answered by a probe that start-up began ahead of it; every later call probes
    # again. The product page calls until the answer turns false with the server gone, then true once it is back. It
    # reports to a second server on another port, which stays up throughout.
    reports = sandbox.serve(port=8443)
    script = """
    const base = "%s:8443";
    const say = (value) => fetch(base + "/report", { method: "POST", headers: { "Content-Type": "text/plain" },
                                                     body: JSON.stringify(value) });
    async function until(wanted) {
        for (let i = 0; i < 400; i++) {
            const answer = await call("app_reachable");
            if (!answer.ok) return answer;
            if (answer.value === wanted) return answer;
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return "no answer " + wanted;
    }
    (async () => {
        await say({ step: "up", value: await call("app_reachable") });
        await say({ step: "down", value: await until(false) });
        await say({ step: "back", value: await until(true) });
    })();
    """ % harness.TEST_ORIGIN
    product = sandbox.serve({"/login": pages.page(script)})
    shell = sandbox.start_shell()

    def step(name):
        return reports.wait_report(lambda v: v.get("step") == name, timeout=40, check=shell.check_running)["value"]

    assert step("up") == {"ok": True, "value": True}
    product.stop()
    assert step("down") == {"ok": True, "value": False}
    sandbox.serve({"/login": pages.page(script)})
    assert step("back") == {"ok": True, "value": True}


def case_quit_button_ends_the_process_with_status_0(sandbox):
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    wait_offline_screen(sandbox, window)
    window.focus()
    window.key("Tab", "Tab", "Return")
    assert shell.wait_exit(timeout=20) == 0


if __name__ == "__main__":
    harness.main()
