"""The desktop services a launcher meets on a session bus, for the end-to-end run: a notification
service that records every notification it is sent, and a StatusNotifier watcher (with a host
registered) that records the tray items that register with it. Each record is one JSON line.

    desktop_peers.py RECORD_DIR       (runs until it is stopped; writes RECORD_DIR/ready when up)
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

record_dir = sys.argv[1]


def record(kind, data):
    with open(os.path.join(record_dir, kind + ".jsonl"), "a", encoding="utf-8") as out:
        out.write(json.dumps(data) + "\n")


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        record("notifications", {"app": str(app_name), "summary": str(summary), "body": str(body)})
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("e2e-notifications", "plivek tests", "1.0", "1.2")


class Watcher(dbus.service.Object):
    IFACE = "org.kde.StatusNotifierWatcher"

    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name or its object path; either way the sender owns it.
        item = sender if service.startswith("/") else service
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append(f"{item}{path}")
        record("tray", {"service": str(item), "path": str(path), "sender": str(sender)})
        self.StatusNotifierItemRegistered(f"{item}{path}")

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [dbus.service.BusName("org.freedesktop.Notifications", bus),
            dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)]
    peers = [Notifications(bus), Watcher(bus)]
    open(os.path.join(record_dir, "ready"), "w").close()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del keep, peers


if __name__ == "__main__":
    main()
