// Neovim's side of the RPC socket from arbitrary bytes. The first byte
// sets the size of the pieces the rest arrives in; whatever the split, the
// reader gives the same messages and the same verdict as for the whole
// stream at once, every message has a shape the protocol allows, and once
// it has refused the stream it takes nothing more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/neovim/rpc_reader.h"
#include "tests/rpc_read.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "rpc fuzz: %s\n", what);
        std::abort();
    }
}

struct outcome {
    std::vector<std::string> messages;  // each message in a line of text
    bool ok = true;
};

std::string describe(const rpc_message& m) {
    const msgpack::object& body = m.body.get();
    if (m.kind != rpc_kind::response) require(body.type == msgpack::type::ARRAY, "arguments that are not a list");
    std::string text = std::to_string(static_cast<int>(m.kind)) + " " + std::to_string(m.id) + " " + m.method +
                       " " + (m.failed ? "failed " + m.error : "ok") + " " +
                       std::to_string(static_cast<int>(body.type));
    return text;
}

outcome read_all(const uint8_t* data, size_t size, size_t piece) {
    rpc_reader reader = make_rpc_reader();
    outcome result;
    for (size_t at = 0; at < size; at += piece) {
        std::vector<rpc_message> out;
        const bool ok = rpc_read(reader, reinterpret_cast<const char*>(data) + at, std::min(piece, size - at), out);
        for (const rpc_message& m : out) result.messages.push_back(describe(m));
        if (!ok) {
            require(!reader.error.empty(), "a refusal without a reason");
            result.ok = false;
            std::vector<rpc_message> more;
            const char again[] = "\x93\x02\xa1k\x90";
            require(!rpc_read(reader, again, sizeof again - 1, more) && more.empty(), "reading after a refusal");
            break;
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    const outcome whole = read_all(data + 1, size - 1, size);
    const outcome pieces = read_all(data + 1, size - 1, piece);
    require(whole.ok == pieces.ok, "the verdict depends on how the bytes arrive");
    require(whole.messages == pieces.messages, "the messages depend on how the bytes arrive");
    return 0;
}
