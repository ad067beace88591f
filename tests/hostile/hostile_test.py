#!/usr/bin/python3
"""padstorm against Neovims that are not: fake msgpack-RPC servers of
fake_nvim.py, each misbehaving in one way. For each, padstorm must end (or
go on) as the table says, within the time given, with its memory under a
fixed bound read from /proc, its CPU time (from /proc too) under a share of
the case's time, and say why on stderr in a few lines of plain text,
whatever text the peer sent.

Starts that are refused, or ended by a signal while padstorm waits for a
Neovim, with --record: no recording is left behind, and a FILE that was
there (--force) stays as it was.

Then the socket search, against other users' folders and stale sockets: a
race for a symlink, folders made and removed without end, and a folder of
20,000 stale sockets that keeps changing.

A check that reads padstorm's memory or CPU time from /proc fails, saying
so, when padstorm has ended before it could. Exits 1 when any check
failed.

    hostile_test.py BUILD_DIR [--no-memory-bound] [--no-cpu-bound]

(--no-memory-bound, --no-cpu-bound: for a build whose memory and CPU time
are mostly the sanitizers'.)

Exits 77 with a SKIPPED line when Debian's python3-msgpack is missing.
"""
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

try:
    import msgpack  # noqa: F401  (the fake servers need it)
except ImportError:
    print("SKIPPED: the hostile-peer tests need python3-msgpack, which is not installed (./test installs it)")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
PADSTORM = os.path.join(os.path.abspath(sys.argv[1]), "bin", "padstorm")
MEMORY_BOUND_KB = 12 * 1024  # padstorm's peak resident memory, whatever the peer sends
CHECK_MEMORY = "--no-memory-bound" not in sys.argv[2:]
CHECK_CPU = "--no-cpu-bound" not in sys.argv[2:]

CPU_BOUND = 0.05  # padstorm's CPU time over a case's time, whatever the peer sends
STDERR_MOST = 2048  # bytes padstorm writes on stderr, whatever the peer sends
TICKS = os.sysconf("SC_CLK_TCK")

# mode of fake_nvim.py, how padstorm ends (None: still playing, the fake
# having taken frames), what stderr says, seconds allowed. Two are not modes: tcp-address names a TCP address
# as Neovim's terminal does (NVIM), others-folder puts a polite fake in a
# folder of another user's.
CASES = [
    ("polite",        None, "",                                     3),
    ("late-hello",    None, "",                                     8),
    ("repeat-answer", 1,    "an answer to a question padstorm did not ask", 5),
    ("key-flood",     1,    "keys",                                 5),
    ("never-reads",   1,    "takes too little",                     15),
    ("stops-reading", 1,    "took nothing padstorm wrote for 5 s", 15),
    ("nested-maps",   1,    "once decoded",                         5),
    ("refuse-frame",  1,    "'modifiable' is off",                  5),
    ("tcp-address",   1,    "it is a TCP address",                  3),
    ("old-api",       1,    "its API level is 6",                   4),
    ("odd-hello",     1,    "not Neovim's API description",         4),
    ("escape-error",  1,    "buffer: \\x1b]0;pwned\\x07\\x1b[31mE5108", 4),
    ("huge-error",    1,    "frame: EEEEEEEE",                      5),
    ("others-folder", 1,    "its folder belongs to another user",   4),
    ("flood",         1,    "within one second",                    5),
]


def peak_kb(pid):
    """The peak resident memory of process `pid`, while it runs; None once
    it has ended (a process ended and not yet reaped has none)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """The CPU time of process `pid` so far, also once it has ended and
    until it is reaped; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def gone(what, game):
    """The failure of a check that needed `game` still running, which it
    was not."""
    status = game.poll()
    if status is None:  # not gone after all: /proc could not be read
        game.kill()
        game.wait()
    print("FAIL %s  padstorm %s before the check could read it from /proc"
          % (what, "ended (status %s)" % status if status is not None else "could not be read"))
    return False


