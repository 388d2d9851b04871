#!/usr/bin/env python3
"""mervok2 and the desktop around it: a notification server and a
StatusNotifierWatcher of our own on a private session bus
(desktop_services.py), mervok2 under its own Xvfb and window manager, and a
mervok-cli peer on a private LAN of network namespaces sending it lines.

Notifications: none while the window is active, none in DND, none with the
setting off (turned on again through the preferences notebook), one with
the sender and the text while the window is minimised, silent and naming
the desktop entry; its default action brings the window up. Tray: the item
registers with the watcher, its tooltip counts the users, its picture
changes to the new-message one while a line waits and back once the window
is active, its menu holds the tray menu's items, and Activate brings the
window up.

Usage: desktop_notify_e2e_test.py MERVOK2 MERVOK-CLI (as root)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import SYSTEM_PYTHON, Accessible, XDisplay, rerun_on_session_bus  # noqa: E402

LAB = "nt%d" % (os.getpid() % 10000)
HERE = os.path.dirname(os.path.abspath(__file__))


def write_ini(path, name, extra=b""):
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + name.encode() + b"\r\nx=60\r\ny=200\r\ncx=560\r\ncy=360\r\n"
                b"[Network]\r\nIntervalBroadcast=0\r\n" + extra)
    return path


class DesktopServices(unittest.TestCase):
    def setUp(self):
        import dbus
        self.dbus = dbus
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.lab = self.x = self.app = self.peer = self.services = None
        try:
            self.log = os.path.join(d, "calls.log")
            open(self.log, "w").close()
            self.services = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE,
                                                                          "desktop_services.py"),
                                              self.log], stdout=subprocess.PIPE, text=True)
            self.assertEqual(self.services.stdout.readline().strip(), "ready")
            self.bus = dbus.SessionBus()
            self.env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=d)
            self.env.pop("LC_ALL", None)
            self.x = XDisplay(None, workdir=d)
            self.lab = Lab(LAB, 2)
            self.peer = Peer(self.lab, 2, CLI, write_ini(os.path.join(d, "vera.ini"), "vera"),
                             env=self.env)
            if self.peer.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(self.peer.errors))
            # Notifications off at start: the notebook turns them on.
            ini = write_ini(os.path.join(d, "mervok2.ini"), "anna",
                            b"[Desktop]\r\nNotifications=0\r\n")
            self.app = self.lab.run(
                1, [APP, "-f", ini],
                env=dict(self.env, DISPLAY=self.x.display, QT_QPA_PLATFORM="xcb",
                         QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                stdout=subprocess.DEVNULL)
            self.ui = Accessible()
            self.ui.control("User list", timeout=30)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        if self.peer is not None and self.peer.proc.poll() is None:
            self.peer.kill()
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait(5)
        if self.services is not None:
            self.services.kill()
            self.services.wait(5)
            self.services.stdout.close()
        if self.lab is not None:
            self.lab.down()
        if self.x is not None:
            self.x.close()
        self.dir.cleanup()

    # What the services were asked.
    def calls(self, name):
        with open(self.log) as f:
            return [e for e in map(json.loads, f) if e["call"] == name]

    def window(self):
        out = self.x.xdotool("search", "--name", "User: anna", check=False)
        return out.split()[0] if out else None

    def active(self):
        """The main window has the focus, as Qt itself sees it."""
        frame = self.ui.app().get_child_at_index(0)
        return frame.get_state_set().contains(self.ui.atspi.StateType.ACTIVE)

    def activate(self):
        self.x.xdotool("windowactivate", "--sync", self.window())
        self.assertTrue(until(self.active, 10, 0.05), "the window did not become active")

    def minimise(self):
        self.x.xdotool("windowminimize", "--sync", self.window())
        self.assertTrue(until(lambda: not self.active(), 10, 0.05), "the window stayed active")

    def line_shown(self, text):
        return until(lambda: text in self.ui.text("Messages"), 10, 0.1)

    def say(self, text, shown=True):
        self.peer.say(text)
        if shown:
            self.assertTrue(self.line_shown(text), self.ui.text("Messages"))

    def item(self):
        reg = until(lambda: self.calls("RegisterStatusNotifierItem"), 20, 0.1)
        self.assertTrue(reg, "no tray item registered")
        service = reg[-1]["service"]
        if service.startswith("/"):
            return self.bus.get_object(reg[-1]["sender"], service)
        return self.bus.get_object(service, "/StatusNotifierItem")

    def prop(self, item, name):
        return item.Get("org.kde.StatusNotifierItem", name,
                        dbus_interface=self.dbus.PROPERTIES_IFACE)

    def pixmap(self, item):
        return bytes(bytearray(self.prop(item, "IconPixmap")[0][2]))

    def menu_labels(self, item):
        path = self.prop(item, "Menu")
        menu = self.bus.get_object(item.bus_name, path)
        _, layout = menu.GetLayout(0, -1, ["label"], dbus_interface="com.canonical.dbusmenu")

        def labels(node):
            out = []
            for child in node[2]:
                label = str(child[1].get("label", ""))
                if label:
                    out.append(label.replace("_", "").split("\t")[0])
                out.extend(labels(child))
            return out
        return labels(layout)

    def test_notifications_and_tray(self):
        self.assertIsNotNone(until(self.window, 20, 0.1))
        item = self.item()
        self.assertTrue(until(lambda: self.prop(item, "ToolTip")[2] == "Mervok v2.3. 2 user(s)",
                              20, 0.2), self.prop(item, "ToolTip"))
        online = self.pixmap(item)
        labels = self.menu_labels(item)
        for want in ("Refresh Userlist", "Clear Messages", "Status", "Online", "Away",
                     "DND (Do not Disturb)", "Preferences...", "Exit"):
            self.assertIn(want, labels)

        # Setting off: nothing, though the window is minimised.
        self.minimise()
        self.say("while off")
        self.assertTrue(until(lambda: self.pixmap(item) != online, 10, 0.1),
                        "no new-message picture")
        self.activate()
        self.assertTrue(until(lambda: self.pixmap(item) == online, 10, 0.1),
                        "the picture stayed the new-message one")

        # The notebook turns them on.
        self.x.xdotool("key", "alt+p")
        box = self.ui.control("Desktop notifications", "check box")
        self.assertFalse(box.get_state_set().contains(self.ui.atspi.StateType.CHECKED))
        # On the notebook's second page of the tab: toggled through its action.
        self.ui.atspi.Action.do_action(box, 0)
        self.assertTrue(until(lambda: self.ui.control("Desktop notifications", "check box")
                              .get_state_set().contains(self.ui.atspi.StateType.CHECKED), 5, 0.1))
        out = self.x.xdotool("search", "--name", "^Preference$")
        self.x.xdotool("windowactivate", "--sync", out.split()[0])
        self.x.xdotool("key", "alt+F4")
        self.assertTrue(until(lambda: self.x.xdotool("search", "--name", "^Preference$",
                                                     check=False) is None, 10, 0.1))
        self.activate()

        # Active: nothing. DND: the line is dropped, nothing.
        self.say("while active")
        self.x.xdotool("key", "alt+3")
        self.minimise()
        self.say("in dnd", shown=False)
        self.activate()
        self.x.xdotool("key", "alt+1")
        self.minimise()
        # The first notice is for this line: the ones before would be ahead of it.
        self.say("hello <b>anna</b> & all")
        notes = until(lambda: self.calls("Notify"), 10, 0.1)
        self.assertTrue(notes, "no notification")
        self.assertEqual(len(notes), 1, notes)
        n = notes[0]
        self.assertEqual(n["summary"], "vera")
        # The test server offers no markup: the text as it is.
        self.assertEqual(n["body"], "hello <b>anna</b> & all")
        self.assertEqual(n["app_icon"], "org.example.Mervok")
        self.assertEqual(n["hints"]["desktop-entry"], "org.example.Mervok")
        self.assertIs(n["hints"]["suppress-sound"], True)
        self.assertEqual(n["actions"][0], "default")
        self.screenshot("notified")

        # The click on it brings the window up.
        services = self.bus.get_object("org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications")
        services.Invoke(n["id"], "default", dbus_interface="org.example.MervokTest.Services")
        self.assertTrue(until(self.active, 10, 0.05), "the window did not come up")

        # The tray's Activate brings it up too; the item is the one from the start.
        self.assertEqual(len(self.calls("RegisterStatusNotifierItem")), 1)
        self.minimise()
        item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
        self.assertTrue(until(self.active, 10, 0.05), "Activate did not bring the window up")

    def screenshot(self, name):
        out = os.environ.get("MERVOK_SCREENSHOTS")
        if out:
            subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")],
                           env=self.x.env, check=False)


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    rerun_on_session_bus(LAB)
    global APP, CLI
    APP, CLI = (os.path.abspath(a) for a in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
