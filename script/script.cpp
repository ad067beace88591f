#include "script/script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t max_repeat = 10'000'000;

// UTF-8's byte-order mark, which may start a script.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Bytes of a bad token that an error message shows; the rest becomes "...".
constexpr size_t shown_token_bytes = 40;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_lower(std::string_view token, std::string_view name) {
    if (token.size() != name.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        if (lower(token[i]) != name[i]) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

bool all_of(std::string_view s, bool (*test)(char)) { return std::all_of(s.begin(), s.end(), test); }

// The keys that act, by name.
constexpr struct {
    const char* name;
    int32_t code;
} key_names[] = {{"left", 0x25}, {"up", 0x26}, {"right", 0x27}, {"down", 0x28}, {"q", 0x51}};

// A virtual-key code: a name, or 1 to 8 hex digits with or without 0x.
bool parse_key(std::string_view token, int32_t& code) {
    for (const auto& n : key_names) {
        if (same_lower(token, n.name)) {
            code = n.code;
            return true;
        }
    }
    std::string_view digits = token;
    if (digits.size() >= 2 && digits[0] == '0' && lower(digits[1]) == 'x') digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 8 || !all_of(digits, is_hex)) return false;
    uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    code = static_cast<int32_t>(value);
    return true;
}

// `*N`, N from 1 to 10,000,000 in decimal, by value: any number of
// digits, leading zeros included.
bool parse_repeat(std::string_view token, int64_t& repeat) {
    std::string_view digits = token.substr(1);
    if (digits.empty() || !all_of(digits, is_digit)) return false;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    // More than eight significant digits is above the limit, however many.
    if (digits.size() > 8) return false;
    repeat = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), repeat);
    return repeat >= 1 && repeat <= max_repeat;
}

}  // namespace

