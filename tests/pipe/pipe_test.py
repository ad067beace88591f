#!/usr/bin/python3
"""padstorm --pipe, driven as an editor drives it: keys written a line at a
time to its standard input, frames read from its standard output and put
together as an editor's buffer is.

    pipe_test.py BUILD_DIR GAMES_DIR [--no-memory-bound] [--no-cpu-bound]

Checks: each key by its effect on the picture; a recorded game replays
(padstorm-replay --last --utf8) to exactly the picture the editor holds;
a replay through the pipe gives the replay tool's frames, every one, in
order, whatever keys are typed meanwhile; the end line; the input
closing, SIGTERM, an editor that reads nothing, one that stops reading,
one that quits, one killed outright while another of its children holds
the pipes; hostile input (a flood of keys, a line without end, binary)
with padstorm's memory and CPU bounded, and a flood that ends in q;
options refused; --force; standard input or output closed, or full; a
recording that cannot be written.

Exits 1 when any check failed, each failure on a line of its own
beginning FAIL.
"""
import ctypes
import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
GAMES = os.path.abspath(sys.argv[2])
PADSTORM = os.path.join(BUILD, "bin", "padstorm")
REPLAY = os.path.join(BUILD, "bin", "padstorm-replay")
VERSION = subprocess.run([PADSTORM, "--version"], capture_output=True, text=True).stdout.split()[1]
CHECK_MEMORY = "--no-memory-bound" not in sys.argv[3:]
CHECK_CPU = "--no-cpu-bound" not in sys.argv[3:]
MEMORY_BOUND_KB = 8 * 1024  # padstorm's peak resident memory, whatever the editor writes
SHIP_ROW = 15  # rows from 0
LIMIT = 20.0   # seconds any awaited state may take before it counts as a failure

failures = 0
tmp = tempfile.mkdtemp(prefix="padstorm-pipe-")


def ok(what):
    print("ok   " + what, flush=True)


def fail(what):
    global failures
    failures += 1
    print("FAIL " + what, flush=True)


def check(good, what, otherwise):
    ok(what) if good else fail(otherwise)


