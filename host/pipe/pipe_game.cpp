// The game for an editor that runs padstorm as its child (`padstorm
// --pipe`): keys come a line at a time on standard input, each frame goes
// out on standard output as the rows that changed (protocol.h), 20 ticks a
// second, the first at once.
//
// Nothing the editor does can hold padstorm or make it grow. What it sends
// is read as it comes, at most pipe_read_max bytes a tick, counting the
// part of a line carried over from the tick before (a flood waits in the
// pipe, and costs next to nothing; no key is dropped); what padstorm
// writes waits in a bounded outbox and is written without blocking, and an
// editor that takes none of it for 5 s is given up, as is one whose output
// cannot be written at all (a full disk). Its input closing, or the editor
// itself ending (padstorm's parent), means the editor has gone: the game
// ends at once, as Neovim quitting ends it, and a recording ends with
// `close` on that tick.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/text.h"
#include "game/port.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/outbox.h"
#include "host/padstorm/program.h"
#include "host/padstorm/stop_signals.h"
#include "host/pipe/protocol.h"

namespace {

constexpr int64_t ms = 1000000;  // nanoseconds
// The most read from the editor in one tick, with the part of a line
// carried over from the tick before: far more than anyone types, little
// enough that a flood costs next to nothing, and never more keys than may
// wait for a tick (a key takes two bytes at least, its line end or the
// space after it counted), so that no key is dropped, Q least of all.
constexpr size_t pipe_read_max = 2 * pipe_max_keys;
struct {
    pipe_input input;
    bool input_closed = false;   // the editor has gone
    size_t read_this_tick = 0;   // with the line carried over into the tick
    outbox out;                  // written to standard output, not yet taken by the editor
    std::string error;           // why the editor was given up
    std::vector<std::string> shown;  // the rows the editor shows
    int64_t next_tick = 0;
} editor;

bool editor_gone() { return editor.input_closed || editor.out.closed || !editor.error.empty() || told_to_end(); }

// Writes what the outbox holds, as much as the editor takes now, and gives
// the editor up when it has taken nothing for too long. A write that fails
// because the editor has gone (its input to padstorm closed too) ends the
// game as the input closing does; any other is a fault.
void flush_outbox() {
    outbox_flush(editor.out);
    if (editor.out.closed && editor.error.empty() && !editor.input_closed &&
        !outbox_peer_gone(editor.out, STDIN_FILENO)) {
        editor.error = std::string("cannot write to the editor: ") + std::strerror(editor.out.error);
    }
    if (outbox_stuck(editor.out) && editor.error.empty()) {
        editor.error =
            "the editor took nothing padstorm wrote for " + std::to_string(outbox_write_limit / 1000000000) + " s";
    }
}

void send(const std::string& text) {
    if (!outbox_add(editor.out, text)) {
        if (editor.error.empty()) editor.error = "the editor took too little of what padstorm wrote";
        return;
    }
    flush_outbox();
}

// Reads what the editor has sent, up to what a tick may read: one read,
// of what poll said is there, so that it never waits.
void read_input() {
    char block[4096];
    ssize_t got;
    do {
        got = read(STDIN_FILENO, block, std::min(sizeof block, pipe_read_max - editor.read_this_tick));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        editor.read_this_tick += static_cast<size_t>(got);
        pipe_take(editor.input, std::string_view(block, static_cast<size_t>(got)), events, !replay.on);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        editor.input_closed = true;  // end of input, or it cannot be read: the editor has gone
    }
}

// Waits until `deadline` (or a signal, or the editor going), reading the
// editor's keys and writing the outbox as the editor takes it.
void sleep_until(int64_t deadline) {
    while (!editor_gone()) {
        const int64_t left = deadline - now_ns();
        if (left <= 0) return;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
        // A tick's reading done, the rest waits in the pipe until the next.
        if (editor.read_this_tick >= pipe_read_max) fds[0].fd = -1;
        if (editor.out.pending.empty()) fds[1].fd = -1;
        // (While something waits to be written, the wait ends when the
        // editor would count as stuck.)
        const int64_t wait = outbox_wait_bound(editor.out, left);
        const int timeout_ms = static_cast<int>((wait + ms - 1) / ms);
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            editor.error = std::string("cannot wait for the editor: ") + std::strerror(errno);
            return;
        }
        if (fds[0].revents != 0) read_input();
        // (An editor that closed its end shows when the write fails.)
        if (!editor.out.pending.empty()) flush_outbox();
    }
}

// The rows that changed go to the editor. Refused (the game ends) once the
// editor has gone or given up, or a replay's host has gone.
bool pipe_window_write(const char* text) {
    if (replay_closed() || editor_gone()) {
        record_close();
        return false;
    }
    std::vector<std::string> lines = frame_lines(text);
    send(pipe_frame(editor.shown, lines));
    editor.shown = std::move(lines);
    return true;
}

// One tick every 50 ms of the monotonic clock; at once when the editor has
// gone or a signal ends the game (its frame is then refused). A replay has
// no more ticks once its script has played or `stop` came; a recording
// that cannot be written ends the game at once.
bool pipe_wait_for_tick() {
    sleep_until(editor.next_tick);
    editor.next_tick = next_tick_after(editor.next_tick, now_ns());
    // The part of a line read but not yet ended gives its keys in the tick
    // that reads its end, and so counts as read in that tick.
    editor.read_this_tick = editor.input.too_long ? 0 : editor.input.line.size();
    return take_tick_keys(editor.input.stop);
}

// Standard output written without blocking, when it is a pipe or a socket
// (an editor's); a terminal, where a person tries the protocol, is left as
// it is. Gives the flags to put back.
int unblock_output() {
    struct stat st;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return -1;
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

// How the game ended, for the editor to say: once the game has ended well,
// and the editor is there to hear it.
std::string over_line() {
    const game_outcome result = game_result();
    const char* how = replay.on && !result.quit ? (editor.input.stop ? "stopped" : "played") : "game";
    return std::string("over ") + how + " " + std::to_string(result.score) + "\n";
}

}  // namespace

int play_through_pipe(const program_options& options) {
    hooks.window_write = pipe_window_write;
    hooks.wait_for_tick = pipe_wait_for_tick;
    editor.out.fd = STDOUT_FILENO;
    const int output_flags = unblock_output();
    catch_stop_signals();
    init();
    editor.next_tick = now_ns();
    main_loop();
    if (!editor_gone() && recorder.error == 0) send(over_line());
    // The last frame and the end, written within the editor's time (none
    // once the editor itself has ended).
    while (!editor.out.pending.empty() && !editor.out.closed && editor.error.empty() && !parent_gone()) {
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, 100) < 0 && errno != EINTR) break;
        flush_outbox();
    }
    if (output_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, output_flags);

    bool ok = finish_recording(options.record);
    if (editor.input.dropped_keys > 0) {
        std::fprintf(stderr, "padstorm: %lld key%s dropped: more than %zu waited for one tick\n",
                     static_cast<long long>(editor.input.dropped_keys), editor.input.dropped_keys == 1 ? " was" : "s were",
                     pipe_max_keys);
    }
    if (editor.input.bad_lines > 0) {
        std::fprintf(stderr, "padstorm: %s; %lld bad line%s passed over\n", editor.input.first_error.c_str(),
                     static_cast<long long>(editor.input.bad_lines), editor.input.bad_lines == 1 ? "" : "s");
    }
    if (!editor.error.empty()) {
        std::fprintf(stderr, "padstorm: %s; the game has ended\n", editor.error.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
