// padstorm-bot: a host that plays the game itself. Before every tick it
// reads the state and presses its keys; at the end it prints them as a key
// script. It played the won game kept in tests/games/.
//
// The ship may take several steps in one tick, so the bot always stands
// where no shot lands next tick: under the lowest live enemy it can reach
// safely, firing whenever the laser is free, and it starts a special attack
// whenever one is free, standing under the most enemies in its damage tick.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/enemies.h"
#include "game/port.h"
#include "game/shots.h"
#include "game/state.h"
#include "script/script.h"

namespace {

constexpr size_t max_ticks = 100000;
std::vector<std::vector<int32_t>> ticks;  // the keys pressed before each tick

bool safe(int32_t column) {
    for (bullet b : b_list) {
        if (!b.active) continue;
        shot_fall(b);
        if (b.x == column && b.y == ship_row) return false;
    }
    return true;
}

int32_t live_within(int32_t column, int32_t reach) {
    int32_t n = 0;
    for (const enemy& e : *enemies) n += e.hp > 0 && e.x >= column - reach && e.x <= column + reach;
    return n;
}

// Where an enemy will stand when a laser fired now reaches its row: the
// laser meets row y in the (launch_row - y)th tick from now, counting this
// one, and a patrolling `<` or `>` steps every tick before the laser moves.
int32_t arrival_column(enemy e) {
    if (e.glyph != '<' && e.glyph != '>') return e.x;
    for (int32_t t = 0; t < launch_row - e.y; ++t) patrol(e);
    return e.x;
}

// Best column for the ship this tick, by a score: higher is better.
int32_t choose_column() {
    int32_t best = p_x;
    long best_score = -1'000'000;
    for (int32_t c = 0; c <= last_column; ++c) {
        if (!safe(c)) continue;
        long score = -std::abs(c - p_x);  // stay close
        if (enemies && special == 8) score += 1000 * live_within(c, beam_reach);
        if (enemies && b_active == 0) {
            for (const enemy& e : *enemies) {
                if (e.hp > 0 && arrival_column(e) == c) score = std::max(score, 100L + e.y * 10 - std::abs(c - p_x));
            }
        }
        if (score > best_score) {
            best_score = score;
            best = c;
        }
    }
    return best;
}

// This tick's keys.
std::vector<int32_t> choose_keys() {
    std::vector<int32_t> keys;
    if (!enemies) return keys;  // the first tick: nothing to aim at yet
    const int32_t target = choose_column();
    for (int32_t c = p_x; c > target; --c) keys.push_back(key_left);
    for (int32_t c = p_x; c < target; ++c) keys.push_back(key_right);
    bool under_enemy = false;
    for (const enemy& e : *enemies) under_enemy |= e.hp > 0 && arrival_column(e) == target;
    if (b_active == 0 && under_enemy) keys.push_back(key_up);
    if (special == 0 && energy >= 25 && live_within(target, beam_reach) >= 3) keys.push_back(key_down);
    return keys;
}

}  // namespace

bool window_write(const char*) { return true; }

bool wait_for_tick() {
    if (ticks.size() >= max_ticks) return false;
    ticks.push_back(choose_keys());
    events.insert(events.end(), ticks.back().begin(), ticks.back().end());
    return true;
}

int main(int argc, char** argv) {
    const char* const usage =
        "usage: padstorm-bot [--help | --version]\n"
        "Plays a game by itself and prints its keys as a key script. Exit status:\n"
        "0 when it won the game, 1 when it did not, 2 for a bad option or when the\n"
        "script could not be written.\n";
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("padstorm " PADSTORM_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return std::fputs(usage, stdout) < 0 || std::fflush(stdout) != 0 ? 2 : 0;
    }
    if (argc > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    init();
    main_loop();
    // The first tick has no keys, so its line can carry the header.
    std::printf("# A won game, played by tools/padstorm-bot.cpp: %zu ticks, score %d, health %d\n",
                ticks.size(), static_cast<int>(score), static_cast<int>(health));
    script_writer writer;
    writer.out = stdout;
    for (size_t i = 1; i < ticks.size(); ++i) script_write_tick(writer, ticks[i]);
    if (!script_write_end(writer)) return 2;
    return wave == 9 && health > 0 ? 0 : 1;
}
