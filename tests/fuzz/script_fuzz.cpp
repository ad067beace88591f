// Key scripts from arbitrary bytes. The reader either takes a script or
// names one bad line; a script it takes holds only repeats of 1 to
// 10,000,000, and what the writer makes of its ticks reads back as the same
// keys, tick for tick.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "game/port.h"
#include "script/script.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "script fuzz: %s\n", what);
        std::abort();
    }
}

// Every tick's keys, repeats expanded.
std::vector<std::vector<int32_t>> ticks_of(const key_script& script) {
    std::vector<std::vector<int32_t>> ticks;
    for (const script_line& line : script) {
        for (int64_t i = 0; i < line.repeat; ++i) ticks.push_back(line.keys);
    }
    return ticks;
}

// The ticks as the writer puts them down.
std::string written(const std::vector<std::vector<int32_t>>& ticks) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    require(out != nullptr, "open_memstream failed");
    script_writer writer;
    writer.out = out;
    bool ok = true;
    for (const auto& keys : ticks) ok = script_write_tick(writer, keys) && ok;
    ok = script_write_end(writer) && ok;
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    require(ok, "the writer reported a failed write to memory");
    return result;
}

// The script read from a file, a line at a time, as the replay tool reads
// it: the same lines, or the same error.
bool read_from_file(const uint8_t* data, size_t size, key_script& script, std::string& error) {
    script.clear();
    if (size == 0) return true;
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    require(in != nullptr, "fmemopen failed");
    script_source source;
    source.in = in;
    script_reader reader;
    script_line line;
    std::string_view text;
    bool ok = true;
    while (ok) {
        const script_next next = script_next_line(source, text, error);
        require(next != script_next::failed, "reading from memory failed");
        if (next == script_next::end) break;
        ok = script_read_line(reader, text, line, error);
        if (ok) script.push_back(line);
        if (!ok) error = script_line_error(reader, error);
    }
    std::fclose(in);
    return ok;
}

bool same_lines(const key_script& a, const key_script& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].keys != b[i].keys || a[i].close != b[i].close || a[i].repeat != b[i].repeat) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    key_script script;
    std::string error;
    const bool parsed = parse_script(text, script, error);
    key_script from_file;
    std::string file_error;
    const bool read = read_from_file(data, size, from_file, file_error);
    require(read == parsed && file_error == error, "the file reader and the text reader disagree");
    if (!parsed) {
        require(!error.empty() && error.find('\n') == std::string::npos,
                "a refused script needs one line of error");
        for (const char c : error) require(c >= 0x20 && c <= 0x7E, "an error shows a byte that is not printable");
        require(error.rfind("line ", 0) == 0, "the error names its line");
        return 0;
    }
    require(error.empty(), "an error with a script taken");
    require(same_lines(from_file, script), "the file reader read other lines");
    for (const script_line& line : script) {
        require(line.repeat >= 1 && line.repeat <= 10'000'000, "repeat out of 1..10000000");
    }
    // Round trip through the writer, for scripts short enough to expand.
    if (script_ticks(script) > 20'000) return 0;
    const auto ticks = ticks_of(script);
    key_script reread;
    require(parse_script(written(ticks), reread, error), "the reader refuses what the writer wrote");
    // The writer keeps only the keys that act on the game, in their order.
    auto acting = ticks;
    for (auto& keys : acting) {
        std::erase_if(keys, [](int32_t code) {
            return code != key_left && code != key_up && code != key_right && code != key_down && code != key_q;
        });
    }
    require(ticks_of(reread) == acting, "the written script has other keys than the game's");
    return 0;
}
