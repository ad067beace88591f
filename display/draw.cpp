#include "display/draw.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "display/grid.h"
#include "game/state.h"

namespace {

constexpr int32_t bar_limit = 11;

// Every frame starts from the same picture: spaces, the box of `#` around
// the playfield and the controls line. It is composed once with the grid
// operations and copied at the start of every redraw.
const std::array<char, grid_cells>& frame_background() {
    static const std::array<char, grid_cells> background = [] {
        grid_rect(' ', 0, 0, grid_width, grid_height);
        grid_hline('#', 1, 1, 17);
        grid_hline('#', 1, 17, 17);
        grid_vline('#', 1, 1, 17);
        grid_vline('#', 17, 1, 17);
        grid_print(controls_line, 1, 19);
        std::array<char, grid_cells> picture;
        std::memcpy(picture.data(), screen, grid_cells);
        return picture;
    }();
    return background;
}

// A panel line: the label, then `value` as "%d" writes it.
void draw_number_line(std::string_view label, int32_t value, int32_t row) {
    char line[32];
    label.copy(line, label.size());
    const char* end = std::to_chars(line + label.size(), line + sizeof line, value).ptr;
    grid_print(std::string_view(line, static_cast<size_t>(end - line)), panel_column, row);
}

// A panel line: the label, then the bar of `value`. The panel's cells are
// spaces already, so a shorter bar than last frame's leaves nothing behind.
void draw_bar_line(std::string_view label, int32_t value, int32_t row) {
    grid_print(label, panel_column, row);
    grid_print(int_to_graph(value), panel_column + static_cast<int32_t>(label.size()), row);
}

}  // namespace

std::string int_to_graph(int32_t value) {
    const int32_t tens = value / 10;
    const int32_t rest = value - tens * 10;
    std::string bar(static_cast<size_t>(std::clamp(tens, 0, bar_limit)), '0');
    if (rest > 5) {
        bar += 'o';
    } else if (rest > 0) {
        bar += '.';
    }
    if (bar.size() > bar_limit) bar.resize(bar_limit);
    return bar;
}

void draw() {
    std::memcpy(screen, frame_background().data(), grid_cells);

    if (wave == 9) {
        grid_print("WAVE: --", panel_column, 2);
    } else {
        draw_number_line("WAVE: ", wave, 2);
    }
    draw_number_line("SCORE: ", score, 4);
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
