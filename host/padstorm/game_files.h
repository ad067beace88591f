// The files of a game of the padstorm program, whichever editor it plays
// in: the recording it writes (--record) and the key script it replays
// (--replay).
//
// A recording is written a line at a time as the game goes, and never
// replaces a file unless told to (--force). A recording no game used (the
// editor was not found, a signal came first) leaves nothing behind: a file
// padstorm made is removed, and a file that was there (--force) is emptied
// only when the first tick is recorded, and otherwise left as it was. A
// replay's script is checked to its end before the first tick, so that a
// bad one plays nothing, and is then read a line at a time as it plays.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "host/padstorm/error_reason.h"
#include "script/recording.h"
#include "script/script.h"

// The recording being written, if any (`recording.writer.out`).
extern game_recording recording;

// The replay being played, if any.
struct replay_state {
    bool on = false;
    script_playback script;
};
extern replay_state replay;

// Opens the recording's file: a new one, or with `force` whatever is
// there (emptied at the first tick recorded). Never waits (a FIFO with no
// reader is refused at once). False with the reason.
//
// From now until the game's first tick, SIGTERM, SIGHUP and SIGINT end
// padstorm as they do by default, but first remove the file if padstorm
// made it (the game then takes them over: catch_stop_signals). The signals
// are held while the file is made, so that none comes between.
bool open_recording(const std::string& path, bool force, error_reason& reason, std::string& error);

// Opens the key script at `path` (a regular file) for the replay and
// checks it to its end. False, with the reader's message (its line and
// token), when it cannot be played.
bool open_replay(const std::string& path, error_reason& reason, std::string& error);

// Records the keys of the tick about to run (a file that was there is
// emptied at the first). False when the recording cannot be written.
bool record_game_tick(const std::deque<int32_t>& keys);

// Writes the recording's last line and closes it. False, with the
// sentence that says so naming `path`, when any write failed. A recording
// no game used (no tick taken) is closed unwritten, and removed if
// padstorm made it. Once closed, nothing more is done.
bool finish_recording(const std::string& path, std::string& error);
