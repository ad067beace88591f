// Reads what Neovim sends over its msgpack-RPC socket: bytes in, whole
// messages out. Everything Neovim may send is bounded here, so that nothing
// it sends can make padstorm crash, hang or grow without limit.
#pragma once

#ifndef MSGPACK_NO_BOOST
#define MSGPACK_NO_BOOST
#endif
#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest message taken whole. Neovim's biggest answer to padstorm,
// its API description, is about 100 KB.
inline constexpr std::size_t rpc_max_message = 1 << 20;

enum class rpc_kind { request, response, notification };

struct rpc_message {
    rpc_kind kind = rpc_kind::notification;
    uint32_t id = 0;           // request and response
    std::string method;        // request and notification
    bool failed = false;       // response: its error field was not nil
    std::string error;         // response: the error's text, when failed
    msgpack::object_handle body;  // result (response) or arguments (others)
};

struct rpc_reader {
    msgpack::unpacker unpacker;
    std::string error;  // set once reading has failed; nothing is read after
};

// A reader whose limits keep every message within rpc_max_message bytes and
// its decoded form within a few megabytes.
rpc_reader make_rpc_reader();

// Takes the next `size` bytes of the stream and appends every message they
// complete to `out`. Returns false, with `reader.error` saying why, when the
// stream is not msgpack-RPC: not msgpack, a message over the size bound or
// over the decoder's limits, or a message of a shape the protocol does not
// allow. After a failure every call fails.
bool rpc_read(rpc_reader& reader, const char* data, std::size_t size, std::vector<rpc_message>& out);
