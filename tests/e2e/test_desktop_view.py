#!/usr/bin/python3
"""The window's view as a desktop user expects it, through real key presses and clicks on a product page: find in
page (Ctrl+F), zoom (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel), and spell checking of what the user types. A page
that takes a key itself (preventDefault on keydown) keeps it."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LOGIN_URL = harness.TEST_ORIGIN + "/login"

# Every key the page sees, and the keys it takes for itself when asked to.
KEYS_SCRIPT = """<script>
window.seen = [];
window.taken = [];
window.keep = new Set();
addEventListener("keydown", (e) => {
    if (["Control", "Shift", "Alt", "Meta"].includes(e.key))
        return;
    const name = (e.ctrlKey ? "ctrl+" : "") + e.key;
    seen.push(name);
    if (keep.has(name)) {
        e.preventDefault();
        taken.push(name);
    }
});
</script>"""

FIND_BODY = """
<div style="font: 20px sans-serif; padding: 80px 20px">
  <p id="a">alfa um</p><p>beta</p><p id="b">gama Alfa dois</p><p id="c">delta alfa tres</p>
  <textarea id="t" style="width: 300px; height: 60px"></textarea>
</div>"""

SELECTION = """
    const s = getSelection();
    return [s.toString(), s.anchorNode ? s.anchorNode.parentElement.id : null];
"""


def start(sandbox, body, **env):
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page(body, KEYS_SCRIPT))
    shell = sandbox.start_shell(**env)
    page = driver.wait_page(LOGIN_URL, timeout=40)
    window = shell.wait_for_window(visible=True, timeout=20)
    window.focus()
    return shell, page, window, driver


def wait_value(page, js, expected, what, timeout=15):
    """Polls `js` in the page until it returns `expected`."""
    last = []

    def matches():
        last[:] = [page.run(js)]
        return last[0] == expected

    try:
        harness.wait_until(matches, timeout, what, interval=0.1)
    except harness.Failure:
        raise harness.Failure(f"{what}: the page still says {last[0]!r}, not {expected!r}")


def bar_pixels(sandbox, window):
    """Pixels that are not the page's white in the top right corner, where the find bar shows."""
    x, y, width, _ = window.geometry()
    image = sandbox.screenshot()
    return sum(1 for px in range(x + width - 520, x + width) for py in range(y, y + 60, 2)
               if image.pixel(px, py) != (255, 255, 255))


def case_ctrl_f_finds_in_the_page_and_esc_gives_the_focus_back(sandbox):
    shell, page, window, driver = start(sandbox, FIND_BODY)
    window.click(700, 30)
    assert bar_pixels(sandbox, window) == 0

    window.key("ctrl+f")
    harness.wait_until(lambda: bar_pixels(sandbox, window) > 500, 10, "the find bar to show")
    window.key("a", "l", "f", "a")
    wait_value(page, SELECTION, ["alfa", "a"], "the first match selected")
    # Typed into the bar, not into the page.
    assert page.run("return seen") == ["ctrl+f"], page.run("return seen")
    for keys, expected in ((["Return"], "b"), (["Return"], "c"), (["Return"], "a"), (["shift+Return"], "c"),
                           (["F3"], "a"), (["shift+F3"], "c")):
        window.key(*keys)
        wait_value(page, "return getSelection().anchorNode.parentElement.id", expected, f"{keys} to select #{expected}")
    found = sandbox.screenshot(os.path.join(sandbox.dir, "find-bar.png"))

    window.key("x")
    wait_value(page, "return getSelection().toString()", "", "a text with no match to select nothing")
    x, y, width, _ = window.geometry()
    none = sandbox.screenshot()
    assert any(found.pixel(px, py) != none.pixel(px, py) for px in range(x + width - 520, x + width)
               for py in range(y, y + 60)), "the count did not change for a text with no match"

    window.key("Escape")
    harness.wait_until(lambda: bar_pixels(sandbox, window) == 0, 10, "the find bar to close")
    window.key("q")
    wait_value(page, "return seen", ["ctrl+f", "q"], "the page to have the keyboard again")
    shell.check_running()


