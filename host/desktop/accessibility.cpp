#include "host/desktop/accessibility.h"

#include "host/desktop/game_picture.h"

#include <atspi/atspi.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

namespace {

// Every call on the bus is answered within a second, or counts as failed;
// an application that has just appeared gets two.
constexpr int call_time_ms = 1000;
constexpr int startup_time_ms = 2000;

// Bounds on what is asked of the bus and believed from it.
constexpr int max_apps = 256;         // applications looked at
constexpr int max_children = 512;     // children of one widget looked at
constexpr int max_depth = 48;         // how deep a widget may be in its window
constexpr int max_visits = 4000;      // widgets looked at in one application
constexpr int max_matches = 16;       // text widgets one application may offer
constexpr size_t max_name = 48;       // bytes of an application's name kept


// The roles an editor's document may have.
constexpr AtspiRole editor_roles[] = {ATSPI_ROLE_TEXT, ATSPI_ROLE_DOCUMENT_TEXT, ATSPI_ROLE_EDITBAR};

bool opened = false;

void clear(GError*& error) {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
}

// An application's name, as it can be printed: printable ASCII only,
// anything else as '?', and at most max_name bytes.
std::string printable_name(AtspiAccessible* app) {
    GError* error = nullptr;
    gchar* raw = atspi_accessible_get_name(app, &error);
    clear(error);
    std::string name;
    for (const char* c = raw; c != nullptr && *c != '\0' && name.size() < max_name; ++c) {
        name += *c >= 0x20 && *c < 0x7f ? *c : '?';
    }
    g_free(raw);
    return name.empty() ? "an application" : name;
}

bool has_states(AtspiAccessible* widget, std::initializer_list<AtspiStateType> states) {
    AtspiStateSet* set = atspi_accessible_get_state_set(widget);
    if (set == nullptr) return false;
    bool all = true;
    for (const AtspiStateType state : states) all = all && atspi_state_set_contains(set, state);
    g_object_unref(set);
    return all;
}

bool is_editor_text(AtspiAccessible* widget) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(widget, &error);
    const bool answered = error == nullptr;
    clear(error);
    if (!answered || std::find(std::begin(editor_roles), std::end(editor_roles), role) == std::end(editor_roles)) {
        return false;
    }
    if (!has_states(widget, {ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE})) return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(widget);
    if (editable == nullptr) return false;
    g_object_unref(editable);
    return true;
}

// The application's editable text widgets, in the order of its windows,
// through its Collection interface: one call on the bus.
bool matches_of(AtspiAccessible* app, std::vector<AtspiAccessible*>& found) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    if (collection == nullptr) return false;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_EDITABLE);
    atspi_state_set_add(states, ATSPI_STATE_MULTI_LINE);
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    for (AtspiRole role : editor_roles) g_array_append_val(roles, role);
    AtspiMatchRule* rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, roles,
                             ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   max_matches, TRUE, &error);
    const bool answered = error == nullptr && matches != nullptr;
    clear(error);
    for (guint i = 0; matches != nullptr && i < matches->len; ++i) {
        AtspiAccessible* widget = g_array_index(matches, AtspiAccessible*, i);
        if (found.size() < max_matches && widget != nullptr && is_editor_text(widget)) {
            found.push_back(widget);
        } else if (widget != nullptr) {
            g_object_unref(widget);
        }
    }
    if (matches != nullptr) g_array_free(matches, TRUE);
    g_object_unref(rule);
    g_array_free(roles, TRUE);
    g_object_unref(states);
    g_object_unref(collection);
    return answered;
}

// The same, for an application without Collection: its widgets one by
// one, depth first, within the bounds above.
void walk(AtspiAccessible* widget, int depth, int& visits, std::vector<AtspiAccessible*>& found) {
    if (depth > max_depth || ++visits > max_visits || found.size() >= max_matches) return;
    if (is_editor_text(widget)) {
        found.push_back(static_cast<AtspiAccessible*>(g_object_ref(widget)));
        return;
    }
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(widget, &error);
    clear(error);
    for (int i = 0; i < count && i < max_children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(widget, i, &error);
        clear(error);
        if (child == nullptr) continue;
        walk(child, depth + 1, visits, found);
        g_object_unref(child);
    }
}

// What a text widget holds: nothing, a game's picture, or the user's text
// (anything else), which padstorm leaves alone.
enum class text_kind { empty, picture, users };

text_kind kind_of(AtspiAccessible* widget) {
    AtspiText* text = atspi_accessible_get_text_iface(widget);
    if (text == nullptr) return text_kind::users;
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(text, &error);
    const bool answered = error == nullptr;
    clear(error);
    text_kind kind = answered && count == 0 ? text_kind::empty : text_kind::users;
    if (answered && count == picture_chars) {
        gchar* content = atspi_text_get_text(text, 0, count, &error);
        if (error == nullptr && content != nullptr && is_game_picture(content)) kind = text_kind::picture;
        clear(error);
        g_free(content);
    }
    g_object_unref(text);
    return kind;
}

// The application's text widgets that show, before those that do not (a
// hidden tab's).
std::vector<AtspiAccessible*> text_widgets_of(AtspiAccessible* app) {
    std::vector<AtspiAccessible*> found;
    if (!matches_of(app, found)) {
        int visits = 0;
        walk(app, 0, visits, found);
    }
    std::stable_partition(found.begin(), found.end(),
                          [](AtspiAccessible* w) { return has_states(w, {ATSPI_STATE_SHOWING}); });
    return found;
}

// The bus library's own warnings (an accessibility bus that cannot be
// found, say) are passed over: padstorm says what went wrong in its words.
void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

