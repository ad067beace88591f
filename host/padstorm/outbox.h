// What padstorm writes to the editor it plays in (Neovim's link, or the
// pipe to an editor that runs it): a bounded buffer, written without
// blocking as the editor takes it. An editor that takes none of it for
// outbox_write_limit counts as stuck, and is given up by its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct outbox {
    int fd = -1;
    std::string pending;   // written, not yet taken by the editor
    int64_t since = 0;     // when the editor last took some of it
    bool closed = false;   // a write failed: nothing more is written
    int error = 0;         // the errno of that write
};

// The most that may wait: far more than 5 s of frames and answers.
inline constexpr std::size_t outbox_max = 1 << 20;
// How long the editor may leave what waits untaken.
inline constexpr int64_t outbox_write_limit = 5000000000;  // nanoseconds

// A wait of `timeout_ns` (for ever when negative) cut short, while
// something waits, at the moment the editor would count as stuck.
int64_t outbox_wait_bound(const outbox& out, int64_t timeout_ns);

// Where the outbox stands after a send.
enum class outbox_state {
    ok,            // written, or waiting for the editor to take it
    peer_gone,     // a write failed because the editor has gone: no fault
    write_failed,  // a write failed otherwise: `error` says why
    stuck,         // the editor took nothing for outbox_write_limit
    full,          // what was added would hold more than outbox_max
};

// Adds `bytes` (none: only writes what waits) and writes what the editor
// takes now. Once a write has failed nothing more is written; it failed
// because the editor has gone when it closed its end (EPIPE, ECONNRESET)
// and `in_fd`, what the editor writes to padstorm, is closed too, or is the
// same socket, as when it quits: no fault. Any other failed write is one
// (a full disk; an editor that stopped reading what it is sent, and goes
// on).
outbox_state outbox_send(outbox& out, std::string_view bytes, int in_fd);

// A fault of the outbox in words, naming the editor `peer` ("the editor",
// "Neovim"); "" for ok and peer_gone.
std::string outbox_fault(const outbox& out, outbox_state state, const char* peer);
