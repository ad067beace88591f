// The names Neovim gives the keys typed in it (what a vim.on_key()
// callback receives), as the game's virtual-key codes.
#pragma once

#include <cstdint>
#include <string>

// The virtual-key code of the key Neovim names `key`; -1 for a key the
// game passes over.
int32_t key_code(const std::string& key);
