#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/text.h"
#include "script/script.h"

namespace {

key_script parse_ok(const std::string& text) {
    key_script script;
    std::string error;
    EXPECT_TRUE(parse_script(text, script, error)) << error;
    return script;
}

std::string parse_error(const std::string& text) {
    key_script script;
    std::string error;
    EXPECT_FALSE(parse_script(text, script, error)) << text;
    return error;
}

}  // namespace

TEST(Script, LinesTokensAndRepeats) {
    const key_script s = parse_ok("left UP 27 0x28 # down\n\nq *3\nclose ffffffff *10000000\r\n1b");
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].keys, (std::vector<int32_t>{0x25, 0x26, 0x27, 0x28}));
    EXPECT_TRUE(s[1].keys.empty());
    EXPECT_EQ(s[2].keys, (std::vector<int32_t>{0x51}));
    EXPECT_EQ(s[2].repeat, 3);
    EXPECT_TRUE(s[3].close);
    EXPECT_EQ(s[3].keys, (std::vector<int32_t>{-1}));
    EXPECT_EQ(s[3].repeat, 10000000);
    EXPECT_EQ(s[4].keys, (std::vector<int32_t>{0x1B}));
    EXPECT_EQ(script_ticks(s), 1 + 1 + 3 + 10000000 + 1);
}

TEST(Script, RepeatCountsAreReadByValue) {
    const struct {
        const char* token;
        int64_t repeat;  // 0: refused
    } table[] = {
        {"*1", 1},
        {"*000000001", 1},
        {"*0000000000000000000000000000007", 7},
        {"*10000000", 10000000},
        {"*0010000000", 10000000},
        {"*10000001", 0},
        {"*000010000001", 0},
        {"*99999999999999999999999", 0},
        {"*0", 0},
        {"*0000", 0},
        {"*", 0},
        {"*+5", 0},
        {"*5x", 0},
    };
    for (const auto& row : table) {
        key_script script;
        std::string error;
        const bool parsed = parse_script(std::string("left ") + row.token, script, error);
        EXPECT_EQ(parsed, row.repeat != 0) << row.token << ": " << error;
        if (parsed) {
            EXPECT_EQ(script[0].repeat, row.repeat) << row.token;
        }
    }
}

TEST(Script, ErrorsNameTheLineAndTheToken) {
    EXPECT_EQ(parse_error("left\nfire\n"), "line 2: unknown token 'fire'");
    EXPECT_EQ(parse_error("*0"), "line 1: bad repeat count '*0' (want *1 to *10000000)");
    EXPECT_EQ(parse_error("\n\n*2 left"), "line 3: repeat count '*2' must be the last token on its line");
    EXPECT_EQ(parse_error("0x123456789"), "line 1: unknown token '0x123456789'");
    EXPECT_EQ(parse_error("lefty"), "line 1: unknown token 'lefty'");
    EXPECT_EQ(parse_error("+25"), "line 1: unknown token '+25'");
}

TEST(Script, ABadTokenIsShownInPrintableAsciiAndCutShort) {
    std::string long_repeat(100001, '9');
    long_repeat[0] = '*';
    const struct {
        std::string text;
        std::string error;
    } table[] = {
        {"left \x1b]0;owned\x07\x1b[2J", "line 1: unknown token '\\x1b]0;owned\\x07\\x1b[2J'"},
        {std::string("l\0eft", 5), "line 1: unknown token 'l\\x00eft'"},
        {"\xc3\xa9\x7f \\x41", "line 1: unknown token '\\xc3\\xa9\\x7f'"},
        {"\\x41", "line 1: unknown token '\\x5cx41'"},  // a backslash cannot pass for an escape
        {std::string(40, 'z'), "line 1: unknown token '" + std::string(40, 'z') + "'"},
        {std::string(41, 'z'), "line 1: unknown token '" + std::string(40, 'z') + "...'"},
        {long_repeat, "line 1: bad repeat count '*" + std::string(39, '9') + "...' (want *1 to *10000000)"},
        {"*2\x1b left", "line 1: bad repeat count '*2\\x1b' (want *1 to *10000000)"},
        {"*2 \x1b", "line 1: repeat count '*2' must be the last token on its line"},
    };
    for (const auto& row : table) EXPECT_EQ(parse_error(row.text), row.error);
}

