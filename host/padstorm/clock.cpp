#include "host/padstorm/clock.h"

#include <time.h>

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t next_tick_after(int64_t due, int64_t now) {
    int64_t next = due + tick_period;
    if (next <= now) next += ((now - next) / tick_period + 1) * tick_period;
    return next;
}

int poll_timeout_ms(int64_t timeout_ns) {
    if (timeout_ns < 0) return -1;
    return static_cast<int>((timeout_ns + ms - 1) / ms);
}
