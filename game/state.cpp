#include "game/state.h"

#include <cstring>

#include "display/grid.h"
#include "game/random.h"

bool quit = false;
int32_t wave = 0;
int32_t score = 0;
int32_t p_x = 0;
int32_t health = 0;
int32_t energy = 0;
int32_t b_x = 0;
int32_t b_y = 0;
int32_t b_active = 0;
int32_t special = 0;
int32_t special_x = 0;
std::unique_ptr<enemy_list> enemies;
// Defined in this order so that at exit b_list goes before events.
std::deque<int32_t> events;
std::vector<bullet> b_list;

enemy make_enemy(char glyph, int32_t x, int32_t y, int32_t hp, int32_t aux) {
    return enemy{glyph, x, y, hp, aux};
}

bullet make_bullet(char glyph, int32_t x, int32_t y, int32_t age, bool active) {
    return bullet{glyph, x, y, age, active};
}

void init() {
    wave = 0;
    score = 0;
    p_x = 7;
    b_x = 0;
    b_y = 0;
    b_active = 0;
    health = 100;
    energy = 100;
    quit = false;
}

void reset_process() {
    quit = false;
    wave = score = p_x = health = energy = 0;
    b_x = b_y = b_active = special = special_x = 0;
    enemies.reset();
    b_list.clear();
    events.clear();
    std::memset(screen, 0, sizeof screen);
    off_grid_writes = 0;
    rand_state = 1;
}

game_outcome game_result() { return {wave, score, health, energy, quit}; }