TEST(Script, CarriageReturnsAreWhiteSpace) {
    const key_script s = parse_ok("left\r\n\r\nup\rright\r\r\n*2\r\n");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].keys, (std::vector<int32_t>{0x25}));
    EXPECT_TRUE(s[1].keys.empty());
    EXPECT_EQ(s[2].keys, (std::vector<int32_t>{0x26, 0x27}));
    EXPECT_EQ(s[3].repeat, 2);
}

namespace {

// The lines of `source`, each read by script_read_line: "keys *N|keys|..."
// up to the first error, which ends it.
std::string read_source(script_source& source) {
    script_reader reader;
    script_line line;
    std::string_view line_text;
    std::string error;
    std::string read;
    while (true) {
        const script_next next = script_next_line(source, line_text, error);
        EXPECT_NE(next, script_next::failed) << error;
        if (next != script_next::line) break;
        if (!script_read_line(reader, line_text, line, error)) {
            read += script_line_error(reader, error);
            break;
        }
        read += script_keys_text(line.keys);
        if (line.repeat > 1) read += " *" + std::to_string(line.repeat);
        read += "|";
    }
    return read;
}

// `text` read from memory, as the page reads a script.
std::string read_lines(const std::string& text) {
    script_source source = script_text(text, "");
    return read_source(source);
}

// `text` read from a file, a block at a time, as the replay tool reads it.
std::string read_file_lines(const std::string& text) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    script_source source;
    source.in = file;
    const std::string read = read_source(source);
    std::fclose(file);
    return read;
}

}  // namespace

// Notepad starts a UTF-8 file with a byte-order mark: before the first line
// it is skipped, anywhere else it is a token like any other.
TEST(Script, AByteOrderMarkMayStartTheScript) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string text;
        std::string read;  // as read_lines gives it
    } table[] = {
        {"before the first line", bom + "left\r\nup *2\r\n", "left|up *2|"},
        {"before an empty first line", bom + "\nq", "|q|"},
        {"the whole script", bom, ""},
        {"and a line end", bom + "\n", "|"},
        {"two of them", bom + bom + "left", "line 1: unknown token '\\xef\\xbb\\xbfleft'"},
        {"after a space", " " + bom, "line 1: unknown token '\\xef\\xbb\\xbf'"},
        {"in the middle of a line", "left" + bom + "\n", "line 1: unknown token 'left\\xef\\xbb\\xbf'"},
        {"on a later line", "left\n" + bom + "up\n", "left|line 2: unknown token '\\xef\\xbb\\xbfup'"},
        {"a part of one", "\xEF\xBB", "line 1: unknown token '\\xef\\xbb'"},
        {"the longest line after it", bom + std::string(script_max_line, ' ') + "\nq", "|q|"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(read_lines(row.text), row.read) << row.what << ", in memory";
        EXPECT_EQ(read_file_lines(row.text), row.read) << row.what << ", from a file";
    }
}

TEST(Script, ALineHoldsAtMostOneMebibyte) {
    const std::string longest(script_max_line, ' ');
    EXPECT_EQ(parse_ok(longest + "\n" + longest).size(), 2u);
    EXPECT_EQ(parse_error("left\n" + longest + " \nright"),
              "line 2: longer than 1048576 bytes (a line holds at most 1 MiB)");
}

