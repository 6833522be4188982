#pragma once
// A pause that takes the time it names: it never ends before its deadline, and on an idle
// machine it ends within a few microseconds after it.
//
// How it works. A thread asleep until a time wakes some tens of microseconds after it: the
// kernel's wake-up latency, larger in a virtual machine, whose idle processor its host must wake
// first. Slept plainly, each 1 ms pause on the wire would take 1.035 ms on such a machine, and an
// upload that pauses twice per block would lose 3.5 % of its speed to it. So a pause sleeps until
// its deadline less the lateness that this thread's recent wake-ups showed (WakeLateness), then
// stays awake reading the clock until the deadline itself. An idle machine spends only the
// wake-ups' jitter awake; a loaded one, whose wake-ups come later than any lead, spends nothing.
//
// The sleep waits on a wake handle too (the stop signals' pipe), so that a stop ends a pause of
// seconds at once. Without one it sleeps in clock_nanosleep to the absolute time. Either way a
// wake-up that comes early (a signal) sleeps on to the same absolute time, so it does not stretch
// the pause. std::chrono::steady_clock is CLOCK_MONOTONIC, the clock the kernel sleeps by.
//
// On Windows the wake handle is an event, and the sleep waits for it together with a
// high-resolution waitable timer set to the time (app/precise_sleep_windows.cpp).

#include <chrono>

// What a pause waits on besides its time: a descriptor that becomes readable (POSIX), or an event
// that is set (Windows).
#ifdef _WIN32
using WakeHandle = void*;
inline const WakeHandle kNoWakeHandle = nullptr;
#else
using WakeHandle = int;
inline constexpr WakeHandle kNoWakeHandle = -1;
#endif

// How late this thread's wake-ups come: an average of the recent ones, which a single late one
// (a busy moment) moves only by an eighth of its lateness. Bounded, since a lateness beyond the
// bound is the machine's load, which no lead can make up for.
class WakeLateness {
public:
    static constexpr std::chrono::nanoseconds kBound = std::chrono::microseconds(100);

    std::chrono::nanoseconds expected() const { return expected_; }
    void observe(std::chrono::nanoseconds late);

private:
    std::chrono::nanoseconds expected_{0};
};

// Sleeps until deadline and returns true, never before it. When wake (kNoWakeHandle for none)
// signals first, returns false at once without reading or resetting it.
bool sleep_until_precisely(std::chrono::steady_clock::time_point deadline, WakeHandle wake);

// The system's part: sleeps until wake_at (true), or until wake signals (false).
bool sleep_until_or_woken(std::chrono::steady_clock::time_point wake_at, WakeHandle wake);
