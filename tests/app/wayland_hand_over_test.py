#!/usr/bin/python3
"""A second launch on Wayland hands its activation token over, and says what
became of the launcher's window.

A headless mutter (Debian 12's) on a session bus of the test's own, with a
virtual keyboard from its remote desktop interface (a headless mutter has no
input device otherwise, and gives tokens that activate only for a window
with the keyboard's focus), without XWayland: nothing here draws on X. The
launcher runs on it with Qt's Wayland platform; a window of the test's own
(wayland_test_window) takes the focus from it and asks the compositor for an
activation token, as a desktop's launcher does. A second launch with that
token brings the launcher's window to the front; without a token, or with
one the compositor never gave, the window stays behind and the second
launch says so.

Usage: wayland_hand_over_test.py LAUNCHER TEST_WINDOW
"""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from launcher_session import ProcessGroups, make_bundle

TEST_WINDOW = sys.argv.pop(2) if len(sys.argv) > 2 else ""
LAUNCHER = sys.argv.pop(1) if len(sys.argv) > 1 else ""
DEADLINE = 60.0
ALREADY_RUNNING = "Tovimar Launcher is already running (process {pid}); "
IN_FRONT = "its window is now in front.\n"
NOT_BROUGHT_FORWARD = "its window could not be brought forward.\n"


