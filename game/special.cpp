#include "game/special.h"

#include "display/draw.h"
#include "game/state.h"

namespace {

constexpr int32_t last_charge = 7;
constexpr int32_t strike_tick = 8;
constexpr int32_t last_beam = 11;
constexpr int32_t closing_tick = 12;
constexpr int32_t beam_damage = 40;

void strike() {
    if (!enemies) return;
    for (enemy& e : *enemies) {
        if (e.hp > 0 && e.x >= p_x - beam_reach && e.x <= p_x + beam_reach) e.hp -= beam_damage;
    }
}

}  // namespace

void special_phase() {
    const int32_t s = special;
    if (s <= 0) return;
    if (s <= last_charge) draw_charge_mark(p_x, s);
    if (s >= strike_tick && s <= last_beam) {
        special_x = screen_column(p_x);
        draw_beam(special_x);
    }
    if (s == strike_tick) strike();
    if (s == closing_tick) {
        special = 0;
        if (!quit) draw();
    } else {
        special += 1;
    }
}
