#include "host/neovim/rpc_reader.h"

#include <cstring>
#include <exception>

#include "script/script.h"

namespace {

// msgpack-c's own decoding, which also counts the memory that a message
// takes as it is decoded and refuses the message before that passes
// rpc_max_decoded. The decoder takes the memory for a list or a map when it
// reads the header, so the count is checked before the header is decoded.
// A message refused by the count, as such.
struct decoded_too_large : msgpack::size_overflow {
    using msgpack::size_overflow::size_overflow;
};

struct counting_visitor : msgpack::v2::detail::create_object_visitor {
    using base = msgpack::v2::detail::create_object_visitor;
    using base::base;

    std::size_t decoded = 0;  // what the message being decoded has taken

    void charge(std::size_t bytes) {
        decoded += bytes;
        if (decoded > rpc_max_decoded) {
            throw decoded_too_large("a message that takes more than " + std::to_string(rpc_max_decoded) +
                                         " bytes once decoded");
        }
    }
    bool start_array(uint32_t n) {
        charge(std::size_t{n} * sizeof(msgpack::object));
        return base::start_array(n);
    }
    bool start_map(uint32_t n) {
        charge(std::size_t{n} * sizeof(msgpack::object_kv));
        return base::start_map(n);
    }
    bool visit_str(const char* v, uint32_t size) {
        charge(size);
        return base::visit_str(v, size);
    }
    bool visit_bin(const char* v, uint32_t size) {
        charge(size);
        return base::visit_bin(v, size);
    }
    bool visit_ext(const char* v, uint32_t size) {
        charge(size);
        return base::visit_ext(v, size);
    }
};

// Strings and binary data are copied into the message's own memory rather
// than kept as references into the read buffer.
bool copy_everything(msgpack::type::object_type, std::size_t, void*) { return false; }

// Bounds on what one message may declare, besides its decoded size: the
// count of elements of one list or map, and the nesting depth.
msgpack::unpack_limit limits() {
    const std::size_t elements = 1 << 12;
    const std::size_t bytes = rpc_max_message;
    const std::size_t depth = 16;
    return msgpack::unpack_limit(elements, elements, bytes, bytes, bytes, depth);
}

// Small messages are the most common (a key, the answer to a frame): each
// message's memory starts small and grows only for a big one.
constexpr std::size_t zone_chunk = 256;

}  // namespace

// The stream decoder: msgpack-c's parser over the read buffer, with the
// counting visitor building each message in a zone of its own.
struct rpc_decoder : msgpack::v2::parser<rpc_decoder, msgpack::v2::zone_push_finalizer> {
    using parser_type = msgpack::v2::parser<rpc_decoder, msgpack::v2::zone_push_finalizer>;

    rpc_decoder()
        : parser_type(finalizer, 64 * 1024),
          zone(new msgpack::zone(zone_chunk)),
          finalizer(*zone),
          builder(&copy_everything, nullptr, limits()) {
        builder.set_zone(*zone);
        builder.set_referenced(false);
    }

    counting_visitor& visitor() { return builder; }
    bool referenced() const { return builder.referenced(); }
    void set_referenced(bool referenced) { builder.set_referenced(referenced); }

    bool next(msgpack::object_handle& result) {
        if (!parser_type::next()) return false;
        result.zone().reset(zone.release());
        result.set(builder.data());
        zone.reset(new msgpack::zone(zone_chunk));
        builder.set_zone(*zone);
        finalizer.set_zone(*zone);
        parser_type::reset();
        builder.decoded = 0;
        return true;
    }

    std::unique_ptr<msgpack::zone> zone;
    msgpack::v2::zone_push_finalizer finalizer;
    counting_visitor builder;
};

void rpc_decoder_free::operator()(rpc_decoder* decoder) const { delete decoder; }

