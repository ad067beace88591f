// The game in a running Neovim, on Linux and macOS.
//
// Started by Neovim (`:Padstorm`, which runs `padstorm --embed` as its
// job) padstorm talks msgpack-RPC over its standard input and output;
// started from a shell or from Neovim's terminal it finds a Neovim on its
// socket (search.h). Either way it runs the game's Lua in that Neovim
// (lua/padstorm/game.lua, built in), which gives the game a scratch buffer
// of its own and tells it every key typed, and plays at 20 ticks a second
// until the game ends. Every frame makes the buffer's text exactly the
// frame (only the lines that changed are sent); every key typed in that
// Neovim, in any window and mode, is queued for the game and still does
// what it does in Neovim, but for the text typed at its prompts and on its
// command line, which the game's Lua keeps to Neovim. With --replay the
// keys come from a key script instead. Neovim quitting (or SIGTERM,
// SIGHUP, SIGINT) refuses the frame of the tick: a recording ends with
// `close` there.
//
// One thread: keys that arrive while the game waits for its tick or for
// Neovim's reply to a frame are queued in `events` for the next key drain.
// A frame's reply is taken while the game waits for the next tick: one
// frame at most is in flight, and a refused one ends the game before the
// next tick.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/text.h"
#include "game/port.h"
#include "host/neovim/game_lua.h"
#include "host/neovim/link.h"
#include "host/neovim/notifications.h"
#include "host/neovim/search.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/program.h"
#include "host/padstorm/stop_signals.h"
#include "script/script.h"

namespace {

constexpr int64_t ms = 1000000;  // nanoseconds
constexpr int64_t embed_answer_time = 5000 * ms;
// How long the game, once ended, waits for Neovim to hear that it has.
constexpr int64_t over_answer_time = 2000 * ms;

std::string frame_refused;  // why Neovim refused a frame, in its own words

// --- The game's buffer --------------------------------------------------------

int64_t game_buffer = 0;
std::vector<std::string> shown = {""};  // the buffer's lines as the game left them

// Waits for the reply to request `id`, however long Neovim holds it (it
// holds requests while a command is half typed), unless a signal ends the
// game meanwhile, or the editor that started padstorm ends. False when the
// link broke or the game is to end.
bool wait_reply(uint32_t id, rpc_message& reply) {
    while (!told_to_end()) {
        if (link_wait_reply(id, now_ns() + 100 * ms, reply)) return true;
        if (link_broken()) return false;
    }
    return false;
}

// Runs the game's Lua in Neovim, which takes the game's buffer there.
bool setup_buffer(int64_t channel, bool new_window) {
    const uint32_t id = link_request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string(game_lua));
        pk.pack_array(2);
        pk.pack(channel);
        pk.pack(new_window);
    });
    rpc_message reply;
    if (!wait_reply(id, reply)) return false;
    if (reply.failed) {
        std::fprintf(stderr, "padstorm: Neovim refused the game's buffer: %s\n", reply.error.c_str());
        return false;
    }
    const msgpack::object& r = reply.body.get();
    if (r.type != msgpack::type::POSITIVE_INTEGER) {
        nvim.error = "Neovim sent a buffer number that is not a number";
        return false;
    }
    game_buffer = static_cast<int64_t>(r.via.u64);
    return true;
}

// --- Frames and ticks --------------------------------------------------------

int64_t next_tick = 0;

// Lines `first` to `last` of the buffer (end-exclusive; -1 is the end) to
// be replaced by the frame's lines `from` to `to`.
struct run {
    int64_t first, last;
    size_t from, to;
};

// The frame sent whose reply has not been taken yet, if any.
bool frame_in_flight = false;
uint32_t frame_id = 0;

