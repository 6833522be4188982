// The run's cancel state and the prompt wait's length.

#include "app/run_control.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(RunControl, TheFirstReasonStandsUntilTheNextRunResumes)
{
    RunControl run;
    EXPECT_FALSE(run.cancelled());
    run.cancel(StopReason::command_timed_out);
    run.cancel(StopReason::operator_cancelled);
    EXPECT_TRUE(run.cancelled());
    EXPECT_EQ(run.reason(), StopReason::command_timed_out);
    run.resume();
    EXPECT_FALSE(run.cancelled());
    run.cancel(StopReason::link_lost);
    EXPECT_EQ(run.reason(), StopReason::link_lost);
}

// A command's own wait ends at 400 ticks on every path, also where an upload's check had left
// its 120 in force before the command.
TEST(RunControl, AScopedPromptWaitEndsAtTheStandardWaitOnEveryPath)
{
    RunControl run;
    run.set_prompt_wait_ticks(120);
    {
        const ScopedPromptWait wait(run, 135);
        EXPECT_EQ(run.prompt_wait_ticks(), 135);
    }
    EXPECT_EQ(run.prompt_wait_ticks(), 400);

    run.set_prompt_wait_ticks(120);
    try {
        const ScopedPromptWait wait(run, 130);
        throw std::runtime_error("the unit went away");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run.prompt_wait_ticks(), 400);
}
