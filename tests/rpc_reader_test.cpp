// The reader of Neovim's msgpack-RPC messages: whole messages out of any
// split of the stream, and a clean refusal of everything else.
#include "host/neovim/rpc_reader.h"
#include "tests/rpc_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using packer = msgpack::packer<msgpack::sbuffer>;

std::string packed(void (*fill)(packer&)) {
    msgpack::sbuffer out;
    packer pk(out);
    fill(pk);
    return std::string(out.data(), out.size());
}

// What Neovim sends a game: a reply, an error reply, a key, a request.
std::string conversation() {
    return packed([](packer& pk) {
        pk.pack_array(4), pk.pack(1), pk.pack(0), pk.pack_nil(), pk.pack_array(2);
        pk.pack(3), pk.pack_map(1), pk.pack(std::string("version")), pk.pack(7);
        pk.pack_array(4), pk.pack(1), pk.pack(1), pk.pack_array(2), pk.pack(1);
        pk.pack(std::string("Invalid buffer id: 4")), pk.pack_nil();
        pk.pack_array(3), pk.pack(2), pk.pack(std::string("padstorm_key"));
        pk.pack_array(1), pk.pack(std::string("\x80kl"));
        pk.pack_array(4), pk.pack(0), pk.pack(9), pk.pack(std::string("poke")), pk.pack_array(0);
    });
}

std::vector<rpc_message> read_in_pieces(const std::string& bytes, size_t piece, bool& ok, std::string& error) {
    rpc_reader reader = make_rpc_reader();
    std::vector<rpc_message> out;
    ok = true;
    for (size_t at = 0; at < bytes.size() && ok; at += piece) {
        ok = rpc_read(reader, bytes.data() + at, std::min(piece, bytes.size() - at), out);
    }
    error = reader.error;
    return out;
}

TEST(RpcReader, WholeMessagesFromAnySplitOfTheStream) {
    const std::string bytes = conversation();
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, bytes.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        bool ok;
        std::string error;
        std::vector<rpc_message> m = read_in_pieces(bytes, piece, ok, error);
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(m.size(), 4u);

        EXPECT_EQ(m[0].kind, rpc_kind::response);
        EXPECT_EQ(m[0].id, 0u);
        EXPECT_FALSE(m[0].failed);
        ASSERT_EQ(m[0].body.get().type, msgpack::type::ARRAY);
        EXPECT_EQ(m[0].body.get().via.array.ptr[0].as<int>(), 3);

        EXPECT_EQ(m[1].kind, rpc_kind::response);
        EXPECT_EQ(m[1].id, 1u);
        EXPECT_TRUE(m[1].failed);
        EXPECT_EQ(m[1].error, "Invalid buffer id: 4");

        EXPECT_EQ(m[2].kind, rpc_kind::notification);
        EXPECT_EQ(m[2].method, "padstorm_key");
        EXPECT_EQ(m[2].body.get().via.array.ptr[0].as<std::string>(), "\x80kl");

        EXPECT_EQ(m[3].kind, rpc_kind::request);
        EXPECT_EQ(m[3].id, 9u);
        EXPECT_EQ(m[3].method, "poke");
    }
}

// An error's text is kept as a terminal may show it: escaped, cut short,
// whatever its form.
TEST(RpcReader, ErrorTextsEscapedAndCutShort) {
    const std::string long_text(1000, 'E');
    const struct {
        const char* name;
        std::string text;       // the error as Neovim sends it: [0, text]
        bool bare;              // sent as the text alone, not in a list
        std::string expected;
    } cases[] = {
        {"plain", "Invalid buffer id: 4", false, "Invalid buffer id: 4"},
        {"bare string", "E21: Cannot make changes", true, "E21: Cannot make changes"},
        {"terminal controls", "\x1b]0;pwned\x07\x1b[31mred\n", false, "\\x1b]0;pwned\\x07\\x1b[31mred\\x0a"},
        {"long", long_text, false, std::string(rpc_shown_error, 'E') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        msgpack::sbuffer out;
        packer pk(out);
        pk.pack_array(4), pk.pack(1), pk.pack(0);
        if (!c.bare) pk.pack_array(2), pk.pack(0);
        pk.pack(c.text), pk.pack_nil();
        rpc_reader reader = make_rpc_reader();
        std::vector<rpc_message> m;
        ASSERT_TRUE(rpc_read(reader, out.data(), out.size(), m)) << reader.error;
        ASSERT_EQ(m.size(), 1u);
        EXPECT_TRUE(m[0].failed);
        EXPECT_EQ(m[0].error, c.expected);
    }
    // Not a text at all: named by its form.
    const std::string odd =
        packed([](packer& pk) { pk.pack_array(4), pk.pack(1), pk.pack(0), pk.pack(7), pk.pack_nil(); });
    rpc_reader reader = make_rpc_reader();
    std::vector<rpc_message> m;
    ASSERT_TRUE(rpc_read(reader, odd.data(), odd.size(), m)) << reader.error;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].error, "an error of an unknown form");
}

