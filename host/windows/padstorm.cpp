// padstorm.exe: the game in a running Notepad.
//
// Start-up shows a notice, waits for a Notepad window, takes its edit
// control as the screen, hooks the keyboard of the whole desktop, starts the
// 50 ms tick timer and plays until the game ends. Every frame replaces
// Notepad's whole text; every key-down anywhere on the desktop is queued for
// the game and passed on untouched.
#include <windows.h>

#include <cstdio>

#include "game/port.h"

namespace {

HWND hwnd = NULL;    // the Notepad window we play in
HWND edit = NULL;    // its edit control: the screen
MSG m;               // the message taken by each wait of the main loop
HHOOK hHook = NULL;  // the desktop-wide keyboard hook
HHOOK sHook = NULL;  // the message-filter hook

// Queues the virtual-key code of every key-down on the desktop, repeats and
// Alt combinations included, and passes the key on, so whichever window has
// the focus still gets it.
LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN)) {
        const KBDLLHOOKSTRUCT* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        events.push_back(static_cast<int32_t>(key->vkCode));
    }
    return CallNextHookEx(hHook, code, wParam, lParam);
}

// Prints "MSG!" for every call and passes the call on.
LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam) {
    printf("MSG!\n");
    return CallNextHookEx(sHook, code, wParam, lParam);
}

}  // namespace

// A synchronous send: returns once Notepad has taken the text. A zero result
// means the edit control is gone (Notepad was closed), which ends the game.
bool window_write(const char* text) {
    return SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

// Whatever message arrives, the timer's or any other, one tick follows; the
// message itself is neither looked at nor dispatched. While the thread waits
// here the system runs KeyboardHook for every key on the desktop.
bool wait_for_tick() {
    GetMessageA(&m, NULL, 0, 0);
    return true;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    MessageBoxA(NULL, "Close this window, open Notepad, and enjoy!", "padstorm",
                MB_OK | MB_ICONWARNING);

    // No time limit: the player may take as long as they like to open Notepad.
    while (hwnd == NULL) {
        hwnd = FindWindowA("Notepad", NULL);
        Sleep(100);
    }
    edit = FindWindowExA(hwnd, NULL, "Edit", NULL);

    hHook = SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardHook, hInstance, 0);
    sHook = SetWindowsHookExA(WH_SYSMSGFILTER, MessageHook, hInstance, 0);
    SetTimer(NULL, 0, 50, NULL);

    init();
    main_loop();

    // The hooks and the timer go with the process; the last frame stays.
    return 0;
}
