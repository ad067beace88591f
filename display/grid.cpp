#include "display/grid.h"

#include <algorithm>
#include <cstring>

#include "game/port.h"
#include "game/state.h"

char screen[grid_cells] = {};
int64_t off_grid_writes = 0;

namespace {

// Cell indices only grow along every write, so its first and last cells
// tell whether it stays inside the grid.
void check_reach(int64_t first, int64_t last) {
    if (first < 0 || last >= grid_cells) ++off_grid_writes;
}

// Flat index of a cell, wide enough for any pair of 32-bit coordinates.
int64_t flat(int64_t column, int64_t row) { return row * grid_width + column; }

// Cells start, start+1, ... start+count-1, those inside the grid only.
void fill_run(char c, int64_t start, int64_t count) {
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = std::min<int64_t>(start + count, grid_cells);
    if (from < to) std::memset(screen + from, c, static_cast<size_t>(to - from));
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void grid_hline(char c, int32_t column, int32_t row, int32_t length) {
    if (length <= 0) return;
    check_reach(flat(column, row), flat(column, row) + length - 1);
    fill_run(c, flat(column, row), length);
}

void grid_vline(char c, int32_t column, int32_t row, int32_t length) {
    if (length <= 0) return;
    check_reach(flat(column, row), flat(column, int64_t{row} + length - 1));
    // Only the steps i whose index (row + i) * 60 + column lies in the grid.
    const int64_t first = std::max<int64_t>(0, -floor_div(column, grid_width) - row - 1);
    for (int64_t i = first; i < length; ++i) {
        const int64_t index = flat(column, row + i);
        if (index >= grid_cells) break;
        if (index >= 0) screen[index] = c;
    }
}

void grid_rect(char c, int32_t column, int32_t row, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    check_reach(flat(column, row), flat(column, int64_t{row} + height - 1) + width - 1);
    if (width >= grid_width) {
        // Neighbouring rows' runs meet, so the block is one unbroken run.
        const int64_t start = flat(column, row);
        fill_run(c, start, (int64_t{height} - 1) * grid_width + width);
        return;
    }
    const int64_t first = std::max<int64_t>(0, -floor_div(column, grid_width) - row - 2);
    for (int64_t j = first; j < height; ++j) {
        const int64_t start = flat(column, row + j);
        if (start >= grid_cells) break;
        fill_run(c, start, width);
    }
}

void grid_print(std::string_view text, int32_t column, int32_t row) {
    const int64_t start = flat(column, row);
    const int64_t length = static_cast<int64_t>(text.size());
    if (length > 0) check_reach(start, start + length - 1);
    const int64_t from = std::max<int64_t>(0, -start);
    const int64_t to = std::min<int64_t>(length, grid_cells - start);
    if (from < to) std::memcpy(screen + start + from, text.data() + from, static_cast<size_t>(to - from));
}

void grid_put(char c, int32_t column, int32_t row) {
    const int64_t index = flat(column, row);
    check_reach(index, index);
    if (index >= 0 && index < grid_cells) screen[index] = c;
}

namespace {

constexpr int32_t line_size = grid_width + 2;  // a row and its CR LF
constexpr int32_t text_size = grid_height * line_size + 1;

// The frame text into `text`, which holds text_size bytes.
void write_frame_text(char* text) {
    for (int32_t r = 0; r < grid_height; ++r) {
        char* line = text + r * line_size;
        std::memcpy(line, screen + r * grid_width, grid_width);
        line[grid_width] = '\r';
        line[grid_width + 1] = '\n';
    }
    text[text_size - 1] = '\0';
}

}  // namespace

std::string frame_text() {
    std::string text(text_size, '\0');
    write_frame_text(text.data());
    return text;
}

void display_flip() {
    // One buffer for every frame: the host has the text only while
    // window_write runs.
    static char text[text_size];
    write_frame_text(text);
    if (!window_write(text)) quit = true;
}
