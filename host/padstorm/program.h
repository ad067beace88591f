// The padstorm program for Linux and macOS, which plays the game in an
// editor: in Neovim (host/neovim), through a pipe in any editor that runs
// it as a child (host/pipe), or in a desktop text editor on X11
// (host/desktop, built where its libraries are). main.cpp reads the
// options and hands the game to one of them.
#pragma once

#include <string>

#include "host/padstorm/error_reason.h"

struct program_options {
    std::string server;  // --server PATH
    bool embed = false;  // --embed
    bool pipe = false;   // --pipe
    std::string record;  // --record FILE ("": none)
    bool force = false;  // --force
    std::string replay;  // --replay FILE ("": none)
    bool whole_frames = false;  // --whole-frames (--pipe)
    std::string keys;    // --keys FIFO (--pipe; "": standard input)
    bool desktop = false;  // --desktop
    std::string editor;    // --editor NAME (--desktop; "": the first editor)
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
int play_in_desktop_editor(const program_options& options);

// Whether --desktop can play here: the X display and the accessibility bus
// answer. False, with the sentence that says how to make them, when not.
bool desktop_ready(std::string& error);

// A refusal before the game, as --pipe's editor hears it (`error REASON
// SENTENCE`), beside its line on stderr.
void pipe_say_refusal(error_reason reason, const std::string& sentence);
