/*
 * Holds the unsent bytes in a deque and settles each device write against an epoch number. flush()
 * increments that epoch, which voids any write begun before it.
 */
#include "serial/transmit_queue.h"

#include <algorithm>
#include <utility>

size_t TransmitQueue::free_space(size_t device_queued) const
{
    const size_t used = bytes_.size() + device_queued;
    // Clamped at zero: used can exceed capacity_ after set_capacity() lowers the capacity.
    return used < capacity_ ? capacity_ - used : 0;
}

TransmitQueue::Queued TransmitQueue::queue(const unsigned char* bytes, size_t n,
                                           size_t device_queued)
{
    if (take_failure())
        return Queued::earlier_write_refused;
    if (n > free_space(device_queued))
        return Queued::too_large;
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return Queued::ok;
}

uint64_t TransmitQueue::begin_write(std::vector<unsigned char>& chunk, size_t most)
{
    chunk.assign(bytes_.begin(), bytes_.begin() + std::min(bytes_.size(), most));
    writing_ = true;
    return epoch_;
}

bool TransmitQueue::end_write(uint64_t epoch, const IoResult& result)
{
    writing_ = false;
    // A write that began in epoch 3 and ends after a flush moved the epoch to 4 must not erase
    // bytes queued after the flush.
    if (result.status == IoStatus::Lost || epoch != epoch_)
        return false;
    if (result.status == IoStatus::Failed) {
        bytes_.clear();
        failed_ = true;
        return false;
    }
    // With the epoch unchanged, no flush has run since begin_write(), so the front bytes are the
    // ones that were copied and written.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(result.count));
    return bytes_.empty();
}

bool TransmitQueue::take_failure()
{
    return std::exchange(failed_, false);
}

void TransmitQueue::flush()
{
    bytes_.clear();
    ++epoch_;
}

void TransmitQueue::reset()
{
    flush();
    writing_ = failed_ = false;
}
