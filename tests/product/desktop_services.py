#!/usr/bin/python3
"""A desktop's notification server and tray host on the session bus that
DBUS_SESSION_BUS_ADDRESS names, for the product flows:

    desktop_services.py RECORD_FILE

Every notification shown and every tray item registered is one JSON line in
RECORD_FILE ({"notify": {...}} or {"tray": {"service": ..., "path": ...}});
a line {"ready": true} says both names are held. Runs until terminated.
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFICATIONS = "org.freedesktop.Notifications"
WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Record:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)

    def write(self, entry):
        self.file.write(json.dumps(entry) + "\n")


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces)
        if nid == 0:
            nid, self.next = self.next, self.next + 1
        self.record.write({"notify": {"id": nid, "app": str(app), "summary": str(summary),
                                      "body": str(body), "actions": [str(a) for a in actions],
                                      "timeout": int(timeout)}})
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("hl-product", "hushlantern tests", "1", "1.2")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "Inhibited":
            return dbus.Boolean(False)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, nid, key):
        pass


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A path names the item on the caller's own connection.
        name, path = (sender, str(service)) if str(service).startswith("/") else (str(service), "/StatusNotifierItem")
        self.items.append(name + path)
        self.record.write({"tray": {"service": name, "path": path}})
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    record = Record(sys.argv[1])
    bus = dbus.SessionBus()
    kept = [Notifications(bus, record), Watcher(bus, record)]
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in (NOTIFICATIONS, WATCHER)]
    record.write({"ready": True})
    GLib.MainLoop().run()
    del kept, names


if __name__ == "__main__":
    main()
