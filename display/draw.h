// Composition of a whole frame: the box, the status panel, the controls
// line, and everything on the playfield.
#pragma once

#include <cstdint>
#include <string>

// Where the playfield and the panel are on the screen: playfield cell
// (x, y) is drawn at screen column x + 2, row y + 2, inside the box of `#`
// at columns and rows 1 and 17. The status panel and the end messages start
// at column 20.
constexpr int32_t screen_column(int32_t x) { return x + 2; }
constexpr int32_t screen_row(int32_t y) { return y + 2; }
constexpr int32_t panel_column = 20;

// Clears the grid and composes the frame of the current game state.
void draw();

// A blank in the laser's cell, playfield (x, y).
void draw_laser_blank(int32_t x, int32_t y);

// The special attack's charge mark on the launch row, centred on playfield
// column x: "  |  " on odd charge ticks, "  -  " on even ones.
void draw_charge_mark(int32_t x, int32_t charge_tick);

// The beam: columns of `!` from the top of the playfield down to the launch
// row, `beam_reach` screen columns on each side of `centre`.
void draw_beam(int32_t centre);

// The end of a game: the full frame with two lines of message under the
// status panel, on rows 10 and 11.
void draw_end_frame(const char* line1, const char* line2);

// The bar of a health or energy value: a `0` for every full ten, then `o`
// for a rest of 6 to 9 or `.` for 1 to 5. Empty below 1; never longer than
// 11 characters (the longest bar the panel has room for), so values above
// 110 are cut to their first 11 characters.
std::string int_to_graph(int32_t value);

constexpr const char* controls_line =
    "CONTROLS: Left/Right=Move  Up=Shoot  Down=Special  Q=Quit";
