// padstorm in a web page: the game as a WebAssembly module that the page's
// script drives from its own event loop. The page calls `web_tick` every
// 50 ms and shows `web_frame` in its textarea; the game never blocks.
//
// What the page calls (all on the page's one thread):
//
//   web_new_game()            a fresh game: one process reset and `init`
//   web_key(code)             a key-down, as a Windows virtual-key code
//   web_tick()                one tick; 0 once the game has ended
//   web_frame()               the last frame shown, 20 UTF-8 lines joined by LF
//   web_recording()           the keys of the game so far, as a key script
//   web_load_script(p, n)     checks a key script; "" or why it cannot be
//                             played (the reader's message, or no ticks)
//   web_script_ticks()        ticks of the script just checked
//   web_play_script()         a fresh game that plays that script
//   web_outcome()             how the game stands: "RESULT SCORE WAVE TICKS",
//                             RESULT won, lost, quit (Q, or a recording's
//                             host gone) or on (not ended); TICKS played
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <string>
#include <vector>

#include "display/text.h"
#include "game/port.h"
#include "host/common/game_end.h"
#include "script/recording.h"
#include "script/script.h"

namespace {

// A key script the page has loaded, read a line at a time as it plays, in
// the memory of its text and one line.
struct loaded_script {
    script_playback playback;
    int64_t ticks = 0;  // all its ticks, repeats expanded
};

// Takes a script the page was given if every line of it reads; otherwise
// sets `error` to the reader's message for the first bad line.
bool check_script(const char* bytes, size_t size, loaded_script& checked, std::string& error) {
    checked.playback.source = script_text(std::string_view(bytes, size), "the script");
    return script_check(checked.playback.source, error, &checked.ticks);
}

struct {
    std::string frame;          // the last frame the game presented, as it came
    bool playing = false;       // a game is under way (not ended)
    bool from_script = false;   // its keys come from `played`, not the page
    bool closed = false;        // a recording's `close`: every frame is refused
    int64_t ticks = 0;          // ticks played in this game
    loaded_script loaded;       // checked by web_load_script, not yet played
    script_playback played;     // the one being played
    game_recording recording;   // the keys of this game, tick by tick
    char* recorded = nullptr;   // the recording's text (open_memstream)
    size_t recorded_size = 0;
    std::string shown;          // web_frame's text, kept until the next call
} page;

void start_game() {
    reset_process();
    init();
    page.frame.clear();
    page.closed = false;
    page.ticks = 0;
    page.playing = true;
    if (page.recording.writer.out != nullptr) std::fclose(page.recording.writer.out);
    std::free(page.recorded);  // open_memstream's buffer is ours once closed
    page.recorded = nullptr;
    page.recorded_size = 0;
    page.recording = game_recording{};
    page.recording.writer.out = open_memstream(&page.recorded, &page.recorded_size);
}

// One tick with the keys the page (or the script) queued; false when the
// game has ended, before or by this tick.
bool run_one_tick() {
    if (!page.playing) return false;
    bool close = false;
    if (page.from_script) {
        std::string error;  // none: the script was checked
        if (!script_play_tick(page.played, events, error)) {
            page.playing = false;
            return false;
        }
        close = page.played.closed;
    }
    record_tick(page.recording, events);
    // A recording's host that went away stays away, as in the game recorded.
    if (close && !page.closed) {
        page.closed = true;
        record_close(page.recording);
    }
    tick();
    ++page.ticks;
    if (game_result().quit) page.playing = false;
    return page.playing;
}

}  // namespace

bool window_write(const char* text) {
    if (page.closed) return false;
    page.frame.assign(text);
    return true;
}

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_new_game() {
    page.from_script = false;
    start_game();
}

EMSCRIPTEN_KEEPALIVE void web_key(int32_t code) {
    // Keys of the page reach a game that is being played by the page.
    if (page.playing && !page.from_script) events.push_back(code);
}

EMSCRIPTEN_KEEPALIVE int web_tick() { return run_one_tick() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* web_frame() {
    page.shown.clear();
    for (const std::string& line : frame_lines(page.frame.c_str())) {
        if (!page.shown.empty()) page.shown += '\n';
        page.shown += line;
    }
    return page.shown.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_recording() {
    if (page.recording.writer.out == nullptr) return "";
    // Writes the run being counted: the next tick starts a line of its own,
    // which plays back the same.
    script_write_end(page.recording.writer);
    return page.recorded != nullptr ? page.recorded : "";
}

EMSCRIPTEN_KEEPALIVE const char* web_load_script(const char* bytes, size_t size) {
    static std::string error;
    loaded_script checked;
    if (!check_script(bytes, size, checked, error)) return error.c_str();
    if (checked.ticks == 0) return "no ticks to play: the recording is empty";
    page.loaded = std::move(checked);
    return "";
}

EMSCRIPTEN_KEEPALIVE double web_script_ticks() { return static_cast<double>(page.loaded.ticks); }

EMSCRIPTEN_KEEPALIVE const char* web_outcome() {
    static char text[96];
    const game_outcome result = game_result();
    const char* how = result.quit ? game_end_word(game_end_of(result)) : "on";
    std::snprintf(text, sizeof text, "%s %d %d %lld", how, static_cast<int>(result.score),
                  static_cast<int>(result.wave), static_cast<long long>(page.ticks));
    return text;
}

EMSCRIPTEN_KEEPALIVE void web_play_script() {
    page.played = page.loaded.playback;
    page.from_script = true;
    start_game();
}

}  // extern "C"
