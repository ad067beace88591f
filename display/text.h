// The frame for hosts that do not speak Windows-1252: UTF-8 text, and the
// frame as lines without their CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// CR LF becomes LF, and bytes 0x80..0xFF are decoded as Windows-1252 into
// UTF-8 (0xA5 is ¥, 0xBA is º). Every other byte stays as it is.
std::string to_utf8(std::string_view text);

// The lines of a frame text, as UTF-8 and without their CR LF: 20 lines of
// 60 characters for a full frame. The text ends at its first zero byte, as
// it does for Notepad, so a frame shown before the first redraw has fewer
// lines (an empty text gives one empty line: an editor always has one).
std::vector<std::string> frame_lines(const char* text);
