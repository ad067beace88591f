// The msgpack-RPC link to Neovim: see link.h.
#include "host/neovim/link.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

link_state nvim;

namespace {

constexpr int64_t api_level_07 = 9;   // Neovim 0.7's API level

void answer_request(const rpc_message& request) {
    // Neovim asks nothing of padstorm; a request still gets its answer, so
    // that whoever asked does not wait for ever.
    msgpack::sbuffer out;
    msgpack::packer<msgpack::sbuffer> pk(out);
    pk.pack_array(4);
    pk.pack(1);
    pk.pack(request.id);
    pk.pack_array(2);
    pk.pack(0);
    pk.pack(std::string("padstorm answers no requests"));
    pk.pack_nil();
    link_send(out);
}

void take_message(rpc_message& message) {
    if (message.kind == rpc_kind::response) {
        // Each question gets one answer: a second one, or one to a question
        // never asked, breaks the protocol (and is not kept).
        if (nvim.asked.erase(message.id) == 0) {
            nvim.error = "Neovim sent a second answer, or an answer to a question padstorm did not ask (id " +
                         std::to_string(message.id) + ")";
            return;
        }
        nvim.replies[message.id] = std::move(message);
    } else if (message.kind == rpc_kind::request) {
        answer_request(message);
    } else if (nvim.notified != nullptr) {
        nvim.notified(message, nvim.error);
    }
}

const msgpack::object* map_value(const msgpack::object& map, const char* key) {
    if (map.type != msgpack::type::MAP) return nullptr;
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv& kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && kv.key.via.str.size == std::strlen(key) &&
            std::memcmp(kv.key.via.str.ptr, key, kv.key.via.str.size) == 0) {
            return &kv.val;
        }
    }
    return nullptr;
}

}  // namespace

void link_open(int in_fd, int out_fd) {
    link_close();
    nvim.in_fd = in_fd;
    nvim.out.fd = out_fd;
    // Writes never wait: what Neovim does not take yet stays in the outbox.
    const int flags = fcntl(out_fd, F_GETFL);
    if (flags >= 0) fcntl(out_fd, F_SETFL, flags | O_NONBLOCK);
}

void link_close() {
    for (const int fd : {nvim.in_fd, nvim.out.fd}) {
        if (fd > STDERR_FILENO) close(fd);
        if (nvim.in_fd == nvim.out.fd) break;
    }
    const int drain_fd = nvim.drain_fd;
    const auto notified = nvim.notified;
    nvim = link_state{};
    nvim.drain_fd = drain_fd;
    nvim.notified = notified;
}

bool link_broken() { return nvim.in_fd < 0 || nvim.closed || !nvim.error.empty(); }

namespace {

// Writes what Neovim takes now of the outbox, with `bytes` added, and gives
// Neovim up when it has taken nothing for too long. A write that fails
// because Neovim has gone (it quit) is no fault; any other is one.
void send_outbox(std::string_view bytes) {
    const outbox_state state = outbox_send(nvim.out, bytes, nvim.in_fd);
    if (!nvim.error.empty() || nvim.closed) return;
    if (state == outbox_state::peer_gone) {
        nvim.closed = true;
    } else {
        nvim.error = outbox_fault(nvim.out, state, "Neovim");
    }
}

void flush_outbox() { send_outbox({}); }

}  // namespace

bool link_send(const msgpack::sbuffer& message) {
    if (link_broken()) return false;
    send_outbox(std::string_view(message.data(), message.size()));
    return !link_broken();
}

