// The main loop and the tick: the order in which one step of the game runs.
#pragma once

#include "game/port.h"  // main_loop, tick, the key codes

// `tick` (declared in game/port.h) runs, in this order: key drain, wave
// check, enemy phase, shot phase, laser phase, redraw, special phase, present.

// Applies and removes every queued key code, oldest first.
void key_drain();

// The end of a game, won or lost: composes the full frame with the two lines
// of the message under the status panel, presents it at once and sets
// `quit`. The tick goes on to its end.
void end_sequence(const char* line1, const char* line2);
