"""How long an editor takes to replace its whole text with a frame through
the accessibility bus, as padstorm --desktop does with every frame: 200
frames of 20 lines of 60 characters, each different, one after another.

  desktop_frame.py APP      (APP: gedit, mousepad: its name on the bus)

Prints the time a frame took, call and reply. Run by bench/desktop.sh.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import probe  # noqa: E402
from probe import Atspi  # noqa: E402

FRAMES = 200


def main(app):
    widget = probe.widget_of(app)
    if widget is None:
        print(f"desktop_frame: no text widget in {app}", file=sys.stderr)
        return 1
    frames = ["\n".join(f" {(i + row) % 100:02d} " + "#" * 56 for row in range(20)) for i in range(FRAMES)]
    start = time.perf_counter()
    for frame in frames:
        Atspi.EditableText.set_text_contents(widget, frame)
    took = time.perf_counter() - start
    print(f"  {app}: {took / FRAMES * 1000:.2f} ms a frame ({FRAMES} frames, whole text replaced)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else 2)
