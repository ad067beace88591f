#!/usr/bin/env python3
"""Turns a key script into an input of the game fuzz target (game_fuzz.cpp
describes the bytes), so that the kept games seed its corpus.

    keys_to_game_input.py GAME.keys OUT.bin [TICKS]

With TICKS, only the first TICKS ticks (the target plays at most 5,000:
corpus/game/day.bin is the day's game cut to those).
"""
import struct
import sys

NAMES = {"left": 0, "up": 1, "right": 2, "down": 3, "q": 4}
CODES = {0x25: 0, 0x26: 1, 0x27: 2, 0x28: 3, 0x51: 4}


def convert(text, max_ticks=None):
    out = bytearray()
    ticks = 0
    for line in text.splitlines():
        tokens = line.split("#", 1)[0].split()
        repeat = 1
        if tokens and tokens[-1].startswith("*"):
            repeat = int(tokens.pop()[1:])
        keys = bytearray()
        for token in tokens:
            t = token.lower()
            if t == "close":
                out.append(0x06)
            elif t in NAMES:
                keys.append(NAMES[t])
            else:
                code = int(t, 16)
                if code in CODES:
                    keys.append(CODES[code])
                else:
                    keys += b"\x05" + struct.pack("<I", code)
        for _ in range(repeat):
            if max_ticks is not None and ticks == max_ticks:
                break
            out += keys
            out.append(0x08)
            ticks += 1
    # Runs of ticks without keys as 0x07 n (n + 1 ticks).
    packed = bytearray()
    i = 0
    while i < len(out):
        run = 0
        while i + run < len(out) and out[i + run] == 0x08 and run < 256:
            run += 1
        if run > 1:
            packed += bytes([0x07, run - 1])
            i += run
        else:
            packed.append(out[i])
            i += 1
    return bytes(packed)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        data = convert(f.read(), int(sys.argv[3]) if len(sys.argv) > 3 else None)
    with open(sys.argv[2], "wb") as f:
        f.write(data)
