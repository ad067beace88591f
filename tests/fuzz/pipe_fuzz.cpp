// What an editor writes to `padstorm --pipe`, in any split into reads,
// with ticks taking the keys between reads: the line held and the keys
// waiting stay within their bounds whatever comes. And the frames padstorm
// writes, read back as an editor reads them, give the frame's rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/pipe/protocol.h"

namespace {

// Applies pipe_frame's text to `rows` as an editor does.
void apply(std::vector<std::string>& rows, const std::string& text) {
    if (text.empty()) return;
    if (text.rfind("frame\n", 0) != 0 || text.size() < 10 || text.compare(text.size() - 4, 4, "end\n") != 0) std::abort();
    size_t at = 6;
    while (at < text.size() - 4) {
        const size_t eol = text.find('\n', at);
        const size_t space = text.find(' ', at);
        if (eol == std::string::npos || space > eol) std::abort();
        const size_t row = std::stoul(text.substr(at, space - at));
        if (row < 1) std::abort();
        if (rows.size() < row) rows.resize(row);
        rows[row - 1] = text.substr(space + 1, eol - space - 1);
        at = eol + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The input, read in pieces whose sizes the bytes themselves choose;
    // every third read a tick takes the keys.
    pipe_input input;
    std::deque<int32_t> keys;
    size_t at = 0;
    for (int reads = 0; at < bytes.size(); ++reads) {
        const size_t piece = 1 + static_cast<uint8_t>(bytes[at]) % 64;
        pipe_take(input, bytes.substr(at, piece), keys, reads % 5 != 4);
        at += piece;
        if (input.line.size() > pipe_max_line + 1 || keys.size() > pipe_max_keys) std::abort();
        if (reads % 3 == 2) keys.clear();
    }

    // Frames: the bytes' lines (no '\n' in a row) as the frame before and
    // the frame now.
    std::vector<std::string> before, now;
    std::vector<std::string>* into = &before;
    size_t start = 0;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\n') {
            const std::string_view row = bytes.substr(start, i - start);
            if (row == "--") {
                into = &now;
            } else if (into->size() < 40) {
                into->emplace_back(row);
            }
            start = i + 1;
        }
    }
    std::vector<std::string> shown;
    apply(shown, pipe_frame(shown, before, false));
    if (shown != before) std::abort();
    if (now.size() < before.size()) now.resize(before.size());
    apply(shown, pipe_frame(before, now, false));
    if (shown != now) std::abort();
    return 0;
}
