// Finding a Neovim: see search.h.
#include "host/neovim/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host/neovim/link.h"

namespace {

constexpr int64_t ms = 1000000;             // nanoseconds
constexpr int64_t search_pause = 100 * ms;
constexpr int64_t answer_time = 2000 * ms;  // for a socket to prove it is Neovim
constexpr int64_t reread_period = 5000 * ms;  // folders unchanged are read again this often
constexpr int64_t reread_gap = 2000 * ms;     // folders that keep changing, at most this often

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

// --- The trust rules -----------------------------------------------------------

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
int open_socket_folder(const std::string& path, std::string& name, std::string& why) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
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
        why = "it is not a socket";
        return -1;
    }
    name = parts.back();
    parts.pop_back();

    int folder = open("/", folder_flags);
    if (folder < 0) {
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
            why = walked + " is a symlink in a folder that others can write to";
            close(folder);
            return -1;
        }
        const int next = openat(folder, part.c_str(), folder_flags | (exposed ? O_NOFOLLOW : 0));
        const int err = errno;
        close(folder);
        if (next < 0) {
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

// --- The search ------------------------------------------------------------------

// A socket's identity: a new socket at the same path is another one.
struct identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists = false;
    bool operator==(const identity& o) const { return dev == o.dev && ino == o.ino && exists == o.exists; }
};

