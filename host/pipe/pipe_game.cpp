// The game for an editor that runs padstorm as its child (`padstorm
// --pipe`): keys come a line at a time on standard input (or, with --keys,
// from a FIFO padstorm makes), each frame goes out on standard output as
// the rows that changed (protocol.h), 20 ticks a second, the first at once.
// The session (host/padstorm/session.h) runs the game; this file is the
// editor's side of it.
//
// Nothing the editor does can hold padstorm or make it grow. What it sends
// is read as it comes, at most pipe_read_max bytes a tick, counting the
// part of a line carried over from the tick before (a flood waits in the
// pipe, and costs next to nothing; no key is dropped); what padstorm
// writes waits in a bounded outbox and is written without blocking, and an
// editor that takes none of it for 5 s is given up, as is one whose output
// cannot be written at all (a full disk). While the editor has not taken a
// frame, the frames after it are not piled up behind it: the newest waits,
// and goes out as the rows changed since the one the editor has, once it
// has taken that. Its input closing, or the editor itself ending
// (padstorm's parent), means the editor has gone: the game ends at once,
// as Neovim quitting ends it, and a recording ends with `close` on that
// tick.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/port.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/outbox.h"
#include "host/padstorm/program.h"
#include "host/padstorm/session.h"
#include "host/padstorm/stop_signals.h"
#include "host/pipe/protocol.h"