// A message as big as Neovim's API description, split anywhere, still
// arrives whole and intact: its body outlives the reader's buffer.
TEST(RpcReader, BigMessageOutlivesTheReadBuffer) {
    const std::string big = packed([](packer& pk) {
        pk.pack_array(4), pk.pack(1), pk.pack(0), pk.pack_nil(), pk.pack_array(300);
        for (int i = 0; i < 300; ++i) pk.pack(std::string(500, static_cast<char>('a' + i % 26)));
    });
    rpc_reader reader = make_rpc_reader();
    std::vector<rpc_message> out;
    for (size_t at = 0; at < big.size(); at += 4093) {
        ASSERT_TRUE(rpc_read(reader, big.data() + at, std::min<size_t>(4093, big.size() - at), out)) << reader.error;
    }
    ASSERT_EQ(out.size(), 1u);
    // More traffic after it reuses the reader's buffer.
    const std::string more = conversation();
    ASSERT_TRUE(rpc_read(reader, more.data(), more.size(), out));
    const msgpack::object& list = out[0].body.get();
    ASSERT_EQ(list.via.array.size, 300u);
    EXPECT_EQ(list.via.array.ptr[299].as<std::string>(), std::string(500, 'a' + 299 % 26));
}

struct bad_case {
    const char* what;
    std::string bytes;
};

// A fresh reader given the case's bytes refuses them, says why, and hands
// out nothing. Returns the failed reader.
rpc_reader expect_refused(const bad_case& c) {
    rpc_reader reader = make_rpc_reader();
    std::vector<rpc_message> out;
    EXPECT_FALSE(rpc_read(reader, c.bytes.data(), c.bytes.size(), out));
    EXPECT_FALSE(reader.error.empty());
    EXPECT_TRUE(out.empty());
    return reader;
}

TEST(RpcReader, RefusesWhatTheProtocolDoesNotAllow) {
    const std::vector<bad_case> cases = {
        {"not msgpack", std::string("\xc1", 1)},
        {"a map", packed([](packer& pk) { pk.pack_map(0); })},
        {"a number", packed([](packer& pk) { pk.pack(1); })},
        {"too short", packed([](packer& pk) { pk.pack_array(2), pk.pack(1), pk.pack(0); })},
        {"unknown type", packed([](packer& pk) { pk.pack_array(3), pk.pack(3), pk.pack(0), pk.pack(0); })},
        {"negative type", packed([](packer& pk) { pk.pack_array(3), pk.pack(-1), pk.pack(0), pk.pack(0); })},
        {"response with a string id",
         packed([](packer& pk) { pk.pack_array(4), pk.pack(1), pk.pack(std::string("1")), pk.pack_nil(), pk.pack_nil(); })},
        {"response with an id over 32 bits",
         packed([](packer& pk) { pk.pack_array(4), pk.pack(1), pk.pack(uint64_t{1} << 32), pk.pack_nil(), pk.pack_nil(); })},
        {"response with five parts",
         packed([](packer& pk) { pk.pack_array(5), pk.pack(1), pk.pack(0), pk.pack_nil(), pk.pack_nil(), pk.pack_nil(); })},
        {"notification with a number for its method",
         packed([](packer& pk) { pk.pack_array(3), pk.pack(2), pk.pack(5), pk.pack_array(0); })},
        {"notification whose arguments are no list",
         packed([](packer& pk) { pk.pack_array(3), pk.pack(2), pk.pack(std::string("k")), pk.pack(std::string("q")); })},
        {"request with a negative id",
         packed([](packer& pk) { pk.pack_array(4), pk.pack(0), pk.pack(-3), pk.pack(std::string("m")), pk.pack_array(0); })},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        rpc_reader reader = expect_refused(c);
        // Once failed, it stays failed, whatever follows.
        std::vector<rpc_message> out;
        const std::string good = conversation();
        EXPECT_FALSE(rpc_read(reader, good.data(), good.size(), out));
        EXPECT_TRUE(out.empty());
    }
}