bool link_pump(int64_t timeout_ns) {
    if (link_broken()) return false;
    // While something waits in the outbox, the wait also ends when Neovim
    // can take more of it, or when it has taken nothing for too long.
    const bool sending = !nvim.out.pending.empty();
    timeout_ns = outbox_wait_bound(nvim.out, timeout_ns);
    const bool one_fd = nvim.in_fd == nvim.out.fd;
    pollfd p[3] = {{nvim.in_fd, POLLIN, 0}, {nvim.drain_fd, POLLIN, 0}, {nvim.out.fd, POLLOUT, 0}};
    if (sending && one_fd) p[0].events |= POLLOUT;
    if (!sending || one_fd) p[2].fd = -1;
    if (nvim.drain_fd < 0) p[1].fd = -1;
    const int timeout_ms = poll_timeout_ms(timeout_ns);
    const int ready = poll(p, 3, timeout_ms);
    if (sending) flush_outbox();
    if (ready <= 0 || link_broken()) return false;  // timed out, or a signal
    char buffer[64 * 1024];
    if (p[1].revents != 0 && read(nvim.drain_fd, buffer, sizeof buffer) <= 0) nvim.drain_fd = -1;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    const ssize_t n = read(nvim.in_fd, buffer, sizeof buffer);
    nvim.read_full = n == static_cast<ssize_t>(sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
        nvim.closed = true;
        return false;
    }
    // A flood is refused before it is decoded.
    const int64_t now = now_ns();
    if (now - nvim.read_since >= 1000 * ms) {
        nvim.read_since = now;
        nvim.read_bytes = 0;
    }
    nvim.read_bytes += static_cast<size_t>(n);
    if (nvim.read_bytes > link_read_max) {
        nvim.error = "Neovim sent more than " + std::to_string(link_read_max / 1024) + " KB within one second";
        return false;
    }
    // One message at a time, each handled before the next is decoded.
    rpc_feed(nvim.reader, buffer, static_cast<size_t>(n));
    rpc_message message;
    while (nvim.error.empty() && rpc_next(nvim.reader, message)) take_message(message);
    if (!nvim.reader.error.empty() && nvim.error.empty()) nvim.error = "Neovim sent " + nvim.reader.error;
    return true;
}

void link_sleep(int64_t timeout_ns) {
    if (link_broken()) return;
    if (nvim.read_bytes > link_quiet_max && now_ns() - nvim.read_since < 1000 * ms) {
        link_pump(timeout_ns);
        return;
    }
    // Only the outbox, while something waits in it, ends the wait early.
    const bool sending = !nvim.out.pending.empty();
    timeout_ns = outbox_wait_bound(nvim.out, timeout_ns);
    pollfd p{sending ? nvim.out.fd : -1, POLLOUT, 0};
    poll(&p, 1, poll_timeout_ms(timeout_ns));
    if (sending) flush_outbox();
    // What came meanwhile, to the last byte: a read that fills less than
    // its buffer has taken all there was, and needs no poll after it.
    while (link_pump(0) && nvim.read_full) {}
}

bool link_wait_reply(uint32_t id, int64_t deadline, rpc_message& reply) {
    for (;;) {
        auto it = nvim.replies.find(id);
        if (it != nvim.replies.end()) {
            reply = std::move(it->second);
            nvim.replies.erase(it);
            return true;
        }
        if (link_broken()) return false;
        int64_t wait = -1;
        if (deadline >= 0) {
            wait = deadline - now_ns();
            if (wait <= 0) return false;
        }
        link_pump(wait);
    }
}

bool link_hello(int64_t deadline, int64_t& channel) {
    const uint32_t id = link_request("nvim_get_api_info", [](auto& pk) { pk.pack_array(0); });
    rpc_message reply;
    if (!link_wait_reply(id, deadline, reply)) return false;
    if (reply.failed) {
        nvim.error = "it answered nvim_get_api_info with an error: " + reply.error;
        return false;
    }
    const msgpack::object& r = reply.body.get();
    const bool shaped = r.type == msgpack::type::ARRAY && r.via.array.size == 2 &&
                        r.via.array.ptr[0].type == msgpack::type::POSITIVE_INTEGER;
    const msgpack::object* version = shaped ? map_value(r.via.array.ptr[1], "version") : nullptr;
    const msgpack::object* level = version ? map_value(*version, "api_level") : nullptr;
    if (level == nullptr || level->type != msgpack::type::POSITIVE_INTEGER) {
        nvim.error = "its answer to nvim_get_api_info is not Neovim's API description";
        return false;
    }
    if (level->via.u64 < api_level_07) {
        nvim.error = "its API level is " + std::to_string(level->via.u64) + ", and padstorm needs " +
                     std::to_string(api_level_07) + " (Neovim 0.7) or newer";
        return false;
    }
    channel = static_cast<int64_t>(r.via.array.ptr[0].via.u64);
    return true;
}
