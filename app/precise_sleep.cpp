#include "app/precise_sleep.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

thread_local WakeLateness this_threads_lateness;

timespec timespec_of(Clock::duration d)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::nanoseconds(d - seconds).count())};
}

void relax_the_processor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void sleep_until_time(Clock::time_point wake_at)
{
    const timespec at = timespec_of(wake_at.time_since_epoch());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Sleeps until wake_at (true) or until wake_fd is readable (false).
bool sleep_until_time_or_readable(Clock::time_point wake_at, int wake_fd)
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
        if (ready > 0)
            return false;
    }
}

} // namespace

void WakeLateness::observe(std::chrono::nanoseconds late)
{
    expected_ += (std::clamp(late, std::chrono::nanoseconds::zero(), kBound) - expected_) / 8;
}

bool sleep_until_precisely(Clock::time_point deadline, int wake_fd)
{
    const auto wake_at = deadline - this_threads_lateness.expected();
    if (Clock::now() < wake_at) {
        if (!sleep_until_time_or_readable(wake_at, wake_fd))
            return false;
        this_threads_lateness.observe(Clock::now() - wake_at);
    }
    while (Clock::now() < deadline)
        relax_the_processor();
    return true;
}
