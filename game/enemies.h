// What every kind of enemy does in a tick. The only place that draws
// random numbers.
#pragma once

#include "game/state.h"

// Every live enemy of the current wave acts once, in list order.
void enemy_phase();

// One tick's step of a `<` or `>`: it moves every tick and turns at the ends
// of its range. The two ranges are one column apart, so a `<` beside a `>`
// moves with it as one ship.
void patrol(enemy& e);
