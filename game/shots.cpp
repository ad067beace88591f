#include "game/shots.h"

#include <cstddef>

#include "game/loop.h"
#include "game/state.h"

void shot_fall(bullet& b) {
    switch (b.glyph) {
    case ':':
        b.y += 2;
        break;
    case 'V':
        // A V hangs in its cell for five frames before it falls.
        if (b.age > 4) {
            b.y += 1;
        } else {
            b.age += 1;
        }
        break;
    default:  // `*` and 0xBA
        b.y += 1;
        break;
    }
}

namespace {

int32_t damage(char glyph) {
    switch (glyph) {
    case '\xBA':
        return 5;
    case 'V':
        return 20;
    default:  // `*` and `:`
        return 10;
    }
}

}  // namespace

void shot_phase() {
    // A spent shot leaves the list at once, so b_list holds only live shots,
    // in the order they were fired. By index, not by iterator: the lose
    // sequence draws the list while we walk it, and at each of its draws the
    // list holds exactly the shots still live, moved or not yet moved.
    for (size_t i = 0; i < b_list.size();) {
        bullet& b = b_list[i];
        if (!b.active) {  // never in play: a shot leaves the list as it is spent
            b_list.erase(b_list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        shot_fall(b);
        if (b.y > last_row) b.active = false;
        if (b.x == p_x && b.y == ship_row) {
            b.active = false;
            health -= damage(b.glyph);
        }
        if (b.active) {
            ++i;
        } else {
            b_list.erase(b_list.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Once health is gone every further live shot of this pass shows the
        // lose frame again, with health as it stands then.
        if (health < 1) end_sequence("YOUR SHIP ASPLODE!", "SORRY =(");
    }
}
