"""What an editor costs showing a game through the accessibility bus, the
whole text replaced with every frame (padstorm --desktop's way, as
Notepad's WM_SETTEXT) or only the runs of rows that changed (DeleteText
and InsertText for each), the same frames at 20 a second: those of the
kept game tests/games/win.keys from its 200th frame, as padstorm-replay
gives them.

  desktop_rows.py APP PID whole|rows SECONDS

APP is the editor's name on the bus (gedit, mousepad), PID its process.
Prints its share of one core (/proc/PID/task/*/schedstat), the calls made,
and whether its text ends as the last frame. Run by bench/desktop.sh.
"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "desktop"))
import probe  # noqa: E402
from probe import Atspi  # noqa: E402

ROWS = 20
ROW_CHARS = 61  # 60 characters and the line feed


def game_frames(count):
    replay = os.path.join(here, "..", "build", "native", "bin", "padstorm-replay")
    script = os.path.join(here, "..", "tests", "games", "win.keys")
    out = subprocess.run([replay, "--utf8", script], capture_output=True, text=True, check=True).stdout
    frames, lines = [], []
    for line in out.split("\n"):
        if line.startswith("@"):
            if len(lines) == ROWS:
                frames.append(lines)
            lines = []
        else:
            lines.append(line)
    return frames[200:200 + count]


def cpu_ns(pid):
    tasks = f"/proc/{pid}/task"
    return sum(int(open(f"{tasks}/{t}/schedstat").read().split()[0]) for t in os.listdir(tasks))


def show_rows(widget, shown, frame):
    """The runs of rows that changed, each deleted and inserted: the calls made."""
    calls, row = 0, 0
    while row < ROWS:
        if frame[row] == shown[row]:
            row += 1
            continue
        end = row
        while end < ROWS and frame[end] != shown[end]:
            end += 1
        text = "\n".join(frame[row:end])
        Atspi.EditableText.delete_text(widget, row * ROW_CHARS, end * ROW_CHARS - 1)
        Atspi.EditableText.insert_text(widget, row * ROW_CHARS, text, len(text.encode()))
        calls += 2
        row = end
    return calls


def main(app, pid, mode, seconds):
    widget = probe.widget_of(app)
    frames = game_frames(seconds * 20 + 1)
    Atspi.EditableText.set_text_contents(widget, "\n".join(frames[0]))
    shown, calls = frames[0], 0
    before, start = cpu_ns(pid), time.monotonic()
    for i, frame in enumerate(frames[1:]):
        if mode == "rows":
            calls += show_rows(widget, shown, frame)
        elif frame != shown:
            Atspi.EditableText.set_text_contents(widget, "\n".join(frame))
            calls += 1
        shown = frame
        time.sleep(max(0.0, start + (i + 1) * 0.05 - time.monotonic()))
    took = time.monotonic() - start
    share = (cpu_ns(pid) - before) / took / 1e7
    right = Atspi.Text.get_text(widget, 0, -1) == "\n".join(shown)
    print(f"  {app}, {mode:5}: {share:.2f} % of one core over {took:.0f} s, {calls} calls,"
          f" its text {'the last frame' if right else 'NOT the last frame'}")
    return 0 if right else 1


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[3] not in ("whole", "rows"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])))
