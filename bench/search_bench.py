#!/usr/bin/python3
"""The cost of padstorm's search for a Neovim while it waits, with many
stale sockets about (sockets whose Neovim has gone, left behind).

    bench/search_bench.py [PADSTORM [SECONDS [STALE]]]

Defaults: build/native/bin/padstorm, 20 s, 2,000. Makes STALE stale
sockets in the search folders of a private TMPDIR and XDG_RUNTIME_DIR
(half in Neovim 0.7's layout, TMPDIR/nvimXXXX/0, half in the later one,
XDG_RUNTIME_DIR/nvim.PID.0), runs padstorm with no Neovim to find for
SECONDS, and prints its CPU time (user + system, from /proc/PID/stat) as a
share of one core, next to the same with no stale socket.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

padstorm = sys.argv[1] if len(sys.argv) > 1 else "build/native/bin/padstorm"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
stale = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
ticks = os.sysconf("SC_CLK_TCK")


def stale_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()  # the file stays; nothing listens


def cpu_share(count):
    tmp = tempfile.mkdtemp(prefix="padstorm-search.")
    try:
        shared, run = os.path.join(tmp, "tmp"), os.path.join(tmp, "run")
        os.mkdir(shared, 0o700)
        os.mkdir(run, 0o700)
        for i in range(count):
            if i % 2 == 0:
                folder = os.path.join(shared, "nvim%06d" % i)
                os.mkdir(folder, 0o700)
                stale_socket(os.path.join(folder, "0"))
            else:
                stale_socket(os.path.join(run, "nvim.%d.0" % (100000 + i)))
        env = dict(os.environ, TMPDIR=shared, XDG_RUNTIME_DIR=run)
        for name in ("NVIM", "NVIM_LISTEN_ADDRESS"):
            env.pop(name, None)
        game = subprocess.Popen([padstorm], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)  # the first pass tries every socket once
        with open("/proc/%d/stat" % game.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        before = int(fields[11]) + int(fields[12])
        start = time.monotonic()
        time.sleep(seconds)
        with open("/proc/%d/stat" % game.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        used = (int(fields[11]) + int(fields[12]) - before) / ticks
        elapsed = time.monotonic() - start
        game.kill()
        game.wait()
        return 100 * used / elapsed
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


print("padstorm waiting for a Neovim, %g s each (%s)" % (seconds, padstorm))
for count in (0, stale):
    print("  %5d stale sockets: %.2f %% of one core" % (count, cpu_share(count)))
