#!/usr/bin/python3
"""Browsing data lives on disk: what the remote application stores (a sign-in cookie, local storage) is still there
after the shell is closed and started again."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Page  # noqa: E402

LOGIN_PAGE = (
    '<!doctype html><html><head><meta charset="utf-8"><title>Entrar</title>' + harness.REPORT_SCRIPT + """
<script>
addEventListener('load', () => {
  const before = localStorage.getItem('sessao');
  localStorage.setItem('sessao', 'guardada');
  report({ page: 'login', stored: before });
});
</script></head><body>login</body></html>""")


def case_a_sign_in_survives_a_restart(sandbox):
    def login(request):
        status, headers, body = Page(LOGIN_PAGE)(request)
        if "sessao=" not in request.headers.get("Cookie", ""):
            headers["Set-Cookie"] = "sessao=abc123; Secure; HttpOnly; Path=/; Max-Age=86400"
        return status, headers, body

    server = sandbox.serve({"/login": login})
    first = sandbox.start_shell()
    report = server.wait_report(lambda r: r.get("page") == "login", timeout=30, check=first.check_running)
    assert report["stored"] is None, report
    first.wait_for_window(visible=True, timeout=10).close()
    assert first.wait_exit(timeout=20) == 0

    second = sandbox.start_shell()
    report = server.wait_report(lambda r: r.get("page") == "login" and r.get("stored"), timeout=30,
                                check=second.check_running)
    assert report["stored"] == "guardada", report
    requests = [r for r in server.requests if r.route == "/login"]
    assert len(requests) == 2, requests
    assert "sessao=abc123" in requests[1].headers.get("Cookie", ""), requests[1].headers


if __name__ == "__main__":
    harness.main()
