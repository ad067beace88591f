// The msgpack-RPC link to one Neovim: over a socket, or over padstorm's
// standard input and output when Neovim started padstorm as its job.
//
// One link per process. Requests are sent whole and their replies waited
// for; notifications from Neovim go to the host's `notified`; a request
// from Neovim gets an error answer. What Neovim sends is read through the
// bounded reader of rpc_reader.h: anything that is not the protocol breaks
// the link with `error` set.
//
// Nothing Neovim does can hold padstorm or make it grow: an answer is taken
// only for a question asked and not yet answered; what padstorm sends
// waits in a bounded outbox (host/padstorm/outbox.h) and is written without
// blocking, and a Neovim that takes none of it for 5 s is given up, as is one that
// sends more than `link_read_max` bytes within a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/neovim/rpc_reader.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/outbox.h"

struct link_state {
    int in_fd = -1;           // what Neovim sends
    int drain_fd = -1;        // read and dropped as it comes (-1: none)
    rpc_reader reader = make_rpc_reader();
    uint32_t next_id = 0;
    std::set<uint32_t> asked;                 // requests not yet answered
    std::map<uint32_t, rpc_message> replies;  // answers arrived, not yet taken
    outbox out;               // what padstorm sends (its fd the same as in_fd for a socket), not yet taken
    int64_t read_since = 0;   // when the second whose bytes are counted began
    std::size_t read_bytes = 0; // what Neovim sent within that second
    bool read_full = false;   // the last read filled its buffer: more may wait
    bool closed = false;      // Neovim closed the link (it quit)
    std::string error;        // how Neovim broke the protocol, or stopped reading
    // Called for every notification; sets `error` for one it cannot take.
    void (*notified)(const rpc_message& message, std::string& error) = nullptr;
};

extern link_state nvim;

// The most Neovim may send within one second: far more than its API
// description (30 to 200 KB) and what a player types, and four of the
// largest message (rpc_max_message), which is refused as such first; so
// that a peer that floods the link is given up after costing next to
// nothing.
inline constexpr std::size_t link_read_max = 4 << 20;

// Opens the link on the given fds, forgetting any link before.
void link_open(int in_fd, int out_fd);
// Closes the link's fds (the standard ones are left open).
void link_close();
// Neovim has gone or misbehaved: nothing more is sent or read.
bool link_broken();

// Waits up to `timeout_ns` (for ever when negative) for Neovim to send
// something, and takes all of it. Returns at once when the link is broken.
// True when something was read.
bool link_pump(int64_t timeout_ns);

// What Neovim may send within a second and still be read only when
// link_sleep ends: far more than the keys a player types and the replies to
// 20 frames. A Neovim that sends more is read as it sends, so that a flood
// is seen as one at once.
inline constexpr std::size_t link_quiet_max = 64 * 1024;

// Waits `timeout_ns` (less when a signal comes), writing the outbox as
// Neovim takes it, and then takes everything Neovim has sent meanwhile:
// the one wake-up of a game waiting for its tick, however many keys and
// replies come in between. A Neovim that has sent more than
// link_quiet_max bytes within this second is read as it sends (link_pump).
void link_sleep(int64_t timeout_ns);

// Puts one message in the outbox and writes what Neovim takes of it now.
// False when the link broke.
bool link_send(const msgpack::sbuffer& message);

// Sends a request whose arguments `pack_args` writes (one array), and
// returns its id.
template <typename PackArgs>
uint32_t link_request(const char* method, PackArgs pack_args) {
    const uint32_t id = nvim.next_id++;
    msgpack::sbuffer out;
    msgpack::packer<msgpack::sbuffer> pk(out);
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(id);
    pk.pack(std::string(method));
    pack_args(pk);
    nvim.asked.insert(id);
    link_send(out);
    return id;
}

// Waits for the reply to request `id`, until `deadline` (for ever when
// negative: a Neovim in the middle of a command holds requests until the
// command is complete). False when the link broke or time ran out.
bool link_wait_reply(uint32_t id, int64_t deadline, rpc_message& reply);

// Asks for Neovim's API description, waiting until `deadline`; true, with
// padstorm's channel id in Neovim, when a Neovim 0.7 or newer answered.
// False when no answer came in time or the link closed, and when what
// answered is not a Neovim 0.7 or newer or broke the protocol: then
// `nvim.error` says why.
bool link_hello(int64_t deadline, int64_t& channel);
