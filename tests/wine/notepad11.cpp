// padstorm-notepad11: a Notepad built the way Windows 11's is, for the
// end-to-end tests (Windows 11's own Notepad does not run under Wine).
//
// A top-level window of class "Notepad" holds, for each open tab, a child of
// class "NotepadTextBox", and in it the tab's text control: a rich edit of
// class "RichEditD2DPT". Here that is the rich edit of msftedit.dll
// ("RICHEDIT50W") registered once more under that name. As in Windows 11,
// the text controls come a moment after the window.
//
//   padstorm-notepad11 [--late MS] [--tabs] [--never] [--edit]
//
//   --late MS   make the text controls MS ms after the window (default 1500)
//   --tabs      three tabs, the last one shown: the first is hidden with its
//               "NotepadTextBox", the second's rich edit is hidden itself.
//               Each tab starts with the text "tab N".
//   --never     no text control ever: the "NotepadTextBox" stays empty
//   --edit      with the rich edit, and at the same moment, an "Edit" child
//               of the window, as the classic Notepad has
//
// On standard output, one line each, flushed at once:
//   window                        the top-level window exists and is shown
//   control tab=N shown=0|1       a tab's text control was made
//   control edit                  the "Edit" child was made
//   settext WHERE len=L           a WM_SETTEXT from another program reached
//                                 one of our windows (WHERE: notepad tab=0,
//                                 box tab=N, text tab=N or edit; the first
//                                 three only for each control)
//   closed tab=N:C ... [edit:C]   at the end: how many WM_SETTEXT each
//                                 tab's control (and the "Edit") took from
//                                 other programs
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct tab {
    HWND box = NULL;
    HWND text = NULL;
    bool shown = true;        // shown with its box
    bool text_hidden = false; // its box shown, the rich edit itself hidden
    long settexts = 0;        // from other programs
};

std::vector<tab> tabs;
HWND notepad = NULL;
bool never = false;
bool with_edit = false;
HWND edit = NULL;           // the "Edit" child, with --edit
long edit_settexts = 0;
WNDPROC edit_proc = NULL;
WNDPROC rich_edit_proc = NULL;
bool writing_own = false;  // our own WM_SETTEXT, not counted

const UINT_PTR make_controls_timer = 1;

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int tab_of(HWND w) {
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].text == w || tabs[i].box == w) return static_cast<int>(i) + 1;
    }
    return 0;
}

void note_settext(const char* where, HWND w, LPARAM lParam) {
    if (writing_own) return;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
    say("settext %s tab=%d len=%u", where, tab_of(w), text != NULL ? unsigned(wcslen(text)) : 0u);
}

// The rich edit's own procedure, with every WM_SETTEXT counted.
LRESULT CALLBACK text_proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETTEXT && !writing_own) {
        const int n = tab_of(w);
        if (n > 0) ++tabs[n - 1].settexts;
        // Only the first few, so a game does not fill the log.
        if (n > 0 && tabs[n - 1].settexts <= 3) note_settext("text", w, lParam);
    }
    return CallWindowProcW(rich_edit_proc, w, msg, wParam, lParam);
}

// The "Edit" control's own procedure, with every WM_SETTEXT counted.
LRESULT CALLBACK classic_proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETTEXT && ++edit_settexts <= 3) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
        say("settext edit len=%u", text != NULL ? unsigned(wcslen(text)) : 0u);
    }
    return CallWindowProcW(edit_proc, w, msg, wParam, lParam);
}

// The shown tab's control, or NULL.
HWND shown_text() {
    for (const tab& t : tabs) {
        if (t.shown && !t.text_hidden && t.text != NULL) return t.text;
    }
    return NULL;
}

void make_controls() {
    // The "Edit" first: from the moment a game can see any text control,
    // the "Edit" is there too (a game looking in between would take the
    // rich edit, as it should).
    if (with_edit) {
        RECT r;
        GetClientRect(notepad, &r);
        edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 0, 0,
                               r.right, r.bottom, notepad, NULL, GetModuleHandleW(NULL), NULL);
        edit_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(classic_proc)));
        say("control edit");
    }
    for (size_t i = 0; i < tabs.size(); ++i) {
        tab& t = tabs[i];
        RECT r;
        GetClientRect(t.box, &r);
        DWORD style = WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                      ES_AUTOHSCROLL | ES_NOHIDESEL | ES_WANTRETURN;
        if (!t.text_hidden) style |= WS_VISIBLE;
        t.text = CreateWindowExW(0, L"RichEditD2DPT", L"", style, 0, 0, r.right, r.bottom, t.box,
                                 NULL, GetModuleHandleW(NULL), NULL);
        if (t.text == NULL) {
            say("error: cannot make the text control of tab %d (%lu)", int(i) + 1, GetLastError());
            std::exit(1);
        }
        // A monospaced font, as Notepad's, so a look at the screen shows the grid.
        HFONT font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                 FIXED_PITCH | FF_MODERN, L"DejaVu Sans Mono");
        SendMessageW(t.text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        SetWindowLongPtrW(t.text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(text_proc));
        if (tabs.size() > 1) {
            wchar_t marker[16];
            std::swprintf(marker, 16, L"tab %d", int(i) + 1);
            writing_own = true;
            SetWindowTextW(t.text, marker);
            writing_own = false;
        }
        say("control tab=%d shown=%d", int(i) + 1, (t.shown && !t.text_hidden) ? 1 : 0);
    }
    if (HWND shown = shown_text(); shown != NULL && GetActiveWindow() == notepad) SetFocus(shown);
}

