// What the padstorm program writes to its editor (host/padstorm/outbox.h),
// through a real pipe: an editor that takes some of it, however little and
// however late, is not counted as stuck.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/padstorm/clock.h"
#include "host/padstorm/outbox.h"

namespace {

// A pipe as an editor's: padstorm writes to `out` without blocking; the
// editor reads from `editor`. The smallest pipe the system makes, so that it
// fills soon.
struct editor_pipe {
    int editor = -1;
    outbox out;
    editor_pipe() {
        int fds[2];
        if (pipe(fds) != 0) return;
        editor = fds[0];
        out.fd = fds[1];
        fcntl(out.fd, F_SETPIPE_SZ, 4096);
        fcntl(out.fd, F_SETFL, fcntl(out.fd, F_GETFL) | O_NONBLOCK);
    }
    ~editor_pipe() {
        if (editor >= 0) close(editor);
        if (out.fd >= 0) close(out.fd);
    }
    // The editor takes `n` bytes.
    void take(size_t n) {
        std::string bytes(n, '\0');
        ASSERT_EQ(read(editor, bytes.data(), n), static_cast<ssize_t>(n));
    }
};

// What waits has waited `ns` longer than it has: as if the editor had taken
// nothing for that long.
void age(outbox& out, int64_t ns) { out.since -= ns; }

// What the editor writes to padstorm: open, and never written to.
struct editor_input {
    int fds[2] = {-1, -1};
    editor_input() { EXPECT_EQ(pipe(fds), 0); }
    ~editor_input() {
        for (const int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
};

TEST(Outbox, AnEditorThatTakesSomeIsNotStuck) {
    editor_pipe p;
    editor_input in;
    ASSERT_GE(p.editor, 0);
    ASSERT_EQ(outbox_send(p.out, std::string(64 * 1024, 'x'), in.fds[0]), outbox_state::ok);
    const size_t waiting = p.out.pending.size();
    ASSERT_GT(waiting, 0u) << "the pipe took all of it: no partial write to test";

    // The editor took nothing for longer than it may: stuck.
    age(p.out, outbox_write_limit + 1000000000);
    EXPECT_EQ(outbox_send(p.out, {}, in.fds[0]), outbox_state::stuck);
    EXPECT_EQ(outbox_fault(p.out, outbox_state::stuck, "the editor"), "the editor took nothing padstorm wrote for 5 s");
    EXPECT_EQ(outbox_wait_bound(p.out, -1), 0);

    // It takes a little (what the pipe holds, a page: the pipe takes more
    // only in whole pages): the write that follows is partial, and the
    // editor's time starts again from it.
    p.take(4096);
    EXPECT_EQ(outbox_send(p.out, {}, in.fds[0]), outbox_state::ok) << "a partial write did not restart the editor's time";
    EXPECT_LT(p.out.pending.size(), waiting);
    EXPECT_FALSE(p.out.pending.empty());
    EXPECT_GT(outbox_wait_bound(p.out, -1), outbox_write_limit - 1000000000);

    // A slow but steady editor, a little at a time, each time as late as
    // it may nearly be: never given up, however long it all takes.
    for (int round = 0; round < 20 && !p.out.pending.empty(); ++round) {
        age(p.out, outbox_write_limit - 1000000000);
        p.take(4096);
        EXPECT_EQ(outbox_send(p.out, {}, in.fds[0]), outbox_state::ok) << "round " << round;
    }
}

TEST(Outbox, NothingWaitingIsNeverStuck) {
    editor_pipe p;
    editor_input in;
    ASSERT_GE(p.editor, 0);
    ASSERT_EQ(outbox_send(p.out, "frame\nend\n", in.fds[0]), outbox_state::ok);
    EXPECT_TRUE(p.out.pending.empty());
    age(p.out, 10 * outbox_write_limit);
    EXPECT_EQ(outbox_send(p.out, {}, in.fds[0]), outbox_state::ok);
    EXPECT_EQ(outbox_wait_bound(p.out, 123), 123);
}

TEST(Outbox, HoldsAtMostItsBound) {
    editor_pipe p;
    editor_input in;
    ASSERT_GE(p.editor, 0);
    ASSERT_EQ(outbox_send(p.out, std::string(outbox_max, 'x'), in.fds[0]), outbox_state::ok);
    const size_t held = p.out.pending.size();
    // (The pipe took a page of it.)
    EXPECT_EQ(outbox_send(p.out, std::string(outbox_max - held + 1, 'y'), in.fds[0]), outbox_state::full);
    EXPECT_EQ(p.out.pending.size(), held);
}

// A write that fails: the editor closed its end (and its own end of what it
// writes to padstorm, or not), or the output cannot be written at all.
TEST(Outbox, AFailedWriteSaysWhy) {
    struct failure_case {
        const char* name;
        bool close_editor_output;  // the editor closed what it writes to padstorm, too: it has quit
        outbox_state state;
        const char* fault;
    };
    const failure_case cases[] = {
        {"the editor stopped reading, and goes on", false, outbox_state::write_failed,
         "cannot write to the editor: Broken pipe"},
        {"the editor quit", true, outbox_state::peer_gone, ""},
    };
    signal(SIGPIPE, SIG_IGN);  // as padstorm: a closed pipe shows as a failed write
    for (const failure_case& c : cases) {
        editor_pipe p;
        editor_input in;
        close(p.editor);
        p.editor = -1;
        if (c.close_editor_output) {
            close(in.fds[1]);
            in.fds[1] = -1;
        }
        const outbox_state state = outbox_send(p.out, "frame\nend\n", in.fds[0]);
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_EQ(outbox_fault(p.out, state, "the editor"), c.fault) << c.name;
    }

    // A full device: a fault, whatever the input.
    outbox full;
    full.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full.fd < 0) GTEST_SKIP() << "no /dev/full";
    const outbox_state state = outbox_send(full, "frame\nend\n", STDIN_FILENO);
    EXPECT_EQ(state, outbox_state::write_failed);
    EXPECT_EQ(outbox_fault(full, state, "Neovim"), "cannot write to Neovim: No space left on device");
    close(full.fd);
}

}  // namespace
