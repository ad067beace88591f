// The frame for hosts that do not speak Windows-1252: UTF-8 text, and the
// frame as lines without their CR LF.
#pragma once

#include <cstddef>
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

// A run of rows that changed between what an editor shows and a frame's
// lines: rows [first, shown_end) of what it shows become the frame's lines
// [first, lines_end). The two ends differ only in the last run, when the
// frame has more or fewer lines than what is shown.
struct row_run {
    std::size_t first;
    std::size_t shown_end;
    std::size_t lines_end;
};

// The runs of rows that differ between `shown` and `lines`, in order, each
// as long as it can be (rows that changed side by side are one run); none
// when nothing changed. Rows past the end of the shorter one count as
// changed, and are in the last run.
std::vector<row_run> changed_rows(const std::vector<std::string>& shown, const std::vector<std::string>& lines);
