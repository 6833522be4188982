#pragma once
// RetryBackoff: how long the record sender waits before it tries the database again: 1 s after
// the first failed attempt, then 2, 4 and 8 s, then every 10 s, and 1 s again once an attempt
// has succeeded. A pure value.

#include <algorithm>

class RetryBackoff {
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kLastMs = 10000;

    // The wait after a failed attempt; the next failure waits twice as long, up to kLastMs.
    int failed()
    {
        const int wait = next_ms_;
        next_ms_ = std::min(2 * next_ms_, kLastMs);
        return wait;
    }
    void succeeded() { next_ms_ = kFirstMs; }

private:
    int next_ms_ = kFirstMs;
};