// Takes Neovim's reply to the frame in flight, waiting for it however long
// Neovim holds the request. False when the frame was refused, or the link
// broke, the buffer was wiped or a signal ends the game meanwhile. A wiped
// buffer says so before its frame's reply; any other error is Neovim
// refusing the frame ('nomodifiable', a failing autocommand).
bool frame_taken() {
    if (!frame_in_flight) return true;
    rpc_message reply;
    if (!wait_reply(frame_id, reply)) return false;
    frame_in_flight = false;
    if (buffer_gone) return false;
    if (reply.failed) {
        frame_refused = reply.error;
        record_close();
        return false;
    }
    const msgpack::object& r = reply.body.get();
    if (r.type != msgpack::type::BOOLEAN || !r.via.boolean) {
        nvim.error = "Neovim sent an answer to a frame that is not true";
        return false;
    }
    return true;
}

// Sends the runs of one frame in one request, without waiting for Neovim
// to take them: frame_taken() does, before the next frame or tick.
void put_runs(const std::vector<std::string>& lines, const std::vector<run>& runs, bool whole) {
    frame_in_flight = true;
    frame_id = link_request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string("return require('padstorm.game').put(...)"));
        pk.pack_array(3);
        pk.pack(game_buffer);
        pk.pack_array(static_cast<uint32_t>(runs.size()));
        for (const run& r : runs) {
            pk.pack_array(3);
            pk.pack(r.first);
            pk.pack(r.last);
            pk.pack_array(static_cast<uint32_t>(r.to - r.from));
            for (size_t i = r.from; i < r.to; ++i) pk.pack(lines[i]);
        }
        pk.pack(whole);
    });
}

// Makes the game's buffer exactly the frame: only the runs of lines that
// changed are sent (the game's Lua puts the whole frame back if the player
// typed into the buffer), in one request, once Neovim has taken the frame
// before. Neovim gone, the buffer wiped, an error reply or an unreadable
// one: the frame is refused.
bool put_frame(const char* text) {
    if (link_broken() || buffer_gone || told_to_end() || !frame_taken()) return false;
    std::vector<std::string> lines = frame_lines(text);

    std::vector<run> runs;
    const bool whole = lines.size() != shown.size();
    if (whole) {
        runs.push_back({0, -1, 0, lines.size()});
    } else {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == shown[i]) continue;
            if (!runs.empty() && runs.back().to == i) {
                runs.back().to = i + 1;
                runs.back().last = static_cast<int64_t>(i) + 1;
            } else {
                runs.push_back({static_cast<int64_t>(i), static_cast<int64_t>(i) + 1, i, i + 1});
            }
        }
        if (runs.empty()) return true;  // the buffer shows this frame already
    }
    put_runs(lines, runs, whole);
    shown = std::move(lines);
    return !link_broken();
}

// The game has ended: Neovim takes its last frame (a refusal of it still
// ends the game with status 1), and hears that the game is over, which
// gives the user's 'eventignore' back.
void game_over(int64_t channel) {
    frame_taken();
    if (link_broken() || parent_gone()) return;
    const uint32_t id = link_request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string("require('padstorm.game').over(...)"));
        pk.pack_array(1);
        pk.pack(channel);
    });
    rpc_message reply;
    link_wait_reply(id, now_ns() + over_answer_time, reply);
}

// A refused frame ends the game; a recording then ends with `close`, so its
// replay refuses the same frames.
bool neovim_window_write(const char* text) {
    if (!replay_closed() && put_frame(text)) return true;
    record_close();
    return false;
}

// One tick every 50 ms of the monotonic clock, once Neovim has taken the
// last frame. After a stall (Neovim held a frame, the machine was busy)
// the next tick comes at the next period: missed ticks are not made up in a
// burst. Keys arriving meanwhile are queued; when Neovim is gone or a
// signal ends the game the tick comes at once, and its frame is refused. A
// refused frame ends the game before the next tick, its own tick the last
// one recorded. A replay has no more ticks once its script has been
// played, or once q was pressed in the game's buffer. A recording that
// cannot be written ends the game at once.
bool neovim_wait_for_tick() {
    for (;;) {
        if (link_broken() || buffer_gone || told_to_end()) break;
        const int64_t left = next_tick - now_ns();
        if (left <= 0) break;
        link_sleep(left);
    }
    if (!frame_taken() && !frame_refused.empty()) return false;
    next_tick = next_tick_after(next_tick, now_ns());
    return take_tick_keys(stop_asked);
}