class Editor:
    """padstorm --pipe as its editor sees it."""

    def __init__(self, *args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=None):
        self.proc = subprocess.Popen([PADSTORM, "--pipe", *args], stdin=stdin, stdout=stdout,
                                     stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.rows = []       # the picture, as the editor's buffer holds it
        self.frames = []     # every picture, in order
        self.over = None     # the end line
        self.hello = None    # the first line, which names the program and the protocol
        self.errors = []     # `error REASON SENTENCE` lines
        self.lines = 0       # lines read
        self.sizes = []      # how many rows each frame held
        self.held = b""
        self.pending = None  # rows of a frame not yet ended
        self.protocol_error = None
        if stdout == subprocess.PIPE:
            os.set_blocking(self.proc.stdout.fileno(), False)

    def write(self, text):
        self.proc.stdin.write(text.encode() if isinstance(text, str) else text)
        self.proc.stdin.flush()

    def take(self, timeout):
        """Reads what padstorm wrote within `timeout`; False at its end."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return True
        data = self.proc.stdout.read()
        if not data:
            return False
        self.held += data
        *lines, self.held = self.held.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8")
            self.lines += 1
            if self.lines == 1:
                if line.startswith("padstorm 1 "):
                    self.hello = line
                else:
                    self.protocol_error = self.protocol_error or "first line " + repr(line)
            elif line == "frame" and self.pending is None:
                self.pending = {}
            elif line == "end" and self.pending is not None:
                for row, text in self.pending.items():
                    while len(self.rows) < row:
                        self.rows.append("")
                    self.rows[row - 1] = text
                self.frames.append(list(self.rows))
                self.sizes.append(len(self.pending))
                self.pending = None
            elif self.pending is not None and line.split(" ", 1)[0].isdigit() and " " in line:
                row, text = line.split(" ", 1)
                self.pending[int(row)] = text
            elif line.startswith("over ") and self.pending is None and self.over is None:
                self.over = line
            elif line.startswith("error ") and self.pending is None and self.over is None:
                self.errors.append(line)
            else:
                self.protocol_error = self.protocol_error or repr(line)
        return True

    def until(self, state):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if state():
                return True
            if not self.take(0.05):
                return state()
        return False

    def ship(self):
        row = self.rows[SHIP_ROW] if len(self.rows) > SHIP_ROW else ""
        return row.find("^")

    def finish(self):
        """Reads to padstorm's end; its status and stderr."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and self.take(0.1):
            pass
        return self.exit_status(), self.proc.stderr.read().decode("utf-8", "replace")

    def exit_status(self):
        """padstorm's exit status, or "still running" (then killed) after LIMIT."""
        try:
            return self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "still running"


def replay_last(script):
    """The last frame of a key script, by the replay tool, as rows."""
    out = subprocess.run([REPLAY, "--last", "--utf8", script], capture_output=True, text=True, check=True).stdout
    return out.split("\n")[1:21]


def shown_in_order(frames, expected):
    """Each picture the editor got is one of the replay tool's, in its order,
    the last one last: a picture the editor was too slow to read before the
    next tick is merged into the next, not piled up behind it."""
    at = 0
    for frame in frames:
        while at < len(expected) and expected[at] != frame:
            at += 1
        if at == len(expected):
            return False
        at += 1
    return bool(frames) and frames[-1] == expected[-1]


def replay_frames(script):
    """Every frame the replay tool shows (refused ones are not shown)."""
    out = subprocess.run([REPLAY, "--utf8", script], capture_output=True, text=True, check=True).stdout.split("\n")
    frames, at = [], 0
    while at < len(out) and out[at].startswith("@frame"):
        if out[at].endswith(" ok"):
            frames.append(out[at + 1:at + 21])
        at += 21
    return frames, out[at]


def energy(rows):
    for row in rows:
        if "ENERGY:" in row:
            return row.split("ENERGY:")[1].strip()
    return None


def resources(proc):
    """Peak resident memory (KB) and CPU seconds of a running process; None
    once it has ended (its /proc then holds neither)."""
    try:
        with open(f"/proc/{proc.pid}/status") as f:
            hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, StopIteration):
        return None
    return hwm, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# --- A game played key by key, recorded ------------------------------------

record = os.path.join(tmp, "game.keys")
game = Editor("--record", record)
if not game.until(lambda: game.ship() > 0):
    fail("no first frame: " + game.proc.stderr.read().decode() if game.proc.poll() is not None else "no first frame")
    sys.exit(1)
check(len(game.rows) == 20, "the first frame holds all 20 rows", f"the first frame has {len(game.rows)} rows")
start = game.ship()
game.write("left\nleft\nleft\n")
if game.until(lambda: game.ship() == start - 3):
    ok("three Lefts move the ship three columns left")
else:
    fail(f"Left x3: the ship is at {game.ship()}, was at {start}")
game.write("right\n")
check(game.until(lambda: game.ship() == start - 2), "Right moves it one column right", "Right")
col = game.ship()
energy_before = energy(game.rows)
seen = len(game.frames)
game.write("up\n")
laser = lambda: any(len(f) > 13 and any(f[r][col] == "|" for r in range(2, 14)) for f in game.frames[seen:])
if game.until(laser) and all(energy(f) == energy_before for f in game.frames[seen:]):
    ok("Up fires a laser from the ship's column, spending no energy")
else:
    fail("Up: no laser above the ship, or energy spent")
seen = len(game.frames)
game.write("down\n")
charged = lambda: any(energy(f) == "0000000." and f[SHIP_ROW - 1][col] == "-" for f in game.frames[seen:])
if game.until(charged):
    ok("Down spends 25 energy (ENERGY: 0000000.) and shows the charge above the ship")
else:
    fail(f"Down: energy {energy(game.rows)!r}")
game.write("bogus key\n")
game.write("q\n")
status, err = game.finish()
if status == 0 and game.over == "over quit 0":
    ok("q ends the game: 'over quit 0', status 0")
else:
    fail(f"q: status {status}, end line {game.over!r}, stderr {err!r}")
