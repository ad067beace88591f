// One game of the padstorm program, whichever editor it plays in: the
// tick and its keys (typed, or a replay's), the recording, a frame refused
// once the editor has gone, how the game ended, and the end: the recording
// finished, the error said, the exit status. Each way of playing (Neovim's
// link, the pipe) gives the session an editor_port: how to show a frame,
// how to serve the editor until a tick is due, where the editor stands,
// and how to tell it the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/game_end.h"
#include "host/padstorm/error_reason.h"

// Where the editor stands.
enum class editor_state {
    here,        // playing
    stop_asked,  // it asked the game to end (`stop`, q in a replay)
    gone,        // it went away (it quit, closed padstorm's input, wiped the game's buffer)
    failed,      // it was given up (a fault: port.fault says why), or it refused a frame
};


struct editor_port {
    // Shows a frame's lines (display/text.h's frame_lines). False: refused,
    // and the game ends.
    bool (*show)(std::vector<std::string> lines) = nullptr;
    // Serves the editor (its keys into the game's `events`, what waits to
    // be written) until `deadline` on the monotonic clock, or sooner once it
    // is no longer `here` or a stop signal comes.
    void (*serve_until)(int64_t deadline) = nullptr;
    editor_state (*state)() = nullptr;
    // An error (the recording failed) to the editor, as say_end, beside its
    // line on stderr. May be null: stderr only.
    void (*say_error)(error_reason reason, const std::string& sentence) = nullptr;
    // How the game ended, to an editor not given up, while the one that
    // started padstorm is still there; the port leaves out what cannot be
    // told to an editor that has gone.
    void (*say_end)(game_end how, int32_t score) = nullptr;
    // Last: what the editor still needs (the last bytes, a terminal put back).
    void (*finish)() = nullptr;
    // Why the editor was given up, or refused a frame, for stderr; "" when
    // it was not.
    std::string (*fault)() = nullptr;
};

// Says on stderr that `dropped` keys were dropped, more than `most` having
// waited for one tick (nothing when none were).
void say_dropped_keys(int64_t dropped, std::size_t most);

// Plays one game in the editor of `port`: `init`, a tick at `first_tick`
// and every 50 ms after it, until the game ends; then the end as above,
// and the recording at `record_path` (if any) finished. The exit status: 0,
// or 1 when the recording failed or the editor was given up.
int play_session(const editor_port& port, const std::string& record_path, int64_t first_tick);
