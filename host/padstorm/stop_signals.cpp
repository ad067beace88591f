#include "host/padstorm/stop_signals.h"

#include <signal.h>
#include <unistd.h>


volatile std::sig_atomic_t stop_signal = 0;

namespace {

pid_t watched_parent = 0;  // 0: none watched

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signal_numbers) sigaction(signal_number, &action, nullptr);
}

// An ended parent's children are given to another process (init, or a
// subreaper), and getppid() changes: a check as cheap as a system call can
// be, made at every wake-up, which every wait has at least once a tick.
void watch_parent(pid_t parent) { watched_parent = parent; }

bool parent_gone() { return watched_parent != 0 && getppid() != watched_parent; }

bool told_to_end() { return stop_signal != 0 || parent_gone(); }
