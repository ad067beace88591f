// Key scripts: one line for each tick, holding the virtual-key codes that
// reach the game just before that tick.
//
//   left left up      # three codes in one tick
//   0x28              # Down, by its code
//                     # an empty line is a tick without keys
//   right *20         # twenty ticks, each with one Right
//   close             # the host is gone from this tick on
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

struct script_line {
    std::vector<int32_t> keys;
    bool close = false;     // the host refuses every frame from this tick on
    int64_t repeat = 1;     // how many ticks the line stands for
};

using key_script = std::vector<script_line>;

// Reads a whole script. On the first bad token returns false and sets
// `error` to one line naming the line number and the token.
bool parse_script(std::istream& in, key_script& script, std::string& error);

// Ticks the script stands for, repeats expanded.
int64_t script_ticks(const key_script& script);

// The keys of one tick as a script line: names for the five keys that act
// (left up right down q), hex for every other code (0x1b).
std::string script_keys_text(const std::vector<int32_t>& keys);

// Writes a script tick by tick, as a game is played: a run of equal ticks
// becomes one line with *N, written when the run ends.
struct script_writer {
    std::FILE* out = nullptr;
    std::string run_keys;   // the keys of the run being counted
    int64_t run = 0;        // its length in ticks; 0 before the first tick
};

// Adds one tick. Returns false when a write failed.
bool script_write_tick(script_writer& writer, const std::vector<int32_t>& keys);

// Marks the last tick added as the one from which the host refused every
// frame (`close`), so that a replay of a game whose host went away ends as
// that game did. Returns false when a write failed.
bool script_write_close(script_writer& writer);

// Writes the last run and flushes. Returns false when any write failed.
bool script_write_end(script_writer& writer);
