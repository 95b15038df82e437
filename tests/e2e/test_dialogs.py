#!/usr/bin/python3
"""The page's alert() and confirm() as native dialogs: on the product's page they show a GTK message dialog (confirm()
with OK, the default, and Cancel, answering through a promise; alert() without waiting), and on any other page they
show nothing.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402

CONFIRM_PAGE = """run(async () => {
    const answers = {};
    const ask = async (label) => {
        const answer = confirm("Continuar? " + label);
        const kind = answer instanceof Promise ? "promise" : typeof answer;
        const value = await answer;
        await step(label, { kind, value });
    };
    await ask("return");
    await ask("escape");
    await ask("cancel-button");
    await ask("ok-button");
    const returned = alert("Aviso");
    await step("alert", { returned: returned === undefined ? "undefined" : String(returned) });
    return null;
});"""


def dialog_after(sandbox, shell, main, previous=()):
    """The next dialog of the shell: a viewable top-level window that is neither the main window nor an earlier
    dialog."""
    for earlier in previous:
        earlier.wait_gone(timeout=10)
    return sandbox.display.wait_for_other_window(exclude=[main, *previous], timeout=20, check=shell.check_running)


def case_confirm_and_alert_show_native_dialogs_on_the_product_page(sandbox):
    server = sandbox.serve({"/login": pages.page(CONFIRM_PAGE)})
    shell = sandbox.start_shell()
    main = shell.wait_for_window(visible=True, timeout=20)
    seen = []

    # Return activates the default button, OK: the promise fulfils with true.
    dialog = dialog_after(sandbox, shell, main)
    seen.append(dialog)
    x, y, width, height = dialog.geometry()
    assert width < 1440 and height < 900, dialog.geometry()
    # The dialog sits over the main window (it is transient for it and centred on it).
    mx, my, mwidth, mheight = main.geometry()
    assert mx <= x and x + width <= mx + mwidth and my <= y and y + height <= my + mheight, (dialog.geometry(),
                                                                                            main.geometry())
    sandbox.screenshot(os.path.join(sandbox.dir, "confirm.png"))
    dialog.focus()
    dialog.key("Return")
    assert pages.wait_step(server, shell, "return") == {"kind": "promise", "value": True}

    # Escape dismisses the dialog: false.
    dialog = dialog_after(sandbox, shell, main, seen)
    seen.append(dialog)
    dialog.focus()
    dialog.key("Escape")
    assert pages.wait_step(server, shell, "escape") == {"kind": "promise", "value": False}

    # The dialog has two buttons side by side along its bottom edge: Cancel on the left answers false, OK on the
    # right answers true.
    dialog = dialog_after(sandbox, shell, main, seen)
    seen.append(dialog)
    x, y, width, height = dialog.geometry()
    dialog.click(width // 4, height - 12)
    assert pages.wait_step(server, shell, "cancel-button") == {"kind": "promise", "value": False}

    dialog = dialog_after(sandbox, shell, main, seen)
    seen.append(dialog)
    x, y, width, height = dialog.geometry()
    dialog.click(3 * width // 4, height - 12)
    assert pages.wait_step(server, shell, "ok-button") == {"kind": "promise", "value": True}

    # alert() returns at once: the page goes on while its dialog is still up.
    dialog = dialog_after(sandbox, shell, main, seen)
    assert pages.wait_step(server, shell, "alert") == {"returned": "undefined"}
    assert dialog.visible(), "the alert dialog went away by itself"
    pages.wait_done(server, shell)
    dialog.focus()
    dialog.key("Return")
    dialog.wait_gone(timeout=10)
    assert shell.running()
    assert main.visible()


def case_confirm_and_alert_do_nothing_on_the_sign_in_page(sandbox):
    target = pages.SIGNIN_ORIGIN + "/signin"
    server = sandbox.serve({
        "/login": pages.page("location.href = %s;" % json.dumps(target)),
        "/signin": pages.page("""run(async () => {
            const answer = confirm("Sair?");
            const kind = answer instanceof Promise ? "promise" : typeof answer;
            const returned = alert("Aviso");
            const message = await call("dialog:message", { message: "Aviso" });
            return { kind, value: await answer, returned: returned === undefined ? "undefined" : String(returned),
                     message, location: location.href };
        });"""),
    })
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell)
    assert value == {"kind": "promise", "value": False, "returned": "undefined",
                     "message": {"ok": False, "error": pages.refused("dialog:message")}, "location": target}, value
    # The refusals come back before any dialog could be built: by now a dialog would be on the screen.
    main = shell.wait_for_window(visible=True, timeout=10)
    others = [w.id for w in sandbox.display.top_level_windows() if w.id != main.id and w.visible()]
    assert others == [], others
    assert shell.running()


if __name__ == "__main__":
    harness.main()
