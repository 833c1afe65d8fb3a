"""The tray icon on a private session bus: a stand-in status-notifier watcher
records the icon's registration, the icon names itself "quivenly" with the
title "Quivenly", its menu holds "Show Quivenly" and "Quit Quivenly" in that
order, and the two items bring the window forward and quit."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_xvfb as wx  # noqa: E402

try:
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError:  # reported below
    dbus = None

WATCHER = "org.kde.StatusNotifierWatcher"


if dbus is not None:
    class Watcher(dbus.service.Object):
        def __init__(self, bus):
            self.items = []
            self.name = dbus.service.BusName(WATCHER, bus)
            super().__init__(self.name, "/StatusNotifierWatcher")

        @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            self.items.append((sender, service))
            self.StatusNotifierItemRegistered(service)

        @dbus.service.method(WATCHER, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, iface, prop):
            return self.GetAll(iface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, iface):
            return {"RegisteredStatusNotifierItems": dbus.Array([s for _, s in self.items], signature="s"),
                    "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}


class TrayTests(unittest.TestCase):
    def setUp(self):
        self.display = wx.Display()
        self.address = self.display.bus_address
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.bus.BusConnection(self.address)
        self.watcher = Watcher(self.bus)
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()
        self.home = wx.Home({"minimizeToTray": True})
        self.window = None

    def tearDown(self):
        if self.window:
            self.window.stop()
        self.loop.quit()
        self.bus.close()
        self.display.close()
        self.home.remove()

    def wait(self, cond, timeout=30):
        end = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > end:
                raise AssertionError("timed out")
            time.sleep(0.05)

    def test_the_tray_registers_and_its_menu_shows_and_quits(self):
        self.window = wx.Window(self.display, self.home)
        self.window.wait_line("quivenly: startup first paint")
        self.wait(lambda: self.watcher.items)
        sender, service = self.watcher.items[0]
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        item = self.bus.get_object(name, path)
        props = dbus.Interface(item, dbus.PROPERTIES_IFACE).GetAll("org.kde.StatusNotifierItem")
        self.assertEqual(str(props["Id"]), "quivenly")
        self.assertEqual(str(props["Title"]), "Quivenly")
        self.assertEqual(str(props["Status"]), "Active")
        menu = dbus.Interface(self.bus.get_object(name, props["Menu"]), "com.canonical.dbusmenu")
        # The empty property list is typed: without the menu's introspection
        # data (it may not have arrived yet) dbus cannot guess the signature
        # of an empty list.
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"))
        items = [(int(child[0]), str(child[1].get("label", ""))) for child in layout[2]]
        self.assertEqual([label for _, label in items], ["Show Quivenly", "Quit Quivenly"])
        ids = dict((label, i) for i, label in items)

        # Closing hides the window to the tray; "Show Quivenly" brings it back.
        xid = self.window.xid()
        self.display.run("wmctrl", "-i", "-c", xid)
        self.wait(lambda: wx.geometry(self.display, xid).get("Map State") == "IsUnMapped")
        menu.Event(ids["Show Quivenly"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        self.window.wait_line("quivenly frontend: page focus-quick", 5)
        self.wait(lambda: wx.geometry(self.display, xid).get("Map State") == "IsViewable")

        menu.Event(ids["Quit Quivenly"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        self.assertEqual(self.window.wait_exit(3), 0)


if __name__ == "__main__":
    lacking = wx.missing_tools()
    if dbus is None:
        lacking.append("python3-dbus and python3-gi")
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the tray test needs " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    unittest.main()