LRESULT CALLBACK box_proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        note_settext("box", w, lParam);
        break;
    case WM_SIZE:
        for (const tab& t : tabs) {
            if (t.box == w && t.text != NULL) MoveWindow(t.text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        }
        break;
    }
    return DefWindowProcW(w, msg, wParam, lParam);
}

LRESULT CALLBACK notepad_proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        // Our own title is set at creation, before `notepad` is known.
        if (notepad != NULL) note_settext("notepad", w, lParam);
        break;
    case WM_TIMER:
        if (wParam == make_controls_timer) {
            KillTimer(w, make_controls_timer);
            if (!never) make_controls();
        }
        return 0;
    case WM_SIZE:
        for (const tab& t : tabs) MoveWindow(t.box, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        break;
    case WM_SETFOCUS:
        if (HWND shown = shown_text(); shown != NULL) SetFocus(shown);
        return 0;
    case WM_DESTROY: {
        std::string counts = "closed";
        for (size_t i = 0; i < tabs.size(); ++i) {
            counts += " tab=" + std::to_string(i + 1) + ":" + std::to_string(tabs[i].settexts);
        }
        if (with_edit) counts += " edit:" + std::to_string(edit_settexts);
        say("%s", counts.c_str());
        PostQuitMessage(0);
        return 0;
    }
    }
    return DefWindowProcW(w, msg, wParam, lParam);
}

int usage() {
    std::fputs("usage: padstorm-notepad11 [--late MS] [--tabs] [--never] [--edit]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    UINT late = 1500;
    bool three_tabs = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--late") == 0 && i + 1 < argc) {
            late = static_cast<UINT>(std::strtoul(argv[++i], NULL, 10));
        } else if (std::strcmp(argv[i], "--tabs") == 0) {
            three_tabs = true;
        } else if (std::strcmp(argv[i], "--never") == 0) {
            never = true;
        } else if (std::strcmp(argv[i], "--edit") == 0) {
            with_edit = true;
        } else {
            return usage();
        }
    }

    // The rich edit of msftedit.dll, once more under Windows 11's class name.
    HMODULE msftedit = LoadLibraryW(L"msftedit.dll");
    WNDCLASSEXW rich = {};
    rich.cbSize = sizeof rich;
    if (msftedit == NULL || !GetClassInfoExW(msftedit, L"RICHEDIT50W", &rich)) {
        say("error: no rich edit control (msftedit.dll, RICHEDIT50W)");
        return 1;
    }
    rich_edit_proc = rich.lpfnWndProc;
    rich.lpszClassName = L"RichEditD2DPT";
    rich.hInstance = GetModuleHandleW(NULL);
    rich.style &= ~CS_GLOBALCLASS;
    if (!RegisterClassExW(&rich)) {
        say("error: cannot register RichEditD2DPT (%lu)", GetLastError());
        return 1;
    }

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hCursor = LoadCursorW(NULL, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpfnWndProc = notepad_proc;
    wc.lpszClassName = L"Notepad";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = box_proc;
    wc.lpszClassName = L"NotepadTextBox";
    RegisterClassExW(&wc);

    HWND w = CreateWindowExW(0, L"Notepad", L"Untitled - Notepad", WS_OVERLAPPEDWINDOW, 40, 40, 720, 520,
                             NULL, NULL, GetModuleHandleW(NULL), NULL);
    if (w == NULL) {
        say("error: cannot make the window (%lu)", GetLastError());
        return 1;
    }
    tabs.resize(three_tabs ? 3 : 1);
    if (three_tabs) {
        tabs[0].shown = false;      // hidden with its box
        tabs[1].text_hidden = true; // the box shown, the rich edit hidden
    }
    RECT r;
    GetClientRect(w, &r);
    for (tab& t : tabs) {
        t.box = CreateWindowExW(0, L"NotepadTextBox", L"", WS_CHILD | WS_CLIPCHILDREN | (t.shown ? WS_VISIBLE : 0),
                                0, 0, r.right, r.bottom, w, NULL, GetModuleHandleW(NULL), NULL);
    }
    notepad = w;
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    say("window");
    SetTimer(w, make_controls_timer, late, NULL);

    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