// Headers that claim more than is allowed are refused before anything is
// taken for them; a message that grows past the bound is refused before
// it is whole. (Under the sanitizers, a huge allocation would abort.)
TEST(RpcReader, BoundsWhatAMessageMayClaim) {
    const std::vector<bad_case> cases = {
        {"an array of 4 billion elements", std::string("\xdd\xff\xff\xff\xff", 5)},
        {"a map of 4 billion pairs", std::string("\xdf\xff\xff\xff\xff", 5)},
        {"arrays nested 100 deep", std::string(100, '\x91')},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c);
    }

    // A string that claims 4 GB, whose size the decoder checks only when
    // it is whole, arrives slowly: refused once the bound is passed.
    rpc_reader reader = make_rpc_reader();
    std::vector<rpc_message> out;
    const std::string head("\x93\x02\xa1m\x91\xdb\xff\xff\xff\xff", 10);
    ASSERT_TRUE(rpc_read(reader, head.data(), head.size(), out));
    const std::string chunk(1000, 'x');
    size_t fed = head.size();
    while (rpc_read(reader, chunk.data(), chunk.size(), out)) {
        fed += chunk.size();
        ASSERT_LE(fed, rpc_max_message + chunk.size()) << "still reading past the bound";
    }
    EXPECT_NE(reader.error.find("larger than"), std::string::npos) << reader.error;
    EXPECT_TRUE(out.empty());
}

// A small message can claim far more memory than its bytes: each list or
// map header makes the decoder take room for all its elements at once.
// Such a message is refused before the memory is taken.
TEST(RpcReader, BoundsTheMemoryAMessageTakesOnceDecoded) {
    // Maps of 4,096 pairs, nested 15 deep, each pair a tiny key and value:
    // about 200 KB of memory for every 8 KB of bytes.
    std::string nested;
    std::function<void(packer&, int)> level = [&](packer& pk, int depth) {
        pk.pack_map(4096);
        for (int i = 0; i < 4096; ++i) {
            pk.pack(i % 128);
            if (i == 0 && depth < 15) {
                level(pk, depth + 1);
            } else {
                pk.pack_nil();
            }
        }
    };
    msgpack::sbuffer out;
    packer pk(out);
    pk.pack_array(3), pk.pack(2), pk.pack(std::string("m")), pk.pack_array(1);
    level(pk, 1);
    ASSERT_LT(out.size(), rpc_max_message);
    rpc_reader reader = expect_refused({"nested maps", std::string(out.data(), out.size())});
    EXPECT_NE(reader.error.find("once decoded"), std::string::npos) << reader.error;

    // Lists of 4,096 empty lists take 96 KB each: a message with 30 of them
    // is refused, however its bytes arrive.
    const std::string lists = packed([](packer& pk) {
        pk.pack_array(3), pk.pack(2), pk.pack(std::string("m")), pk.pack_array(30);
        for (int i = 0; i < 30; ++i) {
            pk.pack_array(4096);
            for (int j = 0; j < 4096; ++j) pk.pack_array(0);
        }
    });
    bool ok;
    std::string error;
    EXPECT_TRUE(read_in_pieces(lists, 1000, ok, error).empty());
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("once decoded"), std::string::npos) << error;
}

// However many messages one read brings, the caller takes them one at a
// time, in order, and the next message starts afresh.
TEST(RpcReader, TakesMessagesOneAtATime) {
    std::string keys;
    for (int i = 0; i < 10000; ++i) {
        keys += packed([](packer& pk) {
            pk.pack_array(3), pk.pack(2), pk.pack(std::string("padstorm_key"));
            pk.pack_array(1), pk.pack(std::string("q"));
        });
    }
    rpc_reader reader = make_rpc_reader();
    ASSERT_TRUE(rpc_feed(reader, keys.data(), keys.size()));
    rpc_message m;
    int taken = 0;
    while (rpc_next(reader, m)) {
        ASSERT_EQ(m.method, "padstorm_key");
        ++taken;
    }
    EXPECT_TRUE(reader.error.empty()) << reader.error;
    EXPECT_EQ(taken, 10000);
}

}  // namespace
