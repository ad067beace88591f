// What ends the game from outside, as the editor going away does: SIGTERM,
// SIGHUP and SIGINT, and the editor that started padstorm as its child
// ending (even killed outright, while another child of it holds padstorm's
// pipes open). The game ends at its next tick instead of the process, so
// that a recording ends complete.
#pragma once

#include <sys/types.h>

#include <csignal>

// The signals that end the game from outside.
inline constexpr int stop_signal_numbers[] = {SIGTERM, SIGHUP, SIGINT};

// The signal that asked the game to end, or 0.
extern volatile std::sig_atomic_t stop_signal;

// From now on those signals set `stop_signal`. No SA_RESTART: a wait in
// poll() ends at once.
void catch_stop_signals();

// From now on `parent`, padstorm's parent as it started (getppid() before
// anything else, above all before the editor is told anything it could
// answer by ending), is watched: once it has ended (padstorm is then
// another process's child), parent_gone() is true. For --pipe and --embed,
// where the parent is the editor.
void watch_parent(pid_t parent);
bool parent_gone();

// A stop signal came, or the parent watched has ended: the game is to end.
bool told_to_end();
