// Whether an editor's text is a game's picture, which padstorm --desktop
// may replace as it replaces an empty document; any other text is the
// user's, and is left alone.
#pragma once

#include <cstddef>

// The picture as an editor holds it: 20 lines of 60 characters, joined by
// line feeds, with no line end after the last, which is the controls' line
// of every frame.
inline constexpr int picture_rows = 20;
inline constexpr int picture_columns = 60;
inline constexpr int picture_chars = picture_rows * picture_columns + picture_rows - 1;
// The most bytes it may take in UTF-8: four a character.
inline constexpr std::size_t picture_max_bytes = static_cast<std::size_t>(picture_chars) * 4;

// Whether `text` (UTF-8, ended by a zero byte) is such a picture. Reads at
// most picture_max_bytes + 1 bytes of it.
bool is_game_picture(const char* text);
