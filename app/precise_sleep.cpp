/*
 * Sleeps until the deadline less this thread's expected wake-up lateness, measures how late that
 * wake-up came, and then spins on the clock up to the deadline itself.
 */
#include "app/precise_sleep.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

thread_local WakeLateness this_threads_lateness;

void relax_the_processor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void WakeLateness::observe(std::chrono::nanoseconds late)
{
    // A moving average with weight one eighth: from zero, a wake 80 µs late gives 10 µs, and one
    // 300 µs late is clamped to 100 µs and gives 12.5 µs.
    expected_ += (std::clamp(late, std::chrono::nanoseconds::zero(), kBound) - expected_) / 8;
}

bool sleep_until_precisely(Clock::time_point deadline, WakeHandle wake)
{
    const auto wake_at = deadline - this_threads_lateness.expected();
    if (Clock::now() < wake_at) {
        if (!sleep_until_or_woken(wake_at, wake))
            return false;
        this_threads_lateness.observe(Clock::now() - wake_at);
    }
    while (Clock::now() < deadline)
        relax_the_processor();
    return true;
}
