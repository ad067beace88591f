// padstorm: the game in a running Neovim, on Linux and macOS.
//
// Start-up says on stderr what it waits for, looks for a Neovim every
// 100 ms until one answers on its RPC socket, gives the game a scratch
// buffer of its own there, asks Neovim to tell it every key typed, and
// plays at 20 ticks a second until the game ends. Every frame makes the
// buffer's text exactly the frame (only the lines that changed are sent);
// every key typed in that Neovim, in any window and mode, is queued for the
// game and still does what it does in Neovim.
//
// One thread: keys that arrive while the game waits for its tick or for
// Neovim's reply to a frame are queued in `events` for the next key drain.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/text.h"
#include "game/port.h"
#include "host/neovim/rpc_reader.h"
#include "script/script.h"

namespace {

const char* const usage =
    "usage: padstorm [--server PATH] [--record FILE]\n"
    "\n"
    "Plays padstorm inside a running Neovim (0.7 or newer): the game takes a\n"
    "buffer of its own named padstorm and hears every key typed in that\n"
    "Neovim. Left/Right move, Up shoots, Down fires the special attack, Q quits.\n"
    "\n"
    "Without --server it plays in the Neovim whose terminal it runs in, or else\n"
    "in the first of your running Neovims that answers; it waits until there\n"
    "is one. Only a socket of your own, in a folder no one else can write to,\n"
    "is tried.\n"
    "\n"
    "  --server PATH  the Neovim listening on the socket PATH (nvim --listen PATH)\n"
    "  --record FILE  write the keys of every tick to FILE as a key script,\n"
    "                 which padstorm-replay plays back into the same game\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 when the game has ended (Q, won, lost, Neovim quit or the\n"
    "game's buffer wiped), 1 when Neovim could not be talked to, 2 for a bad\n"
    "option.\n";

constexpr int64_t ms = 1000000;        // nanoseconds
constexpr int64_t tick_period = 50 * ms;
constexpr int64_t search_pause = 100 * ms;
constexpr int64_t answer_time = 2000 * ms;  // for a socket to prove it is Neovim
constexpr int64_t api_level_07 = 9;         // Neovim 0.7's API level

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void pause_ns(int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// --- The link to Neovim ------------------------------------------------------

struct link_state {
    int fd = -1;
    rpc_reader reader = make_rpc_reader();
    uint32_t next_id = 0;
    std::map<uint32_t, rpc_message> replies;  // arrived, not yet taken
    bool closed = false;      // Neovim closed the socket (it quit)
    std::string error;        // what Neovim sent that is not the protocol
    bool buffer_gone = false; // the game's buffer was wiped or unloaded
    bool typed_into = false;  // the player changed the buffer's text
};

link_state nvim;

// In Neovim's terminal the keys typed there also come to padstorm's own
// input: read and dropped, so that they do not pile up in the terminal.
int drain_fd = -1;

bool broken() { return nvim.fd < 0 || nvim.closed || !nvim.error.empty(); }

void close_link() {
    if (nvim.fd >= 0) close(nvim.fd);
    nvim = link_state{};
}

bool send_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(nvim.fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            nvim.closed = true;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The key names that Neovim gives a key callback, as virtual-key codes;
// -1 for a key the game passes over. Neovim names special keys with the
// byte 0x80 and two letters; everything else is the typed text itself.
int32_t key_code(const std::string& key) {
    struct special {
        const char* name;
        int32_t code;
    };
    static const special specials[] = {
        {"\x80kl", key_left}, {"\x80ku", key_up}, {"\x80kr", key_right},
        {"\x80kd", key_down}, {"\x80kb", 0x08},
    };
    for (const special& s : specials) {
        if (key == s.name) return s.code;
    }
    if (key.size() != 1) return -1;
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    switch (c) {
    case ' ': return 0x20;
    case '\r': return 0x0D;
    case '\x1b': return 0x1B;
    case '\t': return 0x09;
    default: return -1;
    }
}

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
    send_all(out.data(), out.size());
}

void take_message(rpc_message& message) {
    if (message.kind == rpc_kind::response) {
        if (message.id >= nvim.next_id || nvim.replies.count(message.id) != 0) {
            nvim.error = "an answer to a question padstorm did not ask (id " +
                         std::to_string(message.id) + ")";
            return;
        }
        nvim.replies[message.id] = std::move(message);
    } else if (message.kind == rpc_kind::request) {
        answer_request(message);
    } else if (message.method == "padstorm_key") {
        const msgpack::object& args = message.body.get();
        if (args.via.array.size != 1 || args.via.array.ptr[0].type != msgpack::type::STR) {
            nvim.error = "a key notification of the wrong shape";
            return;
        }
        const msgpack::object_str& s = args.via.array.ptr[0].via.str;
        const int32_t code = key_code(std::string(s.ptr, s.size));
        if (code >= 0) events.push_back(code);
    } else if (message.method == "padstorm_gone") {
        nvim.buffer_gone = true;
    } else if (message.method == "padstorm_typed") {
        nvim.typed_into = true;
    }
    // Any other notification is not meant for the game.
}

// Waits up to `timeout_ns` (forever when negative) for Neovim to send
// something, and takes all of it. Returns at once when the link is broken.
void pump(int64_t timeout_ns) {
    if (broken()) return;
    pollfd p[2] = {{nvim.fd, POLLIN, 0}, {drain_fd, POLLIN, 0}};
    const int timeout_ms = timeout_ns < 0 ? -1 : static_cast<int>((timeout_ns + ms - 1) / ms);
    const int ready = poll(p, drain_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready <= 0) return;  // timed out, or a signal
    char buffer[64 * 1024];
    if (drain_fd >= 0 && p[1].revents != 0 && read(drain_fd, buffer, sizeof buffer) <= 0) drain_fd = -1;
    if (p[0].revents == 0) return;
    const ssize_t n = read(nvim.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        nvim.closed = true;
        return;
    }
    std::vector<rpc_message> messages;
    const bool ok = rpc_read(nvim.reader, buffer, static_cast<size_t>(n), messages);
    for (rpc_message& message : messages) {
        if (!nvim.error.empty()) break;
        take_message(message);
    }
    if (!ok && nvim.error.empty()) nvim.error = nvim.reader.error;
}

// Sends a request whose arguments `pack_args` writes (one array), and
// returns its id.
template <typename PackArgs>
uint32_t request(const char* method, PackArgs pack_args) {
    const uint32_t id = nvim.next_id++;
    msgpack::sbuffer out;
    msgpack::packer<msgpack::sbuffer> pk(out);
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(id);
    pk.pack(std::string(method));
    pack_args(pk);
    send_all(out.data(), out.size());
    return id;
}

// Waits for the reply to request `id`, until `deadline` (for ever when
// negative: a Neovim in the middle of a command holds requests until the
// command is complete). False when the link broke or time ran out.
bool wait_reply(uint32_t id, int64_t deadline, rpc_message& reply) {
    for (;;) {
        auto it = nvim.replies.find(id);
        if (it != nvim.replies.end()) {
            reply = std::move(it->second);
            nvim.replies.erase(it);
            return true;
        }
        if (broken()) return false;
        int64_t wait = -1;
        if (deadline >= 0) {
            wait = deadline - now_ns();
            if (wait <= 0) return false;
        }
        pump(wait);
    }
}

// --- Finding a Neovim -------------------------------------------------------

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

// Connects to `path` and asks for Neovim's API description; true, with the
// link open and our channel id, when a Neovim 0.7 or newer answered.
bool open_neovim(const std::string& path, int64_t& channel) {
    close_link();
    nvim.fd = connect_socket(path);
    if (nvim.fd < 0) return false;
    const uint32_t id = request("nvim_get_api_info", [](auto& pk) { pk.pack_array(0); });
    rpc_message reply;
    if (wait_reply(id, now_ns() + answer_time, reply) && !reply.failed) {
        const msgpack::object& r = reply.body.get();
        if (r.type == msgpack::type::ARRAY && r.via.array.size == 2 &&
            r.via.array.ptr[0].type == msgpack::type::POSITIVE_INTEGER) {
            const msgpack::object* version = map_value(r.via.array.ptr[1], "version");
            const msgpack::object* level = version ? map_value(*version, "api_level") : nullptr;
            if (level != nullptr && level->type == msgpack::type::POSITIVE_INTEGER &&
                level->via.u64 >= api_level_07) {
                channel = static_cast<int64_t>(r.via.array.ptr[0].via.u64);
                return true;
            }
        }
    }
    close_link();
    return false;
}

// Looks for a Neovim every 100 ms, without a time limit, and returns with
// the link open to the first one that answers.
void find_neovim(const std::string& server, int64_t& channel, bool& in_terminal) {
    std::string told;  // why the named socket was passed over, once said
    for (;;) {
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
        pause_ns(search_pause);
    }
}

// --- The game's buffer --------------------------------------------------------

// Run once in Neovim. Takes the game's buffer (a finished game's buffer is
// taken again; no buffer of the user's is touched), shows it, and installs
// the key callback, the q/Q mappings and the watch on the buffer. Returns
// the buffer's number.
const char* const setup_lua = R"lua(
local chan, new_window = ...
local api = vim.api

local function alive(ch)
  if type(ch) ~= 'number' then return false end
  local ok, info = pcall(api.nvim_get_chan_info, ch)
  return not ok or info.id ~= nil
end

local buf
for _, b in ipairs(api.nvim_list_bufs()) do
  local ok, owner = pcall(api.nvim_buf_get_var, b, 'padstorm_channel')
  if ok and not alive(owner) and api.nvim_buf_is_loaded(b) then
    buf = b
    break
  end
end
if buf == nil then
  buf = api.nvim_create_buf(true, true)
  local name = 'padstorm'
  if vim.fn.bufexists(name) == 1 then name = 'padstorm-' .. chan end
  api.nvim_buf_set_name(buf, name)
end
api.nvim_buf_set_var(buf, 'padstorm_channel', chan)
-- No file, no swap file, and no undo: Neovim's memory stays flat however
-- long the game.
local bo = vim.bo[buf]
bo.buftype = 'nofile'
bo.bufhidden = 'hide'
bo.swapfile = false
bo.undolevels = -1
bo.modifiable = true
api.nvim_buf_set_lines(buf, 0, -1, true, {})
api.nvim_buf_set_var(buf, 'padstorm_tick', api.nvim_buf_get_changedtick(buf))

-- Shown in the current window; from Neovim's terminal, in a new window
-- above it, so that the terminal stays in view.
local win = vim.fn.bufwinid(buf)
if win == -1 then
  local here = api.nvim_get_current_win()
  if not new_window and pcall(api.nvim_win_set_buf, here, buf) then
    win = here
  else
    vim.cmd('aboveleft 20split')
    api.nvim_win_set_buf(0, buf)
    win = api.nvim_get_current_win()
    if new_window then api.nvim_set_current_win(here) end
  end
end
api.nvim_win_call(win, function()
  vim.cmd('setlocal nowrap nonumber norelativenumber nolist nospell nocursorline signcolumn=no foldcolumn=0 colorcolumn=')
end)

-- Every key typed in this Neovim goes to the game as well. Neovim 0.7
-- gives the callback the keys after mappings; newer ones also give the
-- typed keys, which are what the player pressed. Once the game's channel
-- is gone the callback removes itself (only then: a key that could not be
-- sent for another reason does not cost the game its keys).
local ns = api.nvim_create_namespace('padstorm_keys_' .. chan)
local typed_given = false
vim.on_key(function(key, typed)
  if typed ~= nil then
    typed_given = true
    key = typed
  end
  if key == nil or key == '' then return end
  if not pcall(vim.rpcnotify, chan, 'padstorm_key', key) and not alive(chan) then vim.on_key(nil, ns) end
end, ns)

-- In the game's buffer q and Q only tell the game, also after it has
-- ended: no macro recording, no register prompt, no replayed macro.
-- (Where the key callback sees typed keys it has told the game already.)
for _, lhs in ipairs({'q', 'Q'}) do
  api.nvim_buf_set_keymap(buf, 'n', lhs, '', {noremap = true, nowait = true, callback = function()
    if not typed_given then pcall(vim.rpcnotify, chan, 'padstorm_key', lhs) end
  end})
end

-- Wiping or unloading the buffer ends the game. Text typed into it by the
-- player (anything but the game's own writes) makes the game send its
-- whole next frame.
local group = api.nvim_create_augroup('padstorm_buffer_' .. buf, {clear = true})
api.nvim_create_autocmd({'BufWipeout', 'BufUnload'}, {group = group, buffer = buf, callback = function()
  pcall(vim.rpcnotify, chan, 'padstorm_gone')
end})
api.nvim_create_autocmd({'TextChanged', 'TextChangedI', 'TextChangedP'}, {group = group, buffer = buf, callback = function()
  local ok, tick = pcall(api.nvim_buf_get_var, buf, 'padstorm_tick')
  if ok and tick ~= api.nvim_buf_get_changedtick(buf) then pcall(vim.rpcnotify, chan, 'padstorm_typed') end
end})

-- Writes a frame: each run {first, last, lines} replaces lines first to
-- last (end-exclusive, -1 for the end) by `lines`. Runs hold only what
-- changed since the game's last frame, so they are applied only when no
-- one else has changed the buffer since (the player can type into it, as
-- into any buffer); otherwise it returns false and the game sends its whole
-- frame, which replaces whatever was typed.
function padstorm_put(b, runs, whole)
  if not whole and api.nvim_buf_get_var(b, 'padstorm_tick') ~= api.nvim_buf_get_changedtick(b) then
    return false
  end
  for _, r in ipairs(runs) do api.nvim_buf_set_lines(b, r[1], r[2], false, r[3]) end
  api.nvim_buf_set_var(b, 'padstorm_tick', api.nvim_buf_get_changedtick(b))
  return true
end

return buf
)lua";

int64_t game_buffer = 0;
std::vector<std::string> shown = {""};  // the buffer's lines as the game left them

bool setup_buffer(int64_t channel, bool in_terminal) {
    const uint32_t id = request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string(setup_lua));
        pk.pack_array(2);
        pk.pack(channel);
        pk.pack(in_terminal);
    });
    rpc_message reply;
    if (!wait_reply(id, -1, reply)) return false;
    if (reply.failed) {
        std::fprintf(stderr, "padstorm: Neovim refused the game's buffer: %s\n", reply.error.c_str());
        return false;
    }
    const msgpack::object& r = reply.body.get();
    if (r.type != msgpack::type::POSITIVE_INTEGER) {
        nvim.error = "a buffer number that is not a number";
        return false;
    }
    game_buffer = static_cast<int64_t>(r.via.u64);
    return true;
}