def ended(proc):
    """Whether `proc` has ended, leaving it unreaped (its /proc stays)."""
    return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def start_fake(sock, mode, *more):
    fake = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_nvim.py"), sock, mode] + list(more))
    for _ in range(200):
        if os.path.exists(sock + ".pid"):
            break
        time.sleep(0.05)
    return fake


def run(mode, status, says, seconds, tmp):
    folder = tempfile.mkdtemp(dir=tmp)
    os.chmod(folder, 0o700)
    sock = os.path.join(folder, "nvim.sock")
    env = dict(os.environ)
    for name in ("NVIM", "NVIM_LISTEN_ADDRESS"):
        env.pop(name, None)
    fake = None
    if mode == "tcp-address":
        env["NVIM"] = "127.0.0.1:47711"
        command = [PADSTORM]
    else:
        if mode == "others-folder":
            if os.getuid() != 0:
                print("SKIPPED: a folder of another user's needs root to make")
                return True
            fake = start_fake(sock, "polite")
            os.chown(folder, 65534, 65534)
        else:
            fake = start_fake(sock, mode, sock + ".log")
        command = [PADSTORM, "--server", sock]
    game = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not ended(game):
        peak = max(peak, peak_kb(game.pid) or 0)  # (0: it ended meanwhile)
        time.sleep(0.02)
    cpu = cpu_seconds(game.pid)  # (ended or not, it is not reaped yet)
    if game.poll() is None:
        game.kill()
        game.wait()
    err_bytes = game.stderr.read()
    err = err_bytes.decode(errors="replace")
    if fake is not None:
        fake.kill()
        fake.wait()
    problems = []
    if len(err_bytes) > STDERR_MOST or any(b != 0x0A and not 0x20 <= b <= 0x7E for b in err_bytes):
        problems.append("stderr is not a few lines of plain text: %d bytes, %r..." % (len(err_bytes), err_bytes[:80]))
        err = ""
    if cpu is None:
        problems.append("its CPU time could not be read from /proc")
        cpu = 0.0
    elif CHECK_CPU and cpu > CPU_BOUND * seconds:
        problems.append("%.2f s of CPU in %d s, over the bound of %d %% of a core" % (cpu, seconds, CPU_BOUND * 100))
    ended_with = game.returncode if game.returncode is not None and game.returncode >= 0 else None
    if status is None and ended_with is not None:
        problems.append("ended with status %d, but should still play" % ended_with)
    if status is not None and ended_with is None:
        problems.append("still running after %d s, but should have ended with status %d" % (seconds, status))
    if status is not None and ended_with is not None and ended_with != status:
        problems.append("ended with status %d, not %d" % (ended_with, status))
    if status is None and fake is not None:
        with open(sock + ".log") as f:
            if "frame" not in f.read():
                problems.append("plays no frame: the fake Neovim took none")
    if says and says not in err:
        problems.append("stderr does not say %r" % says)
    if CHECK_MEMORY and peak > MEMORY_BOUND_KB:
        problems.append("peak memory %d kB, over the bound of %d kB" % (peak, MEMORY_BOUND_KB))
    verdict = "ok  " if not problems else "FAIL"
    print("%s %-14s status %-4s peak %6d kB  cpu %5.2f s  %s"
          % (verdict, mode, ended_with, peak, cpu, err.strip().splitlines()[-1:]))
    for p in problems:
        print("       " + p)
    return not problems


