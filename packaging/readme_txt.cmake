# Writes the README.txt of the Windows zip from README.md, so that nothing
# is written twice: the README's opening (what the game is), and the
# sections named in SECTIONS (separated by |) with their subsections, with
# CR LF line ends for Notepad. Pictures are left out. Also turns a text
# file into CR LF as it is (COPY).
#
#   cmake -DIN=README.md -DOUT=README.txt "-DSECTIONS=On Windows|Controls" -P readme_txt.cmake
#   cmake -DIN=LICENSE -DOUT=LICENSE.txt -DCOPY=ON -P readme_txt.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
# The text goes through a CMake list of lines: its own semicolons,
# brackets and backslashes, which lists treat specially, stand in for
# control characters meanwhile.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(ASCII 4 backslash)
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\\" "${backslash}" text "${text}")
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open}" text "${text}")
string(REPLACE "]" "${close}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
string(REPLACE "|" ";" sections "${SECTIONS}")

set(out "")
set(keep TRUE)     # the opening, before the first section
set(keep_level 1)  # the level of the heading being kept (1: the opening)
set(fence FALSE)   # inside a ``` block, where # starts no heading
set(blank FALSE)   # the last line written was empty
foreach(line IN LISTS lines)
  if(line MATCHES "^```")
    if(fence)
      set(fence FALSE)
    else()
      set(fence TRUE)
    endif()
  elseif(NOT COPY AND NOT fence AND line MATCHES "^(#+) (.*)$")
    string(LENGTH "${CMAKE_MATCH_1}" level)
    if(NOT (keep AND keep_level GREATER 1 AND level GREATER keep_level))
      if(level EQUAL 1 OR CMAKE_MATCH_2 IN_LIST sections)
        set(keep TRUE)
        set(keep_level ${level})
      else()
        set(keep FALSE)
      endif()
    endif()
  endif()
  if(NOT keep OR (NOT COPY AND line MATCHES "^!${open}"))
    continue()
  endif()
  # One empty line at most between paragraphs, none at the end.
  if(line STREQUAL "" AND NOT COPY)
    set(blank TRUE)
    continue()
  endif()
  if(blank AND NOT out STREQUAL "")
    string(APPEND out "\r\n")
  endif()
  set(blank FALSE)
  string(APPEND out "${line}\r\n")
endforeach()
if(COPY)
  string(REGEX REPLACE "(\r\n)+$" "\r\n" out "${out}")
endif()

string(REPLACE "${semicolon}" ";" out "${out}")
string(REPLACE "${open}" "[" out "${out}")
string(REPLACE "${close}" "]" out "${out}")
string(REPLACE "${backslash}" "\\" out "${out}")
file(WRITE "${OUT}" "${out}")
