// padstorm.exe: the game in a running Notepad.
//
// Start-up shows a notice, waits for a Notepad window, takes its text
// control as the screen (the classic Notepad's "Edit", or Windows 11's rich
// edit), hooks the keyboard of the whole desktop, starts the 50 ms tick
// timer and plays until the game ends. Every frame replaces Notepad's whole
// text; every key-down anywhere on the desktop is queued for the game and
// passed on untouched.
//
// With `--record FILE` (the first two arguments) the keys of every tick
// are also written to FILE as a key script, a line at a time as the game
// goes, for padstorm-replay. FILE must not exist: a recording never
// replaces a file. It is made when the game starts, Notepad found, so that
// a player who ends padstorm.exe at its notice, or while it waits for
// Notepad, is left no empty FILE (which would block recording to that
// name). Any other arguments are ignored, as they always were.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/port.h"
#include "script/recording.h"
#include "script/script.h"

namespace {

HWND hwnd = NULL;    // the Notepad window we play in
HWND edit = NULL;    // its text control: the screen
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

// How long start-up waits for the text control once Notepad's window is
// there. Windows 11's Notepad makes its text control a moment after its
// window, and the classic one, caught in the middle of opening, has no
// "Edit" child yet either; on a slow or busy machine that moment can
// stretch to seconds. Too short a wait ends at once a game that would have
// played; too long a one only delays the end of a game that never could (a
// "Notepad" with no text control at all), and nothing is shown meanwhile
// either way. Five seconds is many times the usual moment and still short
// enough for a player to see soon that nothing is going to happen.
const DWORD text_control_wait_ms = 5000;

// One open tab of Windows 11's Notepad: its rich edit text control.
const char rich_edit_class[] = "RichEditD2DPT";

// Whether `w` is shown inside `host`: it and every window between it and
// the host have WS_VISIBLE. The host's own state does not count, so a
// Notepad that is not on screen yet still tells its shown tab from the
// hidden ones.
bool shown_in(HWND host, HWND w) {
    for (; w != NULL && w != host; w = GetParent(w)) {
        if (!(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE)) return false;
    }
    return true;
}

struct rich_edits {
    HWND host;
    HWND shown;   // the first rich edit shown inside the host
    HWND hidden;  // the first one that is not
};

BOOL CALLBACK note_rich_edit(HWND w, LPARAM lParam) {
    rich_edits* found = reinterpret_cast<rich_edits*>(lParam);
    char name[256] = "";
    GetClassNameA(w, name, sizeof name);
    if (std::strcmp(name, rich_edit_class) != 0) return TRUE;
    if (shown_in(found->host, w)) {
        found->shown = w;
        return FALSE;  // the one we want: stop looking
    }
    if (found->hidden == NULL) found->hidden = w;
    return TRUE;
}

// The host window's text control, or NULL while it has none: its first
// "Edit" child, as in the classic Notepad; otherwise a rich edit of Windows
// 11's Notepad anywhere inside it, at any depth. Windows 11 keeps one per
// tab and hides those of the tabs not shown: the shown one is taken, and a
// hidden one only when none is shown.
HWND find_text_control(HWND host) {
    HWND classic = FindWindowExA(host, NULL, "Edit", NULL);
    if (classic != NULL) return classic;
    rich_edits found = {host, NULL, NULL};
    EnumChildWindows(host, note_rich_edit, reinterpret_cast<LPARAM>(&found));
    return found.shown != NULL ? found.shown : found.hidden;
}

// The recording, when there is one. Its lines end in CR LF (the C
// runtime's text mode), so that every Notepad shows them as lines.
std::wstring record_path;
game_recording recording;

// Says `text` in a box of its own (the program has no console) and on
// standard error, for whoever started it from a command line that keeps it.
void say(const std::wstring& text) {
    std::fprintf(stderr, "padstorm: %ls\n", text.c_str());
    MessageBoxW(NULL, text.c_str(), L"padstorm", MB_OK | MB_ICONERROR);
}

// The system's words for an error code, without the line end.
std::wstring system_reason(DWORD code) {
    wchar_t* text = NULL;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, NULL);
    std::wstring reason = text != NULL ? text : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) {
        reason.pop_back();
    }
    return reason;
}

