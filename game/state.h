// The whole state of one game: the two entity records, their factories and
// every process-wide variable of the game, the display and the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/port.h"  // events, init

// The playfield is 15 by 15 cells, x and y from 0 to 14, y growing
// downwards. The ship moves along one row; its laser starts from the row
// above it.
constexpr int32_t last_column = 14;
constexpr int32_t last_row = 14;
constexpr int32_t ship_row = 13;
constexpr int32_t launch_row = 12;
// The special attack's beam strikes the ship's column and two on each side.
constexpr int32_t beam_reach = 2;

// One enemy of the current wave. Its glyph is both its picture and its kind.
struct enemy {
    char glyph;
    int32_t x;
    int32_t y;
    int32_t hp;   // alive while greater than 0
    int32_t aux;  // step of a mover, or tick counter of a blinker
};

// One shot fired by an enemy.
struct bullet {
    char glyph;
    int32_t x;
    int32_t y;
    int32_t age;  // how long a V shot has hung in its cell
    bool active;
};

using enemy_list = std::vector<enemy>;

enemy make_enemy(char glyph, int32_t x, int32_t y, int32_t hp, int32_t aux);
bullet make_bullet(char glyph, int32_t x, int32_t y, int32_t age, bool active);

// init() (game/port.h) sets the start values of a game. It leaves special,
// special_x, enemies, b_list, events and the screen as they are.

// reset_process (declared in game/port.h) puts every variable below as it
// is at process start.

// Game variables. Playfield coordinates run from 0 to 14; the ship is on row 13.
extern bool quit;
extern int32_t wave;     // 0 before the first tick, 1..8 in play, 9 after the win
extern int32_t score;
extern int32_t p_x;      // ship column
extern int32_t health;
extern int32_t energy;
extern int32_t b_x;      // laser column
extern int32_t b_y;      // laser row
extern int32_t b_active; // laser in flight
extern int32_t special;  // 0 idle, 1..12 the tick of the special attack to play next
extern int32_t special_x;  // screen column of the beam's centre
extern std::unique_ptr<enemy_list> enemies;  // the current wave; null before the first
extern std::vector<bullet> b_list;           // the live enemy shots, in the order they were fired
