// padstorm-replay: the scripted host. Plays a game from a key script
// through the real main loop and prints every frame the game presents,
// exactly as Notepad would receive it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "display/text.h"
#include "game/port.h"
#include "script/game_link.h"
#include "script/script.h"

namespace {

enum class replay_output {
    every_frame,  // each frame with its header, then the end line
    last_frame,   // only the last frame and the end line
    end_only,     // only the end line
};

struct replay_options {
    replay_output output = replay_output::every_frame;
    bool utf8 = false;  // LF line ends and UTF-8 text, for reading
};

// The scripted host.
struct {
    script_playback script; // read a line at a time as it plays
    std::string error;      // why the script stopped before its end
    replay_options options;
    std::FILE* out = nullptr;
    int64_t tick = 0;       // the tick running now, from 1
    int64_t frames = 0;     // frames presented so far
    std::string last_text;  // the last frame shown, for --last
    int64_t last_tick = 0;  // and its header's numbers
    int64_t last_frame = 0;
    bool last_ok = false;
    int write_error = 0;    // errno of the first failed write; it ends the run
    bool reader_gone = false;  // that write went to a pipe nobody reads any more
} host;

// Notes the first failed write, right after it failed.
void write_failed() {
    if (host.write_error != 0) return;
    host.write_error = errno != 0 ? errno : EIO;
    host.reader_gone = host.write_error == EPIPE;
#ifdef _WIN32
    // Windows' C runtime reports a closed pipe as EINVAL; the system says
    // what happened.
    const DWORD last = GetLastError();
    if (last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED) {
        host.reader_gone = true;
    }
#endif
}

void write_out(std::string_view text) {
    if (host.write_error != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), host.out) != text.size()) write_failed();
}

void emit(std::string_view text) {
    if (host.options.utf8) {
        write_out(to_utf8(text));
    } else {
        write_out(text);
    }
}

// A frame as the report shows it: "@frame T N ok" (or "refused"), then its
// text.
void emit_frame(int64_t tick, int64_t frame, bool ok, std::string_view text) {
    char header[64];
    std::snprintf(header, sizeof header, "@frame %lld %lld %s\n", static_cast<long long>(tick),
                  static_cast<long long>(frame), ok ? "ok" : "refused");
    emit(header);
    emit(text);
}

const char* const usage =
    "usage: padstorm-replay [--last | --quiet] [--utf8] [SCRIPT | - | LINK]\n"
    "       padstorm-replay --link URL SCRIPT\n"
    "\n"
    "Plays a game of padstorm from a key script and prints every frame.\n"
    "\n"
    "LINK: a game link, as the page's Share button makes it (the page's address,\n"
    "  then '#1.' and the script compressed), or its fragment from '#'. An\n"
    "  argument that starts with '#' or with a scheme and '//' (https://) is a\n"
    "  link; it plays as its script would.\n"
    "--link URL SCRIPT: prints the link of SCRIPT for the page at URL.\n"
    "\n"
    "SCRIPT (standard input when absent or -): line i holds the keys of tick i.\n"
    "  Tokens are separated by white space; # starts a comment. A token is a\n"
    "  virtual-key code in hex (25, 0x26, 1b), a name (left up right down q),\n"
    "  close (the host refuses every frame from this tick on), or *N as the\n"
    "  last token (the line stands for N ticks, 1 to 10000000). It may start\n"
    "  with a UTF-8 byte-order mark.\n"
    "\n"
    "Output: for every frame presented, '@frame T N ok' (or 'refused') and the\n"
    "frame text as the host gets it (CR LF line ends, Windows-1252); at the end\n"
    "'@end T wave=W score=S health=H energy=E quit=Q'.\n"
    "\n"
    "  --last   only the last frame and the end line\n"
    "  --quiet  only the end line\n"
    "  --utf8   LF line ends and UTF-8 text, for reading\n"
    "  --help   this text\n"
    "  --version  the version\n"
    "\n"
    "The script is read twice: checked to its end, then played, a line at a\n"
    "time (a script from a pipe is kept in a temporary file meanwhile). A bad\n"
    "script (a bad token, a line over 1 MiB), one that cannot be read (no\n"
    "standard input) or a link that is broken, cut short, changed, of an\n"
    "unknown version or over 16 MB: one line on stderr, nothing played, exit\n"
    "status 2.\n"
    "Output that cannot be written (disk full, no standard output) or memory\n"
    "that runs out: one line on stderr, exit status 1. A reader that stops\n"
    "reading (| head) ends the replay quietly, with status 0.\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "padstorm-replay: %s\n", message.c_str());
    return 2;
}


