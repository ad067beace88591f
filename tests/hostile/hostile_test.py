#!/usr/bin/python3
"""padstorm against Neovims that are not: fake msgpack-RPC servers of
fake_nvim.py, each misbehaving in one way. For each, padstorm must end (or
go on) as the table says, within the time given, with its memory under a
fixed bound read from /proc, and say why on stderr.

    hostile_test.py BUILD_DIR [--no-memory-bound]

(--no-memory-bound: for a build whose memory is mostly the sanitizers'.)

Exits 77 with a SKIPPED line when Debian's python3-msgpack is missing.
"""
import os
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

# mode, how padstorm ends (None: still playing), what stderr says, seconds allowed
CASES = [
    ("polite",        None, "",                                     3),
    ("repeat-answer", 1,    "an answer to a question padstorm did not ask", 5),
    ("key-flood",     1,    "keys",                                 5),
    ("never-reads",   1,    "not take",                             15),
    ("stops-reading", 1,    "has not taken what padstorm sent for 5 s", 15),
    ("nested-maps",   1,    "once decoded",                         5),
    ("refuse-frame",  1,    "'modifiable' is off",                  5),
]


def peak_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(mode, status, says, seconds, tmp):
    folder = tempfile.mkdtemp(dir=tmp)
    os.chmod(folder, 0o700)
    sock = os.path.join(folder, "nvim.sock")
    fake = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_nvim.py"), sock, mode])
    for _ in range(100):
        if os.path.exists(sock + ".pid"):
            break
        time.sleep(0.05)
    game = subprocess.Popen([PADSTORM, "--server", sock], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and game.poll() is None:
        peak = max(peak, peak_kb(game.pid))
        time.sleep(0.02)
    ended = game.poll()
    if ended is None:
        game.kill()
    err = game.stderr.read().decode(errors="replace")
    fake.kill()
    fake.wait()
    problems = []
    if status is None and ended is not None:
        problems.append("ended with status %d, but should still play" % ended)
    if status is not None and ended is None:
        problems.append("still running after %d s, but should have ended with status %d" % (seconds, status))
    if status is not None and ended is not None and ended != status:
        problems.append("ended with status %d, not %d" % (ended, status))
    if says and says not in err:
        problems.append("stderr does not say %r" % says)
    if CHECK_MEMORY and peak > MEMORY_BOUND_KB:
        problems.append("peak memory %d kB, over the bound of %d kB" % (peak, MEMORY_BOUND_KB))
    verdict = "ok  " if not problems else "FAIL"
    print("%s %-14s status %-4s peak %6d kB  %s" % (verdict, mode, ended, peak, err.strip().splitlines()[-1:] ))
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


def main():
    tmp = tempfile.mkdtemp(prefix="padstorm-hostile.")
    try:
        results = [run(*case, tmp) for case in CASES]
        results.append(symlink_race(tmp))
        results.append(another_users_server(tmp))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    failed = results.count(False)
    print("hostile peers: %s" % ("all passed" if not failed else "%d failed" % failed))
    return 1 if failed else 0


sys.exit(main())
