#include "host/desktop/x_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "game/port.h"

namespace {

Display* display = nullptr;
int xi_opcode = 0;

// The virtual-key code of keysym `sym`, or 0 for a key the game ignores.
// The keypad's arrows act as the arrows do.
int32_t game_key(KeySym sym) {
    switch (sym) {
    case XK_Left: case XK_KP_Left: return key_left;
    case XK_Up: case XK_KP_Up: return key_up;
    case XK_Right: case XK_KP_Right: return key_right;
    case XK_Down: case XK_KP_Down: return key_down;
    case XK_q: case XK_Q: return key_q;
    default: return 0;
    }
}

// Asks for the raw key presses of every keyboard, on the root window.
bool select_raw_keys() {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XIEventMask events = {XIAllMasterDevices, sizeof mask, mask};
    return XISelectEvents(display, DefaultRootWindow(display), &events, 1) == Success;
}

// An X error (a request the display refused) is not the end of the
// program, as Xlib's own handler would make it: the keys just stop.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool x_keys_open(std::string& error) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        error = wayland != nullptr && *wayland != '\0'
                    ? "--desktop needs an X display, and this Wayland session has none (DISPLAY is not set): "
                      "start Xwayland, or log in to an X11 session"
                    : "--desktop needs an X display, and DISPLAY is not set: run it in your desktop's "
                      "session (X11), or set DISPLAY to your display (DISPLAY=:0)";
        return false;
    }
    XSetErrorHandler(ignore_x_error);
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = std::string("cannot open the X display '") + name + "': is it running, and may you use it?";
        return false;
    }
    int event = 0, xi_error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &xi_error) ||
        XIQueryVersion(display, &major, &minor) != Success || !select_raw_keys()) {
        error = std::string("the X display '") + name + "' has no XInput 2, which --desktop reads the keys with";
        x_keys_close();
        return false;
    }
    XFlush(display);
    return true;
}

int x_keys_fd() { return display == nullptr ? -1 : ConnectionNumber(display); }

int64_t x_keys_take(std::deque<int32_t>& codes, size_t max_keys) {
    int64_t dropped = 0;
    if (display == nullptr) return 0;
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xi_opcode || !XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // (X's key codes are 8 to 255.)
            const int32_t code = raw->detail >= 8 && raw->detail <= 255
                                     ? game_key(XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0))
                                     : 0;
            if (code != 0 && codes.size() < max_keys) {
                codes.push_back(code);
            } else if (code != 0) {
                ++dropped;
            }
        }
        XFreeEventData(display, cookie);
    }
    return dropped;
}

void x_keys_close() {
    if (display != nullptr) XCloseDisplay(display);
    display = nullptr;
}
