#include "display/text.h"

#include <algorithm>
#include <cstring>

namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F; the five bytes the
// code page leaves unassigned keep their own value.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte < 0xA0) {
            append_utf8(out, cp1252_high[byte - 0x80]);
        } else {
            append_utf8(out, byte);  // 0xA0..0xFF are Latin-1
        }
    }
    return out;
}

std::vector<std::string> frame_lines(const char* text) {
    std::vector<std::string> lines;
    std::string_view rest(text, std::strlen(text));
    for (;;) {
        const size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) {
            // Text after the last CR LF is a line of its own; nothing after
            // it is not, unless the text is empty altogether.
            if (!rest.empty() || lines.empty()) lines.push_back(to_utf8(rest));
            return lines;
        }
        lines.push_back(to_utf8(rest.substr(0, end)));
        rest.remove_prefix(end + 2);
    }
}

std::vector<row_run> changed_rows(const std::vector<std::string>& shown, const std::vector<std::string>& lines) {
    std::vector<row_run> runs;
    const std::size_t both = std::min(shown.size(), lines.size());
    for (std::size_t i = 0; i < both; ++i) {
        if (lines[i] == shown[i]) continue;
        if (!runs.empty() && runs.back().shown_end == i) {
            runs.back().shown_end = runs.back().lines_end = i + 1;
        } else {
            runs.push_back({i, i + 1, i + 1});
        }
    }
    if (shown.size() != lines.size()) {
        if (runs.empty() || runs.back().shown_end != both) runs.push_back({both, both, both});
        runs.back().shown_end = shown.size();
        runs.back().lines_end = lines.size();
    }
    return runs;
}