// --- Frames and ticks --------------------------------------------------------

int64_t next_tick = 0;
script_writer recorder;
bool recorded_close = false;  // the recording's last tick is marked `close`

// Lines `first` to `last` of the buffer (end-exclusive; -1 is the end) to
// be replaced by the frame's lines `from` to `to`.
struct run {
    int64_t first, last;
    size_t from, to;
};

// Sends the runs of one frame in one request and waits for Neovim to take
// them, however long it holds the request. False when the frame is refused.
bool put_runs(const std::vector<std::string>& lines, const std::vector<run>& runs, bool whole,
              rpc_message& reply) {
    const uint32_t id = request("nvim_exec_lua", [&](auto& pk) {
        pk.pack_array(2);
        pk.pack(std::string("return padstorm_put(...)"));
        pk.pack_array(3);
        pk.pack(game_buffer);
        pk.pack_array(static_cast<uint32_t>(runs.size()));
        for (const run& r : runs) {
            pk.pack_array(3);
            pk.pack(r.first);
            pk.pack(r.last);
            pk.pack_array(static_cast<uint32_t>(r.to - r.from));
            for (size_t i = r.from; i < r.to; ++i) pk.pack(lines[i]);
        }
        pk.pack(whole);
    });
    return wait_reply(id, -1, reply) && !reply.failed && !nvim.buffer_gone;
}

