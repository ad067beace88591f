// Neovim's key names as virtual-key codes: see neovim_keys.h.
#include "host/neovim/neovim_keys.h"

#include "game/port.h"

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
