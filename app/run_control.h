#pragma once
// RunControl: whether the running script and image transfer go on, and how long a serial prompt
// wait lasts.
//
// Every part of the system that must stop the run (the operator's Cancel, a command time-out, a
// lost link, a block that could not go out, an image that cannot be read or has changed, no
// prompt after an upload) calls cancel() with its reason; the script reader, the transfer and
// the waits look at cancelled() at their fixed points and end there. The first reason stands
// until resume(), which a new script run and each image transfer call as they start. The
// progress window only shows the transfer; it holds none of this.
//
// The serial prompt wait lasts prompt_wait_ticks() ticks of 55 ms: 400 unless a command sets its
// own. ScopedPromptWait gives one command its length and returns to 400 on every path out of the
// command, whatever was in force before; the check after an upload sets its lengths with
// set_prompt_wait_ticks() and leaves the last one in force.
//
// Everything here runs on the user-interface thread.

#include <cstdint>

enum class StopReason {
    none,
    operator_cancelled,
    command_timed_out,
    link_lost,
    block_not_sent,
    image_unreadable,
    image_changed,
    image_not_in_release,
    no_prompt_after_upload,
};

class RunControl {
public:
    static constexpr int32_t kDefaultPromptWaitTicks = 400;

    void cancel(StopReason reason)
    {
        if (reason_ == StopReason::none)
            reason_ = reason;
    }
    void resume() { reason_ = StopReason::none; }
    bool cancelled() const { return reason_ != StopReason::none; }
    StopReason reason() const { return reason_; }

    int32_t prompt_wait_ticks() const { return prompt_wait_ticks_; }
    void set_prompt_wait_ticks(int32_t ticks) { prompt_wait_ticks_ = ticks; }

private:
    StopReason reason_ = StopReason::none;
    int32_t prompt_wait_ticks_ = kDefaultPromptWaitTicks;
};

class ScopedPromptWait {
public:
    ScopedPromptWait(RunControl& run, int32_t ticks) : run_(run)
    {
        run_.set_prompt_wait_ticks(ticks);
    }
    ~ScopedPromptWait() { run_.set_prompt_wait_ticks(RunControl::kDefaultPromptWaitTicks); }
    ScopedPromptWait(const ScopedPromptWait&) = delete;
    ScopedPromptWait& operator=(const ScopedPromptWait&) = delete;

private:
    RunControl& run_;
};
