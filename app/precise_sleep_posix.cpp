/*
 * The POSIX sleep: with no wake descriptor it sleeps with clock_nanosleep to an absolute
 * CLOCK_MONOTONIC time, and with one it calls ppoll on the descriptor, using a timeout recomputed
 * from the time left on each pass.
 */
#include "app/precise_sleep.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

timespec timespec_of(Clock::duration d)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::nanoseconds(d - seconds).count())};
}

void sleep_until_time(Clock::time_point wake_at)
{
    const timespec at = timespec_of(wake_at.time_since_epoch());
    // clock_nanosleep returns its error number instead of setting errno, and because the time is
    // absolute, a retry after EINTR still ends at the same moment.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

bool sleep_until_or_woken(Clock::time_point wake_at, WakeHandle wake_fd)
{
    if (wake_fd < 0) {
        sleep_until_time(wake_at);
        return true;
    }
    for (;;) {
        const auto left = wake_at - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const timespec timeout = timespec_of(left);
        pollfd wake{wake_fd, POLLIN, 0};
        const int ready = ppoll(&wake, 1, &timeout, nullptr);
        if (ready == 0)
            return true;
        // A descriptor that cannot be polled still leaves the pause its time.
        if ((ready > 0 && (wake.revents & POLLNVAL)) || (ready < 0 && errno != EINTR)) {
            sleep_until_time(wake_at);
            return true;
        }
        // The descriptor became readable: a wake-up, which is left unread for the caller.
        if (ready > 0)
            return false;
    }
}
