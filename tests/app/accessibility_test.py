#!/usr/bin/python3
"""The launcher's window as a screen reader reads it, over AT-SPI.

The launcher executable runs in a bundle of its own on a private X server,
with a private session bus and the accessibility bus that at-spi-bus-launcher
starts for it (its socket in a runtime folder of the test's own), so nothing
of the machine's own desktop is asked or changed. The test reads the tree with
pyatspi and checks roles, names, values and key bindings; it presses the
share button and the menu's Check Microphone through their AT-SPI actions and
follows the events a screen reader hears.

Usage: accessibility_test.py LAUNCHER
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from launcher_session import ProcessGroups, make_bundle

LAUNCHER = sys.argv.pop(1) if len(sys.argv) > 1 else ""
DEADLINE = 60.0

def first_line_of(path, deadline=DEADLINE):
    """The first line written to `path`, once it is there."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                line = f.readline()
            if line.endswith("\n"):
                return line.strip()
        time.sleep(0.05)
    raise AssertionError("nothing was written to " + path)


class Desktop:
    """Xvfb, a session bus, the accessibility bus and the launcher."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="tovimar-a11y-")
        self.processes = ProcessGroups()
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _spawn(self, command, env=None, **options):
        return self.processes.spawn(command, env, **options)

    def _start(self):
        work = self.work
        # Xvfb picks its display and writes the number to the pipe.
        number_out, number_in = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(number_in), "-nolisten", "tcp", "-noreset",
                     "-screen", "0", "1280x800x24"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=[number_in])
        os.close(number_in)
        with os.fdopen(number_out) as numbers:
            display = ":" + numbers.readline().strip()
        if display == ":":
            raise AssertionError("Xvfb did not start")

        with open(os.path.join(work, "session"), "w") as session:
            self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                        stdout=session, stderr=subprocess.DEVNULL)
        session_bus = first_line_of(os.path.join(work, "session"))

        home = os.path.join(work, "home")
        bus_runtime = os.path.join(work, "bus-runtime")
        runtime = os.path.join(work, "runtime")
        for folder in (home, bus_runtime, runtime):
            os.makedirs(folder, mode=0o700)
        base = {k: v for k, v in os.environ.items()
                if k not in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME")}
        base.update(HOME=home, DBUS_SESSION_BUS_ADDRESS=session_bus)
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    env=dict(base, XDG_RUNTIME_DIR=bus_runtime),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # A start that fails at once: the run ends, and the window is as a
        # user finds it after a failed start.
        launcher = make_bundle(work, LAUNCHER, "com.tovimar.a11ytest",
                               "#!/bin/sh\necho 'startwine.sh: cannot go on' >&2\nexit 3\n")
        self.output = open(os.path.join(work, "launcher.txt"), "w")
        # A sound server that takes the connection and never answers: the
        # microphone check waits for it (half a second) before its verdict.
        self.silent_server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.silent_server.bind(os.path.join(work, "silent-sound-server"))
        self.silent_server.listen(8)
        self.launcher = self._spawn(
            [launcher],
            env=dict(base, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
                     XDG_DATA_HOME=os.path.join(work, "data"),
                     XDG_STATE_HOME=os.path.join(work, "state"),
                     PULSE_SERVER="unix:" + os.path.join(work, "silent-sound-server"),
                     QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
            stdout=self.output, stderr=subprocess.STDOUT)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session_bus
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def launcher_output(self):
        with open(os.path.join(self.work, "launcher.txt"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def stop(self):
        self.processes.stop()
        for opened in ("output", "silent_server"):
            if getattr(self, opened, None):
                getattr(self, opened).close()
        shutil.rmtree(self.work, ignore_errors=True)


def find(accessible, matches):
    """The first accessible in the tree under (and including) `accessible`."""
    if matches(accessible):
        return accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            found = find(child, matches)
            if found is not None:
                return found
    return None


class AccessibilityTest(unittest.TestCase):
    desktop = None
    pyatspi = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.find_the_window()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def find_the_window(cls):
        import pyatspi  # after the session bus is known
        from gi.repository import GLib
        cls.pyatspi = pyatspi
        cls.context = GLib.MainContext.default()
        cls.events = []
        pyatspi.Registry.registerEventListener(
            cls.note, "object:property-change:accessible-name", "object:state-changed:focused")
        cls.app = cls.poll(lambda: cls.launcher_application(), "the launcher on the bus")
        cls.window = cls.poll(
            lambda: find(cls.app, lambda a: a.getRoleName() == "frame"
                         and a.name == "Tovimar Launcher"), "the launcher's window")
        # The launch start has run to its end (the script fails at once): its
        # report is in the console, so the report's raising of the window
        # cannot come in the middle of a case (the button says "Start
        # Tovimar" before the start as well).
        cls.poll(lambda: "There was a problem starting Tovimar." in cls.console_text(),
                 "the start's report in the console")
        cls.poll(lambda: find(cls.window, lambda a: a.getRoleName() == "push button"
                              and a.name == "Start Tovimar"), "the start button, after the start")

    @classmethod
    def console_text(cls):
        """The text of the window's text views, as a screen reader reads it."""
        texts = []

        def collect(accessible):
            if accessible.getRoleName() in ("text", "editbar"):
                try:
                    text = accessible.queryText()
                    texts.append(text.getText(0, text.characterCount))
                except NotImplementedError:
                    pass
            return False

        find(cls.window, collect)
        return "\n".join(texts)

    @classmethod
    def tearDownClass(cls):
        if cls.pyatspi is not None and hasattr(cls, "events"):
            cls.pyatspi.Registry.deregisterEventListener(
                cls.note, "object:property-change:accessible-name", "object:state-changed:focused")
        if cls.desktop is not None:
            cls.desktop.stop()

    @classmethod
    def note(cls, event):
        # What the source says at the moment of the event, as a screen
        # reader would read it then.
        source = event.source
        cls.events.append({"type": event.type, "detail": event.detail1, "source": source,
                           "name": source.name, "description": source.description})

    @classmethod
    def launcher_application(cls):
        desktop = cls.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "Tovimar":
                return app
        return None

    @classmethod
    def poll(cls, value, what, deadline=DEADLINE):
        """`value()` once it is something, turning the event loop meanwhile."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            while cls.context.pending():
                cls.context.iteration(False)
            found = value()
            if found:
                return found
            time.sleep(0.02)
        raise AssertionError("no " + what + " within " + str(deadline) + " s\nevents: " +
                             repr([(e["type"], e["name"], e["detail"]) for e in cls.events]) +
                             "\n" + cls.desktop.launcher_output())

    def named(self, role, name):
        found = find(self.window, lambda a: a.getRoleName() == role and a.name == name)
        self.assertIsNotNone(found, role + " " + repr(name))
        return found

    def key_binding(self, accessible):
        action = accessible.queryAction()
        return action.getKeyBinding(0) if action.nActions else ""

    def test_controls_have_roles_names_and_keys(self):
        cases = [
            # role, name, key binding of the first action (None: not checked)
            ("push button", "Start Tovimar", "Alt+S"),
            ("check box", "Display debug output", "Alt+D"),
            ("push button", "Share Console…", "Alt+H"),
            ("progress bar", "Start in progress", None),
            ("progress bar", "Microphone level", None),
            ("text", "Console", None),
            ("menu bar", "Menu bar", None),
            ("menu item", "Start Wine directly", "Alt+W"),
            ("menu item", "Check Microphone", "Alt+M"),
            ("menu item", "Kill All Tovimar Processes", "Alt+K"),
        ]
        for role, name, key in cases:
            with self.subTest(name=name):
                accessible = self.named(role, name)
                if key is not None:
                    self.assertEqual(self.key_binding(accessible), key)

    def test_level_meter_is_a_bar_with_its_value(self):
        meter = self.named("progress bar", "Microphone level")
        value = meter.queryValue()
        self.assertEqual(value.minimumValue, 0.0)
        self.assertEqual(value.maximumValue, 1000.0)
        self.assertEqual(value.currentValue, 0.0)

    def test_status_label_is_named_by_its_text_and_announces_it(self):
        label = find(self.window, lambda a: a.description == "Microphone status")
        self.assertIsNotNone(label)
        self.assertEqual(label.getRoleName(), "label")
        del self.events[:]
        self.named("menu item", "Check Microphone").queryAction().doAction(0)
        # Until the verdict the label says the check is under way; its name
        # is what it says, and each change is announced.
        self.poll(lambda: label.name == "Checking the microphone...", "the check on the label")
        self.poll(lambda: label.name == "No microphone found", "the verdict on the label")
        heard = lambda: {e["name"] for e in self.events
                         if e["type"] == "object:property-change:accessible-name"
                         and e["description"] == "Microphone status"}
        self.poll(lambda: "No microphone found" in heard(), "the verdict's name change")
        self.assertEqual(heard(), {"Checking the microphone...", "No microphone found"})

    def test_share_menu_focuses_its_first_item(self):
        # The menu is no top-level window of the application: it is found as
        # the parent of the item that gets the focus when it opens.
        share = self.named("push button", "Share Console…")
        # As a user's click does, the press comes to an active window: a menu
        # takes the keyboard only there.
        share.queryComponent().grabFocus()
        self.poll(lambda: self.window.getState().contains(self.pyatspi.STATE_ACTIVE),
                  "the launcher's window active")
        del self.events[:]
        self.assertTrue(share.queryAction().doAction(0))
        self.assertTrue(share.getState().contains(self.pyatspi.STATE_ENABLED))
        focused = self.poll(
            lambda: next((e["source"] for e in self.events
                          if e["type"] == "object:state-changed:focused" and e["detail"] == 1
                          and e["name"] == "Email"), None),
            "a focused item in the share menu", deadline=15)
        menu = focused.parent
        self.assertEqual(menu.getRoleName(), "popup menu")
        items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
        self.assertEqual([(item.name, self.key_binding(item)) for item in items],
                         [("Email", "Alt+E"), ("Copy", "Alt+C"), ("Save to File...", "Alt+S")])
        self.assertTrue(items[0].getState().contains(self.pyatspi.STATE_FOCUSED))

if __name__ == "__main__":
    if not LAUNCHER:
        sys.exit("usage: accessibility_test.py LAUNCHER")
    unittest.main(verbosity=2)