if "input line 7: unknown token 'bogus'; 1 bad line passed over" in err:
    ok("a bad line is passed over, and said once")
else:
    fail(f"the bad line: stderr {err!r}")
if game.protocol_error is None and game.hello == "padstorm 1 " + VERSION:
    ok("the first line names padstorm, protocol 1 and its version; then nothing but frames and the end line")
else:
    fail("unexpected output line " + game.protocol_error)
if replay_last(record) == game.rows:
    ok("the recording replays to exactly the editor's last picture")
else:
    fail("the recording's replay ends elsewhere than the editor's picture")
with open(record) as f:
    recorded = f.read()
if "bogus" not in recorded and "q" in recorded.split():
    ok("the recording holds the keys that act, and nothing else typed")
else:
    fail("recording: " + recorded)

# --- The same frames as the replay tool --------------------------------------

script = os.path.join(GAMES, "lose.keys")
expected, end_line = replay_frames(script)
replayed = Editor("--replay", script)
status, err = replayed.finish()
# The pipe writes a frame only when it differs from the one before.
unique = [f for i, f in enumerate(expected) if i == 0 or f != expected[i - 1]]
score = end_line.split("score=")[1].split()[0]
if status == 0 and shown_in_order(replayed.frames, unique) and replayed.over == f"over lost {score}":
    ok(f"a replay through the pipe gives the replay tool's pictures ({len(replayed.frames)} of {len(unique)}), "
       "in order, and its end")
else:
    fail(f"replay: status {status}, {len(replayed.frames)} pictures against {len(unique)}, end {replayed.over!r}")

# Keys typed into a replay reach neither its game nor its end: the same
# pictures, though the player pressed every key and q.
typed_over = Editor("--replay", script)
typed_over.until(lambda: len(typed_over.frames) >= 2)
typed_over.write("left\nright right\nup\ndown\n0x25\nq\n")
status, err = typed_over.finish()
if status == 0 and shown_in_order(typed_over.frames, unique) and typed_over.over == f"over lost {score}":
    ok("keys typed into a replay do not reach its game: the replay tool's pictures, and its end")
else:
    fail(f"keys typed into a replay: status {status}, {len(typed_over.frames)} pictures against {len(unique)}, "
         f"end {typed_over.over!r}, stderr {err!r}")

stopped = Editor("--replay", os.path.join(GAMES, "win.keys"))
stopped.until(lambda: len(stopped.frames) >= 3)
stopped.write("left\nstop\n")
status, err = stopped.finish()
check(status == 0 and stopped.over is not None and stopped.over.startswith("over stopped "),
      "stop ends a replay: 'over stopped SCORE'", f"stop: {status} {stopped.over!r} {err!r}")

# --- The editor going away ---------------------------------------------------

record = os.path.join(tmp, "closed.keys")
closed = Editor("--record", record)
closed.until(lambda: len(closed.frames) >= 2)
closed.write("left\n")
closed.until(lambda: closed.ship() == start - 1)
closed.proc.stdin.close()
status, err = closed.finish()
with open(record) as f:
    lines = f.read().split("\n")
if status == 0 and closed.over is not None and closed.over.startswith("over gone ") and lines[-2].endswith("close"):
    ok("its input closed, the game ends at once, status 0, 'over gone', the recording ending with close")
else:
    fail(f"input closed: status {status}, end {closed.over!r}, recording ends {lines[-3:]!r}")
# (The frame of the tick marked close was refused: the editor shows the
# one before, the replay's last frame shown.)
if replay_frames(record)[0][-1] == closed.rows:
    ok("and that recording replays to the editor's last picture")
else:
    fail("the closed game's replay ends elsewhere")

signalled = Editor()
signalled.until(lambda: len(signalled.frames) >= 1)
signalled.proc.send_signal(signal.SIGTERM)
status, err = signalled.finish()
check(status == 0 and signalled.over == "over stopped 0", "SIGTERM ends the game: 'over stopped 0', status 0",
      f"SIGTERM: status {status}, end {signalled.over!r}, stderr {err!r}")

