/*
 * Checks two pieces that work together for precise sleeping: WakeLateness, which learns from
 * observe() how late recent wake-ups came and reports its estimate through expected(), and
 * sleep_until_precisely(), which waits until a steady-clock deadline unless a given descriptor
 * becomes readable first. The sleep returns true when the deadline passed and false when the
 * descriptor ended the wait.
 */
#include "app/precise_sleep.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WakeLateness, FollowsTheRecentWakeUpsWithinItsBound)
{
    struct Case {
        const char* what;
        std::chrono::nanoseconds each_wake_up;
        std::chrono::nanoseconds settles_at;
    };
    const Case cases[] = {
        {"a steady lateness", 35us, 35us},
        {"a lateness beyond the bound", 5ms, WakeLateness::kBound},
        {"a wake-up before its time", -20us, 0ns},
    };
    for (const Case& c : cases) {
        WakeLateness lateness;
        for (int i = 0; i < 200; ++i)
            lateness.observe(c.each_wake_up);
        // The estimate only has to come within 8 ns of where it settles; an early wake-up settles
        // at zero and a very late one at kBound.
        EXPECT_NEAR(lateness.expected().count(), c.settles_at.count(), 8) << c.what;
    }
}

TEST(WakeLateness, OneLateWakeUpMovesItByAnEighth)
{
    WakeLateness lateness;
    for (int i = 0; i < 200; ++i)
        lateness.observe(20us);
    // From an estimate settled at 20 us, one 100 us wake-up moves it by (100 - 20) / 8 = 10 us, to
    // 30 us.
    lateness.observe(100us);
    EXPECT_NEAR(lateness.expected().count(), std::chrono::nanoseconds(30us).count(), 8);
}

// Whatever the machine's load, a pause ends no earlier than it names; how much later is the
// benchmark's to say.
TEST(PreciseSleep, NeverEndsBeforeItsDeadline)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Minus one passes no descriptor; the pipe's read end is never written, so it never becomes
    // readable and every pause must run to its deadline.
    for (const int wake_fd : {-1, pipe_ends[0]})
        for (const auto length : {0us, 1us, 300us, 1000us, 2500us})
            for (int i = 0; i < 20; ++i) {
                const auto deadline = Clock::now() + length;
                EXPECT_TRUE(sleep_until_precisely(deadline, wake_fd));
                EXPECT_GE(Clock::now(), deadline) << length.count() << " us, fd " << wake_fd;
            }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(PreciseSleep, AReadableDescriptorEndsItAtOnceAndStaysUnread)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    // The byte is already waiting, so an hour-long pause returns false at once; the read below
    // shows the sleep left the byte in the pipe.
    EXPECT_FALSE(sleep_until_precisely(Clock::now() + 1h, pipe_ends[0]));
    char byte = 0;
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(PreciseSleep, ADescriptorThatCannotBePolledLeavesThePauseItsTime)
{
    const auto deadline = Clock::now() + 2ms;
    // No descriptor is open at this number, yet the pause still reaches its deadline and reports
    // true.
    EXPECT_TRUE(sleep_until_precisely(deadline, 1 << 20));
    EXPECT_GE(Clock::now(), deadline);
}