// Says in Neovim's message area how the game ended, with the score, and
// how to play another; not kept in :messages. Waits for Neovim to take it
// for a second at most: it is the last word, and nothing waits on it.
void say_end(bool embed) {
    const game_outcome result = game_result();
    std::string text;
    if (replay.on && !result.quit) {
        text = stop_asked ? "padstorm: the replay was stopped, score " : "padstorm: the recording has played, score ";
        text += std::to_string(result.score) + ".";
    } else {
        text = "padstorm: game over, score " + std::to_string(result.score) + ". " +
               (embed ? ":Padstorm starts another." : "Run padstorm again for another.");
    }
    const uint32_t id = link_request("nvim_echo", [&](auto& pk) {
        pk.pack_array(3);
        pk.pack_array(1);
        pk.pack_array(1);
        pk.pack(text);
        pk.pack(false);
        pk.pack_map(0);
    });
    rpc_message reply;
    link_wait_reply(id, now_ns() + 1000 * ms, reply);
}

}  // namespace

int play_in_neovim(const program_options& options) {
    const bool embed = options.embed;
    hooks.window_write = neovim_window_write;
    hooks.wait_for_tick = neovim_wait_for_tick;
    keys_from_neovim = !replay.on;
    nvim.notified = take_notification;

    int64_t channel = 0;
    bool in_terminal = false;
    if (embed) {
        link_open(STDIN_FILENO, STDOUT_FILENO);
        if (!link_hello(now_ns() + embed_answer_time, channel)) {
            if (nvim.out.closed && !nvim.error.empty()) {
                std::fprintf(stderr, "padstorm: %s\n", nvim.error.c_str());  // standard output cannot be written
            } else if (!nvim.error.empty()) {
                std::fprintf(stderr, "padstorm: what is on standard input and output is not a Neovim 0.7 or newer: %s\n",
                             nvim.error.c_str());
            } else {
                std::fputs("padstorm: no Neovim answered on standard input and output (--embed is for "
                           "Neovim's jobstart(..., {rpc = true}); :Padstorm uses it)\n",
                           stderr);
            }
            return 1;
        }
    } else {
        if (!find_neovim(options.server, channel, in_terminal)) return 1;
    }

    // In Neovim's terminal the keys also come to padstorm's own input,
    // where the terminal would echo them: they are not shown there, and are
    // read and dropped as they come.
    termios saved{};
    const bool quiet_tty = in_terminal && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        nvim.drain_fd = STDIN_FILENO;
    }

    bool ok = true;
    if (setup_buffer(channel, in_terminal)) {
        catch_stop_signals();
        init();
        next_tick = now_ns() + tick_period;
        main_loop();
        game_over(channel);
        if (!link_broken() && !buffer_gone && !told_to_end() && frame_refused.empty() && recorder.error == 0) {
            say_end(embed);
        }
    } else if (!nvim.closed) {
        ok = false;  // Neovim refused the buffer or answered nonsense
    }

    if (quiet_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!finish_recording(options.record)) ok = false;
    if (!nvim.error.empty()) {
        std::fprintf(stderr, "padstorm: %s; the game has ended\n", nvim.error.c_str());
        ok = false;
    } else if (!frame_refused.empty()) {
        std::fprintf(stderr, "padstorm: Neovim refused a frame: %s; the game has ended\n", frame_refused.c_str());
        ok = false;
    }
    // The link closes with the process; the last frame stays.
    return ok ? 0 : 1;
}
