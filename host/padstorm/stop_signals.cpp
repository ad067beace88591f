#include "host/padstorm/stop_signals.h"

#include <signal.h>

#include <initializer_list>

volatile std::sig_atomic_t stop_signal = 0;

namespace {

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal_number, &action, nullptr);
}