# An editor that reads nothing: padstorm gives it up and says so.
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe, soon full
deaf = Editor(stdout=write_end)
os.close(write_end)
try:
    status = deaf.proc.wait(timeout=60)
except subprocess.TimeoutExpired:
    deaf.proc.kill()
    status = "still running"
err = deaf.proc.stderr.read().decode()
deaf.proc.stdin.close()
os.close(read_end)
if status == 1 and "the editor took nothing padstorm wrote for 5 s; the game has ended" in err:
    ok("an editor that reads nothing is given up after 5 s, status 1")
else:
    fail(f"an editor that reads nothing: status {status}, stderr {err!r}")

# The editor stops reading what padstorm writes, and goes on: a fault,
# said; the editor quits, closing both pipes: no fault.
for name, close_input, status_wanted, says in [
    ("an editor that closed its end of padstorm's output", False, 1,
     "padstorm: cannot write to the editor: Broken pipe; the game has ended"),
    ("an editor that quit, closing both pipes", True, 0, ""),
]:
    going = Editor()
    going.until(lambda: len(going.frames) >= 1)
    going.proc.stdout.close()
    if close_input:
        going.proc.stdin.close()
    else:
        going.write("left\nright\n")  # frames to write
    status = going.exit_status()
    err = going.proc.stderr.read().decode()
    if status == status_wanted and (says in err if says else err == ""):
        ok(f"{name}: status {status_wanted}" + (f", '{says}'" if says else ", nothing said"))
    else:
        fail(f"{name}: status {status}, stderr {err!r}")
    if not close_input:
        going.proc.stdin.close()

# The editor killed outright (kill -9) while another child of it holds
# padstorm's pipes open, as a job that Vim starts holds the pipes of its
# other jobs: padstorm's input never closes, and what it writes still goes
# into a pipe (made large, so that it does not fill for minutes), which no
# one reads once the editor is gone. The ship
# is parked at the right wall, where no shot of wave 1 falls, so that the
# game goes on. padstorm must see its parent go, and end as when its input
# closes.
EDITOR_WITH_ANOTHER_CHILD = r"""
import os, subprocess, sys
keys_r, keys_w = os.pipe()
frames_r, frames_w = os.pipe()
try:
    import fcntl
    fcntl.fcntl(frames_w, 1031, 1 << 20)  # F_SETPIPE_SZ
except OSError:
    pass
game = subprocess.Popen([sys.argv[1], "--pipe", "--record", sys.argv[2]], stdin=keys_r, stdout=frames_w,
                        stderr=open(sys.argv[2] + ".err", "w"))
other = subprocess.Popen(["sleep", "600"], pass_fds=(keys_r, keys_w, frames_r, frames_w))
os.read(frames_r, 5)  # "padstorm": the game plays
os.write(keys_w, b"right\n" * 7)
print(game.pid, other.pid, flush=True)
while os.read(frames_r, 65536):  # an editor reads its frames, until it is killed
    pass
"""


def ended_status(pid, reaped_here):
    """The exit status of `pid` once it has ended; None while it runs."""
    if reaped_here:
        done, code = os.waitpid(pid, os.WNOHANG)
        return os.waitstatus_to_exitcode(code) if done else None
    try:  # reaped by init: gone, or a zombie
        with open(f"/proc/{pid}/stat") as f:
            return "ended" if f.read().rsplit(")", 1)[1].split()[0] == "Z" else None
    except OSError:
        return "ended"


