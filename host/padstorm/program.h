// The padstorm program for Linux and macOS, which plays the game in an
// editor: in Neovim (host/neovim) or, through a pipe, in any editor that
// runs it as a child (host/pipe). main.cpp reads the options and hands
// the game to one of them.
#pragma once

#include <string>

struct program_options {
    std::string server;  // --server PATH
    bool embed = false;  // --embed
    bool pipe = false;   // --pipe
    std::string record;  // --record FILE ("": none)
    bool force = false;  // --force
    std::string replay;  // --replay FILE ("": none)
};

// The game's two hooks (port.h), as the way it plays gives them: main.cpp
// defines window_write and wait_for_tick to call these.
struct game_hooks {
    bool (*window_write)(const char* text) = nullptr;
    bool (*wait_for_tick)() = nullptr;
};
extern game_hooks hooks;

// Each plays one game, its recording and replay already open
// (game_files.h), and gives the exit status.
int play_in_neovim(const program_options& options);
int play_through_pipe(const program_options& options);
