// The desktop's text editors, through the accessibility bus (AT-SPI 2, the
// interface screen readers use): finding a running editor's text widget,
// replacing its text (the bus's counterpart of Notepad's WM_SETTEXT), and
// telling when it has gone.
//
// What comes from the bus is another process's: every name, count and text
// read from it is bounded and checked, and every call has a time limit.
#pragma once

#include <sys/types.h>

#include <string>

struct _AtspiAccessible;

// Connects to the accessibility bus. False, with the sentence that says
// why and how to turn the bus on, when there is none.
bool accessibility_open(std::string& error);
void accessibility_close();

// Handles what the bus sent meanwhile (its events), without waiting.
void accessibility_dispatch();

// From now on, none of the events that keep the bus library's cache (the
// widgets, states and names of every application, which an editor sends
// by the dozen with every frame) comes to padstorm: once an editor is
// found, nothing needs them. What is asked afterwards is asked afresh.
void accessibility_quiet();

// An editor's text widget, and the application it belongs to.
struct editor_widget {
    _AtspiAccessible* app = nullptr;
    _AtspiAccessible* text = nullptr;
    pid_t pid = 0;
    std::string name;  // the application's name, printable and bounded
};

// What a look for an editor found.
enum class editor_search {
    found,     // `widget` is an editor's empty (or game's) text, editable
    none,      // no application shows an editable text widget
    occupied,  // only widgets holding the user's text: `widget.name` is the first such editor
};

// Looks for the first application on the bus (named `only`, in any case,
// unless that is empty) whose main text widget (an editable, multi-line
// text, the shown one first) is empty, or else the first whose widget
// holds a game's picture; one holding anything else is the user's and is
// left alone. A found widget is the caller's: editor_release() gives it
// back.
editor_search find_editor(editor_widget& widget, const std::string& only);
void editor_release(editor_widget& widget);

// Replaces the widget's text with `text`. False, with the bus's error,
// when it was not replaced.
bool editor_set_text(const editor_widget& widget, const std::string& text, std::string& error);

// Where an editor stands, once a text was not replaced.
enum class editor_presence {
    here,        // the widget is still there and answers
    gone,        // its process ended, or the widget or its window was closed
    silent,      // its application does not answer
};
editor_presence editor_check(const editor_widget& widget);

// Whether the editor's process is still running (cheap: no call on the bus).
bool editor_process_alive(const editor_widget& widget);