libc = ctypes.CDLL(None, use_errno=True)
# PR_SET_CHILD_SUBREAPER: padstorm, orphaned, becomes this script's child,
# whose status it can read.
reaped_here = libc.prctl(36, 1, 0, 0, 0) == 0
record = os.path.join(tmp, "orphan.keys")
editor = subprocess.Popen([sys.executable, "-c", EDITOR_WITH_ANOTHER_CHILD, PADSTORM, record],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
if select.select([editor.stdout], [], [], LIMIT)[0]:
    game_pid, other_pid = map(int, editor.stdout.readline().split())
    editor.kill()
    editor.wait()
    deadline = time.monotonic() + LIMIT
    status = ended_status(game_pid, reaped_here)
    while status is None and time.monotonic() < deadline:
        time.sleep(0.05)
        status = ended_status(game_pid, reaped_here)
    with open(record) as f:
        last = f.read().split("\n")[-2:]
    if status in (0, "ended") and last[0].endswith("close"):
        ok(f"the editor killed, another child of it holding the pipes: padstorm ends (status {status}), "
           "the recording ending with close")
    else:
        with open(record + ".err") as f:
            said = f.read()
        fail(f"the editor killed: padstorm {'still runs' if status is None else f'status {status}'} "
             f"{LIMIT:.0f} s later, the recording ending {last!r}, stderr {said!r}")
        if status is None:
            os.kill(game_pid, signal.SIGKILL)
            if reaped_here:
                os.waitpid(game_pid, 0)
    os.kill(other_pid, signal.SIGKILL)
    if reaped_here:
        os.waitpid(other_pid, 0)
else:
    fail("the editor with another child: padstorm showed no frame")
    editor.kill()
    editor.wait()
libc.prctl(36, 0, 0, 0, 0)

# --- Hostile input -----------------------------------------------------------

cases = [
    ("a flood of keys", lambda: b"left right up down\n" * 4096),
    ("a line without end", lambda: b"x" * 65536),
    # (Without q and s, so that no line of it is, by chance, a q or a stop
    # that ends the game before its cost is measured.)
    ("binary", lambda: bytes(b for b in os.urandom(65536) if b not in b"qQsS")),
]
for name, block in cases:
    peer = Editor()
    peer.until(lambda: len(peer.frames) >= 1)
    data = block()
    began = time.monotonic()
    before = resources(peer.proc)
    sent = 0
    while before is not None and time.monotonic() - began < 3 and peer.proc.poll() is None:
        # Written as fast as padstorm takes it, its frames read meanwhile.
        _, writable, _ = select.select([], [peer.proc.stdin], [], 0.01)
        if writable:
            try:
                sent += os.write(peer.proc.stdin.fileno(), data)
            except (BlockingIOError, BrokenPipeError):
                pass
        peer.take(0)
    after = resources(peer.proc)
    if before is None or after is None:
        status, err = peer.finish()
        fail(f"{name}: padstorm ended (status {status}) before its memory and CPU time could be read: "
             f"stderr {err[:300]!r}")
        continue
    cpu_before = before[1]
    hwm, cpu = after
    spent = time.monotonic() - began
    frames_then = len(peer.frames)
    peer.write(b"\nq\n")
    status, err = peer.finish()
    # (This editor reads only between its writes, each of which waits for
    # padstorm to read a tick's worth: the frames it is behind on are not
    # piled up but merged into the newest, so fewer come than ticks.)
    goes_on = status == 0 and peer.over is not None and frames_then >= 5
    bounded = not CHECK_MEMORY or hwm < MEMORY_BOUND_KB
    cheap = not CHECK_CPU or (cpu - cpu_before) < 0.25 * spent
    if goes_on and bounded and cheap:
        ok(f"{name} ({sent >> 10} KB in {spent:.1f} s): the game goes on, {hwm} KB at most, "
           f"{100 * (cpu - cpu_before) / spent:.1f} % of a core")
    else:
        fail(f"{name}: status {status}, end {peer.over!r}, {frames_then} frames, {hwm} KB, "
             f"{cpu - cpu_before:.2f} s CPU in {spent:.1f} s, stderr {err[:300]!r}")
    if len(err) > 2048 or any(c not in "\n" and not (" " <= c <= "~") for c in err):
        fail(f"{name}: stderr is not a few lines of plain text: {err[:300]!r}")

# A flood, then q: the q is never dropped. Keys that do nothing (code 1),
# one every two bytes, in lines of the longest: the most keys the pipe can
# carry. All of it waits in the pipe before padstorm starts, so that each
# tick reads as much as a tick may (8192 bytes). The first 8192 park the
# ship at the right wall, where no shot of wave 1 falls (so that only q
# ends the game), and end in the middle of a line of 128 keys; the next
# 8192 would end it, bring 31 lines more (4096 keys in all), and then the
# q: one key more than may wait for a tick. So the part of a line carried
# over must count in what a tick reads.
line = b"1 " * 127 + b"1"
parking = b"right\n" * 7
flood = parking + b"\n" * (8192 - len(parking) - len(line)) + line + b"\n" + (line + b"\n") * 31 + b"q\n"
keys_r, keys_w = os.pipe()
os.write(keys_w, flood)
flooded = Editor(stdin=keys_r)
os.close(keys_r)
flooded.until(lambda: flooded.over is not None)
os.close(keys_w)
status, err = flooded.finish()
if status == 0 and flooded.over == "over quit 0" and err == "" and not any("ASPLODE" in r for r in flooded.rows):
    ok("a flood of 4096 keys and a line carried over, then q: the q ends the game")
else:
    fail(f"a flood, then q: status {status}, end {flooded.over!r}, stderr {err[:300]!r}")

# --- Options -----------------------------------------------------------------

kept = os.path.join(tmp, "kept.keys")
with open(kept, "w") as f:
    f.write("left\n")
for args, status_wanted, says in [
    (["--pipe", "--embed"], 2, "--pipe plays through standard input and output"),
    (["--pipe", "--server", os.path.join(tmp, "nvim.sock")], 2, "--pipe plays through standard input and output"),
    (["--pipe", "--record", kept], 2, "exists: --force replaces it"),
    (["--pipe", "--replay", "/dev/null"], 2, "it is not a regular file"),
]:
    run = subprocess.run([PADSTORM, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT)
    if run.returncode == status_wanted and says in run.stderr and run.stdout.startswith("padstorm 1 ") and \
            run.stdout.count("\n") == 2 and run.stdout.split("\n")[1].startswith("error "):
        ok(f"{' '.join(args[1:2])}...: status {status_wanted}, '{says}'")
    else:
        fail(f"{args}: status {run.returncode}, stderr {run.stderr!r}")
with open(kept) as f:
    check(f.read() == "left\n", "a record FILE that exists is kept as it was", "the record FILE was changed")

# --force replaces the FILE: the game's keys, and nothing of what was there.
forced = os.path.join(tmp, "forced.keys")
with open(forced, "w") as f:
    f.write("# an old game, longer than the new one\n" + "right *3\n" * 100)
replacing = Editor("--record", forced, "--force")
replacing.until(lambda: len(replacing.frames) >= 2)
replacing.write("left\nq\n")
status, err = replacing.finish()
with open(forced) as f:
    recorded = f.read()
if status == 0 and "old game" not in recorded and "right" not in recorded and replay_last(forced) == replacing.rows:
    ok("--force replaces the FILE whole: it replays to the editor's last picture")
else:
    fail(f"--force: status {status}, stderr {err!r}, the FILE holds {recorded[:200]!r}")

# --- Closed streams, and a recording that cannot be written -------------------

# Standard input or output closed: refused at once, and no recording made
# (it would take the stream's number and get the frames). A FILE that is
# there stays as it was.
for stream, args in [
    (1, ["--pipe", "--record", "new.keys"]),
    (0, ["--pipe", "--record", "new.keys"]),
    (1, ["--pipe", "--record", "kept.keys", "--force"]),
    (1, ["--embed", "--record", "new.keys"]),
    (0, ["--embed", "--record", "new.keys"]),
]:
    folder = tempfile.mkdtemp(dir=tmp)
    with open(os.path.join(folder, "kept.keys"), "w") as f:
        f.write("left\n")
    name = "standard " + ("output" if stream == 1 else "input")
    run = subprocess.run([PADSTORM, *args], cwd=folder, input=b"left\nq\n" if stream == 1 else None,
                         stdout=subprocess.PIPE if stream == 0 else None, stderr=subprocess.PIPE,
                         preexec_fn=lambda: os.close(stream), timeout=LIMIT)
    err = run.stderr.decode(errors="replace")
    with open(os.path.join(folder, "kept.keys")) as f:
        kept_as_it_was = f.read() == "left\n"
    if (run.returncode == 1 and f"padstorm: {name} is closed" in err and os.listdir(folder) == ["kept.keys"]
            and kept_as_it_was):
        ok(f"{' '.join(args)}, {name} closed: status 1, said, no recording made, a FILE there kept")
    else:
        fail(f"{' '.join(args)}, {name} closed: status {run.returncode}, stderr {err!r}, "
             f"the folder holds {os.listdir(folder)}, the kept FILE {'kept' if kept_as_it_was else 'changed'}")

# Standard output that cannot be written (a full device): status 1, said.
for args, says in [
    (["--pipe"], "padstorm: cannot write to the editor: No space left on device; the game has ended"),
    (["--embed"], "padstorm: cannot write to Neovim: No space left on device"),
]:
    with open("/dev/full", "wb") as full:
        run = subprocess.run([PADSTORM, *args], stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                             timeout=LIMIT)
    err = run.stderr.decode(errors="replace")
    if run.returncode == 1 and says in err:
        ok(f"{args[0]} >/dev/full: status 1, '{says}'")
    else:
        fail(f"{args[0]} >/dev/full: status {run.returncode}, stderr {err!r}")


# A recording whose writes fail (no file may grow: RLIMIT_FSIZE 0, SIGXFSZ
# ignored so that the write fails rather than killing): the game ends at
# once, status 1, said, on standard error and to the editor (`error
# record-write`), and the game's end follows.
def no_file_may_grow():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.RLIM_INFINITY))


