// Pacing of one direction of a serial line.
//
// A line at N baud with 8 data bits, no parity and one stop bit carries N/10
// bytes per second. LinePacer is a token bucket filled at that rate on the
// steady clock's own resolution, so no rounding to milliseconds creeps into
// long transfers. While the line is idle the bucket holds at most a few
// milliseconds' worth of bytes (and at least one byte), as a UART's small
// FIFO would, so an idle line saves up no credit for a later burst. While it
// is busy (bytes were still waiting after the last consume) it holds up to
// 100 ms, so that a simulator the scheduler woke late catches up with the
// line instead of falling behind it. On a busy line bytes pass a FIFO at a
// time, the few milliseconds' worth an idle line holds, as a UART hands on
// its FIFO per interrupt: a simulator that streams wakes some hundreds of
// times a second, not once a byte. A pacer made with 0 baud lets everything
// through at once.
//
// Interface:
//   LinePacer(baud)
//   allowance(now)       how many bytes may pass now (on a busy line 0 until a
//                        FIFO's worth has built up)
//   consume(count, more_waiting)
//                        count bytes have passed (at most the allowance), and
//                        more are waiting, or none
//   wait_for_credit(now) how long until bytes may pass again (0 when one may):
//                        one byte on an idle line, a FIFO on a busy one
//   busy()               bytes were still waiting after the last consume
//   paced()              false for 0 baud
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace unit_sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinePacer(std::uint32_t baud, Clock::time_point start = Clock::now());

    std::size_t allowance(Clock::time_point now);
    void consume(std::size_t count, bool more_waiting);
    Clock::duration wait_for_credit(Clock::time_point now);
    bool paced() const { return bytes_per_second_ > 0; }
    bool busy() const { return busy_; }

private:
    void refill(Clock::time_point now);
    double threshold() const;

    double bytes_per_second_;
    double idle_capacity_;
    double busy_capacity_;
    bool busy_ = false;
    double tokens_;
    Clock::time_point last_refill_;
};

} // namespace unit_sim
