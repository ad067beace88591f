#include "script/recording.h"

#include <cerrno>
#include <cstdio>
#include <vector>

bool record_tick(game_recording& recording, const std::deque<int32_t>& keys) {
    if (recording.writer.out == nullptr) return true;
    recording.begun = true;
    return script_write_tick(recording.writer, std::vector<int32_t>(keys.begin(), keys.end()));
}

void record_close(game_recording& recording) {
    if (recording.writer.out == nullptr || !recording.begun || recording.closed) return;
    script_write_close(recording.writer);
    recording.closed = true;
}

bool record_end(game_recording& recording) {
    if (recording.writer.out == nullptr) return recording.writer.error == 0;
    script_write_end(recording.writer);
    if (std::fclose(recording.writer.out) != 0 && recording.writer.error == 0) {
        recording.writer.error = errno != 0 ? errno : EIO;
    }
    recording.writer.out = nullptr;
    return recording.writer.error == 0;
}