TEST(ScriptSource, GivesTheLinesOfAFileOneByOne) {
    const std::string long_spaces(script_max_line, ' ');
    const std::string block(65536, ' ');
    const struct {
        const char* what;
        std::string text;
        std::string read;
    } table[] = {
        {"empty file", "", ""},
        {"one empty line", "\n", "|"},
        {"last line without a line end", "left\nq", "left|q|"},
        {"CR LF", "left\r\nup\r\n", "left|up|"},
        {"a line across a block's end", block.substr(3) + "left up\nright\n", "left up|right|"},
        {"many short lines", std::string(200000, '\n') + "q\n", std::string(200000, '|') + "q|"},
        {"the longest line", "up\n" + long_spaces.substr(1) + "q\n", "up|q|"},
        {"the longest line, last", "up\n" + long_spaces, "up||"},
        {"a byte too long", "up\n" + long_spaces + "q\n",
         "up|line 2: longer than 1048576 bytes (a line holds at most 1 MiB)"},
        {"far too long, no line end", "up\n" + std::string(5 * script_max_line, 'x'),
         "up|line 2: longer than 1048576 bytes (a line holds at most 1 MiB)"},
    };
    for (const auto& row : table) EXPECT_EQ(read_file_lines(row.text), row.read) << row.what;
}

TEST(ScriptSource, AReadErrorSaysWhy) {
    std::FILE* folder = std::fopen(".", "rb");
    if (folder == nullptr) GTEST_SKIP() << "a folder cannot be opened as a file here";
    script_source source;
    source.in = folder;
    std::string_view line;
    std::string error;
    EXPECT_EQ(script_next_line(source, line, error), script_next::failed);
    EXPECT_EQ(error, std::strerror(EISDIR));
    std::fclose(folder);
}

// Playback tick by tick, against ticks written out by hand: a line of *N
// is N ticks with the same keys (its `close` on each), an empty line a tick
// without keys; after the last tick there is none, and a bad line stops the
// playback where it stands, with its message.
TEST(ScriptPlayback, GivesEachTickItsKeysInOrder) {
    struct tick {
        std::vector<int32_t> keys;
        bool close;
    };
    const struct {
        const char* text;
        std::vector<tick> ticks;
        const char* error;  // after the ticks: "" at the end
    } cases[] = {
        {"", {}, ""},
        {"\n", {{{}, false}}, ""},
        {"left\n\nup up", {{{0x25}, false}, {{}, false}, {{0x26, 0x26}, false}}, ""},
        {"right *3\nq\n", {{{0x27}, false}, {{0x27}, false}, {{0x27}, false}, {{0x51}, false}}, ""},
        {"*2\ndown close\n", {{{}, false}, {{}, false}, {{0x28}, true}}, ""},
        {"close *2\nleft", {{{}, true}, {{}, true}, {{0x25}, false}}, ""},
        {"left\nleft nope\nright", {{{0x25}, false}}, "line 2: unknown token 'nope'"},
    };
    for (const auto& c : cases) {
        script_playback playback;
        playback.source = script_text(c.text, "test");
        std::string error;
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            ASSERT_TRUE(script_next_tick(playback, error)) << c.text << " tick " << i + 1 << ": " << error;
            EXPECT_EQ(playback.line.keys, c.ticks[i].keys) << c.text << " tick " << i + 1;
            EXPECT_EQ(playback.line.close, c.ticks[i].close) << c.text << " tick " << i + 1;
        }
        EXPECT_FALSE(script_next_tick(playback, error)) << c.text << ": a tick after the last";
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Utf8, LineEndsAndTheWindowsCodePage) {
    EXPECT_EQ(to_utf8("ab\r\ncd\r\n"), "ab\ncd\n");
    EXPECT_EQ(to_utf8("a\rb"), "a\rb");  // a lone CR stays
    EXPECT_EQ(to_utf8("\xA5\xBA"), "¥º");
    EXPECT_EQ(to_utf8("\x80\x99\x9F"), "€™Ÿ");
    EXPECT_EQ(to_utf8("\x81\xFF"), "\xC2\x81ÿ");
}

