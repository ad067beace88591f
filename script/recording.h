// A game's recording as every host keeps it: the keys of each tick, the
// tick from which the host refused every frame (`close`), and its end. Where
// the script goes (a file, the page's memory) is the host's; what is written
// there, and when, is the same everywhere.
#pragma once

#include <cstdint>
#include <deque>

#include "script/script.h"

struct game_recording {
    script_writer writer;   // writer.out: where the script goes (none: no recording)
    bool begun = false;     // a tick has been recorded
    bool closed = false;    // `close` has been written
};

// Records the keys of the tick about to run (the game's `events`). False
// when a write failed, now or before.
bool record_tick(game_recording& recording, const std::deque<int32_t>& keys);

// Marks the last tick recorded as the one whose frame the host refused, so
// that its replay refuses the same frames. Once; nothing without a tick.
void record_close(game_recording& recording);

// Writes the last line and closes the recording's file. False when any
// write failed (`writer.error` says why). Nothing more is written after.
bool record_end(game_recording& recording);
