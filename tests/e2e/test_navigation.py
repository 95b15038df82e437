#!/usr/bin/python3
"""Where the web view may go, end to end: navigations from the product page, frames, window.open and link clicks.

Allowed navigations must reach the test servers and load in the view; refused web and mail addresses must never reach
a server and go, normalised, to `xdg-open`, which is a recording stand-in here so that no desktop browser starts.
Every host used below resolves to the loopback servers, so a navigation wrongly let through would show up as a request.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Page  # noqa: E402

LOGIN_URL = harness.TEST_ORIGIN + "/login"
HTTP_PORT = 8080  # plain http on 127.0.0.1 (localhost and the IPv4 loopback address)
TLS_PORT = 8443  # the product's host with an explicit port
IPV6_PORT = 8081  # plain http on [::1], which the shell must refuse


class Product:
    """The shell started on a driven product page, with `xdg-open` recorded."""

    def __init__(self, sandbox, body="", head="", routes=None):
        self.sandbox = sandbox
        self.opener = sandbox.recording_tool("xdg-open")
        self.server = sandbox.serve()
        self.driver = harness.PageDriver(self.server)
        self.server.route("/login", self.driver.page(body, head))
        for path, answer in (routes or {}).items():
            self.server.route(path, answer)
        self.shell = sandbox.start_shell()
        self.window = self.shell.wait_for_window(visible=True, timeout=30)
        self.page = self.driver.wait_page(LOGIN_URL, timeout=40)

    def navigate(self, url):
        """Points the current page at `url` from a script, as the page itself would."""
        return self.page.run("location.href = %s; return location.href;" % json.dumps(url))

    def still_on_login(self):
        """The same document is still there and has not moved."""
        assert self.page.run("return location.href;") == LOGIN_URL

    def requests_to(self, host):
        return [r for r in self.server.requests if r.host.split(":")[0] == host]

    def no_request_for(self, *routes):
        seen = [r for r in self.server.requests if r.route in routes]
        assert not seen, f"the server saw requests that the shell should have refused: {seen}"


def wait_calls(product, count, timeout=20):
    """Waits until `xdg-open` has been called `count` times in all."""
    harness.wait_until(lambda: len(product.opener.calls()) >= count, timeout,
                       f"{count} call(s) of xdg-open; calls: {product.opener.calls()}")


def refused_hosts_saw_nothing(product, *servers):
    for host in harness.OUTSIDE_HOSTS:
        assert not product.requests_to(host), product.requests_to(host)
    for server in servers:
        assert not server.requests, (server.address, server.requests)


# ---------------------------------------------------------------------------------------------------------------------
# Navigations from the product page

# (what the page assigns to location.href, the server port, the Host header, the request path, the loaded location)
ALLOWED = [
    ("https://app.lumbra.test/x?y=1#z", 443, "app.lumbra.test", "/x?y=1", "https://app.lumbra.test/x?y=1#z"),
    ("https://deep.app.lumbra.test/fundo", 443, "deep.app.lumbra.test", "/fundo", "https://deep.app.lumbra.test/fundo"),
    ("HTTPS://APP.LUMBRA.TEST/Maiusculas", 443, "app.lumbra.test", "/Maiusculas",
     "https://app.lumbra.test/Maiusculas"),
    ("https://lumbra.test:%d/porta" % TLS_PORT, TLS_PORT, "lumbra.test:%d" % TLS_PORT, "/porta",
     "https://lumbra.test:%d/porta" % TLS_PORT),
    ("https://accounts.lumbra-signin.test/entrar?c=1", 443, "accounts.lumbra-signin.test", "/entrar?c=1",
     "https://accounts.lumbra-signin.test/entrar?c=1"),
    ("http://localhost:%d/local" % HTTP_PORT, HTTP_PORT, "localhost:%d" % HTTP_PORT, "/local",
     "http://localhost:%d/local" % HTTP_PORT),
    ("http://127.0.0.1:%d/ipv4" % HTTP_PORT, HTTP_PORT, "127.0.0.1:%d" % HTTP_PORT, "/ipv4",
     "http://127.0.0.1:%d/ipv4" % HTTP_PORT),
    # An IPv4 address written as one number is the dotted loopback address once parsed.
    ("http://2130706433:%d/numero" % HTTP_PORT, HTTP_PORT, "127.0.0.1:%d" % HTTP_PORT, "/numero",
     "http://127.0.0.1:%d/numero" % HTTP_PORT),
]


def case_allowed_navigations_stay_in_the_web_view(sandbox):
    product = Product(sandbox)
    servers = {443: product.server,
               TLS_PORT: sandbox.serve(port=TLS_PORT),
               HTTP_PORT: sandbox.serve(port=HTTP_PORT, tls=False)}
    for server in servers.values():
        for _, _, _, path, _ in ALLOWED:
            server.route(path.split("?")[0], product.driver.page("<p>destino</p>"))

    for url, port, host, path, location in ALLOWED:
        product.page.start("location.href = %s;" % json.dumps(url))
        request = servers[port].wait_request(lambda r, p=path, h=host: r.path == p and r.host == h, timeout=20)
        assert request.method == "GET", request
        arrived = product.driver.wait_page(location, timeout=20)
        # Back to the product page for the next one.
        arrived.start("location.href = %s;" % json.dumps(LOGIN_URL))
        product.page = product.driver.wait_page(LOGIN_URL, timeout=20)

    assert product.opener.settle() == [], product.opener.calls()


# (what the page assigns to location.href, what xdg-open must receive)
REFUSED = [
    ("https://outside.test/p?q#f", "https://outside.test/p?q#f"),
    ("HTTPS://OUTSIDE.TEST/a/../b", "https://outside.test/b"),
    ("https://xlumbra.test", "https://xlumbra.test/"),
    ("https://lumbra.test.outside.test/caminho", "https://lumbra.test.outside.test/caminho"),
    ("HTTPS://XLUMBRA.TEST/Maiusculas", "https://xlumbra.test/Maiusculas"),
    ("http://outside.test/simples", "http://outside.test/simples"),
    ("http://[::1]:%d/v6" % IPV6_PORT, "http://[::1]:%d/v6" % IPV6_PORT),
    ("mailto:suporte@lumbra.test?subject=Ol%C3%A1", "mailto:suporte@lumbra.test?subject=Ol%C3%A1"),
]


def case_refused_web_and_mail_navigations_go_to_the_desktop(sandbox):
    product = Product(sandbox)
    plain = sandbox.serve(port=80, tls=False)
    ipv6 = sandbox.serve(port=IPV6_PORT, tls=False, host="::1")
    expected = []
    for url, opened in REFUSED:
        product.navigate(url)
        expected.append([opened])
        wait_calls(product, len(expected))
        assert product.opener.calls() == expected, product.opener.calls()
    product.still_on_login()
    assert product.opener.settle() == expected, product.opener.calls()
    refused_hosts_saw_nothing(product, plain, ipv6)
    product.no_request_for("/p", "/b", "/caminho", "/Maiusculas", "/simples", "/v6")


def case_tel_and_data_navigations_are_refused_without_opening_anything(sandbox):
    product = Product(sandbox)
    for url in ("tel:+5511987654321", "data:text/html,<p>dados</p>", "data:text/plain;base64,b2k="):
        product.navigate(url)
        product.still_on_login()
    # The decisions are taken in order, and each refused web address is handed over before the next decision: once
    # this marker is in, anything the earlier ones started would be too.
    marker = "https://outside.test/marcador"
    product.navigate(marker)
    product.opener.wait_call([marker], timeout=20)
    assert product.opener.settle() == [[marker]], product.opener.calls()
    product.still_on_login()


# ---------------------------------------------------------------------------------------------------------------------
# Frames and new windows


def case_frame_from_an_outside_host_stays_empty_and_goes_to_the_desktop(sandbox):
    product = Product(sandbox, routes={"/quadro-ok": Page("<p>quadro</p>")})
    plain = sandbox.serve(port=80, tls=False)
    add_frame = """
        const frame = document.createElement("iframe");
        frame.id = %s;
        frame.src = %s;
        const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
        document.body.append(frame);
        if (%s)
            await loaded;
        return true;
    """
    # A frame from an allowed host loads, as a control.
    product.page.run(add_frame % ('"ok"', json.dumps("https://app.lumbra.test/quadro-ok"), "true"))
    product.server.wait_request(lambda r: r.route == "/quadro-ok" and r.host == "app.lumbra.test", timeout=10)

    outside = [("fora", "https://outside.test/quadro?x=1#topo"), ("fora-http", "http://www.outside.test/quadro")]
    for number, (frame_id, url) in enumerate(outside, 1):
        product.page.run(add_frame % (json.dumps(frame_id), json.dumps(url), "false"))
        wait_calls(product, number)
    assert product.opener.settle() == [[url] for _, url in outside], product.opener.calls()

    # The refused frames still hold their initial empty document, which belongs to the product page's origin.
    for frame_id, _ in outside:
        state = product.page.run("""
            const frame = document.getElementById(%s);
            const doc = frame.contentDocument;
            return doc ? { url: doc.location.href, text: doc.body ? doc.body.textContent : "" } : null;
        """ % json.dumps(frame_id))
        assert state == {"url": "about:blank", "text": ""}, (frame_id, state)
    refused_hosts_saw_nothing(product, plain)
    product.still_on_login()


# Blocks of plain colour that the test finds on the screen and clicks with the real pointer.
MAGENTA = (0xFF, 0x00, 0xFF)
CYAN = (0x00, 0xFF, 0xFF)
YELLOW = (0xFF, 0xFF, 0x00)
ORANGE = (0xFF, 0x80, 0x00)
PURPLE = (0x80, 0x00, 0xFF)
GREEN = (0x00, 0xC0, 0x00)
BLUE = (0x00, 0x00, 0xFF)


def css(colour):
    return "#%02x%02x%02x" % colour


def block_style(colour, row, column=0):
    return ("position:fixed;left:%dpx;top:%dpx;width:260px;height:70px;margin:0;padding:0;border:0;"
            "appearance:none;-webkit-appearance:none;background:%s;color:%s;display:block;font-size:1px;"
            "text-decoration:none;outline:none" % (40 + column * 320, 40 + row * 110, css(colour), css(colour)))


def find_block(product, colour, timeout=20):
    """Waits until a block of `colour` is painted in the window and returns a point inside it, relative to the
    window."""
    x, y, width, height = product.window.geometry()
    box = (x, y, x + width, y + height)
    found = harness.wait_until(lambda: product.sandbox.screenshot().find_run(colour, 200, box), timeout,
                               f"a block of colour {colour} on the screen", interval=0.1)
    return found[0] - x, found[1] - y + 20


def click_block(product, colour, button=1, modifiers=()):
    bx, by = find_block(product, colour)
    product.window.click(bx, by, button=button, modifiers=modifiers)


# What the page itself sees: every click and auxclick (after the shell's link-click script, which listens on the window
# first) and every call that goes out through the page bridge.
PAGE_OBSERVER = """<script>
addEventListener("click", (e) => __driver.report({ seen: "click", button: e.button, ctrl: e.ctrlKey,
    shift: e.shiftKey, cancelled: e.defaultPrevented, target: e.target.id }));
