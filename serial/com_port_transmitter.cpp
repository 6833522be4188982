// The transmit thread of TApdComPort: it writes the transmit queue to the device in chunks, and
// the interface thread's side of queueing (serial/com_port.h).

#include "serial/com_port_state.h"

#include <QCoreApplication>

namespace {

constexpr int kWriteWaitMs = 1000;
constexpr size_t kWriteChunk = 1024;

} // namespace

// Each round waits on tx_changed until bytes are unwritten or stopping is set. It takes at most
// kWriteChunk bytes with begin_write, writes them with tx_mutex released, and hands the result to
// end_write together with the epoch that begin_write returned.
void TApdComPort::State::transmit_loop()
{
    std::vector<unsigned char> chunk;
    std::unique_lock lk(tx_mutex);
    for (;;) {
        tx_changed.wait(lk, [&] { return stopping || tx.unwritten() > 0; });
        if (stopping)
            return;
        const uint64_t epoch = tx.begin_write(chunk, kWriteChunk);
        // The device write may block for up to kWriteWaitMs; releasing the lock lets
        // queue_for_sending keep adding bytes meanwhile.
        lk.unlock();
        const IoResult put = device->write(chunk.data(), chunk.size(), kWriteWaitMs);
        lk.lock();
        const bool handed_over = tx.end_write(epoch, put);
        tx_changed.notify_all();
        if (put.status == IoStatus::Lost) {
            // The lock is released before device_lost, which wakes both threads; this thread then
            // ends.
            lk.unlock();
            device_lost();
            return;
        }
        if (handed_over)
            QCoreApplication::postEvent(&port, new QEvent(port_events::kHandedOver));
    }
}

void TApdComPort::State::queue_for_sending(const unsigned char* bytes, size_t n)
{
    if (!ready_for_transfer())
        return;
    {
        std::lock_guard lk(tx_mutex);
        // A refusal throws out of this scope, so tx_mutex is released and neither the wake-up nor
        // dataQueued happens.
        switch (tx.queue(bytes, n, device->output_queued())) {
        case TransmitQueue::Queued::earlier_write_refused:
            throw EPutBlockFail();
        case TransmitQueue::Queued::too_large:
            throw EOutputBufferTooSmall();
        case TransmitQueue::Queued::ok:
            break;
        }
        tx_changed.notify_all();
    }
    emit port.dataQueued();
}
