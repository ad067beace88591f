// What the padstorm program writes to its editor (host/padstorm/outbox.h),
// through a real pipe: a write that fails says why, and whether the editor
// has gone.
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
