#include "host/padstorm/outbox.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/padstorm/clock.h"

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

int64_t outbox_wait_bound(const outbox& out, int64_t timeout_ns) {
    if (out.pending.empty()) return timeout_ns;
    const int64_t give_up = out.since + outbox_write_limit - now_ns();
    if (timeout_ns < 0 || give_up < timeout_ns) return give_up < 0 ? 0 : give_up;
    return timeout_ns;
}
