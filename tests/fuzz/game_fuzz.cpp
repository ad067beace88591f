// Whole games from arbitrary bytes, played through the real main loop by a
// host that reads its keys, ticks and refusals from the input. After every
// tick the game state must hold what the rules promise; the sanitizers
// watch the rest.
//
// The input, byte by byte:
//   0x00..0x04  queue one of the keys that act: left, up, right, down, q
//   0x05        queue the 32-bit code in the next four bytes (little-endian)
//   0x06        the host refuses every frame from the next tick on
//   0x07 n      n + 1 ticks; the queued keys reach the first
//   other       one tick
// A game stops when it ends, when the input runs out, or after max_ticks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/grid.h"
#include "game/port.h"
#include "game/state.h"

namespace {

constexpr int64_t max_ticks = 5'000;

struct {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;          // next input byte
    int64_t idle = 0;       // ticks still to give for a 0x07
    int64_t ticks = 0;      // ticks given
    bool refusing = false;  // the host is gone
} input;

uint8_t next_byte() { return input.at < input.size ? input.data[input.at++] : 0; }

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "game fuzz, tick %lld: %s\n", static_cast<long long>(input.ticks), what);
        std::abort();
    }
}

bool sane_shot(const bullet& b) {
    const bool known = b.glyph == '*' || b.glyph == ':' || b.glyph == 'V' || b.glyph == '\xBA';
    return b.active && known && b.x >= 0 && b.x <= last_column && b.y >= 0 && b.y <= last_row &&
           b.age >= 0 && b.age <= 5;
}

// What the rules promise between two ticks.
void check_state() {
    require(p_x >= 0 && p_x <= last_column, "ship outside columns 0..14");
    require(energy == 0 || energy == 25 || energy == 50 || energy == 75 || energy == 100,
            "energy not a multiple of 25 in 0..100");
    require(special >= 0 && special <= 12, "special outside 0..12");
    require(b_active == 0 || b_active == 1, "b_active neither 0 nor 1");
    if (b_active != 0) require(b_x >= 0 && b_x <= last_column && b_y >= 0 && b_y <= 11, "laser off the playfield");
    require(wave >= 0 && wave <= 9, "wave outside 0..9");
    require(health <= 100, "health above 100");
    for (const bullet& b : b_list) require(sane_shot(b), "a shot in b_list is spent or not sane");
    require(b_list.size() <= 256, "b_list keeps growing");
    require(off_grid_writes == 0, "a write left the grid");
}

}  // namespace

bool window_write(const char* text) {
    // The frame text: up to 20 lines of 60 characters, each ended by CR LF;
    // it ends early only at a cell still zero before the first redraw.
    const size_t length = std::strlen(text);
    require(length <= 1240, "frame text longer than 1240 bytes");
    for (size_t line_end = 60; line_end + 1 < length; line_end += 62) {
        require(text[line_end] == '\r' && text[line_end + 1] == '\n', "a frame line without its CR LF");
    }
    return !input.refusing;
}

bool wait_for_tick() {
    if (input.ticks > 0) check_state();
    require(events.empty(), "keys left in the queue after a tick");
    if (input.ticks >= max_ticks) return false;
    if (input.idle > 0) {
        --input.idle;
        ++input.ticks;
        return true;
    }
    while (input.at < input.size) {
        const uint8_t op = next_byte();
        if (op <= 0x04) {
            constexpr int32_t acting[] = {key_left, key_up, key_right, key_down, key_q};
            events.push_back(acting[op]);
        } else if (op == 0x05) {
            uint32_t code = 0;
            for (int i = 0; i < 4; ++i) code |= uint32_t{next_byte()} << (8 * i);
            events.push_back(static_cast<int32_t>(code));
        } else if (op == 0x06) {
            input.refusing = true;
        } else {
            if (op == 0x07) input.idle = next_byte();
            ++input.ticks;
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_process();
    input.data = data;
    input.size = size;
    input.at = 0;
    input.idle = 0;
    input.ticks = 0;
    input.refusing = false;
    init();
    main_loop();
    if (input.ticks > 0) check_state();
    return 0;
}
