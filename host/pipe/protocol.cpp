#include "host/pipe/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/text.h"
#include "script/script.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The line is `word`, in any case, with white space around it or not.
bool is_word(std::string_view text, std::string_view word) {
    text = trimmed(text);
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if ((text[i] | 0x20) != word[i]) return false;
    }
    return true;
}

void bad_line(pipe_input& input, const std::string& error) {
    ++input.bad_lines;
    if (input.first_error.empty()) input.first_error = "input line " + std::to_string(input.line_number) + ": " + error;
}

// One whole line of input (without its '\n').
void take_line(pipe_input& input, std::string_view text, std::deque<int32_t>& keys, bool keys_wanted) {
    ++input.line_number;
    if (is_word(text, "stop")) {
        input.stop = true;
        return;
    }
    if (is_word(text, "redraw")) {
        input.redraw = true;
        return;
    }
    // A line of keys reads as a key script's line, without what only a
    // script may say: how many ticks it lasts, or that the host has gone.
    script_reader reader;
    reader.line_number = input.line_number - 1;
    script_line line;
    std::string error;
    if (!script_read_line(reader, text, line, error)) {
        bad_line(input, error);
        return;
    }
    if (line.close || line.repeat != 1) {
        bad_line(input, std::string(line.close ? "close" : "*N") + " is for key scripts, not for keys typed");
        return;
    }
    if (!keys_wanted) return;
    for (const int32_t code : line.keys) {
        if (keys.size() >= pipe_max_keys) {
            ++input.dropped_keys;
        } else {
            keys.push_back(code);
        }
    }
}

}  // namespace

void pipe_take(pipe_input& input, std::string_view bytes, std::deque<int32_t>& keys, bool keys_wanted) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        const size_t length = found != nullptr ? static_cast<const char*>(found) - bytes.data() : bytes.size();
        const std::string_view part = bytes.substr(0, length);
        if (!input.too_long) {
            const size_t room = pipe_max_line + 1 - input.line.size();
            input.line.append(part.substr(0, room));
            if (input.line.size() > pipe_max_line) input.too_long = true;
        }
        if (found == nullptr) return;
        bytes.remove_prefix(length + 1);
        if (input.too_long) {
            ++input.line_number;
            bad_line(input, "longer than " + std::to_string(pipe_max_line) + " bytes");
        } else {
            take_line(input, input.line, keys, keys_wanted);
        }
        input.line.clear();
        input.too_long = false;
    }
}

std::string pipe_frame(const std::vector<std::string>& shown, const std::vector<std::string>& lines, bool whole) {
    std::vector<row_run> runs;
    if (whole) {
        runs.push_back({0, shown.size(), lines.size()});
    } else {
        runs = changed_rows(shown, lines);
    }
    if (runs.empty()) return "";
    // A row the frame lacks (a frame ends at its first zero byte) is empty:
    // the editor keeps its rows, and shows nothing stale in them.
    std::string text = "frame\n";
    for (const row_run& run : runs) {
        for (size_t i = run.first; i < std::max(run.shown_end, run.lines_end); ++i) {
            text += std::to_string(i + 1);
            text += ' ';
            if (i < lines.size()) text += lines[i];
            text += '\n';
        }
    }
    return text + "end\n";
}

std::string pipe_hello(const char* version) {
    return "padstorm " + std::to_string(pipe_protocol_version) + " " + version + "\n";
}

std::string pipe_error(const char* reason, const std::string& sentence) {
    std::string text = std::string("error ") + reason + " ";
    for (const char c : sentence) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text + "\n";
}

std::string pipe_over(const char* how, int32_t score) {
    return std::string("over ") + how + " " + std::to_string(score) + "\n";
}
