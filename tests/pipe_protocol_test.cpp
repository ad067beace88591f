// What `padstorm --pipe` reads from an editor and writes to it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/pipe/protocol.h"

namespace {

struct input_case {
    const char* name;
    std::vector<std::string> reads;  // as the editor's bytes come
    bool keys_wanted;
    std::vector<int32_t> keys;
    int64_t bad_lines;
    std::string first_error;
    bool stop;
};

TEST(PipeInput, LinesOfKeys) {
    const std::string long_line(300, 'x');
    const input_case cases[] = {
        {"names, any case", {"left\nUp RIGHT\ndown q\n"}, true, {0x25, 0x26, 0x27, 0x28, 0x51}, 0, "", false},
        {"a line split across reads", {"le", "ft\nu", "p", "\n"}, true, {0x25, 0x26}, 0, "", false},
        {"CR LF, blank lines and codes", {"left\r\n\n  \n0x28 26\n"}, true, {0x25, 0x28, 0x26}, 0, "", false},
        {"a line without its end waits", {"left\nright"}, true, {0x25}, 0, "", false},
        {"stop, alone on its line", {" Stop \r\n"}, true, {}, 0, "", true},
        {"an unknown word", {"left\nbogus\nright\n"}, true, {0x25, 0x27}, 1,
         "input line 2: unknown token 'bogus'", false},
        {"what only a script may say", {"close\nleft *3\n*2\nq\n"}, true, {0x51}, 3,
         "input line 1: close is for key scripts, not for keys typed", false},
        {"binary", {std::string("\x00\xff\x1b[A\n", 6), "q\n"}, true, {0x51}, 1,
         "input line 1: unknown token '\\x00\\xff\\x1b[A'", false},
        {"a long line is passed over whole", {long_line, long_line + "left\n", "right\n"}, true, {0x27}, 1,
         "input line 1: longer than 256 bytes", false},
        {"a line of exactly the longest", {std::string(250, ' ') + "left  \n"}, true, {0x25}, 0, "", false},
        {"a replay hears no keys, but stop", {"left\nstop\n"}, false, {}, 0, "", true},
    };
    for (const input_case& c : cases) {
        pipe_input input;
        std::deque<int32_t> keys;
        for (const std::string& bytes : c.reads) pipe_take(input, bytes, keys, c.keys_wanted);
        EXPECT_EQ(std::vector<int32_t>(keys.begin(), keys.end()), c.keys) << c.name;
        EXPECT_EQ(input.bad_lines, c.bad_lines) << c.name;
        EXPECT_EQ(input.first_error, c.first_error) << c.name;
        EXPECT_EQ(input.stop, c.stop) << c.name;
        EXPECT_LE(input.line.size(), pipe_max_line + 1) << c.name;
    }
}

TEST(PipeInput, KeysBeyondTheBoundAreDropped) {
    pipe_input input;
    std::deque<int32_t> keys;
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += "left\n";
    pipe_take(input, flood, keys, true);
    EXPECT_EQ(keys.size(), pipe_max_keys);
    EXPECT_EQ(input.dropped_keys, 5000 - static_cast<int64_t>(pipe_max_keys));
    keys.clear();  // a tick took them
    pipe_take(input, "right\n", keys, true);
    EXPECT_EQ(keys, std::deque<int32_t>{0x27});
}

TEST(PipeFrame, OnlyTheRowsThatChanged) {
    const std::vector<std::string> first = {"aaa", "bbb", "ccc"};
    EXPECT_EQ(pipe_frame({}, first, false), "frame\n1 aaa\n2 bbb\n3 ccc\nend\n");
    EXPECT_EQ(pipe_frame(first, first, false), "");
    EXPECT_EQ(pipe_frame(first, {"aaa", "bBb", "cc "}, false), "frame\n2 bBb\n3 cc \nend\n");
    // A frame with fewer rows than shown: the rows it lacks are emptied.
    EXPECT_EQ(pipe_frame(first, {"aaa"}, false), "frame\n2 \n3 \nend\n");
    // Rows as UTF-8, row numbers from 1 past 9.
    std::vector<std::string> twelve(12, "x");
    std::vector<std::string> next = twelve;
    next[11] = "\xc2\xa5";
    EXPECT_EQ(pipe_frame(twelve, next, false), "frame\n12 \xc2\xa5\nend\n");
}

}  // namespace