unwritable = Editor("--record", os.path.join(tmp, "unwritable.keys"), preexec_fn=no_file_may_grow)
unwritable.until(lambda: len(unwritable.frames) >= 2)
unwritable.write("left\n")  # a new line of the recording, written
status, err = unwritable.finish()
if (status == 1 and "cannot write the recording" in err and "File too large" in err
        and len(unwritable.errors) == 1 and unwritable.errors[0].startswith("error record-write cannot write the recording")
        and unwritable.over is not None and unwritable.over.startswith("over stopped ")):
    ok("a recording that cannot be written ends the game: status 1, said, 'error record-write', then 'over stopped'")
else:
    fail(f"a recording that cannot be written: status {status}, end {unwritable.over!r}, stderr {err!r}")

# --- Protocol 1: one word ends any game, whole frames, no pile, refusals ------

record = os.path.join(tmp, "stopped.keys")
live = Editor("--record", record)
live.until(lambda: len(live.frames) >= 2)
start = live.ship()
live.write("left\n")
live.until(lambda: live.ship() == start - 1)
live.write("stop\n")
status, err = live.finish()
with open(record) as f:
    recorded = f.read().split()
if status == 0 and live.over == "over stopped 0" and "q" not in recorded and replay_last(record) == live.rows:
    ok("stop ends a live game: 'over stopped 0', status 0, no q recorded, the recording replays to its picture")
