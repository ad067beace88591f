#include "host/padstorm/outbox.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/padstorm/clock.h"

namespace {

bool outbox_add(outbox& out, std::string_view bytes) {
    if (out.pending.size() + bytes.size() > outbox_max) return false;
    if (out.pending.empty()) out.since = now_ns();
    out.pending.append(bytes);
    return true;
}

void outbox_flush(outbox& out) {
    while (!out.pending.empty() && !out.closed) {
        const ssize_t n = write(out.fd, out.pending.data(), out.pending.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            out.closed = true;
            out.error = n < 0 ? errno : EIO;
            return;
        }
        out.pending.erase(0, static_cast<size_t>(n));
        out.since = now_ns();
    }
}

bool outbox_peer_gone(const outbox& out, int in_fd) {
    if (!out.closed || (out.error != EPIPE && out.error != ECONNRESET)) return false;
    if (in_fd == out.fd) return true;
    pollfd in = {in_fd, POLLIN, 0};
    return poll(&in, 1, 0) == 1 && (in.revents & (POLLHUP | POLLERR)) != 0;
}

bool outbox_stuck(const outbox& out) {
    return !out.pending.empty() && now_ns() - out.since >= outbox_write_limit;
}

}  // namespace

int64_t outbox_wait_bound(const outbox& out, int64_t timeout_ns) {
    if (out.pending.empty()) return timeout_ns;
    const int64_t give_up = out.since + outbox_write_limit - now_ns();
    if (timeout_ns < 0 || give_up < timeout_ns) return give_up < 0 ? 0 : give_up;
    return timeout_ns;
}

outbox_state outbox_send(outbox& out, std::string_view bytes, int in_fd) {
    if (!bytes.empty() && !outbox_add(out, bytes)) return outbox_state::full;
    outbox_flush(out);
    if (out.closed) return outbox_peer_gone(out, in_fd) ? outbox_state::peer_gone : outbox_state::write_failed;
    if (outbox_stuck(out)) return outbox_state::stuck;
    return outbox_state::ok;
}

std::string outbox_fault(const outbox& out, outbox_state state, const char* peer) {
    switch (state) {
    case outbox_state::ok:
    case outbox_state::peer_gone:
        return "";
    case outbox_state::write_failed:
        return std::string("cannot write to ") + peer + ": " + std::strerror(out.error);
    case outbox_state::stuck:
        return std::string(peer) + " took nothing padstorm wrote for " +
               std::to_string(outbox_write_limit / 1000000000) + " s";
    case outbox_state::full:
        return std::string(peer) + " takes too little of what padstorm writes (" + std::to_string(outbox_max) +
               " bytes wait for it)";
    }
    return "";
}
