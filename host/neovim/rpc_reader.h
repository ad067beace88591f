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
#include <memory>
#include <string>
#include <vector>

// The largest message taken whole. Neovim's biggest answer to padstorm,
// its API description, is about 100 KB.
inline constexpr std::size_t rpc_max_message = 1 << 20;

// The most memory one message may take once decoded: its lists, maps and
// strings. A list or map header alone makes the decoder take memory for all
// its elements, so a small message could otherwise cost many times its
// bytes. Neovim 0.7's API description (30 KB) takes about 150 KB.
inline constexpr std::size_t rpc_max_decoded = 2 << 20;

// The most of an error's text that is kept, escaped (rpc_message::error).
inline constexpr std::size_t rpc_shown_error = 300;

enum class rpc_kind { request, response, notification };

struct rpc_message {
    rpc_kind kind = rpc_kind::notification;
    uint32_t id = 0;           // request and response
    std::string method;        // request and notification
    bool failed = false;       // response: its error field was not nil
    std::string error;         // response: the error's text, when failed, as a
                               // terminal may show it (shown_bytes)
    msgpack::object_handle body;  // result (response) or arguments (others)
};

struct rpc_decoder;  // msgpack-c's stream decoder, counting what it takes
struct rpc_decoder_free {
    void operator()(rpc_decoder* decoder) const;
};

struct rpc_reader {
    std::unique_ptr<rpc_decoder, rpc_decoder_free> decoder;
    std::string error;  // set once reading has failed; nothing is read after
};

// A reader whose limits keep every message within rpc_max_message bytes and
// rpc_max_decoded bytes once decoded.
rpc_reader make_rpc_reader();

// Takes the next `size` bytes of the stream (at most rpc_max_message at a
// time). False once the stream has been refused.
bool rpc_feed(rpc_reader& reader, const char* data, std::size_t size);

// The next whole message of what has been fed. False when there is none
// yet, or when the stream is refused: then `reader.error` says why (not
// msgpack, a message over a bound, a shape the protocol does not allow),
// and every later call fails. A caller takes one message at a time, so
// that what it holds is one message, however many a read brings.
bool rpc_next(rpc_reader& reader, rpc_message& message);

