#include "host/desktop/game_picture.h"

#include <cstring>
#include <string_view>

namespace {

// The picture's last line, the same in every frame.
constexpr std::string_view picture_footer = " CONTROLS: Left/Right=Move  Up=Shoot  Down=Special  Q=Quit  ";

}  // namespace

bool is_game_picture(const char* text) {
    const std::size_t bytes = strnlen(text, picture_max_bytes + 1);
    if (bytes > picture_max_bytes) return false;
    int rows = 1, columns = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            if (columns != picture_columns) return false;
            ++rows;
            columns = 0;
        } else if ((byte & 0xC0) != 0x80) {
            ++columns;  // a character's first byte
        }
    }
    return rows == picture_rows && columns == picture_columns && bytes >= picture_footer.size() &&
           std::string_view(text + bytes - picture_footer.size(), picture_footer.size()) == picture_footer;
}
