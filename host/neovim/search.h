// Finding a Neovim to play in, for padstorm started from a shell or from
// Neovim's terminal: a socket named with --server, else the Neovim whose
// terminal padstorm runs in, else the default server sockets of the user's
// Neovims. Only the sockets that socket_trust.h allows are used.
#pragma once

#include <cstdint>
#include <string>

// Looks for a Neovim every 100 ms, without a time limit, and returns true
// with the link (link.h) open to the first one that answers, and
// padstorm's channel id there. Says on stderr what it waits for, once,
// only when the first search finds none. `in_terminal`: the Neovim is the
// one whose terminal padstorm runs in.
//
// A socket named with --server or by Neovim's terminal is the only one
// tried: when the rules of socket_trust.h refuse it, returns false at
// once, having said why. While it does not exist yet, it is waited for.
//
// The search costs next to nothing while it waits, however many stale
// sockets lie about and whatever other users make and remove: a folder is
// read again only when it has changed (at most every 2 s, however often it
// changes) or every few seconds; only its entries that are new are looked
// at; other users' entries are left out, and a socket that did not answer
// is tried again only when it is made anew. What the search remembers is
// what the folders hold now, nothing of what was there before.
bool find_neovim(const std::string& server, int64_t& channel, bool& in_terminal);
