"""What a screen reader sees of the running program, over AT-SPI.

Usage: a11y_probe.py names | a11y_probe.py announced <seconds>

names: waits for the application "ostrelle" and prints each window and control that the
program shows (hidden ones are left out) as "<role>\t<name>\t<description>", one a line.
announced: waits up to <seconds> for an alert or a description change from the program and
prints the description of the object it came from.
"""
import sys
import time

import pyatspi
from gi.repository import GLib


def application(timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == "ostrelle":
                return app
        time.sleep(0.3)
    sys.exit("no application named ostrelle on the accessibility bus")


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def names():
    app = application(30)
    for node in walk(app):
        if node is app:
            continue
        # What shows only: a window that is hidden (a dialog not open now) is not presented.
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            continue
        print("%s\t%s\t%s" % (node.getRoleName(), node.name, node.description))


def announced(seconds):
    application(30)
    heard = []

    def listener(event):
        try:
            app = event.source.getApplication()
        except Exception:
            return
        if app is None or app.name != "ostrelle":
            return
        heard.append(event.source.description)
        pyatspi.Registry.stop()

    for kind in ("object:property-change:accessible-description", "window:alert", "object:alert"):
        pyatspi.Registry.registerEventListener(listener, kind)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    if not heard:
        sys.exit("nothing was announced")
    print(heard[0])


if sys.argv[1] == "names":
    names()
else:
    announced(float(sys.argv[2]))
