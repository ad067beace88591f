// padstorm's side of the link to Neovim, from arbitrary bytes as if Neovim
// sent them (answers, notifications, requests, anything), while a game
// runs through the real main loop. The bytes arrive in pieces, one piece a
// tick, over a real socket; every frame goes out as a request, as
// padstorm sends it. Whatever arrives, padstorm's queues stay within their
// bounds; the sanitizers watch the rest.
//
// The input: the first byte sets the size of the pieces (its low six bits:
// 0..15 give 1 to 16 bytes, 16..63 give 2 KB to 96 KB, enough for a flood
// of keys within one tick) and whether this Neovim reads what padstorm
// sends (its top bit); the rest is what Neovim sends.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "display/text.h"
#include "game/port.h"
#include "game/state.h"
#include "host/neovim/link.h"
#include "host/neovim/notifications.h"

namespace {

constexpr int64_t max_ticks = 2'000;

struct {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    size_t piece = 1;
    bool reads = false;  // Neovim takes what padstorm sends
    int neovim = -1;     // Neovim's end of the socket
    int64_t ticks = 0;
} input;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "link fuzz, tick %lld: %s\n", static_cast<long long>(input.ticks), what);
        std::abort();
    }
}

// Takes everything that has arrived, as padstorm does while it waits.
void take_arrived() {
    for (;;) {
        if (link_broken()) return;
        pollfd p{nvim.in_fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        link_pump(0);
    }
}

void check_bounds() {
    require(events.size() <= max_queued_keys, "more keys queued than the bound");
    require(nvim.out.pending.size() <= outbox_max, "the outbox past its bound");
    for (const auto& [id, reply] : nvim.replies) require(id < nvim.next_id, "an answer kept for a question not asked");
}

}  // namespace

// Every frame is sent as padstorm sends it: one request with its lines.
bool window_write(const char* text) {
    if (link_broken() || buffer_gone) return false;
    const std::vector<std::string> lines = frame_lines(text);
    link_request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string("return require('padstorm.game').put(...)"));
        pk.pack_array(static_cast<uint32_t>(lines.size()));
        for (const std::string& line : lines) pk.pack(line);
    });
    return !link_broken();
}

bool wait_for_tick() {
    check_bounds();
    if (input.at >= input.size || input.ticks >= max_ticks) return false;
    const size_t n = input.size - input.at < input.piece ? input.size - input.at : input.piece;
    (void)!write(input.neovim, input.data + input.at, n);  // what the socket does not take is lost
    input.at += n;
    if (input.reads) {
        char sink[64 * 1024];
        while (read(input.neovim, sink, sizeof sink) > 0) {}
    }
    take_arrived();
    check_bounds();
    // The host takes the answers to its frames; the rest stay asked.
    nvim.replies.clear();
    ++input.ticks;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    reset_process();
    buffer_gone = false;
    keys_from_neovim = true;
    nvim.notified = take_notification;
    link_open(fds[0], fds[0]);
    input.data = data + 1;
    input.size = size - 1;
    input.at = 0;
    const size_t bits = data[0] & 0x3F;
    input.piece = bits < 16 ? bits + 1 : 2048 * (bits - 15);
    input.reads = (data[0] & 0x80) != 0;
    input.neovim = fds[1];
    input.ticks = 0;
    init();
    main_loop();
    check_bounds();
    link_close();
    close(fds[1]);
    return 0;
}
