#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A stand-in for the desktop's notification server on a private D-Bus bus.

Owns org.freedesktop.Notifications, appends each Notify call as one JSON line to the record
file, and answers with increasing ids. Tests drive user actions through the extra interface
org.printagent.NotificationRecorder: InvokeAction(id, action) emits ActionInvoked, and
Close(id) emits NotificationClosed. The record file is created once the name is owned.
Each GetCapabilities call appends one line to RECORD_FILE.capabilities; with --body-markup the
server announces "body-markup" (it reads bodies as markup).

Usage: notification_server.py BUS_ADDRESS RECORD_FILE [--body-markup]
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
RECORDER = "org.printagent.NotificationRecorder"


class Server(dbus.service.Object):
    def __init__(self, bus, record_path, body_markup):
        super().__init__(bus, PATH)
        self.record_path = record_path
        self.body_markup = body_markup
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        notification_id = int(replaces_id) if replaces_id else self.next_id
        if not replaces_id:
            self.next_id += 1
        record = {
            "id": notification_id,
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()},
            "expire_timeout": int(timeout),
        }
        with open(self.record_path, "a", encoding="utf-8") as record_file:
            record_file.write(json.dumps(record) + "\n")
        return dbus.UInt32(notification_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        with open(self.record_path + ".capabilities", "a", encoding="utf-8") as record_file:
            record_file.write("GetCapabilities\n")
        capabilities = ["actions", "body", "sound"]
        if self.body_markup:
            capabilities.append("body-markup")
        return capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-recorder", "print-agent tests", "1.0", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(RECORDER, in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)

    @dbus.service.method(RECORDER, in_signature="u", out_signature="")
    def Close(self, notification_id):
        self.NotificationClosed(notification_id, dbus.UInt32(2))


def main():
    address, record_path = sys.argv[1], sys.argv[2]
    body_markup = "--body-markup" in sys.argv[3:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    server = Server(bus, record_path, body_markup)
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    open(record_path, "a", encoding="utf-8").close()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del server


if __name__ == "__main__":
    main()