// Whether the recording can be made, before the notice, so that a FILE
// refused is said at once: it must not exist, and its folder must. Makes
// nothing. False with the reason.
bool check_recording(std::wstring& error) {
    if (GetFileAttributesW(record_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        error = L"'" + record_path + L"' exists. A recording never replaces a file: give it another name.";
        return false;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = L"cannot make the recording '" + record_path + L"': " + system_reason(code);
    return false;
}

// Makes the recording's file, as the game starts: a new one only, never
// one that exists (one made since the check is refused too). False with
// the reason.
bool open_recording(std::wstring& error) {
    HANDLE file = CreateFileW(record_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                    ? L"'" + record_path + L"' exists. A recording never replaces a file: give it another name."
                    : L"cannot make the recording '" + record_path + L"': " + system_reason(code);
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_TEXT);
    recording.writer.out = fd < 0 ? NULL : _fdopen(fd, "w");
    if (recording.writer.out == NULL) {
        error = L"cannot make the recording '" + record_path + L"': " + _wcserror(errno);
        if (fd < 0) CloseHandle(file); else _close(fd);
        return false;
    }
    return true;
}

// Writes the rest of the recording and closes it. False, having said why,
// when any write failed.
bool end_recording() {
    if (record_end(recording)) return true;
    say(L"cannot write the recording '" + record_path + L"': " + _wcserror(recording.writer.error) +
        L". The game has ended.");
    return false;
}

}  // namespace

// A synchronous send: returns once Notepad has taken the text. A zero result
// means the text control is gone (Notepad was closed), or was never found,
// which ends the game; a recording then ends with `close`, so its replay
// refuses the same frame. Both controls take the 8-bit text in the
// system's code page: the rich edit, a Unicode window, gets it converted.
bool window_write(const char* text) {
    if (SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0) return true;
    record_close(recording);
    return false;
}

// Whatever message arrives, the timer's or any other, one tick follows; the
// message itself is neither looked at nor dispatched. While the thread waits
// here the system runs KeyboardHook for every key on the desktop. The
// tick's keys go to the recording, if any; one that cannot be written ends
// the game at once.
bool wait_for_tick() {
    GetMessageA(&m, NULL, 0, 0);
    return record_tick(recording, events);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv != NULL && argc >= 2 && std::wcscmp(argv[1], L"--record") == 0) {
        if (argc < 3 || argv[2][0] == L'\0') {
            say(L"--record needs a FILE to write the game's keys to: padstorm.exe --record FILE");
            return 2;
        }
        record_path = argv[2];
        std::wstring error;
        if (!check_recording(error)) {
            say(error);
            return 1;
        }
    }
    LocalFree(argv);

    MessageBoxA(NULL, "Close this window, open Notepad, and enjoy!", "padstorm",
                MB_OK | MB_ICONWARNING);

    // No time limit: the player may take as long as they like to open Notepad.
    while (hwnd == NULL) {
        hwnd = FindWindowA("Notepad", NULL);
        Sleep(100);
    }
    // Then its text control, looked for every 100 ms for a bounded time. If
    // none comes, `edit` stays NULL: the first frame is refused and the game
    // ends after one tick, showing nothing.
    const DWORD looking_since = GetTickCount();
    for (;;) {
        edit = find_text_control(hwnd);
        if (edit != NULL || GetTickCount() - looking_since >= text_control_wait_ms) break;
        Sleep(100);
    }

    // The game starts: its recording is made now.
    if (!record_path.empty()) {
        std::wstring error;
        if (!open_recording(error)) {
            say(error);
            return 1;
        }
    }

    hHook = SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardHook, hInstance, 0);
    sHook = SetWindowsHookExA(WH_SYSMSGFILTER, MessageHook, hInstance, 0);
    SetTimer(NULL, 0, 50, NULL);

    init();
    main_loop();

    // The hooks and the timer go with the process; the last frame stays.
    return end_recording() ? 0 : 1;
}
