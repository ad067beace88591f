#include "host/neovim/rpc_reader.h"

#include <cstring>
#include <exception>

namespace {

// Strings and binary data are copied into the message's own memory rather
// than kept as references into the read buffer.
bool copy_everything(msgpack::type::object_type, std::size_t, void*) { return false; }

// Bounds on what one message may declare. An array or map header makes the
// decoder take memory for all its elements at once, so their counts and the
// nesting depth are bounded as well as the message's bytes.
msgpack::unpack_limit limits() {
    const std::size_t elements = 1 << 12;
    const std::size_t bytes = rpc_max_message;
    const std::size_t depth = 16;
    return msgpack::unpack_limit(elements, elements, bytes, bytes, bytes, depth);
}

bool is_uint32(const msgpack::object& o) {
    return o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 <= UINT32_MAX;
}

std::string as_string(const msgpack::object& o) { return std::string(o.via.str.ptr, o.via.str.size); }

// Neovim's errors are [type, "text"]; anything else is shown by its type.
std::string error_text(const msgpack::object& o) {
    if (o.type == msgpack::type::ARRAY && o.via.array.size == 2 &&
        o.via.array.ptr[1].type == msgpack::type::STR) {
        return as_string(o.via.array.ptr[1]);
    }
    if (o.type == msgpack::type::STR) return as_string(o);
    return "an error of an unknown form";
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
    return rpc_reader{msgpack::unpacker(&copy_everything, nullptr, 64 * 1024, limits()), {}};
}

bool rpc_read(rpc_reader& reader, const char* data, std::size_t size, std::vector<rpc_message>& out) {
    if (!reader.error.empty()) return false;
    try {
        while (size > 0) {
            // Fed in pieces, so that the bound is checked before the buffer
            // grows past it.
            const std::size_t piece = size < 64 * 1024 ? size : 64 * 1024;
            reader.unpacker.reserve_buffer(piece);
            std::memcpy(reader.unpacker.buffer(), data, piece);
            reader.unpacker.buffer_consumed(piece);
            data += piece;
            size -= piece;

            msgpack::object_handle handle;
            while (reader.unpacker.next(handle)) {
                rpc_message message;
                if (!take(std::move(handle), message, reader.error)) return false;
                out.push_back(std::move(message));
            }
            if (reader.unpacker.message_size() > rpc_max_message) {
                reader.error = "a message larger than " + std::to_string(rpc_max_message) + " bytes";
                return false;
            }
        }
    } catch (const msgpack::size_overflow&) {
        reader.error = "a message over the decoder's limits";
        return false;
    } catch (const std::bad_alloc&) {
        reader.error = "a message too large to decode";
        return false;
    } catch (const std::exception& e) {
        reader.error = std::string("bytes that are not msgpack (") + e.what() + ")";
        return false;
    }
    return true;
}