addEventListener("auxclick", (e) => __driver.report({ seen: "auxclick", button: e.button,
    cancelled: e.defaultPrevented, target: e.target.id }));
addEventListener("mouseup", (e) => __driver.report({ seen: "mouseup", button: e.button, target: e.target.id }));
let shellCalls = 0;
document.addEventListener("__shell_call", (e) => {
    const text = String(e.detail);
    __driver.report({ seen: "shell_call", index: shellCalls++, call: JSON.parse(text.slice(text.indexOf(":") + 1)) });
});
</script>"""


def shell_calls(product, count=0, timeout=10):
    """The calls that went out through the page bridge, in the order the page made them; waits until the first
    `count` of them are reported."""

    def reported():
        calls = sorted((r["index"], r["call"]) for r in product.server.reports if r.get("seen") == "shell_call")
        return (calls,) if [i for i, _ in calls][:count] == list(range(count)) else None

    return [c for _, c in harness.wait_until(reported, timeout, f"{count} reported bridge call(s)")[0]]


def open_url_calls(product, count=0):
    return [c["args"] for c in shell_calls(product, count) if c.get("name") == "opener:open_url"]


def case_window_open_opens_no_window_and_goes_to_the_desktop(sandbox):
    buttons = (
        '<button id="abrir" style="%s" onclick="__driver.report({ opened: this.id, '
        'result: window.open(\'https://lumbra.test/outra\') === null })">abrir</button>'
        '<button id="vazio" style="%s" onclick="__driver.report({ opened: this.id, '
        'result: window.open() === null })">vazio</button>'
        '<button id="marcador" style="%s" onclick="__driver.report({ opened: this.id, '
        'result: window.open(\'https://outside.test/depois\') === null })">marcador</button>'
        % (block_style(MAGENTA, 0), block_style(CYAN, 1), block_style(YELLOW, 2)))
    product = Product(sandbox, body=buttons)
    windows_before = [w.id for w in sandbox.display.viewable_windows()]
    assert windows_before == [product.window.id], (windows_before, product.window.id)

    click_block(product, MAGENTA)
    product.opener.wait_call(["https://lumbra.test/outra"], timeout=20)
    assert product.server.wait_report(lambda v: v.get("opened") == "abrir", timeout=10)["result"] is True

    # window.open() with no address asks for a blank page: nothing opens anywhere.
    click_block(product, CYAN)
    assert product.server.wait_report(lambda v: v.get("opened") == "vazio", timeout=10)["result"] is True
    click_block(product, YELLOW)
    product.opener.wait_call(["https://outside.test/depois"], timeout=20)
    assert product.opener.settle() == [["https://lumbra.test/outra"], ["https://outside.test/depois"]], \
        product.opener.calls()

    windows_after = [w.id for w in sandbox.display.viewable_windows()]
    assert windows_after == [product.window.id], (windows_after, product.window.id)
    product.no_request_for("/outra", "/depois")
    product.still_on_login()


# ---------------------------------------------------------------------------------------------------------------------
# Link clicks with the real pointer

LINKS = (
    '<a id="blank" href="https://lumbra.test/alvo-blank?q=1#f" target="_blank" style="%s">blank</a>'
    '<a id="mesmo" href="/mesmo-site?n=1" style="%s">mesmo</a>'
    '<a id="cancelado" href="https://lumbra.test/cancelado" target="_blank" style="%s" '
    'onclick="event.preventDefault()">cancelado</a>'
    '<a id="tel" href="tel:+5511987654321" target="_blank" style="%s">tel</a>'
    '<a id="marcador" href="https://outside.test/marcador" target="_blank" style="%s">marcador</a>'
    '<a id="mail" href="mailto:suporte@lumbra.test" style="%s">mail</a>'
    '<a id="tel-simples" href="tel:+5511912345678" style="%s">tel</a>'
    % (block_style(MAGENTA, 0), block_style(CYAN, 1), block_style(YELLOW, 2), block_style(ORANGE, 3),
       block_style(PURPLE, 4), block_style(GREEN, 0, 1), block_style(BLUE, 1, 1)))


def links_product(sandbox):
    product = Product(sandbox, body=LINKS, head=PAGE_OBSERVER)
    product.server.route("/mesmo-site", product.driver.page("<p>mesmo site</p>"))
    return product


def wait_seen(product, kind, target, count=1, timeout=10):
    def enough():
        seen = [r for r in product.server.reports if r.get("seen") == kind and r.get("target") == target]
        return seen if len(seen) >= count else None

    what = f"{count} {kind} event(s) on #{target}; the page saw {[r for r in product.server.reports if 'seen' in r]}"
    return harness.wait_until(enough, timeout, what)[count - 1]


def case_new_window_link_clicks_go_to_the_desktop_through_the_open_url_command(sandbox):
    product = links_product(sandbox)
    same_site = "https://lumbra.test/mesmo-site?n=1"
    # (block, modifiers, the click's target, what goes to xdg-open)
    clicks = [
        (MAGENTA, (), "blank", "https://lumbra.test/alvo-blank?q=1#f"),
        (CYAN, ("ctrl",), "mesmo", same_site),
        (CYAN, ("shift",), "mesmo", same_site),
        (ORANGE, (), "tel", "tel:+5511987654321"),
    ]
    expected = []
    for number, (colour, modifiers, target, url) in enumerate(clicks, 1):
        click_block(product, colour, modifiers=modifiers)
        seen = wait_seen(product, "click", target, count=sum(1 for c in clicks[:number] if c[2] == target))
        assert seen["button"] == 0 and seen["cancelled"] is True, seen
        assert seen["ctrl"] == ("ctrl" in modifiers) and seen["shift"] == ("shift" in modifiers), seen
        expected.append([url])
        wait_calls(product, number)
        assert product.opener.calls() == expected, product.opener.calls()
    assert open_url_calls(product, len(clicks)) == [{"url": url} for _, _, _, url in clicks], shell_calls(product)
    assert product.opener.settle() == expected
    product.no_request_for("/alvo-blank", "/mesmo-site")
    product.still_on_login()


def case_plain_left_click_on_a_same_site_link_navigates_in_the_view(sandbox):
    product = links_product(sandbox)
    click_block(product, CYAN)
    product.server.wait_request(lambda r: r.path == "/mesmo-site?n=1" and r.host == harness.TEST_HOST, timeout=20)
    product.driver.wait_page("https://lumbra.test/mesmo-site?n=1", timeout=20)
    assert shell_calls(product) == [], shell_calls(product)
    assert product.opener.settle() == [], product.opener.calls()


def case_middle_click_is_left_to_the_web_engine(sandbox):
    product = links_product(sandbox)
    click_block(product, CYAN, button=2)
    # Had the link-click script taken the click, it would have cancelled it and sent it to the open-URL command.
    # Instead the web engine got it, and followed the same-site link in the view.
    product.server.wait_request(lambda r: r.path == "/mesmo-site?n=1" and r.host == harness.TEST_HOST, timeout=20)
    product.driver.wait_page("https://lumbra.test/mesmo-site?n=1", timeout=20)
    assert product.opener.settle() == [], product.opener.calls()


def case_link_click_cancelled_by_the_page_is_left_alone(sandbox):
    product = links_product(sandbox)
    click_block(product, YELLOW)
    seen = wait_seen(product, "click", "cancelado")
    assert seen["button"] == 0 and seen["cancelled"] is True, seen
    click_block(product, PURPLE)
    product.opener.wait_call(["https://outside.test/marcador"], timeout=20)
    assert product.opener.settle() == [["https://outside.test/marcador"]], product.opener.calls()
    assert open_url_calls(product, 1) == [{"url": "https://outside.test/marcador"}], shell_calls(product)
    product.no_request_for("/cancelado")
    product.still_on_login()


def case_plain_clicks_on_mail_and_tel_links_follow_the_navigation_policy(sandbox):
    product = links_product(sandbox)
    # Neither link asks for a new window, so the script leaves both to the web engine, whose navigation hook refuses
    # them: the mail address goes to the desktop, the telephone number nowhere.
    click_block(product, GREEN)
    product.opener.wait_call(["mailto:suporte@lumbra.test"], timeout=20)
    click_block(product, BLUE)
    wait_seen(product, "click", "tel-simples")
    click_block(product, PURPLE)
    product.opener.wait_call(["https://outside.test/marcador"], timeout=20)
    assert product.opener.settle() == [["mailto:suporte@lumbra.test"], ["https://outside.test/marcador"]], \
        product.opener.calls()
    assert open_url_calls(product, 1) == [{"url": "https://outside.test/marcador"}], shell_calls(product)
    product.still_on_login()


if __name__ == "__main__":
    harness.main()
