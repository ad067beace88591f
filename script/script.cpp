#include "script/script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

constexpr int64_t max_repeat = 10'000'000;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool all_of(const std::string& s, int (*test)(int)) {
    for (char c : s) {
        if (!test(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The keys that act, by name.
constexpr struct {
    const char* name;
    int32_t code;
} key_names[] = {{"left", 0x25}, {"up", 0x26}, {"right", 0x27}, {"down", 0x28}, {"q", 0x51}};

// A virtual-key code: a name, or 1 to 8 hex digits with or without 0x.
bool parse_key(const std::string& token, int32_t& code) {
    const std::string t = lower(token);
    for (const auto& n : key_names) {
        if (t == n.name) {
            code = n.code;
            return true;
        }
    }
    const std::string digits = t.rfind("0x", 0) == 0 ? t.substr(2) : t;
    if (digits.empty() || digits.size() > 8 || !all_of(digits, isxdigit)) return false;
    code = static_cast<int32_t>(static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
    return true;
}

// `*N`, N from 1 to 10,000,000 in decimal, by value: any number of
// digits, leading zeros included.
bool parse_repeat(const std::string& token, int64_t& repeat) {
    const std::string digits = token.substr(1);
    if (digits.empty() || !all_of(digits, isdigit)) return false;
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string value = digits.substr(first);
    // More than eight significant digits is above the limit, however many.
    if (value.size() > 8) return false;
    repeat = value.empty() ? 0 : std::stoll(value);
    return repeat >= 1 && repeat <= max_repeat;
}

std::string fail(size_t line_number, const std::string& what) {
    return "line " + std::to_string(line_number) + ": " + what;
}

}  // namespace

bool parse_script(std::istream& in, key_script& script, std::string& error) {
    script.clear();
    std::string text;
    size_t line_number = 0;
    while (std::getline(in, text)) {
        ++line_number;
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);

        script_line line;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const std::string& token = tokens[i];
            int32_t code = 0;
            if (token[0] == '*') {
                if (!parse_repeat(token, line.repeat)) {
                    error = fail(line_number, "bad repeat count '" + token + "' (want *1 to *10000000)");
                    return false;
                }
                if (i + 1 != tokens.size()) {
                    error = fail(line_number, "repeat count '" + token + "' must be the last token on its line");
                    return false;
                }
            } else if (lower(token) == "close") {
                line.close = true;
            } else if (parse_key(token, code)) {
                line.keys.push_back(code);
            } else {
                error = fail(line_number, "unknown token '" + token + "'");
                return false;
            }
        }
        script.push_back(std::move(line));
    }
    return true;
}

int64_t script_ticks(const key_script& script) {
    int64_t ticks = 0;
    for (const script_line& line : script) ticks += line.repeat;
    return ticks;
}

std::string script_keys_text(const std::vector<int32_t>& keys) {
    std::string text;
    for (const int32_t code : keys) {
        if (!text.empty()) text += ' ';
        const char* name = nullptr;
        for (const auto& n : key_names) {
            if (n.code == code) name = n.name;
        }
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
// more than one tick.
bool write_run(script_writer& writer) {
    std::string line = writer.run_keys;
    if (writer.run > 1) line += (line.empty() ? "*" : " *") + std::to_string(writer.run);
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), writer.out) == line.size();
}

}  // namespace

bool script_write_tick(script_writer& writer, const std::vector<int32_t>& keys) {
    std::string text = script_keys_text(keys);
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
    ok = std::fflush(writer.out) == 0 && ok;
    return ok && !std::ferror(writer.out);
}
