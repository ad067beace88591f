#include "host/padstorm/session.h"

#include <cstdio>
#include <string>

#include "display/text.h"
#include "game/port.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/program.h"
#include "host/padstorm/stop_signals.h"
#include "script/recording.h"

namespace {

struct {
    const editor_port* port = nullptr;
    int64_t next_tick = 0;
    bool ended = false;  // `how` is known before the game's own end
    game_end how = game_end::quit;
} session;

void end_as(game_end how) {
    if (session.ended) return;
    session.ended = true;
    session.how = how;
}

bool editor_here() {
    const editor_state state = session.port->state();
    return state == editor_state::here || state == editor_state::stop_asked;
}

// Why the editor no longer takes frames.
game_end editor_end() {
    if (stop_signal != 0) return game_end::stopped;
    return game_end::gone;
}

// A frame is refused once the editor has gone, been given up or told to
// end, or a replay's host went away (its `close`): the recording marks the
// tick, so that its replay refuses the same frames.
bool session_window_write(const char* text) {
    if (replay.on && replay.script.closed) {
        end_as(game_end::played);
    } else if (!editor_here() || told_to_end()) {
        end_as(editor_end());
    } else if (session.port->show(frame_lines(text))) {
        return true;
    } else {
        end_as(game_end::gone);
    }
    record_close(recording);
    return false;
}

// One tick every 50 ms of the monotonic clock, missed ones not made up in
// a burst. An editor that has gone, or a signal, still gives the tick,
// whose frame is then refused; one given up, or that refused a frame,
// gives none. A replay has no more ticks once its script has played or the
// editor asked to stop; a recording that cannot be written ends the game.
bool session_wait_for_tick() {
    session.port->serve_until(session.next_tick);
    session.next_tick = next_tick_after(session.next_tick, now_ns());
    const editor_state state = session.port->state();
    if (state == editor_state::failed) {
        end_as(game_end::gone);
        record_close(recording);
        return false;
    }
    if (state == editor_state::stop_asked) {
        end_as(game_end::stopped);
        return false;
    }
    if (replay.on) {
        std::string error;  // a script changed since it was checked, and turned bad, stops there
        if (!script_play_tick(replay.script, events, error)) {
            end_as(game_end::played);
            return false;
        }
    }
    if (!record_game_tick(events)) {
        end_as(game_end::stopped);
        return false;
    }
    return true;
}

game_end how_it_ended() {
    if (session.ended) return session.how;
    return game_end_of(game_result());
}

}  // namespace

void say_dropped_keys(int64_t dropped, std::size_t most) {
    if (dropped <= 0) return;
    std::fprintf(stderr, "padstorm: %lld key%s dropped: more than %zu waited for one tick\n",
                 static_cast<long long>(dropped), dropped == 1 ? " was" : "s were", most);
}

int play_session(const editor_port& port, const std::string& record_path, int64_t first_tick) {
    session.port = &port;
    session.next_tick = first_tick;
    hooks.window_write = session_window_write;
    hooks.wait_for_tick = session_wait_for_tick;
    catch_stop_signals();
    init();
    main_loop();

    const game_end how = how_it_ended();
    // An editor that went away may still read (it closed only padstorm's
    // input): each port knows whether it can be told. One given up cannot.
    const bool heard = port.state() != editor_state::failed && !parent_gone();
    std::string record_error;
    const bool recorded = finish_recording(record_path, record_error);
    if (!recorded) {
        std::fprintf(stderr, "padstorm: %s\n", record_error.c_str());
        if (heard && port.say_error != nullptr) port.say_error(error_reason::record_write, record_error);
    }
    if (heard) port.say_end(how, game_result().score);
    port.finish();
    const std::string fault = port.fault();
    if (!fault.empty()) std::fprintf(stderr, "padstorm: %s; the game has ended\n", fault.c_str());
    return recorded && fault.empty() ? 0 : 1;
}
