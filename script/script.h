// Key scripts: one line for each tick, holding the virtual-key codes that
// reach the game just before that tick.
//
//   left left up      # three codes in one tick
//   0x28              # Down, by its code
//                     # an empty line is a tick without keys
//   right *20         # twenty ticks, each with one Right
//   close             # the host is gone from this tick on
//
// A script may start with a UTF-8 byte-order mark (Windows' Notepad writes
// one); it is no part of the first line. Anywhere else it is a bad token.
//
// The reader takes a script one line at a time, so a host can play a script
// of any length in the memory of one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct script_line {
    std::vector<int32_t> keys;
    bool close = false;     // the host refuses every frame from this tick on
    int64_t repeat = 1;     // how many ticks the line stands for
};

using key_script = std::vector<script_line>;

// The longest line a script may have, in bytes, without its line end.
constexpr size_t script_max_line = size_t{1} << 20;

// Where a reader is in its script.
struct script_reader {
    int64_t line_number = 0;  // of the last line read; 0 before the first
};

// Reads the next line of a script: `text` without its '\n' (a '\r' before
// it is white space, as anywhere in a line). On a bad token, or a line
// longer than script_max_line, returns false and sets `error` to what is
// wrong, naming the token, with every byte outside printable ASCII shown as
// \xNN and a long token cut short; the line is `reader.line_number`.
bool script_read_line(script_reader& reader, std::string_view text, script_line& line, std::string& error);

// The error of the line just read, as a script's messages give it:
// "line N: " and the reason script_read_line gave.
std::string script_line_error(const script_reader& reader, const std::string& reason);

// Bytes as an error message shows them: printable ASCII as it is, a
// backslash and every other byte as \xNN, so that no byte of a script, or
// of any other program's text, can reach a terminal as a control; cut short
// after `most` bytes, with "...".
std::string shown_bytes(std::string_view bytes, size_t most);

// Reads a whole script held in memory, line by line as script_read_line
// does. On the first bad line returns false with its error.
bool parse_script(std::string_view text, key_script& script, std::string& error);

// The lines of a script file, read in blocks: memory for one line at most.
// A script held in memory is a source too (script_text).
struct script_source {
    std::FILE* in = nullptr;  // none: the whole script is in `buffer`
    std::string name;         // the script's name in messages
    std::string buffer;       // bytes read and not yet handed out, from `start`
    size_t start = 0;
    bool at_end = false;      // `in` has nothing more
    bool begun = false;       // a byte-order mark at the start is behind
    bool failed = false;      // `in` could not be read
};

// A source over a script held in memory, named `name` in messages.
script_source script_text(std::string_view text, std::string name);

enum class script_next {
    line,    // `line` holds the next line
    end,     // no more lines
    failed,  // the file cannot be read: `error` says why, as the system does
};

// Gives the next line of the file without its '\n' (the last line may lack
// one), valid until the next call; the first without a byte-order mark. A line longer than script_max_line comes
// cut to script_max_line + 1 bytes, for script_read_line to refuse.
script_next script_next_line(script_source& source, std::string_view& line, std::string& error);

// The next line of a source, read: its text and what it holds. False at
// the end, on a bad line (`error` is "line N: " and script_read_line's reason) and when
// the source cannot be read (`error` is "cannot read 'NAME': " and the
// system's reason).
bool script_read_next(script_source& source, script_reader& reader, std::string_view& text, script_line& line,
                      std::string& error);

// A script played tick by tick, a line at a time.
struct script_playback {
    script_source source;
    script_reader reader;
    script_line line;   // the line being played
    int64_t left = 0;   // ticks still to play from it
    bool closed = false; // a `close` line was reached: from its first tick on, the host refuses every frame
};

// Reads a whole script before any of it is played, so that a bad script
// plays nothing: every line of `source` (a copy: a script in memory stays
// as it was; a file is read to its end, and the caller goes back to its
// start, or plays `copy`, which gets every line with a '\n'). Gives the
// ticks it stands for, repeats expanded. False on the first bad line or
// read error, which `error` names as script_read_next does, and `fault`
// tells apart.
enum class script_fault {
    none,
    bad_line,    // a line that cannot be played
    unreadable,  // the file could not be read
};
bool script_check(script_source source, std::string& error, int64_t* ticks = nullptr, std::FILE* copy = nullptr,
                  script_fault* fault = nullptr);

// Moves to the next tick: `playback.line` holds its keys and whether the
// host is closed. False at the script's end, and on a bad line or a read
// error, which `error` then names as script_read_next does.
bool script_next_tick(script_playback& playback, std::string& error);

// Plays the next tick of a script as a host does: its keys go to the back
// of `keys` (the game's `events`), and from a `close` line on
// `playback.closed` stays true. False at the script's end, and on a bad
// line or a read error (`error`), as script_next_tick.
bool script_play_tick(script_playback& playback, std::deque<int32_t>& keys, std::string& error);

// Ticks the script stands for, repeats expanded.
int64_t script_ticks(const key_script& script);

// The keys of one tick as a script line: names for the five keys that act
// (left up right down q), hex for every other code (0x1b).
std::string script_keys_text(const std::vector<int32_t>& keys);

// Writes a script tick by tick, as a game is played: a run of equal ticks
// becomes one line with *N, written (and flushed) when the run ends. Only
// the codes that act on the game (left up right down q) are written: a
// recording is the game's, not everything else typed while it played, and
// its replay is the same game.
struct script_writer {
    std::FILE* out = nullptr;
    std::string run_keys;   // the keys of the run being counted
    int64_t run = 0;        // its length in ticks; 0 before the first tick
    int error = 0;          // errno of the first write that failed; nothing is written after it
};

// Adds one tick. Returns false when a write failed (now or before).
bool script_write_tick(script_writer& writer, const std::vector<int32_t>& keys);

// Marks the last tick added as the one from which the host refused every
// frame (`close`), so that a replay of a game whose host went away ends as
// that game did. Returns false when a write failed.
bool script_write_close(script_writer& writer);

// Writes the last run and flushes. Returns false when any write failed.
bool script_write_end(script_writer& writer);