namespace {

// The most read from the editor in one tick, with the part of a line
// carried over from the tick before: far more than anyone types, little
// enough that a flood costs next to nothing, and never more keys than may
// wait for a tick (a key takes two bytes at least, its line end or the
// space after it counted), so that no key is dropped, Q least of all.
constexpr size_t pipe_read_max = 2 * pipe_max_keys;

struct {
    int in_fd = STDIN_FILENO;    // what the editor writes: standard input, or the --keys FIFO
    int hangup_fd = STDIN_FILENO; // what shows, closed, that the editor has gone (its reading end too, with --keys)
    pipe_input input;
    bool input_closed = false;   // the editor has gone
    size_t read_this_tick = 0;   // with the line carried over into the tick
    outbox out;                  // written to standard output, not yet taken by the editor
    bool gone = false;           // a write failed because the editor has gone
    std::string error;           // why the editor was given up
    bool whole_frames = false;   // --whole-frames: every row of every frame
    int unread_request = 0;      // how to ask what the editor has not read yet (0: it cannot be told)
    int unread = 0;              // what it had not read at the last frame
    int64_t unread_since = 0;    // since when it has read none of that
    std::vector<std::string> shown;          // the rows the editor has been sent
    std::optional<std::vector<std::string>> waiting;  // the newest frame, held while the editor is behind
} editor;

editor_state pipe_state() {
    if (!editor.error.empty()) return editor_state::failed;
    if (editor.input_closed || editor.gone || parent_gone()) return editor_state::gone;
    if (editor.input.stop) return editor_state::stop_asked;
    return editor_state::here;
}

// Adds `text` to the outbox and writes what the editor takes now (only
// that, for none). A write that fails because the editor has gone (its
// input to padstorm closed too) ends the game as the input closing does;
// any other, or an editor that takes nothing for too long, is a fault.
void send(const std::string& text) {
    if (editor.gone || !editor.error.empty()) return;
    const outbox_state state = outbox_send(editor.out, text, editor.hangup_fd);
    if (state == outbox_state::peer_gone) {
        editor.gone = true;
    } else if (state != outbox_state::ok) {
        editor.error = outbox_fault(editor.out, state, "the editor");
    }
}

// The frame `lines`, as the rows that changed since what the editor was
// sent (all of them when it asked to redraw, or with --whole-frames).
void send_frame(std::vector<std::string> lines) {
    const bool whole = editor.whole_frames || editor.input.redraw;
    editor.input.redraw = false;
    send(pipe_frame(editor.shown, lines, whole));
    editor.shown = std::move(lines);
}

// What padstorm wrote that the editor has not read yet, in the pipe or the
// socket between them (0 when that cannot be told: a file, a terminal).
int unread_by_editor() {
    int unread = 0;
    if (editor.unread_request == 0 || ioctl(STDOUT_FILENO, editor.unread_request, &unread) != 0) return 0;
    return unread;
}

// Whether the editor is behind: it has not read all of what it was sent.
// One that reads none of it for outbox_write_limit is given up, as one
// that leaves the outbox untaken is.
bool editor_behind() {
    if (!editor.out.pending.empty()) return true;
    const int unread = unread_by_editor();
    const int64_t now = now_ns();
    // (The clock starts with what was written since the editor had read all.)
    if (unread == 0 || editor.unread == 0 || unread < editor.unread) editor.unread_since = now;
    editor.unread = unread;
    if (unread > 0 && now - editor.unread_since >= outbox_write_limit && editor.error.empty()) {
        editor.error = outbox_fault(editor.out, outbox_state::stuck, "the editor");
    }
    return unread > 0;
}

// A frame goes out when the editor has read all it was sent; while it is
// behind, only the newest frame waits, and goes out as the rows changed
// since the one it has.
bool pipe_show(std::vector<std::string> lines) {
    if (editor_behind()) {
        editor.waiting = std::move(lines);
    } else {
        editor.waiting.reset();
        send_frame(std::move(lines));
    }
    return pipe_state() != editor_state::failed;
}

// Reads what the editor has sent, up to what a tick may read: one read,
// of what poll said is there, so that it never waits.
void read_input() {
    char block[4096];
    ssize_t got;
    do {
        got = read(editor.in_fd, block, std::min(sizeof block, pipe_read_max - editor.read_this_tick));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        editor.read_this_tick += static_cast<size_t>(got);
        pipe_take(editor.input, std::string_view(block, static_cast<size_t>(got)), events, !replay.on);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        editor.input_closed = true;  // end of input, or it cannot be read: the editor has gone
    }
}

// Waits until `deadline` (or a signal, or the editor going), reading the
// editor's keys and writing the outbox as the editor takes it. A tick's
// reading begins with the part of a line read but not yet ended, whose keys
// come in the tick that reads its end.
void pipe_serve_until(int64_t deadline) {
    while (pipe_state() == editor_state::here && !told_to_end()) {
        const int64_t left = deadline - now_ns();
        if (left <= 0) break;
        pollfd fds[2] = {{editor.in_fd, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
        // A tick's reading done, the rest waits in the pipe until the next.
        if (editor.read_this_tick >= pipe_read_max) fds[0].fd = -1;
        if (editor.out.pending.empty()) fds[1].fd = -1;
        // (While something waits to be written, the wait ends when the
        // editor would count as stuck.)
        const int ready = poll(fds, 2, poll_timeout_ms(outbox_wait_bound(editor.out, left)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            editor.error = std::string("cannot wait for the editor: ") + std::strerror(errno);
            break;
        }
        if (fds[0].revents != 0) read_input();
        // (An editor that closed its end shows when the write fails.)
        if (!editor.out.pending.empty()) send("");
    }
    editor.read_this_tick = editor.input.too_long ? 0 : editor.input.line.size();
}

void pipe_say_error(error_reason reason, const std::string& sentence) {
    send(pipe_error(error_reason_word(reason), sentence));
}

// The end goes after the newest frame; none to an editor that has gone
// from both ends, or whose own process has ended.
void pipe_say_end(game_end how, int32_t score) {
    if (editor.gone || parent_gone()) return;
    if (editor.waiting) {
        std::vector<std::string> lines = std::move(*editor.waiting);
        editor.waiting.reset();
        send_frame(std::move(lines));
    }
    send(pipe_over(game_end_word(how), score));
}

// The last frame and the end, written within the editor's time (none once
// the editor itself has ended), and what was passed over said on stderr.
void pipe_finish() {
    while (!editor.out.pending.empty() && !editor.gone && editor.error.empty() && !parent_gone()) {
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, 100) < 0 && errno != EINTR) break;
        send("");
    }
    say_dropped_keys(editor.input.dropped_keys, pipe_max_keys);
    if (editor.input.bad_lines > 0) {
        std::fprintf(stderr, "padstorm: %s; %lld bad line%s passed over\n", editor.input.first_error.c_str(),
                     static_cast<long long>(editor.input.bad_lines), editor.input.bad_lines == 1 ? "" : "s");
    }
}

std::string pipe_fault() { return editor.error; }

// Standard output written without blocking, when it is a pipe or a socket
// (an editor's), whose unread bytes can be asked for; a terminal, where a
// person tries the protocol, is left as it is. Gives the flags to put back.
int unblock_output() {
    struct stat st;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return -1;
    editor.unread_request = S_ISFIFO(st.st_mode) ? FIONREAD : SIOCOUTQ;
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

}  // namespace

void pipe_say_refusal(error_reason reason, const std::string& sentence) {
    const std::string line = pipe_error(error_reason_word(reason), sentence);
    // Standard output is still as the editor gave it, and the pipe empty:
    // one short write.
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
}

namespace {

// --keys FIFO: made by padstorm, for it alone, and removed at its end.
struct {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
} keys_fifo;

// Makes the FIFO at `path` (nothing may be there) and opens it for reading
// and writing, so that an editor's writers may come and go without its
// end showing as the editor gone, and no open waits. Only the FIFO made
// here is used: what the name leads to once opened must be it. -1, with the
// reason, when it cannot be made.
int open_keys_fifo(const std::string& path, std::string& error) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        error = "cannot make the FIFO '" + path + "' for --keys: " + std::strerror(errno);
        return -1;
    }
    struct stat made;
    if (lstat(path.c_str(), &made) != 0 || !S_ISFIFO(made.st_mode)) {
        error = "the FIFO '" + path + "' for --keys changed as it was made";
        return -1;
    }
    keys_fifo = {path, made.st_dev, made.st_ino};
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino) {
        error = "cannot open the FIFO '" + path + "' for --keys, or it was changed as it was made";
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Removes the FIFO, while its name still leads to the one padstorm made.
void remove_keys_fifo() {
    struct stat st;
    if (!keys_fifo.path.empty() && lstat(keys_fifo.path.c_str(), &st) == 0 && st.st_dev == keys_fifo.dev &&
        st.st_ino == keys_fifo.ino) {
        unlink(keys_fifo.path.c_str());
    }
}

}  // namespace

int play_through_pipe(const program_options& options) {
    editor.out.fd = STDOUT_FILENO;
    if (!options.keys.empty()) {
        std::string error;
        // The FIFO, held open by padstorm itself, never closes: an editor
        // that stopped reading the frames has gone.
        editor.hangup_fd = STDOUT_FILENO;
        editor.in_fd = open_keys_fifo(options.keys, error);
        if (editor.in_fd < 0) {
            remove_keys_fifo();
            std::fprintf(stderr, "padstorm: %s\n", error.c_str());
            pipe_say_refusal(error_reason::keys_file, error);
            return 2;
        }
    }
    editor.whole_frames = options.whole_frames;
    const int output_flags = unblock_output();
    const editor_port port = {.show = pipe_show, .serve_until = pipe_serve_until, .state = pipe_state,
                              .say_error = pipe_say_error, .say_end = pipe_say_end, .finish = pipe_finish,
                              .fault = pipe_fault};
    const int status = play_session(port, options.record, now_ns());
    if (output_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, output_flags);
    remove_keys_fifo();
    return status;
}
