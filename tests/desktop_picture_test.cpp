// padstorm --desktop replaces an editor's text only when it is empty or a
// game's picture: which texts count as a picture.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "display/text.h"
#include "host/desktop/game_picture.h"

namespace {

// The last frame kept with a game (tests/games/NAME.last, as
// padstorm-replay --last writes it), as an editor holds it: UTF-8, LF line
// ends, none after the last line.
std::string kept_picture(const std::string& name) {
    std::ifstream in(std::string(PADSTORM_GAMES_DIR) + "/" + name + ".last", std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::stringstream all(to_utf8(raw.str()));
    std::string text, line;
    while (std::getline(all, line)) {
        if (line.rfind("@", 0) == 0) continue;  // the replay's own lines
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

TEST(GamePicture, KeptLastFramesArePictures) {
    for (const char* name : {"win", "lose", "day"}) {
        EXPECT_TRUE(is_game_picture(kept_picture(name).c_str())) << name;
    }
}

TEST(GamePicture, OtherTextsAreTheUsers) {
    const std::string picture = kept_picture("lose");
    const size_t first_end = picture.find('\n');
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a line end after the last line", picture + "\n"},
        {"a line end before the first", "\n" + picture},
        {"19 lines", picture.substr(first_end + 1)},
        {"21 lines", std::string(60, ' ') + "\n" + picture},
        {"a line of 61 characters", " " + picture},
        {"a line of 59 characters", picture.substr(1)},
        {"CR LF line ends", [&] {
             std::string crlf;
             for (char c : picture) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
        {"20 lines of 60 characters of the user's", [] {
             std::string text;
             for (int row = 0; row < 20; ++row) text += (row ? "\n" : "") + std::string(60, 'x');
             return text;
         }()},
        {"the picture with its controls' line changed", picture.substr(0, picture.size() - 3) + "Q  "},
        {"far longer than a picture", std::string(100000, 'x')},
    };
    for (const auto& c : cases) EXPECT_FALSE(is_game_picture(c.text.c_str())) << c.what;
}

TEST(GamePicture, CharactersCountNotBytes) {
    // º and ¥ are two bytes in UTF-8, one character of the picture each.
    std::string picture = kept_picture("lose");
    const size_t at = picture.find(' ', picture.find('\n') + 3);
    picture.replace(at, 1, "\xC2\xBA");
    EXPECT_TRUE(is_game_picture(picture.c_str()));
    picture.replace(at, 2, "\xC2\xBA\xC2\xA5");  // now 61 characters
    EXPECT_FALSE(is_game_picture(picture.c_str()));
}

}  // namespace
