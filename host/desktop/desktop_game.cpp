// The game in a running desktop text editor (`padstorm --desktop`, Linux
// on X11), as padstorm.exe plays in Notepad: it waits for an editor that
// shows an empty document (gedit, Mousepad, ...) on the accessibility bus,
// replaces that document's whole text with every frame (accessibility.h),
// and reads the arrows and Q from the whole X display, whichever window
// has the focus (x_keys.h). Q, the win or the loss end the game and leave
// its last frame in the editor; the editor closing ends it too. The
// session (host/padstorm/session.h) runs the game; this file is the
// editor's side of it.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "game/port.h"
#include "host/desktop/accessibility.h"
#include "host/desktop/x_keys.h"
#include "host/padstorm/clock.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/program.h"
#include "host/padstorm/session.h"
#include "host/padstorm/stop_signals.h"

namespace {

// The most keys that wait for one tick: far more than anyone types.
constexpr size_t max_keys = 256;
// How often a waiting padstorm looks for an editor again.
constexpr int64_t search_period = 250 * ms;

struct {
    editor_widget widget;
    std::string shown;        // the text the editor was last given
    bool shown_any = false;
    bool gone = false;        // the editor was closed
    bool stop = false;        // q during a replay
    bool display_lost = false;
    std::string error;        // why the editor was given up
    int64_t dropped_keys = 0;
} editor;

editor_state desktop_state() {
    if (!editor.error.empty()) return editor_state::failed;
    if (editor.gone || !editor_process_alive(editor.widget)) return editor_state::gone;
    if (editor.stop) return editor_state::stop_asked;
    return editor_state::here;
}

// The keys of a replay: only Q, which stops it.
void take_replay_keys(std::deque<int32_t>& typed) {
    if (std::find(typed.begin(), typed.end(), key_q) != typed.end()) editor.stop = true;
    typed.clear();
}

// Waits up to `timeout` for the display to report something, and takes
// the keys it reported. False when its connection has closed (the display
// has ended), which is seen before Xlib would read from it.
bool wait_for_display(int64_t timeout, std::deque<int32_t>& keys) {
    pollfd fd = {x_keys_fd(), POLLIN, 0};
    const int ready = poll(&fd, 1, poll_timeout_ms(timeout));
    if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    if (ready > 0) editor.dropped_keys += x_keys_take(keys, max_keys);
    return true;
}

// Every frame replaces the editor's text, unless it is the text the editor
// was last given. A text not replaced ends the game: the editor was closed
// (status 0), or it refused the text or stopped answering (a fault).
bool desktop_show(std::vector<std::string> lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    if (editor.shown_any && text == editor.shown) return true;
    std::string error;
    if (editor_set_text(editor.widget, text, error)) {
        editor.shown = std::move(text);
        editor.shown_any = true;
        return true;
    }
    switch (editor_check(editor.widget)) {
    case editor_presence::gone: editor.gone = true; break;
    case editor_presence::here: editor.error = editor.widget.name + " refused a frame: " + error; break;
    case editor_presence::silent:
        editor.error = editor.widget.name + " stopped answering on the accessibility bus";
        break;
    }
    return false;
}

// Takes the keys of the whole display until the tick is due: into the
// game's `events`, or during a replay only Q. The accessibility bus's
// events are handled meanwhile.
void desktop_serve_until(int64_t deadline) {
    std::deque<int32_t> typed;
    while (desktop_state() == editor_state::here && !told_to_end()) {
        accessibility_dispatch();
        const int64_t left = deadline - now_ns();
        if (left <= 0) break;
        if (!wait_for_display(left, replay.on ? typed : events)) {
            editor.display_lost = true;
            editor.error = "the X display closed";
            break;
        }
        take_replay_keys(typed);
    }
}

void desktop_say_end(game_end how, int32_t score) {
    if (how == game_end::gone) return;
    std::printf("padstorm: %s, score %d.\n", how == game_end::played ? "the recording has played"
                                              : how == game_end::stopped ? "the game was stopped"
                                                                           : "game over",
                static_cast<int>(score));
    std::fflush(stdout);
}

void desktop_finish() { say_dropped_keys(editor.dropped_keys, max_keys); }

std::string desktop_fault() { return editor.error; }

// Waits until an editor (named `only`, if given) shows an empty document
// (or a game's picture), saying once what it waits for, and once for each
// editor that holds the user's text. False when the display has closed. (A
// stop signal meanwhile ends padstorm, as game_files.h says.)
bool wait_for_editor(const std::string& only) {
    bool said = false;
    std::string told_about;
    for (;;) {
        accessibility_dispatch();
        const editor_search found = find_editor(editor.widget, only);
        if (found == editor_search::found) return true;
        if (!said && only.empty()) {
            std::fputs("padstorm: waiting for a text editor: open gedit, Mousepad, Pluma, GNOME Text Editor or "
                       "another with a new, empty document\n",
                       stderr);
        } else if (!said) {
            std::fprintf(stderr, "padstorm: waiting for %s: open it with a new, empty document\n", only.c_str());
        }
        said = true;
        if (found == editor_search::occupied && editor.widget.name != told_about) {
            told_about = editor.widget.name;
            std::fprintf(stderr,
                         "padstorm: %s holds text, which padstorm leaves alone: open a new, empty document in it\n",
                         told_about.c_str());
        }
        std::deque<int32_t> typed;  // keys pressed while waiting are not the game's
        if (!wait_for_display(search_period, typed)) {
            std::fputs("padstorm: the X display closed\n", stderr);
            return false;
        }
    }
}

}  // namespace

bool desktop_ready(std::string& error) {
    return x_keys_open(error) && accessibility_open(error);
}

int play_in_desktop_editor(const program_options& options) {
    if (!wait_for_editor(options.editor)) return 1;
    accessibility_quiet();
    std::string error;
    // Whether it takes a text at all: its text (empty, or an earlier game's
    // picture) emptied.
    if (!editor_set_text(editor.widget, "", error)) {
        std::fprintf(stderr, "padstorm: the text of %s cannot be set: %s\n", editor.widget.name.c_str(), error.c_str());
        editor_release(editor.widget);
        return 2;
    }
    std::fprintf(stderr, "padstorm: playing in %s (process %d)\n", editor.widget.name.c_str(),
                 static_cast<int>(editor.widget.pid));
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        std::fputs("padstorm: in a Wayland session the keys are heard only while an X program has the focus: "
                   "start the editor with GDK_BACKEND=x11 and keep it in front\n",
                   stderr);
    }
    const editor_port port = {.show = desktop_show, .serve_until = desktop_serve_until, .state = desktop_state,
                              .say_end = desktop_say_end, .finish = desktop_finish, .fault = desktop_fault};
    const int status = play_session(port, options.record, now_ns());
    editor_release(editor.widget);
    accessibility_close();
    if (!editor.display_lost) x_keys_close();
    return status;
}
