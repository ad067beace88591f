#include "host/padstorm/game_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/padstorm/stop_signals.h"

game_recording recording;
replay_state replay;

namespace {

// The recording's file, so that it is removed if no game used it: only a
// file padstorm made, and only while its name still leads to that file.
std::string recording_path;
bool recording_made = false;  // padstorm made it: it was not there before
dev_t recording_dev = 0;
ino_t recording_ino = 0;

// (Safe in a signal handler: lstat and unlink are.)
void remove_made_recording() {
    struct stat st;
    if (recording_made && lstat(recording_path.c_str(), &st) == 0 && st.st_dev == recording_dev &&
        st.st_ino == recording_ino) {
        unlink(recording_path.c_str());
    }
}

// A stop signal before the game's first tick: the recording no game used
// goes, and padstorm ends by the signal, as it would have without this.
void on_signal_before_game(int signal_number) {
    remove_made_recording();
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // held until this returns, then taken as by default
}

// Until the game takes them over (catch_stop_signals). A signal ignored
// (nohup) stays ignored.
void guard_recording_before_game() {
    struct sigaction action {};
    action.sa_handler = on_signal_before_game;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signal_numbers) sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : stop_signal_numbers) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

// The first tick recorded: a file that was there (--force) is emptied now,
// not before, so that a game that never started leaves it as it was.
bool begin_recording() {
    if (recording_made) return true;
    const int fd = fileno(recording.writer.out);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        recording.writer.error = errno;
        return false;
    }
    return true;
}

}  // namespace

bool open_recording(const std::string& path, bool force, error_reason& reason, std::string& error) {
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal_number : stop_signal_numbers) sigaddset(&stops, signal_number);
    sigprocmask(SIG_BLOCK, &stops, &before);
    guard_recording_before_game();
    recording_path = path;
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    for (int tries = 0; tries < 8; ++tries) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            recording_made = true;
            break;
        }
        if (errno != EEXIST || !force) break;
        // --force: the file there, kept as it is until the first tick is
        // recorded (one removed meanwhile is made anew).
        fd = open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) break;
    }
    const int open_error = errno;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        recording_dev = st.st_dev;
        recording_ino = st.st_ino;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        reason = open_error == EEXIST ? error_reason::exists : error_reason::record_file;
        error = open_error == EEXIST ? "'" + path + "' exists: --force replaces it"
                                     : "cannot write '" + path + "': " + std::strerror(open_error);
        return false;
    }
    recording.writer.out = fdopen(fd, "w");
    if (recording.writer.out == nullptr) {
        reason = error_reason::record_file;
        error = "cannot write '" + path + "': " + std::strerror(errno);
        remove_made_recording();
        close(fd);
        return false;
    }
    return true;
}

bool open_replay(const std::string& path, error_reason& reason, std::string& error) {
    // A FIFO or a device could hold the game before it starts, and cannot
    // be read twice: only a regular file is played. (O_NONBLOCK: opening a
    // FIFO with no writer does not wait.)
    reason = error_reason::replay_file;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        error = "cannot replay '" + path + "': it is not a regular file";
        return false;
    }
    std::FILE* in = fdopen(fd, "rb");
    if (in == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        close(fd);
        return false;
    }
    script_source check;
    check.in = in;
    check.name = path;
    script_fault fault = script_fault::none;
    script_check(std::move(check), error, nullptr, nullptr, &fault);
    if (fault == script_fault::none && std::fseek(in, 0, SEEK_SET) != 0) {
        error = "cannot read '" + path + "' again from its start: " + std::strerror(errno);
    }
    if (fault == script_fault::bad_line) {
        reason = error_reason::script;
        error = path + ": " + error;
    }
    if (!error.empty()) {
        std::fclose(in);
        return false;
    }
    replay.script.source.in = in;
    replay.script.source.name = path;
    replay.on = true;
    return true;
}

bool record_game_tick(const std::deque<int32_t>& keys) {
    if (recording.writer.out == nullptr) return true;
    if (!recording.begun && !begin_recording()) return false;
    return record_tick(recording, keys);
}

bool finish_recording(const std::string& path, std::string& error) {
    if (recording.writer.out == nullptr) return true;
    if (!recording.begun) {
        // No game used it: a file padstorm made goes, one that was there
        // stays as it was.
        remove_made_recording();
        std::fclose(recording.writer.out);
        recording.writer.out = nullptr;
        return true;
    }
    if (record_end(recording)) return true;
    error = "cannot write the recording '" + path + "': " + std::strerror(recording.writer.error) +
            "; the game has ended";
    return false;
}
