// Which sockets padstorm may connect to: see socket_trust.h.
#include "host/neovim/socket_trust.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read permission
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool open_to_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// Opens the folder that holds the socket `path` names, one component at a
// time from the root, and sets `name` to the socket's own name in it.
// From the first folder that others can write to on, no component may be
// a symlink: anyone could make one there, and change where it points
// between a check and a connect. Above it, symlinks are the system's own
// (macOS's /tmp). -1, with `why`, when the path cannot be trusted.
int open_socket_folder(const std::string& path, std::string& name, socket_refusal& refusal, std::string& why) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            refusal = socket_refusal::exposed_path;
            why = "the current folder cannot be named";
            return -1;
        }
        full = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at < full.size();) {
        const size_t slash = full.find('/', at);
        const size_t end = slash == std::string::npos ? full.size() : slash;
        if (end > at && full.compare(at, end - at, ".") != 0) parts.push_back(full.substr(at, end - at));
        at = end + 1;
    }
    if (parts.empty()) {
        refusal = socket_refusal::not_a_socket;
        why = "it is not a socket";
        return -1;
    }
    name = parts.back();
    parts.pop_back();

    int folder = open("/", folder_flags);
    if (folder < 0) {
        refusal = socket_refusal::exposed_path;
        why = "the root folder cannot be opened";
        return -1;
    }
    struct stat st;
    bool exposed = fstat(folder, &st) != 0 || open_to_others(st);
    std::string walked;
    for (const std::string& part : parts) {
        walked += "/" + part;
        struct stat link;
        if (exposed && fstatat(folder, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            refusal = socket_refusal::exposed_path;
            why = walked + " is a symlink in a folder that others can write to";
            close(folder);
            return -1;
        }
        const int next = openat(folder, part.c_str(), folder_flags | (exposed ? O_NOFOLLOW : 0));
        const int err = errno;
        close(folder);
        if (next < 0) {
            refusal = err == ENOENT ? socket_refusal::not_there : socket_refusal::exposed_path;
            why = err == ENOENT ? "there is no socket there" : walked + " cannot be opened: " + std::strerror(err);
            return -1;
        }
        folder = next;
        if (fstat(folder, &st) != 0 || open_to_others(st)) exposed = true;
    }
    return folder;
}

// The user id of the process at the other end of the connected socket.
bool peer_user(int fd, uid_t& uid) {
#if defined(SO_PEERCRED)
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    return true;
#else
    gid_t gid;
    return getpeereid(fd, &uid, &gid) == 0;
#endif
}

// Connects to the socket `address` names; -1 when nothing listens there.
// Non-blocking for the connect only, so that a listener that never accepts
// cannot hold the search.
int connect_to(const std::string& address) {
    sockaddr_un addr{};
    if (address.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address.c_str(), address.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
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

}  // namespace

int connect_trusted(const std::string& path, socket_refusal& refusal, std::string& why) {
    refusal = socket_refusal::none;
    // Neovim listens on host:port too (nvim --listen 127.0.0.1:6666), where
    // any user of the machine may connect and none can be told apart.
    if (path.find(':') != std::string::npos && path.find('/') == std::string::npos) {
        refusal = socket_refusal::tcp_address;
        why = "it is a TCP address, and padstorm plays only over a socket file of yours (nvim --listen PATH)";
        return -1;
    }
    std::string name;
    const int folder_fd = open_socket_folder(path, name, refusal, why);
    if (folder_fd < 0) return -1;
    fd_closer folder{folder_fd};
    // The folder first: one that is never to be trusted is refused before
    // any socket is made in it, so that no one waits for it.
    struct stat ds;
    if (fstat(folder.fd, &ds) != 0) {
        refusal = socket_refusal::exposed_path;
        why = std::string("its folder cannot be looked at: ") + std::strerror(errno);
        return -1;
    }
    if (ds.st_uid != getuid() && ds.st_uid != 0) {
        refusal = socket_refusal::folder_of_others;
        why = "its folder belongs to another user";
        return -1;
    }
    if (open_to_others(ds)) {
        refusal = socket_refusal::folder_open;
        why = "its folder can be written to by others";
        return -1;
    }
    struct stat st;
    if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        refusal = socket_refusal::not_there;
        why = "there is no socket there";
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        refusal = socket_refusal::not_a_socket;
        why = "it is not a socket";
        return -1;
    }
    if (st.st_uid != getuid()) {
        refusal = socket_refusal::socket_of_others;
        why = "the socket belongs to another user";
        return -1;
    }
#ifdef __linux__
    // Through the folder that was checked, whatever its path names now.
    const std::string address = "/proc/self/fd/" + std::to_string(folder.fd) + "/" + name;
#else
    // No way to connect through a folder: the path once more, and the
    // peer's credentials below are what keeps another user out.
    const std::string address = path;
#endif
    if (address.size() >= sizeof(sockaddr_un{}.sun_path)) {
        refusal = socket_refusal::path_too_long;
        why = "the path is too long for a socket";
        return -1;
    }
    const int fd = connect_to(address);
    if (fd < 0) {
        refusal = socket_refusal::nothing_listens;
        why = "nothing listens there";
        return -1;
    }
    uid_t uid;
    if (!peer_user(fd, uid) || uid != getuid()) {
        close(fd);
        refusal = socket_refusal::listener_of_others;
        why = "the program listening there runs as another user";
        return -1;
    }
    return fd;
}

bool private_folder(const std::string& path) {
    struct stat st;
    return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && !open_to_others(st);
}
