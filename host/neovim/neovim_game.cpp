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
#include "host/padstorm/session.h"
#include "host/padstorm/stop_signals.h"
#include "script/script.h"

namespace {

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

// The frame sent whose reply has not been taken yet, if any.
bool frame_in_flight = false;
uint32_t frame_id = 0;

// Takes Neovim's reply to the frame in flight, waiting for it however long
// Neovim holds the request. False when the frame was refused, or the link
// broke, the buffer was wiped or a signal ends the game meanwhile. A wiped
// buffer says so before its frame's reply; any other error is Neovim
// refusing the frame ('nomodifiable', a failing autocommand), and the
// recording's last tick is the one whose frame was refused.
bool wait_frame_reply() {
    if (!frame_in_flight) return true;
    rpc_message reply;
    if (!wait_reply(frame_id, reply)) return false;
    frame_in_flight = false;
    if (buffer_gone) return false;
    if (reply.failed) {
        frame_refused = reply.error;
        record_close(recording);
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
// to take them: wait_frame_reply() does, before the next frame or tick. Each
// run replaces lines [first, shown_end) of the buffer with the frame's
// [first, lines_end); `whole` when the frame has another number of lines.
void put_runs(const std::vector<std::string>& lines, const std::vector<row_run>& runs, bool whole) {
    frame_in_flight = true;
    frame_id = link_request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string("return require('padstorm.game').put(...)"));
        pk.pack_array(3);
        pk.pack(game_buffer);
        pk.pack_array(static_cast<uint32_t>(runs.size()));
        for (const row_run& r : runs) {
            pk.pack_array(3);
            pk.pack(static_cast<int64_t>(r.first));
            pk.pack(whole ? int64_t{-1} : static_cast<int64_t>(r.shown_end));
            pk.pack_array(static_cast<uint32_t>(r.lines_end - r.first));
            for (size_t i = r.first; i < r.lines_end; ++i) pk.pack(lines[i]);
        }
        pk.pack(whole);
    });
}

// Makes the game's buffer exactly the frame: only the runs of lines that
// changed are sent (the game's Lua puts the whole frame back if the player
// typed into the buffer), in one request, once Neovim has taken the frame
// before. Neovim gone, the buffer wiped, an error reply or an unreadable
// one: the frame is refused.
bool neovim_show(std::vector<std::string> lines) {
    if (link_broken() || buffer_gone || !wait_frame_reply()) return false;
    const bool whole = lines.size() != shown.size();
    const std::vector<row_run> runs =
        whole ? std::vector<row_run>{{0, shown.size(), lines.size()}} : changed_rows(shown, lines);
    if (runs.empty()) return true;  // the buffer shows this frame already
    put_runs(lines, runs, whole);
    shown = std::move(lines);
    return !link_broken();
}

// Takes what Neovim sends until the tick is due (keys, replies, all of it
// at each wake-up), and then the reply to the frame in flight, however long
// Neovim holds it: one frame at most is in flight, and a refused one ends
// the game before the next tick.
void neovim_serve_until(int64_t deadline) {
    for (;;) {
        if (link_broken() || buffer_gone || told_to_end()) break;
        const int64_t left = deadline - now_ns();
        if (left <= 0) break;
        link_sleep(left);
    }
    wait_frame_reply();
}

editor_state neovim_state() {
    if (!nvim.error.empty() || !frame_refused.empty()) return editor_state::failed;
    if (link_broken() || buffer_gone) return editor_state::gone;
    // (q in a live game is the game's own Q, which the game takes.)
    if (stop_asked && replay.on) return editor_state::stop_asked;
    return editor_state::here;
}

int64_t channel = 0;         // padstorm's channel in Neovim
bool embedded = false;       // --embed: :Padstorm started it
bool over_told = false;

// The game has ended: Neovim takes its last frame (a refusal of it still
// ends the game with status 1), and hears that the game is over, which
// gives the user's 'eventignore' back.
void game_over() {
    if (over_told) return;
    over_told = true;
    wait_frame_reply();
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

// Says in Neovim's message area how the game ended, with the score, and
// how to play another; not kept in :messages. Waits for Neovim to take it
// for a second at most: it is the last word, and nothing waits on it.
// Nothing is said to a Neovim that has gone, wiped the buffer, refused a
// frame, or whose game a signal ended, nor when the recording failed.
void neovim_say_end(game_end how, int32_t score) {
    game_over();
    if (link_broken() || buffer_gone || told_to_end() || !frame_refused.empty() || recording.writer.error != 0) {
        return;
    }
    std::string text;
    if (how == game_end::played) {
        text = "padstorm: the recording has played, score " + std::to_string(score) + ".";
    } else if (how == game_end::stopped) {
        text = "padstorm: the replay was stopped, score " + std::to_string(score) + ".";
    } else {
        text = "padstorm: game over, score " + std::to_string(score) + ". " +
               (embedded ? ":Padstorm starts another." : "Run padstorm again for another.");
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

// In Neovim's terminal the keys also come to padstorm's own input, where
// the terminal would echo them: they are not shown there while the game
// plays, and are read and dropped as they come.
termios saved_tty{};
bool quiet_tty = false;

void quiet_terminal() {
    quiet_tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_tty) == 0;
    if (!quiet_tty) return;
    termios quiet = saved_tty;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    nvim.drain_fd = STDIN_FILENO;
}

void neovim_finish() {
    game_over();
    if (quiet_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
}

std::string neovim_fault() {
    if (!nvim.error.empty()) return nvim.error;
    if (!frame_refused.empty()) return "Neovim refused a frame: " + frame_refused;
    return "";
}

// Talks to the Neovim on standard input and output, which started padstorm
// as its job. False, having said why, when no Neovim 0.7 or newer answers.
bool hello_embedded() {
    link_open(STDIN_FILENO, STDOUT_FILENO);
    if (link_hello(now_ns() + embed_answer_time, channel)) return true;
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
    return false;
}

}  // namespace

int play_in_neovim(const program_options& options) {
    embedded = options.embed;
    keys_from_neovim = !replay.on;
    nvim.notified = take_notification;

    bool in_terminal = false;
    if (embedded ? !hello_embedded() : !find_neovim(options.server, channel, in_terminal)) return 1;
    if (in_terminal) quiet_terminal();
    if (!setup_buffer(channel, in_terminal)) {
        if (quiet_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        if (nvim.closed) return 0;
        if (!nvim.error.empty()) std::fprintf(stderr, "padstorm: %s; the game has ended\n", nvim.error.c_str());
        return 1;  // Neovim refused the buffer or answered nonsense
    }
    const editor_port port = {.show = neovim_show, .serve_until = neovim_serve_until, .state = neovim_state,
                              .say_end = neovim_say_end, .finish = neovim_finish, .fault = neovim_fault};
    // The link closes with the process; the last frame stays.
    return play_session(port, options.record, now_ns() + tick_period);
}