// Makes the game's buffer exactly the frame: only the runs of lines that
// changed are sent (the whole frame after the player typed into the
// buffer), in one request, and the game waits for Neovim to take them.
// Neovim gone, the buffer wiped, an error reply or an unreadable one: the
// frame is refused.
bool put_frame(const char* text) {
    if (broken() || nvim.buffer_gone) return false;
    const std::vector<std::string> lines = frame_lines(text);

    std::vector<run> runs;
    bool whole = nvim.typed_into || lines.size() != shown.size();
    if (whole) {
        runs.push_back({0, -1, 0, lines.size()});
    } else {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == shown[i]) continue;
            if (!runs.empty() && runs.back().to == i) {
                runs.back().to = i + 1;
                runs.back().last = static_cast<int64_t>(i) + 1;
            } else {
                runs.push_back({static_cast<int64_t>(i), static_cast<int64_t>(i) + 1, i, i + 1});
            }
        }
        if (runs.empty()) return true;  // the buffer shows this frame already
    }
    nvim.typed_into = false;

    rpc_message reply;
    if (!put_runs(lines, runs, whole, reply)) return false;
    if (reply.body.get().type != msgpack::type::BOOLEAN) {
        nvim.error = "an answer to a frame that is not true or false";
        return false;
    }
    if (!reply.body.get().via.boolean) {
        // Typed into just before this frame: the whole frame replaces it.
        runs.assign(1, {0, -1, 0, lines.size()});
        if (!put_runs(lines, runs, true, reply)) return false;
    }
    shown = lines;
    return true;
}

}  // namespace

