// The whole contract between the game and the program it plays in.
//
// A host implements two functions:
//
//   bool window_write(const char* text);  show one frame; false if refused
//   bool wait_for_tick();                 block until the next tick
//
// and makes three calls:
//
//   events.push_back(code);   for every key-down, between ticks
//   init();                   once, before the first tick
//   main_loop();              plays until the game ends
//
// A host that cannot block (a web page: its own event loop calls it back)
// runs the ticks itself instead of `main_loop`, and needs no
// `wait_for_tick`:
//
//   init();                   once, before the first tick
//   tick();                   every 50 ms, while `game_result().quit` is false
//
// What it may show when the game is over comes from `game_result()`. The
// frame as UTF-8 lines for editors that are not Windows-1252 is in
// display/text.h; key scripts (for replays and recordings) in
// script/script.h. Nothing else of the game is a host's business.
#pragma once

#include <cstdint>
#include <deque>

// --- implemented by the host ----------------------------------------------

// Replace the host's whole text with the zero-terminated frame text: 20
// lines of 60 Windows-1252 characters, each ended by CR LF. Returns whether
// the host took it; a refusal ends the game after the current tick.
bool window_write(const char* text);

// Block until the next tick is due (every 50 ms in play). Keys that arrive
// meanwhile go into `events`. Returns false only when the host has no more
// ticks to give and the loop must stop; a live host always returns true.
bool wait_for_tick();

// --- called by the host ---------------------------------------------------

// Windows virtual-key codes of key-downs not yet handled, oldest first.
// The host appends; the next tick takes them all. Any 32-bit value is safe.
extern std::deque<int32_t> events;

// The codes that act on the game; every other code is dropped.
enum : int32_t {
    key_left = 0x25,
    key_up = 0x26,
    key_right = 0x27,
    key_down = 0x28,
    key_q = 0x51,
};

// Sets the start values of a game. Call once, before `main_loop`.
void init();

// Runs one tick for every `wait_for_tick` that returns true, until the game
// ends (Q, won, lost, or a frame refused) or the host runs out of ticks.
// It is the loop over `tick` for hosts that block.
void main_loop();

// One tick: takes every key in `events`, moves the game one step and
// presents its frame through `window_write` (twice in the tick that wins or
// loses). The tick that ends the game sets `game_result().quit`; a host that
// calls `tick` itself stops calling it then.
void tick();

// Everything as at process start, for a host that plays more than one game
// in a process (a web page's New game, tests, benchmarks): every number 0,
// no enemy list, no shots or keys, the screen all zero bytes, the random
// generator at its start. Call `init` after it, as for the first game.
void reset_process();

// Where a game stands, for a host's closing report.
struct game_outcome {
    int32_t wave;    // 1..8 in play, 9 after the win
    int32_t score;
    int32_t health;
    int32_t energy;
    bool quit;       // the game has ended
};
game_outcome game_result();