def wait_for(check, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("no " + what + " within " + str(deadline) + " s")


def first_line_of(path):
    lines = []

    def written():
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                line = f.readline()
            if line.endswith("\n"):
                lines.append(line.strip())
                return True
        return False

    wait_for(written, "line in " + path)
    return lines[0]


class TestWindow:
    """A wayland_test_window: its lines ("shown", "active", "inactive",
    "token ...") as they come."""

    def __init__(self, processes, title, env):
        self.process = processes.spawn([TEST_WINDOW, title], env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True)
        self.lines = queue.Queue()
        self.state = None
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, deadline=DEADLINE):
        try:
            line = self.lines.get(timeout=deadline)
        except queue.Empty:
            raise AssertionError("the test window said nothing more after " + str(self.seen))
        self.seen.append(line)
        if line in ("active", "inactive"):
            self.state = line
        return line

    def wait_until(self, state):
        while self.state != state:
            self.next_line()

    def drain(self):
        """Takes in what it has said by now."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return
            self.seen.append(line)
            if line in ("active", "inactive"):
                self.state = line

    def token(self):
        self.process.stdin.write("token\n")
        self.process.stdin.flush()
        while True:
            line = self.next_line()
            if line.startswith("token "):
                return line[len("token "):]
            if line.startswith("error"):
                raise AssertionError(line)


class WaylandHandOverTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tovimar-handover-")
        self.processes = ProcessGroups()
        self.addCleanup(self.stop)

    def stop(self):
        self.processes.stop()
        for window in getattr(self, "windows", []):
            window.process.stdin.close()
            window.process.stdout.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def log(self, name):
        with open(os.path.join(self.work, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def spawn_logged(self, command, env, output):
        with open(os.path.join(self.work, output), "w") as log:
            return self.processes.spawn(command, env, stdout=log, stderr=subprocess.STDOUT)

    def start_compositor(self):
        """A session bus, mutter on it, and a virtual keyboard; returns the
        environment of a client."""
        runtime = os.path.join(self.work, "runtime")
        home = os.path.join(self.work, "home")
        for folder in (runtime, home):
            os.makedirs(folder, mode=0o700)
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME",
                             "XDG_STATE_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
        base.update(HOME=home, XDG_RUNTIME_DIR=runtime)
        session = os.path.join(self.work, "session")
        with open(session, "w") as out:
            self.processes.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                 base, stdout=out, stderr=subprocess.DEVNULL)
        base["DBUS_SESSION_BUS_ADDRESS"] = first_line_of(session)
        self.spawn_logged(["mutter", "--headless", "--wayland", "--no-x11",
                           "--wayland-display=wayland-test", "--virtual-monitor", "1280x800"],
                          base, "mutter.txt")
        wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-test")), "mutter socket")
        self.keyboard(base)
        return dict(base, WAYLAND_DISPLAY="wayland-test")

    def keyboard(self, env):
        """Gives the compositor's seat a keyboard: a remote desktop session,
        held by this test's own connection to the bus, that types a key."""
        import dbus
        import dbus.bus

        bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(bus.close)
        name = "org.gnome.Mutter.RemoteDesktop"
        wait_for(lambda: bus.name_has_owner(name), "remote desktop interface")
        desktop = dbus.Interface(bus.get_object(name, "/org/gnome/Mutter/RemoteDesktop"), name)
        session = dbus.Interface(bus.get_object(name, desktop.CreateSession()),
                                 name + ".Session")
        session.Start()

        def end_session():
            try:
                session.Stop()
            except dbus.DBusException:
                pass  # mutter has gone already

        self.addCleanup(end_session)
        shift = dbus.UInt32(42)
        session.NotifyKeyboardKeycode(shift, True)
        session.NotifyKeyboardKeycode(shift, False)

    def second_launch(self, launcher, env, token):
        second = dict(env)
        if token is not None:
            second["XDG_ACTIVATION_TOKEN"] = token
        return subprocess.run([launcher], env=second, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=DEADLINE)

    def test_the_token_brings_the_window_forward_and_without_one_it_says_so(self):
        env = self.start_compositor()
        self.windows = []
        # Goes behind the launcher's window once that is on screen.
        placeholder = TestWindow(self.processes, "placeholder", env)
        self.windows.append(placeholder)
        placeholder.wait_until("active")

        launcher = make_bundle(self.work, LAUNCHER, "com.tovimar.handovertest",
                               "#!/bin/sh\nexit 3\n")
        launcher_env = dict(env, QT_QPA_PLATFORM="wayland",
                            XDG_DATA_HOME=os.path.join(self.work, "data"),
                            XDG_STATE_HOME=os.path.join(self.work, "state"))
        first = self.spawn_logged([launcher], launcher_env, "launcher.txt")
        try:
            placeholder.wait_until("inactive")
        except AssertionError as e:
            raise AssertionError(str(e) + "\n" + self.log("launcher.txt") + self.log("mutter.txt"))

        # Another window takes the focus from the launcher's.
        taker = TestWindow(self.processes, "taker", env)
        self.windows.append(taker)
        taker.wait_until("active")
        running = ALREADY_RUNNING.format(pid=first.pid)

        # Left where they are: no token, and one the compositor never gave.
        stayed = "A later launch could not bring this window to the front\n"
        for times, token in enumerate((None, "not-a-token-of-this-compositor"), start=1):
            with self.subTest(token=token):
                second = self.second_launch(launcher, launcher_env, token)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertEqual(second.stdout, running + NOT_BROUGHT_FORWARD)
                taker.drain()
                self.assertEqual(taker.state, "active", taker.seen)
                wait_for(lambda: self.log("launcher.txt").count(stayed) == times,
                         "line of the launcher")

        # A token from the compositor, asked for by the window that has the
        # focus, as a desktop's launcher asks before it starts a program.
        second = self.second_launch(launcher, launcher_env, taker.token())
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, running + IN_FRONT, self.log("launcher.txt"))
        taker.wait_until("inactive")
        placeholder.drain()
        self.assertEqual(placeholder.state, "inactive", placeholder.seen)
        self.assertIn("Brought to the front by a later launch\n", self.log("launcher.txt"))
        self.assertIsNone(first.poll())


if __name__ == "__main__":
    if not LAUNCHER or not TEST_WINDOW:
        sys.exit("usage: wayland_hand_over_test.py LAUNCHER TEST_WINDOW")
    unittest.main(verbosity=2)