else:
    fail(f"stop in a live game: status {status}, end {live.over!r}, recording {recorded!r}, stderr {err!r}")

asked = Editor()
asked.until(lambda: len(asked.frames) >= 1)
asked.write("left\n")
asked.until(lambda: len(asked.frames) >= 2)
seen = len(asked.frames)
asked.write("redraw\n")
asked.until(lambda: 20 in asked.sizes[seen:])
asked.write("q\n")
status, err = asked.finish()
if status == 0 and asked.sizes[0] == 20 and 20 not in asked.sizes[1:seen] and 20 in asked.sizes[seen:]:
    ok("redraw: the next frame holds all 20 rows, where the others hold the rows that changed")
else:
    fail(f"redraw: rows of each frame {asked.sizes}, redraw asked after frame {seen}, stderr {err!r}")

whole = Editor("--whole-frames")
whole.until(lambda: len(whole.frames) >= 5)
whole.write("left\nq\n")
status, err = whole.finish()
check(status == 0 and len(whole.sizes) >= 5 and set(whole.sizes) == {20},
      f"--whole-frames: every frame ({len(whole.sizes)}) holds all 20 rows",
      f"--whole-frames: rows of each frame {whole.sizes}, status {status}, stderr {err!r}")

# An editor busy for 3 s (it reads nothing): what waits for it then is one
# frame and the newest, not the 60 frames of those 3 s.
busy = Editor()
busy.until(lambda: len(busy.frames) >= 1)
busy.write("left\nleft\n")
time.sleep(3)  # the editor's own stall, not a wait for padstorm
waiting = b""
while select.select([busy.proc.stdout], [], [], 0)[0]:
    part = busy.proc.stdout.read()
    if not part:
        break
    waiting += part