std::string shown_bytes(std::string_view bytes, size_t most) {
    std::string text;
    for (const char c : bytes.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && c != '\\') {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    if (bytes.size() > most) text += "...";
    return text;
}

namespace {

// A token as an error message shows it (shown_bytes).
std::string shown(std::string_view token) { return shown_bytes(token, shown_token_bytes); }

}  // namespace

std::string script_line_error(const script_reader& reader, const std::string& reason) {
    return "line " + std::to_string(reader.line_number) + ": " + reason;
}

bool script_read_line(script_reader& reader, std::string_view text, script_line& line, std::string& error) {
    ++reader.line_number;
    line.keys.clear();
    line.close = false;
    line.repeat = 1;
    if (text.size() > script_max_line) {
        error = "longer than " + std::to_string(script_max_line) + " bytes (a line holds at most 1 MiB)";
        return false;
    }
    text = text.substr(0, text.find('#'));
    bool repeated = false;  // a repeat count was the token before
    std::string_view counted;
    size_t at = 0;
    while (true) {
        while (at < text.size() && is_space(text[at])) ++at;
        if (at == text.size()) break;
        size_t end = at;
        while (end < text.size() && !is_space(text[end])) ++end;
        const std::string_view token = text.substr(at, end - at);
        at = end;
        if (repeated) {
            error = "repeat count '" + shown(counted) + "' must be the last token on its line";
            return false;
        }
        int32_t code = 0;
        if (token[0] == '*') {
            if (!parse_repeat(token, line.repeat)) {
                error = "bad repeat count '" + shown(token) + "' (want *1 to *10000000)";
                return false;
            }
            repeated = true;
            counted = token;
        } else if (same_lower(token, "close")) {
            line.close = true;
        } else if (parse_key(token, code)) {
            line.keys.push_back(code);
        } else {
            error = "unknown token '" + shown(token) + "'";
            return false;
        }
    }
    return true;
}

bool parse_script(std::string_view text, key_script& script, std::string& error) {
    script.clear();
    error.clear();
    script_source source = script_text(text, "");
    script_reader reader;
    script_line line;
    std::string_view line_text;
    while (script_read_next(source, reader, line_text, line, error)) script.push_back(line);
    return error.empty();
}

script_source script_text(std::string_view text, std::string name) {
    script_source source;
    source.name = std::move(name);
    source.buffer.assign(text);
    source.at_end = true;
    return source;
}

bool script_read_next(script_source& source, script_reader& reader, std::string_view& text, script_line& line,
                      std::string& error) {
    std::string reason;
    switch (script_next_line(source, text, reason)) {
    case script_next::end:
        return false;
    case script_next::failed:
        source.failed = true;
        error = "cannot read '" + source.name + "': " + reason;
        return false;
    case script_next::line:
        break;
    }
    if (script_read_line(reader, text, line, error)) return true;
    error = script_line_error(reader, error);
    return false;
}

bool script_next_tick(script_playback& playback, std::string& error) {
    while (playback.left == 0) {
        std::string_view text;
        if (!script_read_next(playback.source, playback.reader, text, playback.line, error)) return false;
        playback.left = playback.line.repeat;
    }
    --playback.left;
    return true;
}

bool script_check(script_source source, std::string& error, int64_t* ticks, std::FILE* copy, script_fault* fault) {
    script_reader reader;
    script_line line;
    std::string_view text;
    error.clear();
    while (script_read_next(source, reader, text, line, error)) {
        if (ticks != nullptr) *ticks += line.repeat;
        if (copy != nullptr) {
            std::fwrite(text.data(), 1, text.size(), copy);
            std::fputc('\n', copy);
        }
    }
    // A line that was read and refused counts; one that could not be read is
    // the file's fault.
    if (fault != nullptr) {
        *fault = error.empty() ? script_fault::none
                 : source.failed ? script_fault::unreadable : script_fault::bad_line;
    }
    return error.empty();
}

bool script_play_tick(script_playback& playback, std::deque<int32_t>& keys, std::string& error) {
    if (!script_next_tick(playback, error)) return false;
    // A closed host stays closed, from the first tick of its line on.
    if (playback.line.close) playback.closed = true;
    keys.insert(keys.end(), playback.line.keys.begin(), playback.line.keys.end());
    return true;
}

script_next script_next_line(script_source& source, std::string_view& line, std::string& error) {
    constexpr size_t block = size_t{1} << 16;
    std::string& buffer = source.buffer;
    size_t searched = source.start;  // no '\n' before this
    while (true) {
        const char* begin = buffer.data() + source.start;
        const size_t held = buffer.size() - source.start;
        if (!source.begun && (held >= byte_order_mark.size() || source.at_end)) {
            // A byte-order mark before the first line is no part of it.
            source.begun = true;
            if (std::string_view(begin, held).substr(0, byte_order_mark.size()) == byte_order_mark) {
                source.start += byte_order_mark.size();
            }
            searched = source.start;
            continue;
        }
        // (Until the start is known, nothing is searched: a block is read.)
        const size_t unsearched = source.begun ? buffer.size() - searched : 0;
        if (const void* newline = std::memchr(buffer.data() + searched, '\n', unsearched)) {
            const size_t length = static_cast<const char*>(newline) - begin;
            line = std::string_view(begin, length);
            source.start += length + 1;
            return script_next::line;
        }
        if (held > script_max_line) {
            line = std::string_view(begin, script_max_line + 1);
            source.start += script_max_line + 1;
            return script_next::line;
        }
        if (source.at_end) {
            if (held == 0) return script_next::end;
            line = std::string_view(begin, held);
            source.start = buffer.size();
            return script_next::line;
        }
        // Keep what is held at the front, and read a block after it.
        buffer.erase(0, source.start);
        source.start = 0;
        searched = buffer.size();
        buffer.resize(held + block);
        errno = 0;
        const size_t got = std::fread(buffer.data() + held, 1, block, source.in);
        buffer.resize(held + got);
        if (got < block) {
            if (std::ferror(source.in)) {
                error = std::strerror(errno != 0 ? errno : EIO);
                return script_next::failed;
            }
            source.at_end = true;
        }
    }
}

int64_t script_ticks(const key_script& script) {
    int64_t ticks = 0;
    for (const script_line& line : script) ticks += line.repeat;
    return ticks;
}

namespace {

// The name of a key that acts on the game, or nullptr for any other code.
const char* key_name(int32_t code) {
    for (const auto& n : key_names) {
        if (n.code == code) return n.name;
    }
    return nullptr;
}

}  // namespace

std::string script_keys_text(const std::vector<int32_t>& keys) {
    std::string text;
    for (const int32_t code : keys) {
        if (!text.empty()) text += ' ';
        const char* name = key_name(code);
        if (name != nullptr) {
            text += name;
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
            text += hex;
        }
    }
    return text;
}

namespace {

// One line for the run being counted: its keys, then *N when it stands for
// more than one tick. The line goes to the file at once, so that a file
// that cannot take it is known at once, and nothing written is lost if
// the program is ended.
bool write_run(script_writer& writer) {
    if (writer.error != 0) return false;
    std::string line = writer.run_keys;
    if (writer.run > 1) line += (line.empty() ? "*" : " *") + std::to_string(writer.run);
    line += '\n';
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), writer.out) == line.size() && std::fflush(writer.out) == 0) {
        return true;
    }
    writer.error = errno != 0 ? errno : EIO;
    return false;
}

}  // namespace

bool script_write_tick(script_writer& writer, const std::vector<int32_t>& keys) {
    // Only the names of the keys that act: every other code is dropped by
    // the game, and would only tell a reader of the recording what else was
    // typed meanwhile.
    std::string text;
    for (const int32_t code : keys) {
        if (const char* name = key_name(code)) {
            if (!text.empty()) text += ' ';
            text += name;
        }
    }
    // A run longer than a line may stand for goes on in a line of its own.
    if (writer.run > 0 && text == writer.run_keys && writer.run < max_repeat) {
        ++writer.run;
        return true;
    }
    const bool ok = writer.run == 0 || write_run(writer);
    writer.run_keys = std::move(text);
    writer.run = 1;
    return ok;
}

bool script_write_close(script_writer& writer) {
    if (writer.run == 0) return true;
    bool ok = true;
    if (writer.run > 1) {
        // The run's earlier ticks keep their line; the last one gets its own.
        --writer.run;
        ok = write_run(writer);
        writer.run = 1;
    }
    writer.run_keys += writer.run_keys.empty() ? "close" : " close";
    return ok;
}

bool script_write_end(script_writer& writer) {
    bool ok = writer.run == 0 || write_run(writer);
    writer.run = 0;
    if (writer.error == 0 && (std::fflush(writer.out) != 0 || std::ferror(writer.out))) {
        writer.error = errno != 0 ? errno : EIO;
    }
    return ok && writer.error == 0;
}
