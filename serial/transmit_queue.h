#pragma once
// TransmitQueue: the bytes the serial port has queued for sending and not yet handed to the
// device, and what became of the transmit thread's last write.
//
// How it works. The interface thread queues bytes (queue()) as long as they fit beside what is
// queued here and still queued in the device. The transmit thread takes a chunk from the front
// (begin_write()), writes it to the device without the port's lock, and reports how it went
// (end_write()): written bytes leave the queue; a refused write empties the queue and is held as
// a failure until taken (take_failure(), or the next queue() reports it). A flush empties the
// queue and starts a new epoch, so that a write that began before it removes nothing after it.
//
// Not thread-safe: the port guards the queue with its transmit mutex and wakes the transmit
// thread when bytes arrive. Tested on its own, without threads.

#include "serial/serial_device.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class TransmitQueue {
public:
    enum class Queued { ok, earlier_write_refused, too_large };

    explicit TransmitQueue(size_t capacity) : capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    void set_capacity(size_t capacity) { capacity_ = capacity; }
    // Bytes queued here and not yet handed to the device.
    size_t unwritten() const { return bytes_.size(); }
    // Room for more, beside `device_queued` bytes still queued in the device.
    size_t free_space(size_t device_queued) const;

    // Queues all `n` bytes, or none of them: not when an earlier write was refused (that failure
    // is then taken), nor when they do not fit.
    Queued queue(const unsigned char* bytes, size_t n, size_t device_queued);

    // Copies up to `most` bytes from the front into `chunk` for the transmit thread to write;
    // returns the epoch the write belongs to.
    uint64_t begin_write(std::vector<unsigned char>& chunk, size_t most);
    // Settles a write of the `epoch`. True when the write went out and the queue is now empty: all
    // of it has been handed to the device. A write of an earlier epoch, or one whose device went
    // away, changes nothing.
    bool end_write(uint64_t epoch, const IoResult& result);
    bool writing() const { return writing_; }

    // True, once, when a write was refused since the last call.
    bool take_failure();
    // Drops every queued byte; the write under way, if any, no longer counts.
    void flush();
    // Empty, as at opening, with no failure held.
    void reset();

private:
    size_t capacity_;
    std::deque<unsigned char> bytes_;
    uint64_t epoch_ = 0;
    bool writing_ = false;
    bool failed_ = false;
};
