// Finding a Neovim to play in, for padstorm started from a shell or from
// Neovim's terminal: a socket named with --server, else the Neovim whose
// terminal padstorm runs in, else the default server sockets of the user's
// Neovims. Only a socket of the user's own, in a folder that no one else
// can write to, is tried.
#pragma once

#include <cstdint>
#include <string>

// Looks for a Neovim every 100 ms, without a time limit, and returns with
// the link (link.h) open to the first one that answers, and padstorm's
// channel id there. Says on stderr what it waits for, once, only when the
// first search finds none. `in_terminal`: the Neovim is the one whose
// terminal padstorm runs in.
void find_neovim(const std::string& server, int64_t& channel, bool& in_terminal);
