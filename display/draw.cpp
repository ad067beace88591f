#include "display/draw.h"

#include <cstdio>

#include "display/grid.h"
#include "game/state.h"

namespace {

constexpr int32_t bar_limit = 11;

void draw_bar_line(const char* label, int32_t value, int32_t row) {
    char line[32];
    std::snprintf(line, sizeof line, "%s%s", label, int_to_graph(value).c_str());
    grid_print("                        ", panel_column, row);
    grid_print(line, panel_column, row);
}

}  // namespace

std::string int_to_graph(int32_t value) {
    std::string bar;
    const int32_t tens = value / 10;
    const int32_t rest = value - tens * 10;
    for (int32_t i = 0; i < tens && i < bar_limit; ++i) bar += '0';
    if (rest > 5) {
        bar += 'o';
    } else if (rest > 0) {
        bar += '.';
    }
    if (bar.size() > bar_limit) bar.resize(bar_limit);
    return bar;
}

void draw() {
    grid_rect(' ', 0, 0, grid_width, grid_height);
    grid_hline('#', 1, 1, 17);
    grid_hline('#', 1, 17, 17);
    grid_vline('#', 1, 1, 17);
    grid_vline('#', 17, 1, 17);
    grid_print(controls_line, 1, 19);

    char line[32];
    if (wave == 9) {
        std::snprintf(line, sizeof line, "WAVE: --");
    } else {
        std::snprintf(line, sizeof line, "WAVE: %d", static_cast<int>(wave));
    }
    grid_print(line, panel_column, 2);
    std::snprintf(line, sizeof line, "SCORE: %d", static_cast<int>(score));
    grid_print(line, panel_column, 4);
    draw_bar_line("HEALTH: ", health, 6);
    draw_bar_line("ENERGY: ", energy, 8);

    grid_print("^", screen_column(p_x), screen_row(ship_row));
    if (b_active != 0) grid_print("|", screen_column(b_x), screen_row(b_y));
    if (enemies) {
        for (const enemy& e : *enemies) {
            if (e.hp > 0) grid_put(e.glyph, screen_column(e.x), screen_row(e.y));
        }
    }
    for (const bullet& b : b_list) {
        if (b.active) grid_put(b.glyph, screen_column(b.x), screen_row(b.y));
    }
}

void draw_laser_blank(int32_t x, int32_t y) { grid_print(" ", screen_column(x), screen_row(y)); }

void draw_charge_mark(int32_t x, int32_t charge_tick) {
    grid_print(charge_tick % 2 == 1 ? "  |  " : "  -  ", screen_column(x) - 2, screen_row(launch_row));
}

void draw_beam(int32_t centre) {
    for (int32_t c = centre - beam_reach; c <= centre + beam_reach; ++c) {
        grid_vline('!', c, screen_row(0), launch_row + 1);
    }
}

void draw_end_frame(const char* line1, const char* line2) {
    draw();
    grid_print(line1, panel_column, 10);
    grid_print(line2, panel_column, 11);
}
