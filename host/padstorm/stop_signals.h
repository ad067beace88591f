// SIGTERM, SIGHUP and SIGINT end the game at its next tick instead of the
// process, as the editor going away does: a recording then ends complete.
#pragma once

#include <csignal>

// The signal that asked the game to end, or 0.
extern volatile std::sig_atomic_t stop_signal;

// From now on those signals set `stop_signal`. No SA_RESTART: a wait in
// poll() ends at once.
void catch_stop_signals();
