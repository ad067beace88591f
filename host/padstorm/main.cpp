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

namespace {

const char* const usage =
    "usage: padstorm [--server PATH | --embed | --pipe] [--record FILE [--force] | --replay FILE]\n"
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
    "  --record FILE  write the keys of every tick to FILE as a key script,\n"
    "                 which padstorm-replay plays back into the same game; only\n"
    "                 the keys that act on the game are written. FILE must not\n"
    "                 exist yet; a game that never starts leaves none behind\n"
    "  --force        let --record replace a FILE that exists (emptied when the\n"
    "                 game's first tick is recorded)\n"
    "  --replay FILE  play the key script FILE (a regular file) at 20 ticks a\n"
    "                 second instead of the keys typed; the game stops where the\n"
    "                 script ends, or at q in the game's buffer\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 when the game has ended (Q, won, lost, the script played,\n"
    "Neovim quit, the game's buffer wiped, --pipe's input closed or its editor\n"
    "gone, or SIGTERM, SIGHUP or SIGINT during the game); 1 when Neovim could\n"
    "not be talked to, refused a frame, broke the protocol, flooded padstorm or\n"
    "stopped taking what padstorm sends, when the socket named may not be used\n"
    "(a TCP address, another user's, in a folder others can write to) or is not\n"
    "a Neovim 0.7 or newer, when standard input or output is closed (--pipe,\n"
    "--embed), when --pipe's editor took nothing padstorm wrote for 5 s or what\n"
    "padstorm writes cannot be written, or when the recording could not be\n"
    "written (each with a line on stderr); 2 for a bad option, a bad key\n"
    "script, or a record FILE that exists or cannot be made. SIGTERM, SIGHUP\n"
    "or SIGINT before the game ends padstorm by the signal.\n";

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

}  // namespace

game_hooks hooks;

bool window_write(const char* text) { return hooks.window_write(text); }
bool wait_for_tick() { return hooks.wait_for_tick(); }

int main(int argc, char** argv) {
    program_options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--server" || arg == "--record" || arg == "--replay";
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("padstorm " PADSTORM_VERSION);
            return 0;
        } else if (arg == "--embed") {
            options.embed = true;
        } else if (arg == "--pipe") {
            options.pipe = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (valued && i + 1 < argc) {
            (arg == "--server" ? options.server : arg == "--record" ? options.record : options.replay) = argv[++i];
        } else if (valued) {
            std::fprintf(stderr, "padstorm: %s needs a value (try --help)\n", arg.c_str());
            return 2;
        } else {
            std::fprintf(stderr, "padstorm: unknown argument '%s' (try --help)\n", arg.c_str());
            return 2;
        }
    }
    if (options.embed && !options.server.empty()) {
        std::fputs("padstorm: --embed and --server name two Neovims (try --help)\n", stderr);
        return 2;
    }
    if (options.pipe && (options.embed || !options.server.empty())) {
        std::fputs("padstorm: --pipe plays through standard input and output, not in a Neovim (try --help)\n",
                   stderr);
        return 2;
    }
    if (options.force && options.record.empty()) {
        std::fputs("padstorm: --force is for --record FILE (try --help)\n", stderr);
        return 2;
    }
    if (!options.record.empty() && !options.replay.empty()) {
        std::fputs("padstorm: --record and --replay together: a replay's keys are its script (try --help)\n",
                   stderr);
        return 2;
    }
    // --pipe and --embed play through standard input and output, which the
    // editor that runs padstorm gives it: one that is closed is refused
    // before any file is made.
    if (options.pipe || options.embed) {
        watch_parent();
        const char* const way = options.pipe ? "--pipe plays for an editor" : "--embed plays for a Neovim";
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
            if (!is_open(fd)) {
                std::fprintf(stderr, "padstorm: standard %s is closed: %s on standard input and output\n",
                             fd == STDIN_FILENO ? "input" : "output", way);
                return 1;
            }
        }
    }
    fill_closed_streams();
    std::string error;
    if (!options.replay.empty() && !open_replay(options.replay, error)) {
        std::fprintf(stderr, "padstorm: %s\n", error.c_str());
        return 2;
    }
    if (!options.record.empty() && !open_recording(options.record, options.force, error)) {
        std::fprintf(stderr, "padstorm: %s\n", error.c_str());
        return 2;
    }
    // A closed socket or pipe shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = options.pipe ? play_through_pipe(options) : play_in_neovim(options);
    // (A start refused, or no Neovim found: the recording no game used goes.)
    finish_recording(options.record);
    return status;
}
