#!/usr/bin/python3
"""A StatusNotifierItem watcher and host for tests: what a desktop's tray is to a program.

Owns org.kde.StatusNotifierWatcher on the session bus with a host registered, as a panel does.
When an item registers, it reads the item as a panel would (its properties, then its menu over
com.canonical.dbusmenu) and prints one JSON line to standard output:
  {"registered": SERVICE, "properties": {...}, "menu": [{"id", "label", "enabled", "type",
   "shortcut", "visible"}, ...]}
Commands on standard input, one a line: "click ID" sends the menu item the "clicked" event (as a
click in the panel's menu does) and prints {"clicked": ID}.
"""
import json
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

INTROSPECTION = f"""<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>"""


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Array):
        if value.signature == "y":
            return len(value)  # image bytes: only their count matters here
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        self.menus = {}

    @dbus.service.method(WATCHER, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name or its object path; a path means "on the sender".
        name, path = (sender, service) if service.startswith("/") else (service,
                                                                       "/StatusNotifierItem")
        self.items.append(f"{name}{path}")
        self.StatusNotifierItemRegistered(f"{name}{path}")
        GLib.idle_add(self.describe, name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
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

    # Qt reads the watcher's properties through its introspection data, which dbus-python does not
    # write for properties: give the whole interface.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def describe(self, name, path):
        item = self.bus.get_object(name, path)
        properties = plain(item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE))
        menu_path = properties.get("Menu")
        entries = []
        if menu_path:
            menu = self.bus.get_object(name, menu_path)
            self.menus[name] = menu
            menu.AboutToShow(0, dbus_interface=MENU)
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
            for child in layout[2]:
                child_id, props, _ = child
                props = plain(props)
                entries.append({
                    "id": int(child_id),
                    "label": props.get("label", ""),
                    "enabled": props.get("enabled", True),
                    "visible": props.get("visible", True),
                    "type": props.get("type", "standard"),
                    "shortcut": props.get("shortcut", []),
                })
        print(json.dumps({"registered": name, "properties": properties, "menu": entries}),
              flush=True)
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    bus.request_name(WATCHER)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "click":
            for menu in watcher.menus.values():
                menu.Event(int(words[1]), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(0), dbus_interface=MENU)
            print(json.dumps({"clicked": int(words[1])}), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print(json.dumps({"ready": True}), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
