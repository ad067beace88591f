// Enemy shots: they fall, strike the ship, and end the game when its
// health runs out.
#pragma once

#include "game/state.h"

// Moves every live shot in list order and lets it strike the ship.
void shot_phase();

// One tick's fall of a live shot: `*` and 0xBA one row, `:` two rows, and a
// `V` hangs in its cell for five ticks before it falls one row at a time.
void shot_fall(bullet& b);
