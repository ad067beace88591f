#include "host/padstorm/game_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/port.h"

script_writer recorder;
replay_state replay;

namespace {

bool recorded_close = false;  // the recording's last tick is marked `close`

}  // namespace

bool open_recording(const std::string& path, bool force, std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "'" + path + "' exists: --force replaces it"
                                : "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    recorder.out = fdopen(fd, "w");
    if (recorder.out == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

bool open_replay(const std::string& path, std::string& error) {
    // A FIFO or a device could hold the game before it starts, and cannot
    // be read twice: only a regular file is played. (O_NONBLOCK: opening a
    // FIFO with no writer does not wait.)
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
    script_check(std::move(check), error);
    if (error.empty() && std::fseek(in, 0, SEEK_SET) != 0) {
        error = "cannot read '" + path + "' again from its start: " + std::strerror(errno);
    }
    if (!error.empty()) {
        std::fclose(in);
        if (error.rfind("line ", 0) == 0) error = path + ": " + error;
        return false;
    }
    replay.script.source.in = in;
    replay.script.source.name = path;
    replay.on = true;
    return true;
}

bool take_tick_keys(bool stop_asked) {
    if (replay.on) {
        // A script changed since it was checked, and turned bad, stops there.
        std::string error;
        if (stop_asked || !script_play_tick(replay.script, events, error)) return false;
    }
    return recorder.out == nullptr || script_write_tick(recorder, std::vector<int32_t>(events.begin(), events.end()));
}

void record_close() {
    if (recorder.out != nullptr && !recorded_close) {
        script_write_close(recorder);
        recorded_close = true;
    }
}

bool replay_closed() { return replay.on && replay.script.closed; }

bool finish_recording(const std::string& path) {
    if (recorder.out == nullptr) return true;
    script_write_end(recorder);
    if (std::fclose(recorder.out) != 0 && recorder.error == 0) recorder.error = errno;
    recorder.out = nullptr;
    if (recorder.error == 0) return true;
    std::fprintf(stderr, "padstorm: cannot write the recording '%s': %s; the game has ended\n", path.c_str(),
                 std::strerror(recorder.error));
    return false;
}
