// The clock of the padstorm program's ticks: 20 a second of the monotonic
// clock, never made up in a burst.
#pragma once

#include <cstdint>

inline constexpr int64_t ms = 1000000;             // nanoseconds
inline constexpr int64_t tick_period = 50 * ms;

// A wait of `timeout_ns` as poll() takes it: whole milliseconds, rounded
// up so that a wait never ends before its time; -1 (for ever) when negative.
int poll_timeout_ms(int64_t timeout_ns);

// The monotonic clock, in nanoseconds.
int64_t now_ns();

// When the tick after the one due at `due` comes, a tick being taken `now`:
// the next period after `due`; after a stall (the editor held a frame, the
// machine was busy), the next period after `now`: ticks missed are not
// made up in a burst.
int64_t next_tick_after(int64_t due, int64_t now);
