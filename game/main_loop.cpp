// The main loop, for the hosts that block until each tick: apart from the
// tick itself, so that a host that runs the ticks from its own event loop
// (and never calls it) need not implement `wait_for_tick`.
#include "game/loop.h"
#include "game/state.h"

void main_loop() {
    while (!quit) {
        if (!wait_for_tick()) break;
        tick();
    }
}
