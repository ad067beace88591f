// The pipe protocol of `padstorm --pipe`: how an editor that runs padstorm
// as its child talks to the game. Written down for plugin authors in
// docs/pipe.md.
//
// The editor writes lines: key names (`left up`), codes in hex (`0x25`),
// `stop` (ends any game), `redraw` (the next frame whole), or nothing.
// padstorm writes first `padstorm 1 VERSION` (the protocol's version), then
// each frame as
//
//   frame
//   3 <row 3's 60 characters, UTF-8>      one line for each row that changed
//   end
//
// `error REASON SENTENCE` before it ends with a fault, and last, once a
// game has been played, `over HOW SCORE`.
//
// Every byte on the input is hostile until checked: a line is held to
// pipe_max_line bytes (the rest of a longer one is skipped unread), keys
// wait for the next tick up to pipe_max_keys, and a bad line is passed
// over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The longest input line, in bytes, without its line end: far more than
// any line of keys a plugin writes.
inline constexpr std::size_t pipe_max_line = 256;

// The most keys that may wait for the next tick; more are dropped.
inline constexpr std::size_t pipe_max_keys = 4096;

// Where the reading of the editor's input stands.
struct pipe_input {
    std::string line;            // the line read so far, up to pipe_max_line bytes
    bool too_long = false;       // the line being read is longer: the rest is skipped
    int64_t line_number = 0;     // of the last whole line
    int64_t bad_lines = 0;       // lines passed over
    std::string first_error;     // the first bad line's error, for the editor's user
    int64_t dropped_keys = 0;    // keys beyond pipe_max_keys in a tick
    bool stop = false;           // a `stop` line came
    bool redraw = false;         // a `redraw` line came, and the frame it asks for is not yet sent
};

// The protocol's version, in the first line padstorm writes.
inline constexpr int pipe_protocol_version = 1;

// Takes bytes as they come from the editor. Each whole line acts: its keys
// go to the back of `keys` when `keys_wanted` (a replay plays its script's
// keys only), a `stop` line sets `input.stop`, a `redraw` line
// `input.redraw`, a bad line is counted.
void pipe_take(pipe_input& input, std::string_view bytes, std::deque<int32_t>& keys, bool keys_wanted);

// What the editor is written for a frame of `lines` (display/text.h's
// frame_lines) when it shows `shown` (nothing before the first frame): the
// rows that differ (display/text.h's changed_rows), a row the frame lacks
// as an empty one; "" when nothing changed. With `whole`, every row of the
// frame, changed or not.
std::string pipe_frame(const std::vector<std::string>& shown, const std::vector<std::string>& lines, bool whole);

// The first line padstorm writes: `padstorm 1 VERSION`.
std::string pipe_hello(const char* version);

// `error REASON SENTENCE`: `reason` one word, the sentence on one line (a
// byte below 0x20 or 0x7F in it, from a file's name, shown as \xNN).
std::string pipe_error(const char* reason, const std::string& sentence);

// `over HOW SCORE`: how the game ended, the last line.
std::string pipe_over(const char* how, int32_t score);
