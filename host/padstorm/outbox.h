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
    bool closed = false;   // the editor closed its end
};

// The most that may wait: far more than 5 s of frames and answers.
inline constexpr std::size_t outbox_max = 1 << 20;
// How long the editor may leave what waits untaken.
inline constexpr int64_t outbox_write_limit = 5000000000;  // nanoseconds

// Adds `bytes`, to be written by outbox_flush. False, adding nothing,
// when that would hold more than outbox_max.
bool outbox_add(outbox& out, std::string_view bytes);

// Writes what the editor takes now; `closed` once it has closed its end.
void outbox_flush(outbox& out);

// Something waits, and the editor has taken none of it for
// outbox_write_limit.
bool outbox_stuck(const outbox& out);

// A wait of `timeout_ns` (for ever when negative) cut short, while
// something waits, at the moment the editor would count as stuck.
int64_t outbox_wait_bound(const outbox& out, int64_t timeout_ns);