// A refused frame ends the game; a recording then ends with `close`, so its
// replay refuses the same frames.
bool window_write(const char* text) {
    if (put_frame(text)) return true;
    if (recorder.out != nullptr && !recorded_close) {
        script_write_close(recorder);
        recorded_close = true;
    }
    return false;
}

// One tick every 50 ms of the monotonic clock. After a stall (Neovim held
// a frame, the machine was busy) the next tick comes at the next period:
// missed ticks are not made up in a burst. Keys arriving meanwhile are
// queued; when Neovim is gone the tick comes at once, and its frame is
// refused.
bool wait_for_tick() {
    for (;;) {
        if (broken() || nvim.buffer_gone) break;
        const int64_t left = next_tick - now_ns();
        if (left <= 0) break;
        pump(left);
    }
    const int64_t now = now_ns();
    next_tick += tick_period;
    if (next_tick <= now) next_tick += ((now - next_tick) / tick_period + 1) * tick_period;
    if (recorder.out != nullptr) {
        script_write_tick(recorder, std::vector<int32_t>(events.begin(), events.end()));
    }
    return true;
}

int main(int argc, char** argv) {
    std::string server;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("padstorm " PADSTORM_VERSION);
            return 0;
        } else if ((arg == "--server" || arg == "--record") && i + 1 < argc) {
            (arg == "--server" ? server : record) = argv[++i];
        } else if (arg == "--server" || arg == "--record") {
            std::fprintf(stderr, "padstorm: %s needs a value (try --help)\n", arg.c_str());
            return 2;
        } else {
            std::fprintf(stderr, "padstorm: unknown argument '%s' (try --help)\n", arg.c_str());
            return 2;
        }
    }
    if (!record.empty()) {
        recorder.out = std::fopen(record.c_str(), "w");
        if (recorder.out == nullptr) {
            std::fprintf(stderr, "padstorm: cannot write '%s': %s\n", record.c_str(), std::strerror(errno));
            return 2;
        }
    }
    // A closed socket shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);

    if (!server.empty()) {
        std::fprintf(stderr, "padstorm: waiting for Neovim at %s (start it with: nvim --listen %s)\n",
                     server.c_str(), server.c_str());
    } else {
        std::fprintf(stderr,
                     "padstorm: waiting for a Neovim of yours: start nvim, or run padstorm in "
                     "Neovim's terminal\n");
    }
    int64_t channel = 0;
    bool in_terminal = false;
    find_neovim(server, channel, in_terminal);

    // In Neovim's terminal the keys also come to padstorm's own input,
    // where the terminal would echo them: they are not shown there, and are
    // read and dropped as they come.
    termios saved{};
    const bool quiet_tty = in_terminal && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        drain_fd = STDIN_FILENO;
    }

    bool ok = true;
    if (setup_buffer(channel, in_terminal)) {
        init();
        next_tick = now_ns() + tick_period;
        main_loop();
    } else if (!nvim.closed) {
        ok = false;  // Neovim refused the buffer or answered nonsense
    }

    if (quiet_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (recorder.out != nullptr) {
        if (!script_write_end(recorder) || std::fclose(recorder.out) != 0) {
            std::fprintf(stderr, "padstorm: could not write all of '%s'\n", record.c_str());
            ok = false;
        }
    }
    if (!nvim.error.empty()) {
        std::fprintf(stderr, "padstorm: Neovim sent %s; the game has ended\n", nvim.error.c_str());
        ok = false;
    }
    // The socket closes with the process; the last frame stays.
    return ok ? 0 : 1;
}