// Plays the game (one per process: the game's state is process-wide) from
// `script` and writes the report to `out`. A script that turns bad on the
// way (changed since it was checked) stops the game there, with no end.
void run_replay(std::FILE* script, const replay_options& options, std::FILE* out) {
    host.script.source.in = script;
    host.options = options;
    host.out = out;
    init();
    main_loop();
    if (!host.error.empty()) return;
    if (options.output == replay_output::last_frame && host.frames > 0) {
        emit_frame(host.last_tick, host.last_frame, host.last_ok, host.last_text);
    }
    const game_outcome result = game_result();
    char end[160];
    std::snprintf(end, sizeof end, "@end %lld wave=%d score=%d health=%d energy=%d quit=%d\n",
                  static_cast<long long>(host.tick), static_cast<int>(result.wave),
                  static_cast<int>(result.score), static_cast<int>(result.health),
                  static_cast<int>(result.energy), result.quit ? 1 : 0);
    emit(end);
    if (std::fflush(out) != 0 || std::ferror(out)) write_failed();
}

bool regular_file(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

// A standard stream that is open. (The descriptor of a closed one goes to
// the next file opened: the script, or its temporary copy.) Not fstat but
// fcntl where there is one: under Node, fstat fails on an open stream.
bool is_open(std::FILE* stream) {
#ifdef _WIN32
    struct stat info;
    return fstat(fileno(stream), &info) == 0;
#else
    return fcntl(fileno(stream), F_GETFD) != -1;
#endif
}

// A file of our own that is gone once closed.
std::FILE* temporary_file() {
#ifdef _WIN32
    // The C runtime's tmpfile() writes to the root of the drive, which a
    // user often may not.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"psr", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    return _wfopen(name, L"w+bTD");
#else
    return std::tmpfile();
#endif
}

// Reads the whole script, line by line, and copies its lines to `copy`
// when there is one. False on the first bad line or a read error, which
// `error` names.
bool check_script(std::FILE* in, std::FILE* copy, std::string& error) {
    script_source source;
    source.in = in;
    source.name = host.script.source.name;
    return script_check(std::move(source), error, nullptr, copy);
}

// --link: the link of a script that has been checked, on standard output.
int print_link(const std::string& page, std::FILE* script) {
    std::string text;
    char block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, script)) > 0) {
        text.append(block, got);
        if (text.size() > game_link_max_script) return fail("the script is over 16 MB, too large for a link");
    }
    if (std::ferror(script)) return fail("cannot read '" + host.script.source.name + "': " + std::strerror(errno));
    std::string link;
    std::string error;
    if (!make_game_link(page, text, link, error)) return fail(error);
    link += '\n';
    if (std::fwrite(link.data(), 1, link.size(), stdout) != link.size() || std::fflush(stdout) != 0) {
        fail(std::string("cannot write the link: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}

// Opens the script named `path` ("-": standard input; a game link: its
// script, unpacked into a temporary file) as `script`. -1, or the exit
// status once refused.
int open_script(const std::string& path, bool make_link, std::FILE*& script) {
    script = stdin;
    host.script.source.name = "standard input";
    if (path == "-" && !is_open(stdin)) {
        return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (make_link && is_game_link(path)) return fail("--link makes the link of a script, not of a link");
    if (is_game_link(path)) {
        // The link's script, unpacked, plays from a temporary file as a
        // script from a pipe does.
        std::string text;
        std::string error;
        if (!read_game_link(path, text, error)) return fail(error);
        script = temporary_file();
        if (script == nullptr || std::fwrite(text.data(), 1, text.size(), script) != text.size() ||
            std::fflush(script) != 0 || std::fseek(script, 0, SEEK_SET) != 0) {
            fail(std::string("cannot keep the link's script in a temporary file: ") + std::strerror(errno));
            return 1;
        }
        host.script.source.name = "the link";
    } else if (path != "-") {
        script = std::fopen(path.c_str(), "rb");
        if (script == nullptr) return fail("cannot open '" + path + "': " + std::strerror(errno));
        host.script.source.name = path;
    }
    return -1;
}

// Checks the whole script before the first tick, so that a bad one plays
// nothing; what cannot be read twice (a pipe) is kept in a temporary file
// while it is checked, and `script` becomes that file. -1, or the exit
// status once refused.
int check_whole_script(std::FILE*& script) {
    std::string error;
    if (regular_file(script)) {
        std::fpos_t start;
        if (std::fgetpos(script, &start) != 0) return fail("cannot read '" + host.script.source.name + "': " + std::strerror(errno));
        if (!check_script(script, nullptr, error)) return fail(error);
        if (std::fsetpos(script, &start) != 0) return fail("cannot read '" + host.script.source.name + "': " + std::strerror(errno));
    } else {
        std::FILE* copy = temporary_file();
        if (copy == nullptr) {
            fail(std::string("cannot make a temporary file for the script: ") + std::strerror(errno));
            return 1;
        }
        if (!check_script(script, copy, error)) return fail(error);
        if (std::fflush(copy) != 0 || std::ferror(copy) || std::fseek(copy, 0, SEEK_SET) != 0) {
            fail(std::string("cannot keep the script in a temporary file: ") + std::strerror(errno));
            return 1;
        }
        script = copy;
    }
    return -1;
}

int replay(int argc, char** argv) {
    replay_options options;
    std::string path = "-";
    bool have_path = false;
    bool make_link = false;
    std::string page;  // the page's address, for --link
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            if (std::fflush(stdout) == 0) return 0;
            fail(std::string("cannot write the help: ") + std::strerror(errno));
            return 1;
        } else if (arg == "--version") {
            std::puts("padstorm " PADSTORM_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "--last") {
            if (options.output != replay_output::end_only) options.output = replay_output::last_frame;
        } else if (arg == "--quiet") {
            options.output = replay_output::end_only;
        } else if (arg == "--utf8") {
            options.utf8 = true;
        } else if (arg == "--link") {
            if (i + 1 == argc) return fail("--link needs the page's address (try --help)");
            make_link = true;
            page = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option '" + arg + "' (try --help)");
        } else if (have_path) {
            return fail("more than one script named (try --help)");
        } else {
            path = arg;
            have_path = true;
        }
    }

    // The script is checked to its end before the first tick, so that a bad
    // one plays nothing; then it is played from its start, a line at a time.
    // What cannot be read twice (a pipe) is kept in a temporary file while
    // it is checked.
    if (!is_open(stdout)) {
        fail(std::string("cannot write the replay: ") + std::strerror(errno));
        return 1;
    }
    std::FILE* script = nullptr;
    int status = open_script(path, make_link, script);
    if (status < 0) status = check_whole_script(script);
    if (status >= 0) return status;
    if (make_link) return print_link(page, script);

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    run_replay(script, options, stdout);
    if (!host.error.empty()) {
        std::fflush(stdout);
        return fail(host.error + " (it changed while it played)");
    }
    if (host.reader_gone) return 0;  // the reader has all it wanted
    if (host.write_error != 0) {
        fail(std::string("cannot write the replay: ") + std::strerror(host.write_error));
        return 1;
    }
    return 0;
}

}  // namespace

bool window_write(const char* text) {
    ++host.frames;
    const bool ok = !host.script.closed;
    switch (host.options.output) {
    case replay_output::every_frame:
        emit_frame(host.tick, host.frames, ok, text);
        break;
    case replay_output::last_frame:
        // Only the last frame is printed: keep it (in the same buffer every
        // frame, so a long game allocates nothing), and print it at the end.
        host.last_text.assign(text);
        host.last_tick = host.tick;
        host.last_frame = host.frames;
        host.last_ok = ok;
        break;
    case replay_output::end_only:
        break;
    }
    return ok;
}

bool wait_for_tick() {
    // Nobody sees the frames any more: stop playing.
    if (host.write_error != 0) return false;
    if (!script_play_tick(host.script, events, host.error)) return false;
    ++host.tick;
    return true;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    // Frames are bytes: no line-end translation on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
#ifdef SIGPIPE
    // A reader that has gone shows as EPIPE on the next write, handled below,
    // rather than as a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        return replay(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("padstorm-replay: out of memory\n", stderr);
        return 1;
    }
}
