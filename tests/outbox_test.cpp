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

TEST(Outbox, AnEditorThatTakesSomeIsNotStuck) {
    editor_pipe p;
    ASSERT_GE(p.editor, 0);
    ASSERT_TRUE(outbox_add(p.out, std::string(64 * 1024, 'x')));
    outbox_flush(p.out);
    const size_t waiting = p.out.pending.size();
    ASSERT_GT(waiting, 0u) << "the pipe took all of it: no partial write to test";
    EXPECT_FALSE(outbox_stuck(p.out));

    // The editor took nothing for longer than it may: stuck.
    age(p.out, outbox_write_limit + 1000000000);
    EXPECT_TRUE(outbox_stuck(p.out));
    EXPECT_EQ(outbox_wait_bound(p.out, -1), 0);

    // It takes a little (what the pipe holds, a page: the pipe takes more
    // only in whole pages): the write that follows is partial, and the
    // editor's time starts again from it.
    p.take(4096);
    outbox_flush(p.out);
    EXPECT_LT(p.out.pending.size(), waiting);
    EXPECT_FALSE(p.out.pending.empty());
    EXPECT_FALSE(outbox_stuck(p.out)) << "a partial write did not restart the editor's time";
    EXPECT_GT(outbox_wait_bound(p.out, -1), outbox_write_limit - 1000000000);

    // A slow but steady editor, a little at a time, each time as late as
    // it may nearly be: never given up, however long it all takes.
    for (int round = 0; round < 20 && !p.out.pending.empty(); ++round) {
        age(p.out, outbox_write_limit - 1000000000);
        EXPECT_FALSE(outbox_stuck(p.out)) << "round " << round;
        p.take(4096);
        outbox_flush(p.out);
        EXPECT_FALSE(p.out.closed);
    }
}

TEST(Outbox, NothingWaitingIsNeverStuck) {
    editor_pipe p;
    ASSERT_GE(p.editor, 0);
    ASSERT_TRUE(outbox_add(p.out, "frame\nend\n"));
    outbox_flush(p.out);
    EXPECT_TRUE(p.out.pending.empty());
    age(p.out, 10 * outbox_write_limit);
    EXPECT_FALSE(outbox_stuck(p.out));
    EXPECT_EQ(outbox_wait_bound(p.out, 123), 123);
}

TEST(Outbox, HoldsAtMostItsBound) {
    editor_pipe p;
    ASSERT_GE(p.editor, 0);
    EXPECT_TRUE(outbox_add(p.out, std::string(outbox_max, 'x')));
    EXPECT_FALSE(outbox_add(p.out, "y"));
    EXPECT_EQ(p.out.pending.size(), outbox_max);
}

// A write that fails: the editor closed its end (and its own end of what it
// writes to padstorm, or not), or the output cannot be written at all.
TEST(Outbox, AFailedWriteSaysWhy) {
    struct failure_case {
        const char* name;
        bool close_editor_output;  // the editor closed what it writes to padstorm, too: it has quit
        bool gone;
    };
    const failure_case cases[] = {
        {"the editor stopped reading, and goes on", false, false},
        {"the editor quit", true, true},
    };
    signal(SIGPIPE, SIG_IGN);  // as padstorm: a closed pipe shows as a failed write
    for (const failure_case& c : cases) {
        editor_pipe p;
        int input[2];  // what the editor writes to padstorm
        ASSERT_EQ(pipe(input), 0);
        close(p.editor);
        p.editor = -1;
        if (c.close_editor_output) close(input[1]);
        ASSERT_TRUE(outbox_add(p.out, "frame\nend\n"));
        outbox_flush(p.out);
        EXPECT_TRUE(p.out.closed) << c.name;
        EXPECT_EQ(p.out.error, EPIPE) << c.name;
        EXPECT_EQ(outbox_peer_gone(p.out, input[0]), c.gone) << c.name;
        close(input[0]);
        if (!c.close_editor_output) close(input[1]);
    }

    // A full device: a fault, whatever the input.
    outbox full;
    full.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full.fd < 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(outbox_add(full, "frame\nend\n"));
    outbox_flush(full);
    EXPECT_TRUE(full.closed);
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_FALSE(outbox_peer_gone(full, STDIN_FILENO));
    close(full.fd);
}

}  // namespace