bool accessibility_open(std::string& error) {
    g_log_set_handler("dbind", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), drop_message, nullptr);
    g_log_set_handler("atspi", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), drop_message, nullptr);
    const int status = atspi_init();
    opened = status == 0 || status == 1;
    if (opened) {
        atspi_set_timeout(call_time_ms, startup_time_ms);
        AtspiAccessible* desktop = atspi_get_desktop(0);
        GError* failure = nullptr;
        if (desktop != nullptr) atspi_accessible_get_child_count(desktop, &failure);
        opened = desktop != nullptr && failure == nullptr;
        clear(failure);
        if (desktop != nullptr) g_object_unref(desktop);
    }
    if (!opened) {
        error = "no accessibility bus answers (AT-SPI 2), which --desktop finds the editor's text with: install "
                "at-spi2-core, and turn the desktop's accessibility on (GNOME: gsettings set "
                "org.gnome.desktop.interface toolkit-accessibility true), then start the editor again";
    }
    return opened;
}

void accessibility_close() {
    if (opened) atspi_exit();
    opened = false;
}

// The signals the bus library asks for to keep its cache (atspi_init's
// match rules): a running editor sends dozens of them with every frame.
const char* const cache_rules[] = {
    "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
    "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
};

void accessibility_quiet() {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (bus == nullptr) return;
    for (const char* rule : cache_rules) dbus_bus_remove_match(bus, rule, nullptr);  // (no error: no wait)
}

void accessibility_dispatch() {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

namespace {

// The application's name, in any case, is `only` (or `only` is empty).
bool named(AtspiAccessible* app, const std::string& only) {
    return only.empty() || g_ascii_strcasecmp(printable_name(app).c_str(), only.c_str()) == 0;
}

// `widget` becomes the text widget `text` of `app`, both kept.
void take(editor_widget& widget, AtspiAccessible* app, AtspiAccessible* text) {
    GError* error = nullptr;
    widget = {static_cast<AtspiAccessible*>(g_object_ref(app)), static_cast<AtspiAccessible*>(g_object_ref(text)), 0,
              printable_name(app)};
    widget.pid = static_cast<pid_t>(atspi_accessible_get_process_id(app, &error));
    clear(error);
}

}  // namespace

// An empty document is taken before a game's picture (an earlier game's,
// or one another padstorm plays in), whichever application comes first.
editor_search find_editor(editor_widget& widget, const std::string& only) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return editor_search::none;
    editor_widget picture;
    std::string occupied;
    GError* error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, &error);
    clear(error);
    for (int i = 0; i < apps && i < max_apps && widget.text == nullptr; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        clear(error);
        if (app == nullptr) continue;
        for (AtspiAccessible* text : named(app, only) ? text_widgets_of(app) : std::vector<AtspiAccessible*>{}) {
            const text_kind kind = widget.text == nullptr ? kind_of(text) : text_kind::users;
            if (kind == text_kind::empty) {
                take(widget, app, text);
            } else if (kind == text_kind::picture && picture.text == nullptr) {
                take(picture, app, text);
            } else if (kind == text_kind::users && occupied.empty()) {
                occupied = printable_name(app);
            }
            g_object_unref(text);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    if (widget.text != nullptr) {
        editor_release(picture);
    } else if (picture.text != nullptr) {
        widget = picture;
    } else {
        widget.name = occupied;
    }
    return widget.text != nullptr ? editor_search::found
           : occupied.empty()     ? editor_search::none
                                  : editor_search::occupied;
}

void editor_release(editor_widget& widget) {
    if (widget.text != nullptr) g_object_unref(widget.text);
    if (widget.app != nullptr) g_object_unref(widget.app);
    widget = {};
}

bool editor_set_text(const editor_widget& widget, const std::string& text, std::string& error) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(widget.text);
    if (editable == nullptr) {
        error = "its text widget is no longer editable";
        return false;
    }
    GError* failure = nullptr;
    const gboolean set = atspi_editable_text_set_text_contents(editable, text.c_str(), &failure);
    if (failure != nullptr) {
        error = std::string(failure->message != nullptr ? failure->message : "").substr(0, 200);
    } else if (!set) {
        error = "it refused the text";
    }
    clear(failure);
    g_object_unref(editable);
    return set && error.empty();
}

bool editor_process_alive(const editor_widget& widget) {
    return widget.pid <= 0 || kill(widget.pid, 0) == 0 || errno == EPERM;
}

namespace {

// Whether `widget` answers a call on the bus now: its localized role name,
// which the bus library keeps no copy of.
bool answers(AtspiAccessible* widget) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_localized_role_name(widget, &error);
    const bool answered = error == nullptr;
    clear(error);
    g_free(name);
    return answered;
}

}  // namespace

// The application is asked first: a widget that does not answer may have
// gone, or its application may be hung (the bus library then calls it
// defunct either way).
editor_presence editor_check(const editor_widget& widget) {
    if (!editor_process_alive(widget)) return editor_presence::gone;
    if (!answers(widget.app)) return editor_process_alive(widget) ? editor_presence::silent : editor_presence::gone;
    // Its application answers: a widget that is defunct, or does not answer,
    // has gone from it (its window or tab was closed).
    atspi_accessible_clear_cache(widget.text);
    AtspiStateSet* set = atspi_accessible_get_state_set(widget.text);
    const bool defunct = set == nullptr || atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT);
    if (set != nullptr) g_object_unref(set);
    return defunct || !answers(widget.text) ? editor_presence::gone : editor_presence::here;
}
