/*
 * Paces a simulated serial line with a token bucket that fills at baud/10 bytes per second.
 * allowance tells how many bytes may go now, consume takes them and records whether more are
 * waiting, and wait_for_credit tells how long until sending is allowed again. While idle the
 * bucket holds about 4 ms of bytes and one byte is enough to send; while busy it holds up to 100
 * ms but sends only once 4 ms' worth has built up.
 */
#include "tools/unit-sim/line_pacer.h"

#include <algorithm>
#include <limits>

namespace unit_sim {
namespace {

constexpr double kBitsPerByte = 10.0; // start bit, 8 data bits, stop bit
constexpr double kIdleBucketSeconds = 0.004;
constexpr double kBusyBucketSeconds = 0.1;

} // namespace

LinePacer::LinePacer(std::uint32_t baud, Clock::time_point start)
    : bytes_per_second_(baud / kBitsPerByte),
      idle_capacity_(std::max(1.0, bytes_per_second_ * kIdleBucketSeconds)),
      busy_capacity_(std::max(1.0, bytes_per_second_ * kBusyBucketSeconds)),
      tokens_(idle_capacity_), last_refill_(start)
{
}

void LinePacer::refill(Clock::time_point now)
{
    // Time that stands still or goes backward adds nothing.
    if (now <= last_refill_)
        return;
    const double seconds = std::chrono::duration<double>(now - last_refill_).count();
    tokens_ =
        std::min(busy_ ? busy_capacity_ : idle_capacity_, tokens_ + seconds * bytes_per_second_);
    last_refill_ = now;
}

double LinePacer::threshold() const
{
    return busy_ ? idle_capacity_ : 1.0;
}

std::size_t LinePacer::allowance(Clock::time_point now)
{
    if (!paced())
        return std::numeric_limits<std::size_t>::max();
    refill(now);
    return tokens_ >= threshold() ? static_cast<std::size_t>(tokens_) : 0;
}

void LinePacer::consume(std::size_t count, bool more_waiting)
{
    if (!paced())
        return;
    busy_ = more_waiting;
    // Clamped at zero, so taking more than the allowance cannot leave a debt.
    tokens_ = std::max(0.0, tokens_ - static_cast<double>(count));
}

LinePacer::Clock::duration LinePacer::wait_for_credit(Clock::time_point now)
{
    if (!paced())
        return Clock::duration::zero();
    refill(now);
    if (tokens_ >= threshold())
        return Clock::duration::zero();
    // When busy at 11520 bytes/s with 10 tokens, the wait is (46.08 - 10) / 11520, about 3.1 ms;
    // rounding up keeps the caller from waking early.
    const std::chrono::duration<double> seconds((threshold() - tokens_) / bytes_per_second_);
    return std::chrono::ceil<Clock::duration>(seconds);
}

} // namespace unit_sim
