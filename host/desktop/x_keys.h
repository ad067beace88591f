// The keys of the whole X display, as the game's virtual-key codes: raw
// key presses (XInput 2) on the root window, which the X server reports
// whichever window has the focus, and which still reach that window.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// Opens the display named by DISPLAY and asks it for every raw key press.
// False, with the sentence that says why and how to fix it, when there is
// no display or it has no XInput 2.
bool x_keys_open(std::string& error);

// The connection's file descriptor, to wait on (-1 when not open).
int x_keys_fd();

// Takes the key presses the display has reported, without waiting (call
// it when x_keys_fd() is readable and the connection has not closed: Xlib
// ends the program when it finds its connection closed): the
// arrows and Q (either case) as key_left ... key_q, appended to `codes`
// while it holds fewer than `max_keys`; every other key is dropped, as are
// keys beyond that bound. Gives how many arrows and Qs it dropped.
int64_t x_keys_take(std::deque<int32_t>& codes, size_t max_keys);

void x_keys_close();
