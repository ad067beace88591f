// padstorm: the game in an editor, on Linux and macOS. See program.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "game/port.h"
#include "host/padstorm/game_files.h"
#include "host/padstorm/program.h"
#include "host/padstorm/stop_signals.h"
#include "host/pipe/protocol.h"

namespace {

const char* const usage =
    "usage: padstorm [--server PATH | --embed | --pipe [--whole-frames]\n"
    "                [--keys FIFO] | --desktop [--editor NAME]]\n"
    "                [--record FILE [--force] | --replay FILE]\n"
    "\n"
    "padstorm, a small arcade shoot-'em-up, plays inside a text editor: twenty\n"
    "times a second it writes its whole picture, 60 columns by 20 rows of text,\n"
    "into the editor, and it hears the keys typed there. Left/Right move, Up\n"
    "shoots, Down fires the special attack, Q quits. Every way in:\n"
    "\n"
    "  Neovim (0.7 or newer)  :Padstorm (see :help padstorm), which runs\n"
    "                         padstorm --embed; or padstorm from a shell (below)\n"
    "  Vim (9.0 or newer)     :Padstorm (see :help padstorm), which runs\n"
    "                         padstorm --pipe\n"
    "  Emacs (28 or newer)    M-x padstorm, which runs padstorm --pipe\n"
    "  gedit, Mousepad, ...   padstorm --desktop, on an X11 desktop (below)\n"
    "  any other editor       padstorm --pipe, run by the editor as its child\n"
    "                         (the protocol is in the README)\n"
    "  a web browser          the web page: ./play web in the source, or the\n"
    "                         web zip's index.html\n"
    "  Notepad, on Windows    padstorm.exe\n"
    "\n"
    "Without --server, --embed or --pipe it plays in Neovim: the Neovim whose\n"
    "terminal it runs in, or else the first of your running Neovims that\n"
    "answers; it waits until there is one. Only a socket of your own, in a\n"
    "folder no one else can write to, is tried.\n"
    "\n"
    "  --server PATH  the Neovim listening on the socket PATH (nvim --listen PATH)\n"
    "  --embed        the Neovim on standard input and output, which started\n"
    "                 padstorm as its job (jobstart(..., {rpc = true}))\n"
    "  --pipe         play for an editor that runs padstorm as its child, through\n"
    "                 standard input (key names, a line at a time) and output\n"
    "                 (the rows of each frame that changed): the Vim and Emacs\n"
    "                 plugins use it; see docs/pipe.md for the protocol\n"
    "  --whole-frames with --pipe: every frame with all its rows, for an editor\n"
    "                 that can only replace its text\n"
    "  --keys FIFO    with --pipe, for an editor without two-way pipes: make the\n"
    "                 FIFO (nothing may be there) and read the keys and stop from\n"
    "                 it instead of standard input; removed at the end\n"
    "  --desktop      play in a running desktop text editor (gedit, Mousepad),\n"
    "                 as padstorm.exe plays in Notepad: it waits for one that\n"
    "                 shows an empty document, replaces its text with every\n"
    "                 frame, and reads the arrows and Q from the whole X display,\n"
    "                 whichever window has the focus. It needs X11 (under\n"
    "                 Wayland, the editor run with GDK_BACKEND=x11) and the\n"
    "                 accessibility bus; closing the editor ends the game\n"
    "  --editor NAME  with --desktop: only the editor NAME (gedit, mousepad)\n"
    "  --record FILE  write the keys of every tick to FILE as a key script,\n"
    "                 which padstorm-replay plays back into the same game; only\n"
    "                 the keys that act on the game are written. FILE must not\n"
    "                 exist yet; a game that never starts leaves none behind\n"
    "  --force        let --record replace a FILE that exists (emptied when the\n"
    "                 game's first tick is recorded)\n"
    "  --replay FILE  play the key script FILE (a regular file) at 20 ticks a\n"
    "                 second instead of the keys typed; the game stops where the\n"
    "                 script ends, or at q in the game's buffer (stop on --pipe)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 when the game has ended (Q, won, lost, the script played,\n"
    "stop on --pipe, Neovim quit, the game's buffer wiped, --pipe's input\n"
    "closed or its editor gone, the --desktop editor closed, or SIGTERM, SIGHUP or SIGINT during the game);\n"
    "1 when Neovim could not be talked to, refused a frame, broke the protocol,\n"
    "flooded padstorm or stopped taking what padstorm sends, when the socket\n"
    "named may not be used (a TCP address, another user's, in a folder others\n"
    "can write to) or is not a Neovim 0.7 or newer, when standard input or\n"
    "output is closed (--pipe, --embed), when --pipe's editor read nothing\n"
    "padstorm wrote for 5 s or what padstorm writes cannot be written, or when\n"
    "the recording could not be written, or the --desktop editor refused a frame\n"
    "or stopped answering (each with a line on stderr); 2 for a bad option, a\n"
    "bad key script, a record FILE that exists or cannot be made, or --desktop\n"
    "with no X display or accessibility bus, or an editor whose text cannot be\n"
    "set. SIGTERM, SIGHUP or SIGINT before the game ends padstorm by the\n"
    "signal.\n";

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A standard stream closed when padstorm started takes /dev/null, so that
// no file padstorm opens (the recording, the script) takes its number and
// what is meant for the stream.
void fill_closed_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_open(fd)) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}


