#include "app/precise_sleep.h"

#include <windows.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A timer of the thread's own, made at its first pause and closed with the thread:
// high-resolution where the system has such timers (Windows 10 1803 and later), the ordinary one
// elsewhere.
struct ThreadTimer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
    ThreadTimer()
    {
        if (!handle)
            handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~ThreadTimer()
    {
        if (handle)
            CloseHandle(handle);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
};

HANDLE thread_timer()
{
    thread_local const ThreadTimer timer;
    return timer.handle;
}

} // namespace

bool sleep_until_or_woken(Clock::time_point wake_at, WakeHandle wake)
{
    for (;;) {
        const auto left = wake_at - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        // A relative due time, in 100-nanosecond units, is negative.
        LARGE_INTEGER due;
        const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
        due.QuadPart = -std::max<LONGLONG>(1, ticks);
        const HANDLE timer = thread_timer();
        if (!timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            const DWORD ms =
                static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (wake && WaitForSingleObject(wake, ms) == WAIT_OBJECT_0)
                return false;
            if (!wake)
                Sleep(ms);
            continue;
        }
        const HANDLE waits[2] = {timer, wake};
        const DWORD waited = WaitForMultipleObjects(wake ? 2 : 1, waits, FALSE, INFINITE);
        if (waited == WAIT_OBJECT_0 + 1)
            return false;
        if (waited != WAIT_OBJECT_0)
            Sleep(1);
    }
}
