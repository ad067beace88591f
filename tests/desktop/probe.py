"""What the desktop's editors show, read through the accessibility bus as a
screen reader reads it, for tests/desktop/e2e.sh.

  probe.py apps               the applications on the bus, one a line
  probe.py text APP           the text of APP's editable text widget
  probe.py watch APP FILE     every text APP's widget shows from now on,
                              each one once when it changes, appended to
                              FILE (20 lines a picture); FILE.ready once
                              watching, until APP goes or FILE.stop appears

The widget is the first editable, multi-line text of the application, a
shown one first: the one padstorm --desktop plays in. Exits 1 when there is
none.
"""
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_VISITS = 4000


def apps():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None:
            yield app


def app_named(name):
    for app in apps():
        if app.get_name() == name:
            return app
    return None


def text_widgets(node, depth=0, seen=None):
    seen = seen if seen is not None else [0]
    seen[0] += 1
    if depth > 48 or seen[0] > MAX_VISITS:
        return
    states = node.get_state_set()
    if states.contains(Atspi.StateType.EDITABLE) and states.contains(Atspi.StateType.MULTI_LINE):
        yield node
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from text_widgets(child, depth + 1, seen)


def widget_of(name):
    app = app_named(name)
    if app is None:
        return None
    found = list(text_widgets(app))
    shown = [w for w in found if w.get_state_set().contains(Atspi.StateType.SHOWING)]
    return (shown or found or [None])[0]


def text_of(widget):
    return Atspi.Text.get_text(widget, 0, Atspi.Text.get_character_count(widget))


def watch(name, path):
    widget = widget_of(name)
    if widget is None:
        return 1
    last = None
    with open(path, "a", encoding="utf-8") as out:
        open(path + ".ready", "w").close()
        while not os.path.exists(path + ".stop"):
            try:
                text = text_of(widget)
            except Exception:  # noqa: BLE001 (whatever the bus raises)
                break  # the editor, or the bus, has gone
            if text != last and text.count("\n") == 19:
                out.write(text + "\n")
                out.flush()
            last = text
            time.sleep(0.01)
    return 0


def main(argv):
    if argv[1:] == ["apps"]:
        for app in apps():
            print(app.get_name())
        return 0
    if len(argv) == 3 and argv[1] == "text":
        widget = widget_of(argv[2])
        if widget is None:
            return 1
        print(text_of(widget))
        return 0
    if len(argv) == 4 and argv[1] == "watch":
        return watch(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