identity identify(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

// An entry of a folder the search reads: its name, and its inode, which
// changes when the entry is made anew. In the order of their inodes, which
// is quick to compare.
struct entry {
    std::string name;
    ino_t ino = 0;
    bool operator<(const entry& o) const { return ino != o.ino ? ino < o.ino : name < o.name; }
};

// A folder the search reads, and what it found there when last read: the
// user's entries, and up to `max_others` of other users' (so that those are
// not looked at again). Both sorted.
struct folder_watch {
    struct timespec changed {};
    int64_t read_at = -1;
    bool looked_at = false;  // in this pass
    std::vector<entry> mine;
    std::vector<entry> others;
};

constexpr size_t max_others = 8192;

// The folders of the last pass: one that is not looked at in a pass (a
// folder of the user's Neovims that is gone) is forgotten.
std::map<std::string, folder_watch> folders;

struct timespec modified(const struct stat& st) {
#ifdef __APPLE__
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

// Reads `folder` again when it has changed (at most once a `reread_gap`,
// however often it changes) or every `reread_period`, and adds to `fresh`
// the names of the user's entries that start with `prefix` and end with
// `suffix` and were not there, as they are, when it was last read. Only
// those new entries are looked at; other users' entries are left out.
// Names are compared as they are: nothing from the environment is a
// pattern.
void read_folder(const std::string& folder, const std::string& prefix, const std::string& suffix, int64_t now,
                 std::vector<std::string>& fresh) {
    folder_watch& w = folders[folder];
    w.looked_at = true;
    struct stat st;
    const bool exists = stat(folder.c_str(), &st) == 0;
    const struct timespec changed = exists ? modified(st) : timespec{};
    const bool moved = changed.tv_sec != w.changed.tv_sec || changed.tv_nsec != w.changed.tv_nsec;
    if (w.read_at >= 0 && now - w.read_at < (moved ? reread_gap : reread_period)) return;
    w.changed = changed;
    w.read_at = now;
    std::vector<entry> mine, others;
    if (DIR* d = exists ? opendir(folder.c_str()) : nullptr) {
        while (const dirent* e = readdir(d)) {
            entry found{e->d_name, e->d_ino};
            const std::string& n = found.name;
            if (n == "." || n == ".." || n.size() < prefix.size() + suffix.size() ||
                n.compare(0, prefix.size(), prefix) != 0 ||
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            if (std::binary_search(w.mine.begin(), w.mine.end(), found)) {
                mine.push_back(std::move(found));
            } else if (std::binary_search(w.others.begin(), w.others.end(), found)) {
                others.push_back(std::move(found));
            } else if (struct stat es; fstatat(dirfd(d), n.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // gone already
            } else if (es.st_uid == getuid()) {
                fresh.push_back(n);
                mine.push_back(std::move(found));
            } else if (others.size() < max_others) {
                others.push_back(std::move(found));
            }
        }
        closedir(d);
    }
    std::sort(mine.begin(), mine.end());
    std::sort(others.begin(), others.end());
    w.mine.swap(mine);
    w.others.swap(others);
}

// The default server sockets of the user's Neovims that are new since the
// last pass, in order.
std::vector<std::string> new_sockets(int64_t now) {
    for (auto& f : folders) f.second.looked_at = false;
    std::vector<std::string> found, names;
    const std::string tmp = env_or("TMPDIR", "/tmp");
    const std::string run = env_or("XDG_RUNTIME_DIR", "");
    static const std::string user = user_name();
    const std::string mine = tmp + "/nvim." + user;  // 0.8 and later, without XDG_RUNTIME_DIR
    read_folder(tmp, "nvim", "", now, names);  // 0.7: TMPDIR/nvimXXXX/0
    for (const std::string& n : names) found.push_back(tmp + "/" + n + "/0");
    if (!run.empty()) {
        names.clear();
        read_folder(run, "nvim.", ".0", now, names);  // 0.8 and later
        for (const std::string& n : names) found.push_back(run + "/" + n);
    }
    names.clear();
    read_folder(mine, "", "", now, names);
    for (const entry& sub : folders[mine].mine) {
        names.clear();
        const std::string nested = mine + "/" + sub.name;
        read_folder(nested, "nvim.", ".0", now, names);
        for (const std::string& n : names) found.push_back(nested + "/" + n);
    }
    std::erase_if(folders, [](const auto& f) { return !f.second.looked_at; });
    return found;
}

// Connects to `path` and asks for Neovim's API description; true, with the
// link open, when a Neovim 0.7 or newer answered there.
bool open_neovim(const std::string& path, int64_t& channel, std::string& why) {
    const int fd = connect_trusted(path, why);
    if (fd < 0) return false;
    link_open(fd, fd);
    if (link_hello(now_ns() + answer_time, channel)) return true;
    // No answer yet is waited for; an answer that is not a Neovim's is not.
    why = nvim.error.empty() ? "no Neovim 0.7 or newer answered there"
                             : "what listens there is not a Neovim 0.7 or newer: " + nvim.error;
    link_close();
    return false;
}

// The folder of the socket `path` names ("." for a bare name), and the
// socket's own name.
void split_path(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder of the user's own that no one else can write to (not a link).
bool private_folder(const std::string& path) {
    struct stat st;
    return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && !open_to_others(st);
}

// A command that starts Neovim on a socket padstorm will use, for a
// socket named in a folder that it will not: the same name in
// $XDG_RUNTIME_DIR, or else in a folder of the user's own in /tmp, made
// first if it is not there yet.
std::string listen_elsewhere(const std::string& path) {
    std::string folder, name;
    split_path(path, folder, name);
    if (name.empty()) name = "nvim.sock";
    const std::string runtime = env_or("XDG_RUNTIME_DIR", "");
    const std::string mine = "/tmp/padstorm-" + std::to_string(getuid());
    const std::string socket = (private_folder(runtime) ? runtime : mine) + "/" + name;
    const std::string make = private_folder(runtime) || private_folder(mine) ? "" : "mkdir -m 700 " + mine + " && ";
    return make + "nvim --listen " + socket + ", then padstorm --server " + socket;
}

// How to start a Neovim on the socket `path`: its folder made first when
// it is not there yet.
std::string listen_here(const std::string& path) {
    std::string folder, name;
    split_path(path, folder, name);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return "mkdir -p -m 700 " + folder + " && nvim --listen " + path;
    return "nvim --listen " + path;
}

// The socket named, as it was when it last failed.
bool named_failed = false;
identity named_was;

// Tries the socket named, unless it failed before and has not changed
// since.
bool try_named(const std::string& path, int64_t& channel, std::string& why) {
    const identity is = identify(path);
    if (named_failed && named_was == is) return false;
    if (open_neovim(path, channel, why)) return true;
    named_failed = true;
    named_was = is;
    return false;
}

// Sockets of the search that were not there yet when tried, and since
// when: a Neovim makes its folder a moment before its socket, so these are
// looked at on every pass for a few seconds. Every other socket that failed
// is looked at again only when it is made anew.
struct pending {
    std::string path;
    int64_t since = 0;
};
std::vector<pending> missing;

bool search_defaults(int64_t& channel) {
    const int64_t now = now_ns();
    std::vector<pending> again;
    std::string why;
    for (const std::string& path : new_sockets(now)) {
        if (open_neovim(path, channel, why)) return true;
        if (why == "there is no socket there") again.push_back({path, now});
    }
    for (const pending& p : missing) {
        if (now - p.since >= reread_period) continue;
        if (open_neovim(p.path, channel, why)) return true;
        if (why == "there is no socket there") again.push_back(p);
    }
    missing.swap(again);
    return false;
}

}  // namespace

int connect_trusted(const std::string& path, std::string& why) {
    // Neovim listens on host:port too (nvim --listen 127.0.0.1:6666), where
    // any user of the machine may connect and none can be told apart.
    if (path.find(':') != std::string::npos && path.find('/') == std::string::npos) {
        why = "it is a TCP address, and padstorm plays only over a socket file of yours (nvim --listen PATH)";
        return -1;
    }
    std::string name;
    const int folder_fd = open_socket_folder(path, name, why);
    if (folder_fd < 0) return -1;
    fd_closer folder{folder_fd};
    // The folder first: one that is never to be trusted is refused before
    // any socket is made in it, so that no one waits for it.
    struct stat ds;
    if (fstat(folder.fd, &ds) != 0) {
        why = std::string("its folder cannot be looked at: ") + std::strerror(errno);
        return -1;
    }
    if (ds.st_uid != getuid() && ds.st_uid != 0) {
        why = "its folder belongs to another user";
        return -1;
    }
    if (open_to_others(ds)) {
        why = "its folder can be written to by others";
        return -1;
    }
    struct stat st;
    if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = "there is no socket there";
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = "it is not a socket";
        return -1;
    }
    if (st.st_uid != getuid()) {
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
        why = "the path is too long for a socket";
        return -1;
    }
    const int fd = connect_to(address);
    if (fd < 0) {
        why = "nothing listens there";
        return -1;
    }
    uid_t uid;
    if (!peer_user(fd, uid) || uid != getuid()) {
        close(fd);
        why = "the program listening there runs as another user";
        return -1;
    }
    return fd;
}

bool find_neovim(const std::string& server, int64_t& channel, bool& in_terminal) {
    std::string named = server;
    in_terminal = false;
    if (named.empty()) {
        for (const char* name : {"NVIM", "NVIM_LISTEN_ADDRESS"}) {
            const char* v = std::getenv(name);
            if (v != nullptr && *v != '\0') {
                named = v;
                in_terminal = true;
                break;
            }
        }
    }
    for (bool first = true;; first = false) {
        if (!first) pause_ns(search_pause);
        std::string why;
        if (!named.empty()) {
            if (try_named(named, channel, why)) return true;
            if (!why.empty() && why != "there is no socket there" && why != "nothing listens there" &&
                why.rfind("no Neovim", 0) != 0) {
                std::string hint;
                if (why == "its folder can be written to by others" || why == "its folder belongs to another user") {
                    hint = "; use a folder of your own: " + listen_elsewhere(named);
                }
                std::fprintf(stderr, "padstorm: not using %s: %s%s\n", named.c_str(), why.c_str(), hint.c_str());
                return false;
            }
        } else if (search_defaults(channel)) {
            return true;
        }
        if (!first) continue;
        if (!server.empty()) {
            std::fprintf(stderr, "padstorm: waiting for Neovim at %s (start it with: %s)\n", server.c_str(),
                         listen_here(server).c_str());
        } else if (in_terminal) {
            std::fprintf(stderr, "padstorm: waiting for the Neovim of this terminal at %s\n", named.c_str());
        } else {
            std::fprintf(stderr,
                         "padstorm: waiting for a Neovim of yours: start nvim, or run padstorm in "
                         "Neovim's terminal\n");
        }
    }
}
