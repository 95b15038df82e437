"""Stand-ins for the desktop's D-Bus services, on the case's own session bus.

- `Notifications`: `org.freedesktop.Notifications`; records every `Notify` and reports a click on one (`click(id)` emits
  `ActionInvoked` with the "default" action, as a notification server does when the user clicks the notification).
- `Portal`: `org.freedesktop.portal.Desktop` at /org/freedesktop/portal/desktop with `org.freedesktop.portal.Settings`;
  `Read` answers the appearance's `color-scheme`, and `set_color_scheme(n)` changes it and emits `SettingChanged`.

Each runs in a process of its own (this file run as a program, with python3-gi's `Gio`), so that it answers the shell
at once whatever the test process is doing; the test talks to it through its standard input and output: a command per
line in, a JSON record per line out.
"""

import json
import os
import subprocess
import sys
import threading

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>
"""

SETTINGS_XML = """
<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>
"""


PORTAL_PATH = "/org/freedesktop/portal/desktop"


class _StandIn:
    """The test's side: starts the stand-in `kind` on the sandbox's bus and collects what it records; the sandbox's
    teardown ends it."""

    def __init__(self, sandbox, kind, *args):
        self.records = []
        self.lock = threading.Condition()
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), sandbox.bus_address, kind,
                                         *map(str, args)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        sandbox.children.append(self.process)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda r: r.get("ready"), 20, f"the {kind} stand-in to start")

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.records.append(json.loads(line))
                self.lock.notify_all()

    def wait(self, predicate, timeout, what):
        with self.lock:
            found = self.lock.wait_for(lambda: next((r for r in self.records if predicate(r)), None), timeout)
        if not found:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}; recorded: {self.records}")
        return found

    def send(self, *command):
        self.process.stdin.write(" ".join(map(str, command)) + "\n")
        self.process.stdin.flush()


class Notifications(_StandIn):
    def __init__(self, sandbox):
        super().__init__(sandbox, "notifications")

    @property
    def notified(self):
        with self.lock:
            return [r["notify"] for r in self.records if "notify" in r]

    def wait_notify(self, predicate=lambda n: True, timeout=20):
        """The first recorded Notify for which `predicate` holds."""
        return self.wait(lambda r: "notify" in r and predicate(r["notify"]), timeout, "a notification")["notify"]

    def click(self, number):
        """What a notification server sends when the user clicks the notification's body."""
        self.send("click", number)


class Portal(_StandIn):
    def __init__(self, sandbox, color_scheme=0):
        super().__init__(sandbox, "portal", color_scheme)

    def wait_read(self, timeout=20):
        self.wait(lambda r: r.get("read"), timeout, "the shell to read the colour scheme")

    def set_color_scheme(self, value):
        """Changes the setting and emits SettingChanged; returns once the signal is sent."""
        self.send("scheme", value)
        self.wait(lambda r: r.get("scheme") == value, 10, f"the colour scheme {value} to be sent")


# -- the stand-in's own process --

def serve(address, kind, args):
    import gi

    gi.require_version("Gio", "2.0")
    gi.require_version("GLib", "2.0")
    from gi.repository import Gio, GLib

    def record(value):
        print(json.dumps(value), flush=True)

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    notifications = kind == "notifications"
    interface = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML if notifications else SETTINGS_XML).interfaces[0]
    path = "/org/freedesktop/Notifications" if notifications else PORTAL_PATH
    name = "org.freedesktop.Notifications" if notifications else "org.freedesktop.portal.Desktop"
    state = {"next": 1, "scheme": int(args[0]) if args else 0}

    def scheme():
        return GLib.Variant("u", state["scheme"])

    def answer(method, params):
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (["actions", "body"],))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("stand-in", "lumbra-e2e", "1", "1.2"))
        if method == "CloseNotification":
            return None
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params
            number = replaces or state["next"]
            if not replaces:
                state["next"] += 1
            record({"notify": {"id": number, "app_name": app_name, "summary": summary, "body": body,
                               "actions": list(actions)}})
            return GLib.Variant("(u)", (number,))
        if method == "Read":
            record({"read": list(params)})
            if tuple(params) != ("org.freedesktop.appearance", "color-scheme"):
                raise KeyError("requested setting was not found")
            # As the portal answers Read: the value inside a second variant.
            return GLib.Variant("(v)", (GLib.Variant("v", scheme()),))
        if method == "ReadAll":
            return GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": scheme()}},))
        raise KeyError(f"unknown method {method}")

    def on_call(connection, sender, object_path, interface_name, method, parameters, invocation):
        record({"call": method})
        try:
            invocation.return_value(answer(method, parameters.unpack()))
        except KeyError as error:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(error))

    def on_property(connection, sender, object_path, interface_name, property_name):
        return GLib.Variant("u", 1)

    bus.register_object(path, interface, on_call, on_property, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"could not own {name}")

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command, _, value = line.strip().partition(" ")
        if command == "click":
            bus.emit_signal(None, path, interface.name, "ActionInvoked", GLib.Variant("(us)", (int(value), "default")))
        elif command == "scheme":
            state["scheme"] = int(value)
            bus.emit_signal(None, path, interface.name, "SettingChanged",
                            GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", scheme())))
        bus.flush_sync(None)
        record({command: int(value)})
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
    record({"ready": True})
    loop.run()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], sys.argv[3:])
