// The end-to-end tests' probe: looks into a running Neovim through its RPC
// socket, and plays the sockets that padstorm must pass over.
//
//   nvim-probe lua SOCKET CODE [ARG...]   runs Lua in Neovim (the ARGs are
//                                         its ... as strings) and prints the
//                                         result: a string or number as it
//                                         is, a list one item a line
//   nvim-probe garbage SOCKET             listens on SOCKET and answers every
//                                         connection with bytes that are not
//                                         msgpack-RPC, until killed
//   nvim-probe stale SOCKET               leaves a socket file that nothing
//                                         listens on
//
// Exit status 1 with a message on stderr when Neovim cannot be reached in
// 10 s or answers with an error.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/neovim/rpc_reader.h"
#include "tests/rpc_read.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "nvim-probe: %s\n", message.c_str());
    return 1;
}

bool socket_address(const char* path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path);
    return true;
}

void print(const msgpack::object& o) {
    switch (o.type) {
    case msgpack::type::NIL: break;
    case msgpack::type::STR: std::printf("%.*s\n", static_cast<int>(o.via.str.size), o.via.str.ptr); break;
    case msgpack::type::BOOLEAN: std::printf("%s\n", o.via.boolean ? "true" : "false"); break;
    case msgpack::type::POSITIVE_INTEGER: std::printf("%llu\n", static_cast<unsigned long long>(o.via.u64)); break;
    case msgpack::type::NEGATIVE_INTEGER: std::printf("%lld\n", static_cast<long long>(o.via.i64)); break;
    case msgpack::type::ARRAY:
        for (uint32_t i = 0; i < o.via.array.size; ++i) print(o.via.array.ptr[i]);
        break;
    default: std::printf("<%d>\n", static_cast<int>(o.type));
    }
}

int run_lua(const char* path, const char* code, int argc, char** argv) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return fail("socket path too long");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(std::string("cannot connect to ") + path + ": " + std::strerror(errno));
    }
    msgpack::sbuffer out;
    msgpack::packer<msgpack::sbuffer> pk(out);
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(1);
    pk.pack(std::string("nvim_exec_lua"));
    pk.pack_array(2);
    pk.pack(std::string(code));
    pk.pack_array(static_cast<uint32_t>(argc));
    for (int i = 0; i < argc; ++i) pk.pack(std::string(argv[i]));
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return fail("cannot write");

    rpc_reader reader = make_rpc_reader();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return fail("no answer in 10 s");
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return fail("Neovim closed the connection");
        std::vector<rpc_message> messages;
        if (!rpc_read(reader, buffer, static_cast<size_t>(n), messages)) return fail(reader.error);
        for (const rpc_message& m : messages) {
            if (m.kind != rpc_kind::response || m.id != 1) continue;
            if (m.failed) return fail("Neovim: " + m.error);
            print(m.body.get());
            return 0;
        }
    }
}

int listen_on(const char* path, bool garbage) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return fail("socket path too long");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(std::string("cannot bind ") + path + ": " + std::strerror(errno));
    }
    if (!garbage) return 0;  // the file stays; nothing listens
    if (listen(fd, 8) != 0) return fail("cannot listen");
    signal(SIGPIPE, SIG_IGN);
    // A msgpack array header that claims more than the protocol has, then
    // a byte that msgpack never uses.
    const char reply[] = "\x95\x01\x02\xc1 this is not Neovim\n";
    for (;;) {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buffer[4096];
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) == 1) (void)!read(c, buffer, sizeof buffer);
        (void)!write(c, reply, sizeof reply - 1);
        close(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "lua" && argc >= 4) return run_lua(argv[2], argv[3], argc - 4, argv + 4);
    if (what == "garbage" && argc == 3) return listen_on(argv[2], true);
    if (what == "stale" && argc == 3) return listen_on(argv[2], false);
    std::fprintf(stderr, "usage: nvim-probe lua SOCKET CODE [ARG...] | garbage SOCKET | stale SOCKET\n");
    return 2;
}