bool pipe_mode = false;  // --pipe: the editor hears refusals on standard output too

// Says why padstorm will not play, on stderr and to --pipe's editor, and
// gives the exit status.
int refuse(error_reason reason, int status, const std::string& sentence) {
    std::fprintf(stderr, "padstorm: %s\n", sentence.c_str());
    if (pipe_mode && is_open(STDOUT_FILENO)) pipe_say_refusal(reason, sentence);
    return status;
}

// Reads the options. False, with the sentence, for a bad one.
bool read_options(int argc, char** argv, program_options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued =
            arg == "--server" || arg == "--record" || arg == "--replay" || arg == "--keys" || arg == "--editor";
        if (arg == "--embed") {
            options.embed = true;
        } else if (arg == "--pipe") {
            options.pipe = true;
        } else if (arg == "--desktop") {
            options.desktop = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--whole-frames") {
            options.whole_frames = true;
        } else if (valued && i + 1 < argc) {
            (arg == "--server"   ? options.server
             : arg == "--record" ? options.record
             : arg == "--replay" ? options.replay
             : arg == "--editor" ? options.editor
                                 : options.keys) = argv[++i];
        } else if (valued) {
            error = arg + " needs a value (try --help)";
            return false;
        } else {
            error = "unknown argument '" + arg + "' (try --help)";
            return false;
        }
    }
    if (options.embed && !options.server.empty()) {
        error = "--embed and --server name two Neovims (try --help)";
    } else if (options.pipe && (options.embed || !options.server.empty())) {
        error = "--pipe plays through standard input and output, not in a Neovim (try --help)";
    } else if (options.desktop && (options.pipe || options.embed || !options.server.empty())) {
        error = "--desktop plays in a desktop text editor, not in a Neovim or through a pipe (try --help)";
    } else if (!options.desktop && !options.editor.empty()) {
        error = "--editor is for --desktop (try --help)";
    } else if (!options.pipe && (options.whole_frames || !options.keys.empty())) {
        error = std::string(options.whole_frames ? "--whole-frames" : "--keys") + " is for --pipe (try --help)";
    } else if (options.force && options.record.empty()) {
        error = "--force is for --record FILE (try --help)";
    } else if (!options.record.empty() && !options.replay.empty()) {
        error = "--record and --replay together: a replay's keys are its script (try --help)";
    }
    return error.empty();
}

}  // namespace

game_hooks hooks;

bool window_write(const char* text) { return hooks.window_write(text); }
bool wait_for_tick() { return hooks.wait_for_tick(); }

int main(int argc, char** argv) {
    // The editor that started padstorm, taken first: one that ends as soon
    // as it hears padstorm's first line is still seen to end.
    const pid_t parent = getppid();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("padstorm " PADSTORM_VERSION);
            return 0;
        }
        if (arg == "--pipe") pipe_mode = true;
    }
    // --pipe's editor hears first which program and protocol it talks to.
    if (pipe_mode && is_open(STDOUT_FILENO)) {
        const std::string hello = pipe_hello(PADSTORM_VERSION);
        if (write(STDOUT_FILENO, hello.data(), hello.size()) < 0) {
            // (A failed write to the editor says so at the first frame.)
        }
    }
    program_options options;
    std::string error;
    if (!read_options(argc, argv, options, error)) return refuse(error_reason::usage, 2, error);
    // --pipe and --embed play through standard input and output, which the
    // editor that runs padstorm gives it: one that is closed is refused
    // before any file is made. (With --keys, the keys come from the FIFO,
    // and the editor need not be padstorm's parent.)
    if (options.pipe || options.embed) {
        if (options.keys.empty()) watch_parent(parent);
        const char* const way = options.pipe ? "--pipe plays for an editor" : "--embed plays for a Neovim";
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
            if (fd == STDIN_FILENO && !options.keys.empty()) continue;
            if (!is_open(fd)) {
                return refuse(error_reason::closed_stream, 1,
                              std::string("standard ") + (fd == STDIN_FILENO ? "input" : "output") + " is closed: " +
                                  way + " on standard input and output");
            }
        }
    }
    if (options.desktop) {
#ifdef PADSTORM_DESKTOP
        if (!desktop_ready(error)) return refuse(error_reason::desktop, 2, error);
#else
        return refuse(error_reason::desktop, 2,
                      "this padstorm was built without --desktop (building it needs AT-SPI 2 and XInput 2: "
                      "Debian's libatspi2.0-dev and libxi-dev)");
#endif
    }
    fill_closed_streams();
    error_reason reason = error_reason::usage;
    if (!options.replay.empty() && !open_replay(options.replay, reason, error)) return refuse(reason, 2, error);
    if (!options.record.empty() && !open_recording(options.record, options.force, reason, error)) {
        return refuse(reason, 2, error);
    }
    // A closed socket or pipe shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    if (options.pipe) {
        status = play_through_pipe(options);
    } else if (options.desktop) {
#ifdef PADSTORM_DESKTOP
        status = play_in_desktop_editor(options);
#endif
    } else {
        status = play_in_neovim(options);
    }
    // (A start refused, or no Neovim found: the recording no game used goes.)
    finish_recording(options.record, error);
    return status;
}
