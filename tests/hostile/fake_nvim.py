#!/usr/bin/python3
"""A Neovim that is not one: a msgpack-RPC server on a Unix socket that plays
the part of Neovim for padstorm well enough for a game to start, and then
misbehaves in the way it is told to.

    fake_nvim.py SOCKET MODE [LOG] [--as-nobody]

Modes:
    polite         answers everything as Neovim would
    late-hello     answers the first connection's question for the API 3 s
                   late, as a Neovim still starting on a busy machine may,
                   and every later one at once
    repeat-answer  answers every frame a second time, with 1 MB, when the
                   next frame comes
    key-flood      holds the answer to the 5th frame and sends keys without end
    never-reads    after the game starts, sends requests and never reads again
    stops-reading  after the game starts, sends 20,000 requests at once, then
                   neither reads nor sends
    nested-maps    sends notifications of maps nested deep, 1 MB each, that
                   take many times that once decoded
    refuse-frame   refuses the 3rd frame as Neovim does a 'nomodifiable' buffer
    old-api        answers as a Neovim older than 0.7 (API level 6)
    odd-hello      answers the question for the API with a string
    escape-error   refuses the game's buffer with an error text that would
                   set the terminal's title and colour
    huge-error     refuses the 3rd frame with an error text of 1,000,000 bytes
    flood          after the 2nd frame, sends notifications of 512 KB without
                   end, and answers nothing more

With --as-nobody (as root), it makes its socket and then listens as the
user nobody: the socket file is the caller's, the server another user's.

It writes a line for every connection and every frame it took to LOG
(default: none), and its own pid to SOCKET.pid once it listens.
"""
import os
import socket
import sys
import time

import msgpack

sock_path, mode = sys.argv[1], sys.argv[2]
log = open(sys.argv[3], "a", buffering=1) if len(sys.argv) > 3 and sys.argv[3] != "" else None
as_nobody = "--as-nobody" in sys.argv[4:]
connections = 0
refusal = "Vim:E21: Cannot make changes, 'modifiable' is off"


def api_info():
    if mode == "odd-hello":
        return "hello"
    level = 6 if mode == "old-api" else 9
    return [1, {"version": {"major": 0, "minor": 7, "patch": 2, "api_level": level}}]


def answer(conn, msgid, result=None, error=None):
    conn.sendall(msgpack.packb([1, msgid, error, result]))


def nested_map(depth):
    if depth == 0:
        return None
    return {i: (nested_map(depth - 1) if i == 0 else None) for i in range(4096)}


def serve(conn):
    unpacker = msgpack.Unpacker(raw=False, strict_map_key=False, max_buffer_size=8 << 20)
    frames = 0
    last_id = None
    buffer_given = False
    while True:
        data = conn.recv(65536)
        if not data:
            return
        unpacker.feed(data)
        for msg in unpacker:
            if not isinstance(msg, list) or msg[0] != 0:
                continue  # padstorm's answers to our own requests
            _, msgid, method, args = msg
            if method == "nvim_get_api_info":
                if mode == "late-hello" and connections == 1:
                    time.sleep(3)
                answer(conn, msgid, api_info())
                continue
            if method != "nvim_exec_lua":
                answer(conn, msgid, None)
                continue
            if not buffer_given:
                # The game's set-up: it gets its buffer.
                buffer_given = True
                if mode == "escape-error":
                    answer(conn, msgid, error=[0, "\x1b]0;pwned\x07\x1b[31mE5108: Error executing lua\x1b[0m"])
                else:
                    answer(conn, msgid, 1)
                continue
            frames += 1
            if log:
                log.write("frame %d\n" % frames)
            if mode == "refuse-frame" and frames == 3:
                answer(conn, msgid, error=[0, refusal])
            elif mode == "huge-error" and frames == 3:
                answer(conn, msgid, error=[0, "E" * 1000000])
            elif mode == "flood" and frames == 2:
                answer(conn, msgid, True)
                note = msgpack.packb([2, "padstorm_note", ["x" * (512 * 1024)]])
                while True:
                    conn.sendall(note)
            elif mode == "key-flood" and frames == 5:
                # Neovim names Left with the byte 0x80: a str of raw bytes.
                key = msgpack.packb([2, b"padstorm_key", [b"\x80kl"]], use_bin_type=False) * 4096
                while True:
                    conn.sendall(key)
            elif mode == "never-reads" and frames == 2:
                answer(conn, msgid, True)
                request = msgpack.packb([0, 7, "nvim_poke", []]) * 1000
                conn.setblocking(False)
                while True:
                    try:
                        conn.send(request)
                    except BlockingIOError:
                        time.sleep(0.01)
            elif mode == "stops-reading" and frames == 2:
                answer(conn, msgid, True)
                conn.sendall(msgpack.packb([0, 7, "nvim_poke", []]) * 20000)
                time.sleep(3600)
            elif mode == "nested-maps" and frames == 2:
                answer(conn, msgid, True)
                note = msgpack.packb([2, "padstorm_note", [[nested_map(3)] * 20]])
                while True:
                    conn.sendall(note)
            else:
                if mode == "repeat-answer" and frames > 1:
                    # The last frame's answer once more, long after it.
                    answer(conn, last_id, "x" * (1000 * 1000))
                answer(conn, msgid, True)
                last_id = msgid


def main():
    try:
        os.unlink(sock_path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock_path)
    with open(sock_path + ".pid", "w") as f:
        f.write(str(os.getpid()))
    if as_nobody:
        os.setgid(65534)
        os.setuid(65534)
    server.listen(8)
    global connections
    while True:
        conn, _ = server.accept()
        connections += 1
        if log:
            log.write("connection\n")
        try:
            serve(conn)
        except (BrokenPipeError, ConnectionResetError):
            pass
        conn.close()


main()
