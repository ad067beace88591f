// How a game ended, as every host says it: the program's editors (`over
// HOW SCORE` on the pipe), Neovim's message, the page's outcome.
#pragma once

#include "game/port.h"

enum class game_end {
    won,      // the eighth wave beaten
    lost,     // the ship destroyed
    quit,     // Q
    played,   // a replay's script has played (to a `close` line, too)
    stopped,  // the editor asked, a stop signal, or the recording failed
    gone,     // the editor went away, or was given up
};

// How a game that ended by itself (`result.quit`) ended: won, lost or quit.
constexpr game_end game_end_of(const game_outcome& result) {
    if (result.wave > 8) return game_end::won;
    if (result.health <= 0) return game_end::lost;
    return game_end::quit;
}

// The word for it, which never changes: the pipe's and the page's.
constexpr const char* game_end_word(game_end how) {
    switch (how) {
    case game_end::won: return "won";
    case game_end::lost: return "lost";
    case game_end::quit: return "quit";
    case game_end::played: return "played";
    case game_end::stopped: return "stopped";
    case game_end::gone: return "gone";
    }
    return "gone";
}
