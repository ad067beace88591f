// For the tests' own tools, which expect few messages: the bytes fed to a
// reader, and every message they complete appended to `out`.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "host/neovim/rpc_reader.h"

inline bool rpc_read(rpc_reader& reader, const char* data, std::size_t size, std::vector<rpc_message>& out) {
    while (size > 0) {
        // Fed in pieces, so that the bound is checked before the buffer
        // grows past it.
        const std::size_t piece = size < 64 * 1024 ? size : 64 * 1024;
        if (!rpc_feed(reader, data, piece)) return false;
        data += piece;
        size -= piece;
        rpc_message message;
        while (rpc_next(reader, message)) out.push_back(std::move(message));
        if (!reader.error.empty()) return false;
    }
    return reader.error.empty();
}
