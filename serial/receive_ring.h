#pragma once
// ReceiveRing: the serial port's receive buffer of kSize bytes, with the read offsets of the
// notification's listeners and the fill levels that pause the reader.
//
// How it works. Positions count bytes since the port opened, so they never wrap; the byte at
// position p sits at index p % kSize. The reader writes at head and nobody else does; tail is
// where consumed bytes end. Bytes between tail and head wait.
//
// A notification offers the waiting bytes to several listeners, each of which reads from the
// same base at its own offset (a ListenerRead) and consumes nothing; the notification then
// consumes as far as the listener that took most. While the user-interface thread's listener
// reads, the ring keeps every byte from its base on, even bytes a flush has consumed meanwhile,
// so room() counts from the older of tail and that base and a byte being read is never
// overwritten.
//
// The reader pauses once more than `pause_above` bytes wait or the ring is full, and goes on
// once fewer than `resume_below` wait.
//
// Not thread-safe: the port guards the ring with its receive mutex, and wakes whoever waits on
// it when positions move. Tested on its own, without threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>

// Where one listener reads inside a notification: from `base`, `taken` bytes so far.
struct ListenerRead {
    bool active = false;
    std::thread::id thread;
    uint64_t base = 0;
    size_t taken = 0;
};

class ReceiveRing {
public:
    static constexpr size_t kSize = 8192;

    uint64_t head() const { return head_; }
    uint64_t tail() const { return tail_; }
    size_t waiting() const { return static_cast<size_t>(head_ - tail_); }
    // Bytes the reader may write before it would overwrite one somebody still reads.
    size_t room() const;

    // Where the reader writes next: at most room() bytes, up to the end of the storage.
    std::span<unsigned char> free_span();
    void received(size_t count) { head_ += count; }

    // Moves tail to `position`, held between tail and head.
    void consume_to(uint64_t position);
    // Takes the oldest waiting byte; there must be one.
    unsigned char take_byte();
    // Copies `n` bytes from `from` on, which must have arrived.
    void copy_out(uint64_t from, void* buf, size_t n) const;
    // Copies `n` bytes: at `reader`'s offset, which then moves on, or else from tail, consuming
    // them. False, and nothing copied, when fewer than `n` bytes are there.
    bool read(ListenerRead* reader, void* buf, size_t n);

    // Bytes arrived since the last notification began, and some still wait.
    bool has_unnotified() const { return head_ > notified_head_ && waiting() > 0; }
    void mark_notified() { notified_head_ = head_; }

    void set_fill_levels(size_t pause_above, size_t resume_below);
    // Pauses or resumes the reader by the fill levels; whether it is paused now.
    bool update_pause();

    ListenerRead dispatcher_read;
    ListenerRead ui_read;
    // The listener read that the calling thread is in the middle of; none: nullptr.
    ListenerRead* read_of_this_thread();

    // Empty, as at opening; the fill levels stay.
    void reset();

private:
    std::array<unsigned char, kSize> bytes_{};
    uint64_t head_ = 0;
    uint64_t tail_ = 0;
    uint64_t notified_head_ = 0;
    bool paused_ = false;
    size_t pause_above_ = kSize;
    size_t resume_below_ = kSize;
};
