# Writes a text file for Notepad: IN with CR LF line ends and one at the
# end, @VERSION@ replaced by VERSION, and with BOM=ON a UTF-8 byte-order
# mark first, without which Notepads before Windows 10's read UTF-8 (the
# README's ¥) as the ANSI code page.
#
#   cmake -DIN=packaging/README.txt -DOUT=README.txt -DVERSION=1.0.0 -DBOM=ON -P readme_txt.cmake
#   cmake -DIN=LICENSE -DOUT=LICENSE.txt -P readme_txt.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE "\n+$" "" text "${text}")
string(APPEND text "\n")
string(REPLACE "\n" "\r\n" text "${text}")
if(DEFINED VERSION)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
endif()
if(BOM)
  string(ASCII 239 187 191 bom)
  string(PREPEND text "${bom}")
endif()
file(WRITE "${OUT}" "${text}")
