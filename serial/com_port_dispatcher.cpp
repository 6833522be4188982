// The dispatcher thread of TApdComPort: it reads the device into the receive ring and hands
// each notification to the data listeners, then to the interface thread (serial/com_port.h).

#include "serial/com_port_state.h"

#include "serial/event_wait.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <span>

namespace {

// The reader is woken at once when it must stop; this only bounds a lost wake-up.
constexpr int kReadWaitMs = 1000;

} // namespace

void TApdComPort::State::dispatch_loop()
{
    std::unique_lock lk(rx_mutex);
    while (!stopping) {
        if (should_notify()) {
            notify(lk);
            continue;
        }
        if (ring.update_pause()) {
            rx_changed.wait(lk);
            continue;
        }
        // Only this thread writes the ring, and its free span holds nothing anyone still reads.
        const std::span<unsigned char> free = ring.free_span();
        lk.unlock();
        IoResult got = device->read(free.data(), free.size(), kReadWaitMs);
        lk.lock();
        if (got.status != IoStatus::Done) {
            lk.unlock();
            device_lost();
            return;
        }
        if (got.count > 0) {
            ring.received(got.count);
            rx_changed.notify_all();
            wake_waits_serving_events();
        }
    }
}

void TApdComPort::State::serve_events_until_data(std::unique_lock<std::mutex>& lk, int64_t expiry)
{
    ++serving_events;
    lk.unlock();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const auto ms_left = static_cast<int>((expiry + 1) * TApdComPort::kTickMs - now.count());
    QCoreApplication::processEvents(); // at least one round of events, as every wait serves
                                       // them
    pump_events_until(
        [this] {
            std::lock_guard guard(rx_mutex);
            return ring.waiting() > 0 || stopping || !usable() || QCoreApplication::closingDown();
        },
        ms_left);
    lk.lock();
    --serving_events;
}

void TApdComPort::State::wake_waits_serving_events()
{
    if (serving_events == 0 || data_wake_posted)
        return;
    data_wake_posted = true;
    QCoreApplication::postEvent(&port, new QEvent(port_events::kDataWake));
}

void TApdComPort::State::notify(std::unique_lock<std::mutex>& lk)
{
    const uint64_t base = ring.tail();
    const size_t count = ring.waiting();
    ring.mark_notified();
    size_t most_taken = 0;

    lk.unlock();
    for (const auto& listener : listeners_now()) {
        std::lock_guard call(listener_call_mutex);
        if (!still_registered(listener))
            continue;
        {
            std::lock_guard guard(rx_mutex);
            ring.dispatcher_read = {true, std::this_thread::get_id(), base, 0};
        }
        try {
            (*listener)(port, count);
        } catch (...) {
            // A listener's failure must not end the reader; the other listeners still get the
            // bytes.
        }
        std::lock_guard guard(rx_mutex);
        most_taken = std::max(most_taken, ring.dispatcher_read.taken);
        ring.dispatcher_read.active = false;
    }
    lk.lock();

    uint64_t consumed_end = base + most_taken;
    if (!stopping && !busy && !ring.ui_read.active) {
        const uint64_t id = ++next_notification;
        ui_pending = id;
        ring.ui_read = {false, {}, base, 0};
        QCoreApplication::postEvent(&port, new port_events::Numbered(port_events::kTrigger, id));
        rx_changed.wait_for(lk, std::chrono::milliseconds(kNotifyWaitMs),
                            [&] { return ui_done == id || stopping; });
        if (ui_done == id)
            consumed_end = std::max(consumed_end, ring.ui_read.base + ring.ui_read.taken);
        ui_pending = 0; // a late arrival finds nothing to deliver
    }
    consume_to(consumed_end);
}

std::vector<std::shared_ptr<TApdComPort::DataListener>> TApdComPort::State::listeners_now()
{
    std::lock_guard lk(listeners_mutex);
    std::vector<std::shared_ptr<DataListener>> now;
    for (auto& entry : listeners)
        now.push_back(entry.second);
    return now;
}

bool TApdComPort::State::still_registered(const std::shared_ptr<DataListener>& listener)
{
    std::lock_guard lk(listeners_mutex);
    return std::any_of(listeners.begin(), listeners.end(),
                       [&](const auto& entry) { return entry.second == listener; });
}

void TApdComPort::State::deliver_to_ui(uint64_t id)
{
    uint16_t count = 0;
    {
        std::lock_guard lk(rx_mutex);
        ListenerRead& ui_read = ring.ui_read;
        if (id != ui_pending || ui_read.active)
            return;
        if (busy || stopping) {
            ui_done = id;
            rx_changed.notify_all();
            return;
        }
        // A flush or a string wait may have consumed bytes since the notification was
        // posted: the handler is offered only what still waits.
        ui_read.base = std::max(ui_read.base, ring.tail());
        if (ring.head() == ui_read.base) {
            ui_done = id;
            rx_changed.notify_all();
            return;
        }
        ui_read.active = true;
        ui_read.thread = std::this_thread::get_id();
        count = static_cast<uint16_t>(ring.head() - ui_read.base);
    }
    struct Finish {
        State& s;
        uint64_t id;
        ~Finish()
        {
            std::lock_guard lk(s.rx_mutex);
            ListenerRead& ui_read = s.ring.ui_read;
            ui_read.active = false;
            if (s.ui_pending == id)
                s.ui_done = id;
            else // the dispatcher gave up waiting; this listener's reading still counts
                s.consume_to(ui_read.base + ui_read.taken);
            s.rx_changed.notify_all();
        }
    } finish{*this, id};
    emit port.dataAvailable(count);
    if (port.OnTriggerAvail)
        port.OnTriggerAvail(port, count);
}
