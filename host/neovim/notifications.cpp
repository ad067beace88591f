// What the game's Lua in Neovim tells padstorm: see notifications.h.
#include "host/neovim/notifications.h"

#include "game/port.h"
#include "host/neovim/neovim_keys.h"

bool buffer_gone = false;
bool keys_from_neovim = true;
bool stop_asked = false;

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
