// What the game's Lua in Neovim tells padstorm, as notifications: every key
// typed in that Neovim, the game's buffer gone, q pressed in the game's
// buffer.
#pragma once

#include <cstddef>
#include <string>

#include "host/neovim/rpc_reader.h"

// The most keys that may wait for the next tick: far more than anyone types
// in a tick, even while Neovim holds a frame. More is a flood, and ends the
// game.
inline constexpr std::size_t max_queued_keys = 4096;

extern bool buffer_gone;       // the game's buffer was wiped or unloaded
extern bool keys_from_neovim;  // false in a replay, which plays its script's keys only
extern bool stop_asked;        // q in the game's buffer: a replay ends there

// Takes one notification: a key goes into the game's `events`. Sets
// `error` for one that breaks the protocol (a key of the wrong shape, a
// flood of keys); any notification not meant for the game is passed over.
void take_notification(const rpc_message& message, std::string& error);