def case_ctrl_plus_minus_zero_and_the_wheel_zoom_the_page(sandbox):
    # A page that scrolls: Ctrl+wheel zooms rather than scrolls it.
    shell, page, window, driver = start(sandbox, '<p style="height: 3000px">zoom</p>')
    width = page.run("return innerWidth")
    steps = (("ctrl+plus", 1.1), ("ctrl+plus", 1.25), ("ctrl+minus", 1.1), ("ctrl+0", 1.0), ("ctrl+equal", 1.1),
             ("ctrl+minus", 1.0), ("ctrl+minus", 0.9), ("ctrl+0", 1.0))
    for key, level in steps:
        window.key(key)
        wait_value(page, "return innerWidth", round(width / level), f"{key} to zoom to {level}")
    window.click(700, 400, button=4, modifiers=("ctrl",))
    wait_value(page, "return innerWidth", round(width / 1.1), "ctrl+wheel up to zoom in")
    window.click(700, 400, button=5, modifiers=("ctrl",))
    wait_value(page, "return innerWidth", width, "ctrl+wheel down to zoom back out")
    # The page itself saw the keys first.
    assert page.run("return seen.filter((k) => k.startsWith('ctrl+')).length") == len(steps)
    # The zoom belongs to the window: the next document has it too.
    window.key("ctrl+plus")
    wait_value(page, "return innerWidth", round(width / 1.1), "ctrl+plus to zoom in")
    page.start("location.reload()")
    assert driver.wait_page(LOGIN_URL).run("return innerWidth") == round(width / 1.1)
    shell.check_running()


def case_a_page_that_prevents_ctrl_f_and_ctrl_plus_keeps_them(sandbox):
    shell, page, window, driver = start(sandbox, FIND_BODY)
    width = page.run("""
        keep.add("ctrl+f");
        keep.add("ctrl++");
        return innerWidth;
    """)
    page.run('document.getElementById("t").focus()')
    window.key("ctrl+f", "x")
    # Without the bar the x lands in the page's text area.
    wait_value(page, 'return document.getElementById("t").value', "x", "the x to reach the text area")
    window.key("ctrl+plus", "ctrl+minus")
    # Ctrl+plus stayed with the page: Ctrl+minus zooms out from 100 %, not back to it.
    wait_value(page, "return innerWidth", round(width / 0.9), "ctrl+minus to zoom out")
    assert page.run("return taken") == ["ctrl+f", "ctrl++"], page.run("return taken")
    assert bar_pixels(sandbox, window) == 0
    shell.check_running()


SPELLING_BODY = """
<div style="font: 32px monospace; padding: 20px">
  <textarea id="warm" style="font: inherit; width: 900px; height: 60px"></textarea><br>
  <textarea id="right" style="font: inherit; width: 900px; height: 60px; margin-top: 40px"></textarea><br>
  <textarea id="wrong" style="font: inherit; width: 900px; height: 60px; margin-top: 40px"></textarea>
</div>"""


def red_pixels(image, box):
    x0, y0, x1, y1 = box
    return sum(1 for x in range(x0, x1) for y in range(y0, y1)
               if (lambda r, g, b: r > 150 and g < 100 and b < 100)(*image.pixel(x, y)))


def case_misspelt_portuguese_is_marked_and_a_suggestion_replaces_it(sandbox):
    shell, page, window, driver = start(sandbox, SPELLING_BODY, LANG="pt_BR.UTF-8")
    boxes = page.run("""
        return ["warm", "right", "wrong"].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
        });
    """)
    wx, wy, _, _ = window.geometry()
    on_screen = [(wx + l, wy + t, wx + r, wy + b) for l, t, r, b in boxes]

    def type_into(name, text):
        page.run(f'document.getElementById("{name}").focus()')
        window.display.x("xdotool", "type", "--delay", "30", text)

    # The dictionaries load when a field first takes the focus: what was typed before they are there stays unmarked.
    def warm_marked():
        page.run('document.getElementById("warm").value = ""')
        type_into("warm", "prontoo ")
        return red_pixels(sandbox.screenshot(), on_screen[0]) > 0

    harness.wait_until(warm_marked, 40, "spell checking to mark a misspelt word", interval=0.5)

    type_into("right", "o gato come peixe ")
    type_into("wrong", "relatoriuu prontoo ")
    harness.wait_until(lambda: red_pixels(sandbox.screenshot(), on_screen[2]) > 0, 15, "the misspelt words marked")
    sandbox.screenshot(os.path.join(sandbox.dir, "spelling.png"))
    assert red_pixels(sandbox.screenshot(), on_screen[1]) == 0, "a correct sentence is marked"

    # The engine's context menu offers suggestions first: the first one replaces the word.
    left, top, _, bottom = boxes[2]
    window.click(left + 40, (top + bottom) // 2, button=3)
    sandbox.display.wait_for_other_window(exclude=[window], timeout=10)
    window.display.x("xdotool", "key", "Down", "Return")
    wait_value(page, 'return !document.getElementById("wrong").value.startsWith("relatoriuu ")', True,
               "a suggestion to replace the word")
    corrected = page.run('return document.getElementById("wrong").value')
    assert corrected.endswith(" prontoo "), corrected
    shell.check_running()


if __name__ == "__main__":
    harness.main()
