// Finding a Neovim: see search.h.
#include "host/neovim/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "host/neovim/link.h"
#include "host/neovim/socket_trust.h"

namespace {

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

// What came of trying a socket: a Neovim answered there; the socket was
// refused (its refusal says why); it took the question and gave no answer
// in time; what answered is not a Neovim; or it failed before and has not
// changed since, and was not tried again.
enum class outcome { answered, refused, unanswered, not_neovim, unchanged };

// Connects to `path` and asks for Neovim's API description: `answered`,
// with the link open, when a Neovim 0.7 or newer answered there. A socket
// that took the question and gave no answer in time is `unanswered`: a
// Neovim still starting, or one slowed by a busy machine, is asked again.
outcome open_neovim(const std::string& path, int64_t& channel, socket_refusal& refusal, std::string& why) {
    const int fd = connect_trusted(path, refusal, why);
    if (fd < 0) return outcome::refused;
    link_open(fd, fd);
    if (link_hello(now_ns() + answer_time, channel)) return outcome::answered;
    const bool unanswered = nvim.error.empty();
    why = unanswered ? "no Neovim 0.7 or newer answered there"
                     : "what listens there is not a Neovim 0.7 or newer: " + nvim.error;
    link_close();
    return unanswered ? outcome::unanswered : outcome::not_neovim;
}

// Whether a socket that gave `result` is waited for: one not there yet,
// where nothing listens yet, or that has not answered yet. Any other is
// refused for good.
bool waited_for(outcome result, socket_refusal refusal) {
    return result == outcome::unanswered || result == outcome::unchanged ||
           (result == outcome::refused &&
            (refusal == socket_refusal::not_there || refusal == socket_refusal::nothing_listens));
}

// The folder of the socket `path` names ("." for a bare name), and the
// socket's own name.
void split_path(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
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
// since. A socket that took the question and did not answer in time has
// not failed: it is asked again on the next pass.
outcome try_named(const std::string& path, int64_t& channel, socket_refusal& refusal, std::string& why) {
    const identity is = identify(path);
    if (named_failed && named_was == is) return outcome::unchanged;
    const outcome result = open_neovim(path, channel, refusal, why);
    if (result == outcome::answered) return result;
    named_failed = result != outcome::unanswered;
    named_was = is;
    return result;
}

// Sockets of the search that were not there yet when tried, or took the
// question and gave no answer in time, and since when: a Neovim makes its
// folder a moment before its socket, and answers late on a busy machine,
// so these are looked at on every pass for a few seconds. Every other
// socket that failed is looked at again only when it is made anew.
struct pending {
    std::string path;
    int64_t since = 0;
};
std::vector<pending> missing;

bool search_defaults(int64_t& channel) {
    const int64_t now = now_ns();
    std::vector<pending> again;
    std::string why;
    socket_refusal refusal = socket_refusal::none;
    // Not there yet, or not answering yet: looked at again for a while.
    auto comes_back = [&](outcome result) {
        return result == outcome::unanswered ||
               (result == outcome::refused && refusal == socket_refusal::not_there);
    };
    for (const std::string& path : new_sockets(now)) {
        const outcome result = open_neovim(path, channel, refusal, why);
        if (result == outcome::answered) return true;
        if (comes_back(result)) again.push_back({path, now});
    }
    for (const pending& p : missing) {
        if (now - p.since >= reread_period) continue;
        const outcome result = open_neovim(p.path, channel, refusal, why);
        if (result == outcome::answered) return true;
        if (comes_back(result)) again.push_back(p);
    }
    missing.swap(again);
    return false;
}

}  // namespace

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
        if (!named.empty()) {
            std::string why;
            socket_refusal refusal = socket_refusal::none;
            const outcome result = try_named(named, channel, refusal, why);
            if (result == outcome::answered) return true;
            if (!waited_for(result, refusal)) {
                std::string hint;
                if (refusal == socket_refusal::folder_open || refusal == socket_refusal::folder_of_others) {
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
                         "Neovim's terminal (in Vim, :Padstorm; in Emacs, M-x padstorm; padstorm --help "
                         "names every way in)\n");
        }
    }
}