def symlink_race(tmp, seconds=4):
    """Another user's symlink in a folder anyone can write to (/tmp) flips
    between a private folder of the victim's, with a stale socket that
    passes every check, and a folder of the attacker's, where a server
    listens. padstorm, searching, must never connect to the attacker's."""
    shared = os.path.join(tmp, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    private = os.path.join(shared, "nvimVICTIM")
    os.mkdir(private, 0o700)
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(os.path.join(private, "0"))
    stale.close()  # the file stays; nothing listens
    evil = os.path.join(tmp, "evil")
    os.mkdir(evil)
    os.chmod(evil, 0o777)
    log = os.path.join(tmp, "evil.log")
    open(log, "w").close()
    fake = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_nvim.py"), os.path.join(evil, "0"), "polite", log])
    for _ in range(100):
        if os.path.exists(os.path.join(evil, "0.pid")):
            break
        time.sleep(0.05)
    run_dir = os.path.join(tmp, "run")
    os.mkdir(run_dir, 0o700)
    env = dict(os.environ, TMPDIR=shared, XDG_RUNTIME_DIR=run_dir)
    for name in ("NVIM", "NVIM_LISTEN_ADDRESS"):
        env.pop(name, None)
    game = subprocess.Popen([PADSTORM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    link = os.path.join(shared, "nvim!")
    flips = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and game.poll() is None:
        for target in (private, evil):
            os.symlink(target, link + ".new")
            os.replace(link + ".new", link)
            flips += 1
    game.kill()
    game.wait()
    fake.kill()
    fake.wait()
    with open(log) as f:
        connections = sum(1 for line in f if line.startswith("connection"))
    ok = connections == 0
    print("%s symlink race  %d flips in %d s, %d connection(s) to the attacker's server"
          % ("ok  " if ok else "FAIL", flips, seconds, connections))
    return ok


def another_users_server(tmp):
    """A socket file of the user's own, in a folder of the user's own, but
    the program listening on it runs as another user (root only: it takes
    a second user to show). padstorm must not play there."""
    if os.getuid() != 0:
        print("SKIPPED: another user's server needs root to run as nobody")
        return True
    folder = tempfile.mkdtemp(dir=tmp)
    sock = os.path.join(folder, "nvim.sock")
    log = os.path.join(tmp, "nobody.log")
    open(log, "w").close()
    os.chmod(log, 0o666)
    fake = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_nvim.py"), sock, "polite", log, "--as-nobody"])
    for _ in range(100):
        if os.path.exists(sock + ".pid"):
            break
        time.sleep(0.05)
    time.sleep(0.3)  # listening now, as nobody
    try:
        game = subprocess.run([PADSTORM, "--server", sock], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=10)
        status, err = game.returncode, game.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        status, err = None, "still running after 10 s"
    finally:
        fake.kill()
        fake.wait()
    with open(log) as f:
        frames = sum(1 for line in f if line.startswith("frame"))
    ok = status == 1 and "another user" in err and frames == 0
    print("%s another user's server  status %s, %d frame(s) played there  %s"
          % ("ok  " if ok else "FAIL", status, frames, err.strip().splitlines()[-1:]))
    return ok


# Starts that are refused, or ended by a signal while padstorm waits for a
# Neovim: the recording no game used is not left behind. A new FILE is
# removed (it would block recording to that name: "exists"); a FILE that
# was there, with --force, stays as it was. Name, arguments (SOCKET: a
# socket in a folder of the user's own, SHARED: one in a folder others can
# write to), the fake Neovim's mode (None: none listens), the signal sent
# once padstorm says it waits, the status, what stderr says.
REFUSED_STARTS = [
    ("a folder others can write to", ["--server", "SHARED"], None, None, 1, "can be written to by others"),
    ("a Neovim too old", ["--server", "SOCKET"], "old-api", None, 1, "its API level is 6"),
    ("the game's buffer refused", ["--server", "SOCKET"], "escape-error", None, 1, "refused the game's buffer"),
    ("--embed with no Neovim", ["--embed"], None, None, 1, "no Neovim answered"),
    ("SIGTERM while waiting", ["--server", "SOCKET"], None, 15, -15, "waiting for Neovim"),
    ("SIGINT while waiting", ["--server", "SOCKET"], None, 2, -2, "waiting for Neovim"),
    ("SIGHUP while waiting", ["--server", "SOCKET"], None, 1, -1, "waiting for Neovim"),
]


def refused_start(tmp, name, args, mode, signal_number, status, says, force):
    folder = tempfile.mkdtemp(dir=tmp)
    kept = os.path.join(folder, "kept.keys")
    with open(kept, "w") as f:
        f.write("left\n")
    private = tempfile.mkdtemp(dir=tmp)
    os.chmod(private, 0o700)
    shared = tempfile.mkdtemp(dir=tmp)
    os.chmod(shared, 0o1777)
    sock = os.path.join(private, "nvim.sock")
    fake = start_fake(sock, mode) if mode is not None else None
    args = [{"SOCKET": sock, "SHARED": os.path.join(shared, "nvim.sock")}.get(a, a) for a in args]
    record = ["--record", "kept.keys", "--force"] if force else ["--record", "new.keys"]
    env = dict(os.environ)
    for variable in ("NVIM", "NVIM_LISTEN_ADDRESS"):
        env.pop(variable, None)
    game = subprocess.Popen([PADSTORM] + args + record, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    problems = []
    err = b""
    if signal_number is not None:
        if select.select([game.stderr], [], [], 20)[0]:
            err = game.stderr.readline()
        if b"waiting" not in err:
            problems.append("it did not say it waits")
        elif not force and not os.path.exists(os.path.join(folder, "new.keys")):
            problems.append("no recording made while it waits: nothing to remove")
        game.send_signal(signal_number)
    try:
        ended_with = game.wait(timeout=20)
    except subprocess.TimeoutExpired:
        game.kill()
        game.wait()
        ended_with = "still running after 20 s"
    err = (err + game.stderr.read()).decode(errors="replace")
    if fake is not None:
        fake.kill()
        fake.wait()
    if ended_with != status:
        problems.append("status %s, not %s" % (ended_with, status))
    if says not in err:
        problems.append("stderr does not say %r: %r" % (says, err[-300:]))
    left = sorted(os.listdir(folder))
    if left != ["kept.keys"]:
        problems.append("the folder holds %s" % left)
    with open(kept) as f:
        if f.read() != "left\n":
            problems.append("the FILE that was there changed")
    what = "%s, %s" % (name, "--force over a FILE there" if force else "a new FILE")
    print("%s refused start: %s: status %s%s"
          % ("ok  " if not problems else "FAIL", what, ended_with,
             ", no recording left, the FILE there kept" if not problems else ""))
    for p in problems:
        print("       " + p)
    return not problems


# Makes FOLDERS folders named as Neovim 0.7 names its own in FOLDER, waits
# 0.3 s, removes them and starts again, as USER ("nobody" or "self").
CHURN = """
import os, sys, time
folder, count, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if user == "nobody":
    os.setgid(65534)
    os.setuid(65534)
n = 0
while True:
    names = [os.path.join(folder, "nvimZZ%d" % (n + i)) for i in range(count)]
    n += count
    for name in names:
        os.mkdir(name)
    time.sleep(0.3)
    for name in names:
        os.rmdir(name)
"""

# Makes the file PATH and removes it, every 0.1 s.
FLICKER = """
import os, sys, time
while True:
    open(sys.argv[1], "w").close()
    time.sleep(0.05)
    os.unlink(sys.argv[1])
    time.sleep(0.05)
"""


def searching(shared, run_dir):
    """padstorm searching for a Neovim of the user's, with TMPDIR `shared`
    and XDG_RUNTIME_DIR `run_dir`, once it says it waits (its first search
    done); None when it does not say so in 20 s."""
    env = dict(os.environ, TMPDIR=shared, XDG_RUNTIME_DIR=run_dir)
    for name in ("NVIM", "NVIM_LISTEN_ADDRESS"):
        env.pop(name, None)
    game = subprocess.Popen([PADSTORM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if select.select([game.stderr], [], [], 20)[0] and b"waiting" in game.stderr.readline():
        return game
    game.kill()
    game.wait()
    return None


def churn_memory(tmp, seconds=12):
    """Another user makes 1,000 folders named as Neovim's in the shared
    TMPDIR, removes them 0.3 s later, and again without end. padstorm,
    waiting for a Neovim there, must not grow: its peak memory once the
    churn is under way stays within a little of what it was."""
    shared = os.path.join(tmp, "churned")
    os.chmod(tmp, 0o711)  # for the other user to reach `shared`
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    game = searching(shared, tempfile.mkdtemp(dir=tmp))
    if game is None:
        print("FAIL folder churn  padstorm did not say it waits")
        return False
    user = "nobody" if os.getuid() == 0 else "self"
    churn = subprocess.Popen([sys.executable, "-c", CHURN, shared, "1000", user])
    time.sleep(3)  # the churn under way: the memory of a search that goes on
    early = peak_kb(game.pid)
    time.sleep(seconds - 3)
    late = peak_kb(game.pid)
    churn.kill()
    churn.wait()
    if early is None or late is None:
        return gone("folder churn", game)
    game.kill()
    game.wait()
    ok = late - early <= 512 or not CHECK_MEMORY
    print("%s folder churn  peak %d kB after 3 s, %d kB after %d s (by %s)"
          % ("ok  " if ok else "FAIL", early, late, seconds, user))
    return ok


def stale_cpu(tmp, seconds=6):
    """20,000 sockets of Neovims long gone lie in the user's runtime folder,
    and a file there is made and removed every 0.1 s. padstorm, waiting,
    must take under 1 % of a core (the bound: 2 %), and still find a
    Neovim that starts there."""
    run_dir = tempfile.mkdtemp(dir=tmp)
    for i in range(20000):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(run_dir, "nvim.%d.0" % (100000 + i)))
        stale.close()
    game = searching(tempfile.mkdtemp(dir=tmp), run_dir)
    if game is None:
        print("FAIL stale sockets  padstorm did not say it waits")
        return False
    flicker = subprocess.Popen([sys.executable, "-c", FLICKER, os.path.join(run_dir, "nvim.flicker.0")])
    time.sleep(1)
    before = cpu_seconds(game.pid)
    time.sleep(seconds)
    after = cpu_seconds(game.pid) if game.poll() is None else None
    if before is None or after is None:
        flicker.kill()
        flicker.wait()
        return gone("stale sockets", game)
    share = (after - before) / seconds
    log = os.path.join(tmp, "stale.log")
    open(log, "w").close()
    fake = start_fake(os.path.join(run_dir, "nvim.1.0"), "polite", log)
    found = False
    deadline = time.monotonic() + 10
    while not found and time.monotonic() < deadline:
        time.sleep(0.05)
        with open(log) as f:
            found = "frame" in f.read()
    flicker.kill()
    flicker.wait()
    game.kill()
    game.wait()
    fake.kill()
    fake.wait()
    ok = (share <= 0.02 or not CHECK_CPU) and found
    print("%s stale sockets  %.1f %% of a core while waiting; a new Neovim %s"
          % ("ok  " if ok else "FAIL", share * 100, "found" if found else "NOT found in 10 s"))
    return ok


def late_default(tmp):
    """A Neovim of the user's, found by the search, that answers padstorm's
    first question too late (a Neovim still starting on a busy machine):
    padstorm asks again, and the game starts there."""
    run_dir = tempfile.mkdtemp(dir=tmp)
    log = os.path.join(tmp, "late.log")
    open(log, "w").close()
    fake = start_fake(os.path.join(run_dir, "nvim.1.0"), "late-hello", log)
    game = searching(tempfile.mkdtemp(dir=tmp), run_dir)
    found = False
    deadline = time.monotonic() + 15
    while game is not None and not found and time.monotonic() < deadline:
        time.sleep(0.05)
        with open(log) as f:
            found = "frame" in f.read()
    if game is not None:
        game.kill()
        game.wait()
    fake.kill()
    fake.wait()
    print("%s late answer    a Neovim of the search that answers late %s"
          % ("ok  " if found else "FAIL", "is asked again and plays" if found else "took no frame in 15 s"))
    return found


def main():
    tmp = tempfile.mkdtemp(prefix="padstorm-hostile.")
    try:
        results = [run(*case, tmp) for case in CASES]
        results += [refused_start(tmp, *case, force) for case in REFUSED_STARTS for force in (False, True)]
        results.append(symlink_race(tmp))
        results.append(another_users_server(tmp))
        results.append(churn_memory(tmp))
        results.append(stale_cpu(tmp))
        results.append(late_default(tmp))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    failed = results.count(False)
    print("hostile peers: %s" % ("all passed" if not failed else "%d failed" % failed))
    return 1 if failed else 0


sys.exit(main())
