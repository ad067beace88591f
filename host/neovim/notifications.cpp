// What the game's Lua in Neovim tells padstorm: see notifications.h.
#include "host/neovim/notifications.h"

#include "game/port.h"

bool buffer_gone = false;
bool keys_from_neovim = true;
bool stop_asked = false;

// Neovim names special keys with the byte 0x80 and two letters; everything
// else is the typed text itself.
int32_t key_code(const std::string& key) {
    struct special {
        const char* name;
        int32_t code;
    };
    static const special specials[] = {
        {"\x80kl", key_left}, {"\x80ku", key_up}, {"\x80kr", key_right},
        {"\x80kd", key_down}, {"\x80kb", 0x08},
    };
    for (const special& s : specials) {
        if (key == s.name) return s.code;
    }
    if (key.size() != 1) return -1;
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    switch (c) {
    case ' ': return 0x20;
    case '\r': return 0x0D;
    case '\x1b': return 0x1B;
    case '\t': return 0x09;
    default: return -1;
    }
}

void take_notification(const rpc_message& message, std::string& error) {
    if (message.method == "padstorm_key") {
        const msgpack::object& args = message.body.get();
        if (args.via.array.size != 1 || args.via.array.ptr[0].type != msgpack::type::STR) {
            error = "Neovim sent a key notification of the wrong shape";
            return;
        }
        if (events.size() >= max_queued_keys) {
            error = "Neovim sent more than " + std::to_string(max_queued_keys) + " keys for one tick";
            return;
        }
        const msgpack::object_str& s = args.via.array.ptr[0].via.str;
        const int32_t code = key_code(std::string(s.ptr, s.size));
        if (code >= 0 && keys_from_neovim) events.push_back(code);
    } else if (message.method == "padstorm_gone") {
        buffer_gone = true;
    } else if (message.method == "padstorm_stop") {
        stop_asked = true;
    }
}