TEST(Utf8, FrameLinesAreTheFrameWithoutLineEnds) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\n\xA5\xBA\r\n", {"ab", "¥º"}},
        {"ab\r\ncd", {"ab", "cd"}},  // a last line without CR LF is kept
        {"", {""}},                  // nothing shown yet: one empty line
        {"\r\n", {""}},
        {"a\rb\r\n", {"a\rb"}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_lines(c.text), c.lines) << c.text;

    std::string frame;
    for (int r = 0; r < 20; ++r) frame += std::string(59, ' ') + char('A' + r) + "\r\n";
    const std::vector<std::string> lines = frame_lines(frame.c_str());
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[19], std::string(59, ' ') + "T");
}

// What the writer writes, read back by the reader, is the same ticks, with
// only the keys that act on the game: the rest (a password typed in
// another window while the game plays) never reaches the file.
TEST(ScriptWriter, RunsBecomeRepeatsAndReadBackTheSame) {
    const std::vector<std::vector<int32_t>> typed = {
        {}, {0x48}, {}, {0x25}, {0x25}, {0x26, 0x1B}, {0x0D, 0x20}, {0x51, -1, 0x7FFFFFFF}, {}, {},
    };
    const std::vector<std::vector<int32_t>> ticks = {
        {}, {}, {}, {0x25}, {0x25}, {0x26}, {}, {0x51}, {}, {},
    };
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    script_writer writer;
    writer.out = file;
    for (const auto& keys : typed) EXPECT_TRUE(script_write_tick(writer, keys));
    EXPECT_TRUE(script_write_end(writer));
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    EXPECT_EQ(text, "*3\nleft *2\nup\n\nq\n*2\n");

    std::vector<std::vector<int32_t>> read_back;
    for (const script_line& line : parse_ok(text)) {
        for (int64_t i = 0; i < line.repeat; ++i) read_back.push_back(line.keys);
    }
    EXPECT_EQ(read_back, ticks);
}

// A game whose host went away: its last tick is written with `close`.
TEST(ScriptWriter, TheTickTheHostWentAwayIsClosed) {
    const struct {
        std::vector<std::vector<int32_t>> ticks;
        const char* text;
    } cases[] = {
        {{{}, {}, {}}, "*2\nclose\n"},
        {{{}, {0x25}}, "\nleft close\n"},
        {{{0x25}}, "left close\n"},
        {{}, ""},  // no tick at all: nothing to close
    };
    for (const auto& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        script_writer writer;
        writer.out = file;
        for (const auto& keys : c.ticks) script_write_tick(writer, keys);
        EXPECT_TRUE(script_write_close(writer));
        EXPECT_TRUE(script_write_end(writer));
        std::rewind(file);
        std::string text;
        for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
        std::fclose(file);
        EXPECT_EQ(text, c.text);
        const key_script script = parse_ok(text);
        if (!script.empty()) {
            EXPECT_TRUE(script.back().close);
        }
    }
}

TEST(ScriptWriter, ALongRunIsSplitWhereTheReaderAllowsIt) {
    std::FILE* file = std::tmpfile();
    script_writer writer;
    writer.out = file;
    for (int64_t i = 0; i < 10'000'002; ++i) script_write_tick(writer, {});
    EXPECT_TRUE(script_write_end(writer));
    std::rewind(file);
    char text[64] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 13u);
    std::fclose(file);
    EXPECT_STREQ(text, "*10000000\n*2\n");
}

// A file that takes nothing is known as soon as the first line is due,
// not when the game ends, and the reason is kept.
TEST(ScriptWriter, AFailedWriteIsReportedAtOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    script_writer writer;
    writer.out = full;
    EXPECT_TRUE(script_write_tick(writer, {0x25}));   // the run is still being counted
    EXPECT_FALSE(script_write_tick(writer, {0x26}));  // its line is due, and refused
    EXPECT_EQ(writer.error, ENOSPC);
    EXPECT_FALSE(script_write_tick(writer, {0x25}));
    EXPECT_FALSE(script_write_end(writer));
    EXPECT_EQ(writer.error, ENOSPC);
    std::fclose(full);
}
