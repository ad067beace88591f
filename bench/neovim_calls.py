#!/usr/bin/python3
"""What one frame costs Neovim, by the way it is sent: the frames of a whole
won game (padstorm-replay --utf8 tests/games/win.keys), each as the runs of
lines that changed since the frame before, sent to a headless Neovim of the
script's own one request at a time, and Neovim's CPU time (all its threads,
/proc/PID/task/*/schedstat) per frame. The ways, taken in turn ROUNDS times
so that they share the machine's noise:

    exec_lua  nvim_exec_lua of "return require('padstorm.game').put(...)",
              as padstorm sends a frame (the buffer checked for typed text)
    atomic    nvim_call_atomic of one nvim_buf_set_lines a run, and
              nvim_buf_set_var of the tick (no check)
    checked   nvim_call_atomic of the check (a line of Lua that fails when
              the buffer's tick is not the game's, which stops the calls),
              one nvim_buf_set_lines a run, and a line of Lua that keeps
              the new tick
    empty     nvim_exec_lua of "return true" (a request and nothing else)

    bench/neovim_calls.py [ROUNDS]        (default 5; needs build/native)

Needs Debian's python3-msgpack and Linux's /proc.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

import msgpack

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def frames():
    out = subprocess.run([os.path.join(ROOT, "build/native/bin/padstorm-replay"), "--utf8",
                          os.path.join(ROOT, "tests/games/win.keys")], capture_output=True, check=True).stdout
    result, lines = [], None
    for line in out.decode().split("\n"):
        if line.startswith("@"):
            if lines:
                result.append(lines)
            lines = [] if line.startswith("@frame") else None
        elif lines is not None:
            lines.append(line)
    return result


def runs(before, after):
    """The runs of lines that changed, as padstorm makes them."""
    out = []
    for i, (a, b) in enumerate(zip(before, after)):
        if a == b:
            continue
        if out and out[-1][1] == i:
            out[-1][1] = i + 1
            out[-1][2].append(b)
        else:
            out.append([i, i + 1, [b]])
    return out


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total


class Neovim:
    def __init__(self, sock):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(sock)
        self.unpacker = msgpack.Unpacker(raw=False)
        self.id = 0

    def call(self, method, *args):
        self.id += 1
        self.s.sendall(msgpack.packb([0, self.id, method, list(args)]))
        while True:
            for msg in self.unpacker:
                if msg[0] == 1 and msg[1] == self.id:
                    if msg[2] is not None:
                        raise RuntimeError(msg[2])
                    return msg[3]
            self.unpacker.feed(self.s.recv(65536))


def main():
    game = frames()
    with tempfile.TemporaryDirectory() as tmp:
        sock = os.path.join(tmp, "nvim.sock")
        nvim = subprocess.Popen(["nvim", "--clean", "--headless", "--listen", sock])
        try:
            for _ in range(100):
                if os.path.exists(sock):
                    break
                time.sleep(0.05)
            n = Neovim(sock)
            # The game's Lua, run as padstorm runs it (without a channel: no game starts).
            with open(os.path.join(ROOT, "host/neovim/lua/padstorm/game.lua")) as f:
                n.call("nvim_exec_lua", "assert(loadstring(...))()", [f.read()])
            buf = n.call("nvim_exec_lua", """
                local buf = vim.api.nvim_create_buf(true, true)
                vim.api.nvim_buf_set_var(buf, 'padstorm_tick', vim.api.nvim_buf_get_changedtick(buf))
                return buf""", [])
            put = "return require('padstorm.game').put(...)"
            n.call("nvim_exec_lua", put, [buf, [[0, -1, game[0]]], True])

            def exec_lua(r):
                n.call("nvim_exec_lua", put, [buf, r, False])

            def atomic(r):
                calls = [["nvim_buf_set_lines", [buf, a, b, False, lines]] for a, b, lines in r]
                calls.append(["nvim_buf_set_var", [buf, "padstorm_tick", 0]])
                n.call("nvim_call_atomic", calls)

            check = ("local b = ... if vim.api.nvim_buf_get_var(b, 'padstorm_tick') ~= "
                     "vim.api.nvim_buf_get_changedtick(b) then error('typed') end")
            stamp = "local b = ... vim.api.nvim_buf_set_var(b, 'padstorm_tick', vim.api.nvim_buf_get_changedtick(b))"

            def checked(r):
                calls = [["nvim_exec_lua", [check, [buf]]]]
                calls += [["nvim_buf_set_lines", [buf, a, b, False, lines]] for a, b, lines in r]
                calls.append(["nvim_exec_lua", [stamp, [buf]]])
                n.call("nvim_call_atomic", calls)

            def empty(r):
                n.call("nvim_exec_lua", "return true", [])

            ways = [("exec_lua", exec_lua), ("atomic", atomic), ("checked", checked), ("empty", empty)]
            diffs = [runs(a, b) for a, b in zip(game, game[1:])]
            diffs = [d for d in diffs if d]
            best = {}
            for r in range(rounds):
                for name, way in ways:
                    # Back to the first frame, whole, so that every way writes the same frames.
                    n.call("nvim_exec_lua", put, [buf, [[0, -1, game[0]]], True])
                    a = cpu_ns(nvim.pid)
                    for d in diffs:
                        way(d)
                    us = (cpu_ns(nvim.pid) - a) / len(diffs) / 1000
                    best.setdefault(name, []).append(us)
            print("%d frames that change something, %d rounds: Neovim's CPU time per frame (best, median)" %
                  (len(diffs), rounds))
            for name, _ in ways:
                v = sorted(best[name])
                print("  %-9s %6.1f us  %6.1f us" % (name, v[0], v[len(v) // 2]))
        finally:
            nvim.kill()
            nvim.wait()


main()