busy.held += waiting
busy.take(0)
busy.write("q\n")
status, err = busy.finish()
piled = waiting.count(b"frame\n")
check(status == 0 and 1 <= piled <= 2, f"an editor busy for 3 s finds {piled} frame(s) waiting, not a pile",
      f"an editor busy for 3 s: {piled} frames waited for it, status {status}, stderr {err!r}")

# Each refusal names its reason, a word a plugin can act on, beside the
# sentence.
bad_script = os.path.join(tmp, "bad.keys")
with open(bad_script, "w") as f:
    f.write("left\nbogus\n")
for args, reason in [
    (["--bogus"], "usage"),
    (["--record", kept], "exists"),
    (["--record", os.path.join(tmp, "no", "such", "folder.keys")], "record-file"),
    (["--replay", "/dev/null"], "replay-file"),
    (["--replay", os.path.join(tmp, "missing.keys")], "replay-file"),
    (["--replay", bad_script], "script"),
    (["--keys", kept], "keys-file"),
]:
    run = subprocess.run([PADSTORM, "--pipe", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=LIMIT)
    out = run.stdout.split("\n")
    sentence = run.stderr.strip()[len("padstorm: "):]
    if run.returncode == 2 and out[0] == "padstorm 1 " + VERSION and out[1] == f"error {reason} {sentence}" and \
            out[2:] == [""]:
        ok(f"--pipe {' '.join(args)}: status 2, 'error {reason}' and the sentence said on stderr")
    else:
        fail(f"--pipe {' '.join(args)}: status {run.returncode}, stdout {run.stdout!r}, stderr {run.stderr!r}")

# --keys FIFO: for an editor without two-way pipes. Its writers come and
# go (each key written by a process of its own) without ending the game;
# standard input is not read; stop ends it, and the FIFO goes with it.
fifo = os.path.join(tmp, "keys.fifo")
fed = Editor("--keys", fifo, stdin=subprocess.DEVNULL)
fed.until(lambda: len(fed.frames) >= 1)
start = fed.ship()
for key in ["left", "left", "left"]:
    with open(fifo, "w") as f:
        f.write(key + "\n")
fed.until(lambda: fed.ship() == start - 3)
moved = fed.ship() == start - 3
with open(fifo, "w") as f:
    f.write("stop\n")
status, err = fed.finish()
if moved and status == 0 and fed.over == "over stopped 0" and not os.path.exists(fifo):
    ok("--keys FIFO: three writers, three Lefts; stop ends the game, and the FIFO is removed")
else:
    fail(f"--keys: moved {moved}, status {status}, end {fed.over!r}, FIFO left {os.path.exists(fifo)}, "
         f"stderr {err!r}")

# With --keys, the FIFO never closes: the editor has gone when it stops
# reading the frames (status 0, the FIFO removed).
fifo = os.path.join(tmp, "keys2.fifo")
deserted = Editor("--keys", fifo, stdin=subprocess.DEVNULL)
deserted.until(lambda: len(deserted.frames) >= 1)
deserted.proc.stdout.close()
status = deserted.exit_status()
err = deserted.proc.stderr.read().decode()
check(status == 0 and err == "" and not os.path.exists(fifo),
      "--keys FIFO: the reader of the frames gone, the game ends, status 0, the FIFO removed",
      f"--keys, the frames' reader gone: status {status}, stderr {err!r}, FIFO left {os.path.exists(fifo)}")

sys.exit(1 if failures else 0)
