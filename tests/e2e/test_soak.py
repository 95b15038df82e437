#!/usr/bin/python3
"""A product page that keeps the bridge busy for minutes: tens of thousands of calls of several commands, interleaved
with as many events that the page emits itself and hears through two listeners, and a reload in the middle while
calls and events are still in flight. Every call settles with its right answer, every event reaches each listener
once and in order, and the program's own memory stays flat.
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402

# This file's cases run longer than the usual limit (a sanitized build with the system allocator is slow).
E2E_TIMEOUT = 900

MIB = 1024 * 1024
# How much the program's resident memory may grow over the six rounds of 10 000 calls and events after the warm-up.
# Measured: the script engine's heap in this process grows by 10 to 14 MiB once, at some round, and then stays; a
# build that kept each call's reply grew by 22 MiB in five rounds, and keeping what the calls and events carry grows
# by far more.
GROWTH_LIMIT = 20 * MIB

# One round: `chains` sequences of awaited calls that cycle through four commands, beside one sequence that emits the
# event in order; two listeners hear it. Resolves when both listeners have every event, or after `limit` ms.
ROUND_SCRIPT = """<script>
async function soakRound(calls, events, limit) {
  const B = window.__LUMBRA_BRIDGE__, L = window.__LUMBRA__;
  const first = [], second = [];
  const stop1 = await L.event.listen('acc-soak', (e) => first.push(e.payload.i));
  const stop2 = await L.event.listen('acc-soak', (e) => second.push(e.payload.i));
  const pad = 'x'.repeat(200);
  const expected = {
    app_version: () => '0.1.2',
    app_url: () => location.origin + '/login',
    'window:is_visible': () => true,
    'path:basename': (i) => 'f' + i + '.txt',
  };
  const names = Object.keys(expected);
  let settled = 0;
  const wrong = [];
  const chain = async (offset, count, step) => {
    for (let i = offset; i < count; i += step) {
      const name = names[i % names.length];
      const args = name === 'path:basename' ? { path: '/tmp/d' + i + '/f' + i + '.txt' } : {};
      try {
        const value = await B.invoke(name, args);
        if (value !== expected[name](i) && wrong.length < 5)
          wrong.push({ name, i, value });
      } catch (error) {
        if (wrong.length < 5)
          wrong.push({ name, i, error: String(error) });
      }
      settled++;
    }
  };
  const emitter = async () => {
    for (let i = 0; i < events; i += 100) {
      const batch = [];
      for (let j = i; j < Math.min(events, i + 100); j++)
        batch.push(L.event.emit('acc-soak', { i: j, pad }));
      await Promise.all(batch);
    }
  };
  const chains = 4;
  const work = [emitter()];
  for (let c = 0; c < chains; c++)
    work.push(chain(c, calls, chains));
  await Promise.all(work);
  const deadline = Date.now() + limit;
  while ((first.length < events || second.length < events) && Date.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 20));
  await stop1();
  await stop2();
  const inOrder = (list) => list.length === events && list.every((value, index) => value === index);
  return { settled, wrong, first: first.length, second: second.length,
           firstInOrder: inOrder(first), secondInOrder: inOrder(second) };
}

// Starts a burst that the next document will never see the end of.
function soakBurst(count) {
  const B = window.__LUMBRA_BRIDGE__, L = window.__LUMBRA__;
  L.event.listen('acc-soak', () => {});
  for (let i = 0; i < count; i++) {
    B.invoke('app_version');
    L.event.emit('acc-soak', { i, pad: 'x'.repeat(200) });
  }
}
</script>"""


def status_bytes(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise harness.Failure(f"no {field} in /proc/{pid}/status")


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


def check_round(result, calls, events):
    assert result["settled"] == calls, result
    assert result["wrong"] == [], result
    assert result["firstInOrder"] and result["secondInOrder"], result


def case_a_busy_page_for_minutes_keeps_every_call_and_event_and_the_memory_flat(sandbox):
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page(head=ROUND_SCRIPT))
    shell = sandbox.start_shell()
    pid = shell.process.pid
    page = driver.wait_page(timeout=30)

    def round_of(page, calls, events):
        result = page.run(f"return await soakRound({calls}, {events}, 60000);", timeout=600,
                          check=shell.check_running)
        check_round(result, calls, events)
        harness.log(f"round of {calls} calls and {events} events: {result}")

    # The warm-up fills what fills once (the engine's caches, the allocator's pools).
    round_of(page, 5000, 5000)
    sizes = [status_bytes(pid, "VmRSS")]
    for number in range(6):
        if number == 2:
            # A reload while calls and events are in flight: the new document starts afresh, and the answers and
            # events still on their way to the old one go nowhere.
            page.start("soakBurst(2000); location.reload(); return null;")
            page = driver.wait_page(timeout=60)
        round_of(page, 10000, 10000)
        sizes.append(status_bytes(pid, "VmRSS"))

    harness.log("the program's resident memory after each round: "
                + ", ".join(f"{size / MIB:.1f}" for size in sizes) + " MiB")
    # AddressSanitizer holds freed memory in its quarantine, so a sanitized build's figures say nothing here.
    if not sanitized(pid):
        assert sizes[-1] - sizes[0] <= GROWTH_LIMIT, f"grew by {(sizes[-1] - sizes[0]) / MIB:.1f} MiB"
    assert shell.running()


if __name__ == "__main__":
    harness.main()
