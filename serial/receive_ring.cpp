/*
 * Keeps absolute positions and reduces them modulo kSize only to index storage, so subtracting two
 * positions always gives a plain byte count.
 */
#include "serial/receive_ring.h"

#include <algorithm>
#include <cstring>

size_t ReceiveRing::room() const
{
    // Example: head 10000, tail 9000 and UI base 8500 give room 8192 - 1500 = 6692.
    const uint64_t oldest_needed = ui_read.active ? std::min(tail_, ui_read.base) : tail_;
    return kSize - static_cast<size_t>(head_ - oldest_needed);
}

std::span<unsigned char> ReceiveRing::free_span()
{
    const size_t start = static_cast<size_t>(head_ % kSize);
    // The span stops at the end of storage: head index 8000 with room 1000 gives 192 bytes, and
    // the rest starts at index 0 on the next call.
    return {bytes_.data() + start, std::min(room(), kSize - start)};
}

void ReceiveRing::consume_to(uint64_t position)
{
    // Clamping means tail never moves back and never passes head.
    tail_ = std::clamp(position, tail_, head_);
}

unsigned char ReceiveRing::take_byte()
{
    return bytes_[tail_++ % kSize];
}

void ReceiveRing::copy_out(uint64_t from, void* buf, size_t n) const
{
    auto* out = static_cast<unsigned char*>(buf);
    const size_t start = static_cast<size_t>(from % kSize);
    const size_t first = std::min(n, kSize - start);
    std::memcpy(out, bytes_.data() + start, first);
    // This copies the wrapped part, which is zero bytes when there is none: start 8100 with n 200
    // copies 92 bytes, then 108.
    std::memcpy(out + first, bytes_.data(), n - first);
}

bool ReceiveRing::read(ListenerRead* reader, void* buf, size_t n)
{
    const uint64_t from = reader ? reader->base + reader->taken : tail_;
    if (n > head_ - from)
        return false;
    copy_out(from, buf, n);
    if (reader)
        reader->taken += n;
    else
        consume_to(tail_ + n);
    return true;
}

void ReceiveRing::set_fill_levels(size_t pause_above, size_t resume_below)
{
    pause_above_ = pause_above;
    resume_below_ = resume_below;
}

bool ReceiveRing::update_pause()
{
    // Between the two levels the previous state holds.
    if (waiting() > pause_above_ || room() == 0)
        paused_ = true;
    else if (waiting() < resume_below_)
        paused_ = false;
    return paused_;
}

ListenerRead* ReceiveRing::read_of_this_thread()
{
    const auto me = std::this_thread::get_id();
    if (dispatcher_read.active && dispatcher_read.thread == me)
        return &dispatcher_read;
    if (ui_read.active && ui_read.thread == me)
        return &ui_read;
    return nullptr;
}

void ReceiveRing::reset()
{
    head_ = tail_ = notified_head_ = 0;
    paused_ = false;
    dispatcher_read = ui_read = ListenerRead{};
}
