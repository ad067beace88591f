#include "script/game_link.h"

#include <cctype>
#include <cstdint>
#include <string>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#include <zlib.h>
#endif

namespace {

const char base64url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a base64url character, or -1.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::string to_base64url(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t bits = 0;
    int held = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<uint8_t>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += base64url[(bits >> held) & 63];
        }
    }
    if (held > 0) text += base64url[(bits << (6 - held)) & 63];
    return text;
}

// Base64url as to_base64url writes it, and only that: no padding, and the
// bits left over at the end all zero, so that every character counts and
// one changed is a different link.
bool from_base64url(std::string_view text, std::string& bytes) {
    if (text.size() % 4 == 1) return false;
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = base64url_value(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xff);
        }
    }
    return (bits & ((1u << held) - 1)) == 0;
}

enum class unpacked { ok, broken, cut_short, too_large };

#ifdef __EMSCRIPTEN__
// Under Node (the replay tool's WebAssembly build), Node's own zlib: the
// `bytes` inflated (at most `most` of them, and all of them one zlib
// stream) or deflated, kept for node_zlib_take. Returns their length, or
// -1 (broken), -2 (over `most`), -3 (cut short).
EM_JS(int, node_zlib, (int inflate, const char* bytes, size_t size, size_t most), {
    const zlib = require('zlib');
    const input = HEAPU8.subarray(bytes, bytes + size);
    Module.padstormZlib = null;
    let out;
    try {
        if (inflate) {
            const result = zlib.inflateSync(input, {maxOutputLength: most + 1, info: true});
            if (result.engine.bytesWritten !== size) return -1;
            out = result.buffer;
        } else {
            out = zlib.deflateSync(input, {level: 9});
        }
    } catch (error) {
        return error.code === 'ERR_BUFFER_TOO_LARGE' ? -2 : error.code === 'Z_BUF_ERROR' ? -3 : -1;
    }
    if (out.length > most) return -2;
    Module.padstormZlib = out;
    return out.length;
});

EM_JS(void, node_zlib_take, (char* out), {
    HEAPU8.set(Module.padstormZlib, out);
    Module.padstormZlib = null;
});

unpacked node_zlib_into(bool inflate, std::string_view in, size_t most, std::string& out) {
    const int length = node_zlib(inflate ? 1 : 0, in.data(), in.size(), most);
    if (length < 0) return length == -2 ? unpacked::too_large : length == -3 ? unpacked::cut_short : unpacked::broken;
    out.assign(static_cast<size_t>(length), '\0');
    if (length > 0) node_zlib_take(out.data());
    return unpacked::ok;
}

unpacked inflate_bytes(std::string_view in, std::string& out) {
    return node_zlib_into(true, in, game_link_max_script, out);
}

bool deflate_bytes(std::string_view in, std::string& out) {
    return node_zlib_into(false, in, 2 * game_link_max_script, out) == unpacked::ok;
}
#else
// Inflates a whole zlib stream, a block at a time, stopping as soon as
// there is more than game_link_max_script of it. Bytes after the stream's
// end make it broken.
unpacked inflate_bytes(std::string_view in, std::string& out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return unpacked::broken;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    out.clear();
    unpacked result = unpacked::ok;
    char block[1 << 16];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const size_t got = sizeof block - stream.avail_out;
        if (out.size() + got > game_link_max_script) {
            result = unpacked::too_large;
            break;
        }
        out.append(block, got);
        if (status == Z_STREAM_END) {
            if (stream.avail_in != 0) result = unpacked::broken;
            break;
        }
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            result = unpacked::cut_short;
            break;
        }
        if (status != Z_OK) {
            result = unpacked::broken;
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

bool deflate_bytes(std::string_view in, std::string& out) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) return false;
    out.assign(deflateBound(&stream, static_cast<uLong>(in.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}
#endif

}  // namespace

bool is_game_link(std::string_view argument) {
    if (argument.starts_with('#')) return true;
    size_t i = 0;
    while (i < argument.size() && (std::isalnum(static_cast<unsigned char>(argument[i])) || argument[i] == '+' ||
                                   argument[i] == '-' || argument[i] == '.')) {
        ++i;
    }
    return i > 0 && std::isalpha(static_cast<unsigned char>(argument[0])) && argument.substr(i).starts_with("://");
}

bool read_game_link(std::string_view link, std::string& script, std::string& error) {
    script.clear();
    const size_t hash = link.find('#');
    if (hash == std::string_view::npos || hash + 1 == link.size()) {
        error = "the link holds no game: nothing follows its '#'";
        return false;
    }
    const std::string_view fragment = link.substr(hash + 1);
    const size_t dot = fragment.find('.');
    const std::string_view version = fragment.substr(0, dot);
    const bool number = !version.empty() && version.size() <= 9 &&
                        version.find_first_not_of("0123456789") == std::string_view::npos;
    if (dot == std::string_view::npos || !number) {
        error = "the link is broken: it does not start with a version number and a dot";
        return false;
    }
    if (version != "1") {
        error = "the link is of version " + std::string(version) + ", which this padstorm cannot read";
        return false;
    }
    std::string packed;
    if (!from_base64url(fragment.substr(dot + 1), packed)) {
        error = "the link is broken: it has characters that no game link has, or lacks some";
        return false;
    }
    switch (inflate_bytes(packed, script)) {
    case unpacked::ok:
        return true;
    case unpacked::cut_short:
        error = "the link is cut short: copy the whole of it";
        break;
    case unpacked::too_large:
        error = "the link holds a game of over 16 MB, more than a recording may be";
        break;
    case unpacked::broken:
        error = "the link is broken: it was changed or damaged on the way";
        break;
    }
    script.clear();
    return false;
}

bool make_game_link(std::string_view page, std::string_view script, std::string& link, std::string& error) {
    if (script.size() > game_link_max_script) {
        error = "the recording is over 16 MB, too large for a link";
        return false;
    }
    std::string packed;
    if (!deflate_bytes(script, packed)) {
        error = "the recording cannot be compressed";
        return false;
    }
    link.assign(page.substr(0, page.find('#')));
    link += "#1.";
    link += to_base64url(packed);
    return true;
}