namespace {
bool is_uint32(const msgpack::object& o) {
    return o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 <= UINT32_MAX;
}

std::string as_string(const msgpack::object& o) { return std::string(o.via.str.ptr, o.via.str.size); }

// Neovim's errors are [type, "text"]; anything else is shown by its type.
// The text is for a terminal: escaped and cut short (shown_bytes), so that
// what the peer wrote can neither drive the terminal nor fill it.
std::string error_text(const msgpack::object& o) {
    const msgpack::object* text = o.type == msgpack::type::ARRAY && o.via.array.size == 2 ? &o.via.array.ptr[1] : &o;
    if (text->type != msgpack::type::STR) return "an error of an unknown form";
    return shown_bytes(std::string_view(text->via.str.ptr, text->via.str.size), rpc_shown_error);
}

// Checks one decoded message against the protocol's three shapes:
//   [0, id, "method", [args]]  [1, id, error, result]  [2, "method", [args]]
bool take(msgpack::object_handle&& handle, rpc_message& message, std::string& error) {
    const msgpack::object& o = handle.get();
    if (o.type != msgpack::type::ARRAY || o.via.array.size < 3 ||
        o.via.array.ptr[0].type != msgpack::type::POSITIVE_INTEGER) {
        error = "a message that is not an RPC array";
        return false;
    }
    const msgpack::object* part = o.via.array.ptr;
    const std::size_t n = o.via.array.size;
    switch (part[0].via.u64) {
    case 0:
        if (n != 4 || !is_uint32(part[1]) || part[2].type != msgpack::type::STR ||
            part[3].type != msgpack::type::ARRAY) {
            error = "a request of the wrong shape";
            return false;
        }
        message.kind = rpc_kind::request;
        message.id = static_cast<uint32_t>(part[1].via.u64);
        message.method = as_string(part[2]);
        message.body = msgpack::object_handle(part[3], std::move(handle.zone()));
        return true;
    case 1:
        if (n != 4 || !is_uint32(part[1])) {
            error = "a response of the wrong shape";
            return false;
        }
        message.kind = rpc_kind::response;
        message.id = static_cast<uint32_t>(part[1].via.u64);
        message.failed = part[2].type != msgpack::type::NIL;
        if (message.failed) message.error = error_text(part[2]);
        message.body = msgpack::object_handle(part[3], std::move(handle.zone()));
        return true;
    case 2:
        if (n != 3 || part[1].type != msgpack::type::STR || part[2].type != msgpack::type::ARRAY) {
            error = "a notification of the wrong shape";
            return false;
        }
        message.kind = rpc_kind::notification;
        message.method = as_string(part[1]);
        message.body = msgpack::object_handle(part[2], std::move(handle.zone()));
        return true;
    default:
        error = "a message of unknown type " + std::to_string(part[0].via.u64);
        return false;
    }
}

}  // namespace

rpc_reader make_rpc_reader() {
    return rpc_reader{std::unique_ptr<rpc_decoder, rpc_decoder_free>(new rpc_decoder), {}};
}

bool rpc_feed(rpc_reader& reader, const char* data, std::size_t size) {
    if (!reader.error.empty()) return false;
    try {
        reader.decoder->reserve_buffer(size);
    } catch (const std::bad_alloc&) {
        reader.error = "more bytes than memory allows";
        return false;
    }
    std::memcpy(reader.decoder->buffer(), data, size);
    reader.decoder->buffer_consumed(size);
    return true;
}

bool rpc_next(rpc_reader& reader, rpc_message& message) {
    if (!reader.error.empty()) return false;
    try {
        msgpack::object_handle handle;
        if (reader.decoder->next(handle)) {
            message = rpc_message{};
            return take(std::move(handle), message, reader.error);
        }
        // Not whole yet: bounded in its bytes as well.
        if (reader.decoder->message_size() > rpc_max_message) {
            reader.error = "a message larger than " + std::to_string(rpc_max_message) + " bytes";
        }
    } catch (const decoded_too_large& e) {
        reader.error = e.what();
    } catch (const msgpack::size_overflow&) {
        reader.error = "a message over the decoder's limits";
    } catch (const std::bad_alloc&) {
        reader.error = "a message too large to decode";
    } catch (const std::exception& e) {
        reader.error = std::string("bytes that are not msgpack (") + e.what() + ")";
    }
    return false;
}
