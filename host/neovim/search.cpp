// Finding a Neovim: see search.h.
#include "host/neovim/search.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/neovim/link.h"

namespace {

constexpr int64_t ms = 1000000;             // nanoseconds
constexpr int64_t search_pause = 100 * ms;
constexpr int64_t answer_time = 2000 * ms;  // for a socket to prove it is Neovim

void pause_ns(int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

std::string user_name() {
    if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr) return pw->pw_name;
    return "";
}

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

void glob_into(const std::string& pattern, std::vector<std::string>& out) {
    glob_t g;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
    }
    globfree(&g);
}

// The sockets to try, in order: a named one, else the Neovim whose terminal
// padstorm runs in, else the default server sockets of every Neovim.
std::vector<std::string> candidates(const std::string& server, bool& in_terminal) {
    in_terminal = false;
    if (!server.empty()) return {server};
    for (const char* name : {"NVIM", "NVIM_LISTEN_ADDRESS"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            in_terminal = true;
            return {v};
        }
    }
    std::vector<std::string> found;
    const std::string tmp = env_or("TMPDIR", "/tmp");
    glob_into(tmp + "/nvim*/0", found);                                   // 0.7
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
        glob_into(std::string(run) + "/nvim.*.0", found);                 // 0.8 and later
    }
    glob_into(tmp + "/nvim." + user_name() + "/*/nvim.*.0", found);
    return found;
}

// Only a socket of the user's own, in a folder that no one else can write
// to, is tried: anyone else could put a socket of theirs there.
bool trusted(const std::string& path, std::string& why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        why = "there is no socket there";
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = "it is not a socket";
        return false;
    }
    if (st.st_uid != getuid()) {
        why = "the socket belongs to another user";
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat ds;
    if (stat(folder.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
        why = "its folder cannot be looked at";
        return false;
    }
    if ((ds.st_uid != getuid() && ds.st_uid != 0) || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "its folder " + folder + " can be written to by others";
        return false;
    }
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        why = "the path is too long for a socket";
        return false;
    }
    return true;
}

// Connects to the socket at `path`; -1 when nothing listens there.
int connect_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking for the connect only, so a listener that never accepts
    // cannot hold the search.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        bool ok = false;
        if (errno == EINPROGRESS || errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (!ok) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return fd;
}

// Connects to `path`; true, with the link open, when a Neovim 0.7 or newer
// answered there.
bool open_neovim(const std::string& path, int64_t& channel) {
    const int fd = connect_socket(path);
    if (fd < 0) return false;
    link_open(fd, fd);
    if (link_hello(now_ns() + answer_time, channel)) return true;
    link_close();
    return false;
}

}  // namespace

void find_neovim(const std::string& server, int64_t& channel, bool& in_terminal) {
    std::string told;  // why the named socket was passed over, once said
    for (bool first = true;; first = false) {
        if (!first) pause_ns(search_pause);
        for (const std::string& path : candidates(server, in_terminal)) {
            std::string why;
            if (!trusted(path, why)) {
                // A socket named by --server or by Neovim's terminal is
                // the only one tried: say why it is not used, once.
                if ((!server.empty() || in_terminal) && why != told && why != "there is no socket there") {
                    std::fprintf(stderr, "padstorm: not using %s: %s\n", path.c_str(), why.c_str());
                    told = why;
                }
                continue;
            }
            if (open_neovim(path, channel)) return;
        }
        if (!first) continue;
        if (!server.empty()) {
            std::fprintf(stderr, "padstorm: waiting for Neovim at %s (start it with: nvim --listen %s)\n",
                         server.c_str(), server.c_str());
        } else {
            std::fprintf(stderr,
                         "padstorm: waiting for a Neovim of yours: start nvim, or run padstorm in "
                         "Neovim's terminal\n");
        }
    }
}
