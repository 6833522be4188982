/*
 * The user-interface thread's half of TApdComPort: it keeps the settings in State, opens and
 * closes the device, answers status queries, runs the transfer calls and handles the events the
 * worker threads post. Opening resolves the number, applies the line, resets both queues,
 * publishes the fill levels and only then starts the dispatcher and transmit threads; closing
 * stops those threads before purging and closing the device. The receive ring is shared under
 * rx_mutex and the transmit queue under tx_mutex. Each opening raises a generation number, so a
 * lost-device event from an earlier opening is ignored.
 */
#include "serial/com_port.h"

#include "serial/com_port_state.h"
#include "serial/event_wait.h"
#include "serial/port_map.h"
#include "serial/stream_matcher.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Bounds how long FlushOutBuffer waits for the transmit thread to leave a write it is in.
constexpr auto kFlushConfirmWait = 5000ms;

// Steady-clock milliseconds divided by kTickMs, so 110 ms is tick 2; only differences between
// ticks mean anything.
int64_t current_tick()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return ms.count() / TApdComPort::kTickMs;
}

// The port's published ring size and the ring's own size must agree.
static_assert(TApdComPort::kRingSize == ReceiveRing::kSize);

} // namespace

// Callers here hold rx_mutex; the notify wakes a dispatcher paused on a full ring or waiting for a
// notification to be taken.
void TApdComPort::State::consume_to(uint64_t position)
{
    ring.consume_to(position);
    rx_changed.notify_all();
}

// Without flow options the stored level is answered as it is; with them it counts only when
// nonzero and at most in_size, otherwise 90 %: in_size 4096 gives 36864 / 10 = 3686.
uint16_t TApdComPort::State::effective_full() const
{
    if (flow == 0 || (buffer_full != 0 && buffer_full <= in_size))
        return buffer_full;
    return static_cast<uint16_t>(in_size * 9u / 10u);
}

// Same rule, but bounded by the effective full level, and the fallback is 10 %: in_size 4096 gives
// 409.
uint16_t TApdComPort::State::effective_resume() const
{
    if (flow == 0 || (buffer_resume != 0 && buffer_resume <= effective_full()))
        return buffer_resume;
    return static_cast<uint16_t>(in_size / 10u);
}

// Only with hwfUseRTS does the ring pause at the fill levels; otherwise both are kRingSize, so
// reading stops only when the ring is full. The notify makes a paused dispatcher check again.
void TApdComPort::State::publish_fill_levels()
{
    std::lock_guard lk(rx_mutex);
    const bool rts_follows_fill = (flow & hwfUseRTS) != 0;
    ring.set_fill_levels(rts_follows_fill ? effective_full() : kRingSize,
                         rts_follows_fill ? effective_resume() : kRingSize);
    rx_changed.notify_all();
}

// The device has a single RTS/CTS switch, so it is on when either of the two options is set.
LineSettings TApdComPort::State::device_line() const
{
    LineSettings l = line;
    l.rts_cts = (flow & (hwfUseRTS | hwfRequireCTS)) != 0;
    return l;
}

// stopping is cleared first; otherwise the new loops would end at once.
void TApdComPort::State::start_threads()
{
    stopping = false;
    dispatcher = std::thread([this] { dispatch_loop(); });
    transmitter = std::thread([this] { transmit_loop(); });
}

// Each notify runs under its own mutex, so a thread between testing its predicate and waiting
// cannot miss stopping; the device wakes reach threads blocked inside read or write.
void TApdComPort::State::wake_threads_to_stop()
{
    stopping = true;
    {
        std::lock_guard lk(rx_mutex);
        rx_changed.notify_all();
    }
    {
        std::lock_guard lk(tx_mutex);
        tx_changed.notify_all();
    }
    device->wake_reader();
    device->wake_writer();
}

void TApdComPort::State::stop_threads()
{
    wake_threads_to_stop();
    if (dispatcher.joinable())
        dispatcher.join();
    if (transmitter.joinable())
        transmitter.join();
}

// Runs on a worker thread, so it only wakes the threads and does not join them. exchange lets a
// single report through when both threads report a loss; the posted generation lets event() ignore
// the report once the port has been reopened.
void TApdComPort::State::device_lost()
{
    if (lost.exchange(true))
        return;
    wake_threads_to_stop();
    QCoreApplication::postEvent(&port, new port_events::Numbered(port_events::kLost, generation));
}

// Does nothing unless the port is closed. Number 0 or an unmapped number raises EBadId. A refused
// line closes the new device before raising, so a failure leaves nothing open. The queues and fill
// levels are set before the threads start, since the threads read them at once.
void TApdComPort::State::open_port()
{
    if (phase != Phase::Closed)
        return;
    std::optional<std::string> path = com_number == 0 ? std::nullopt : com_device_path(com_number);
    if (!path)
        throw EBadId();
    std::unique_ptr<SerialDevice> dev = factory ? factory() : make_system_serial_device();
    OpenResult opened = dev->open(*path);
    switch (opened.error) {
    case OpenError::None:
        break;
    case OpenError::HeldByOther:
        throw EAlreadyOpen(*path, opened.os_error);
    case OpenError::NoSuchDevice:
        throw EBadId(*path, opened.os_error);
    case OpenError::Other:
        throw EComError("Cannot open " + *path + ": " + os_error_text(opened.os_error), *path,
                        opened.os_error);
    }
    if (!dev->apply(device_line())) {
        int err = dev->last_error();
        dev->close();
        throw EComError("Line settings refused by " + *path + ": " + os_error_text(err), *path,
                        err);
    }
    dev->set_dtr(true);
    dev->set_rts(true);
    device = std::move(dev);
    reset_queues();
    publish_fill_levels();
    lost = false;
    ++generation;
    phase = Phase::Open;
    start_threads();
    emit port.opened();
}

void TApdComPort::State::reset_queues()
{
    {
        std::lock_guard lk(rx_mutex);
        ring.reset(); // busy counts running calls: it outlives an opening
        ui_pending = ui_done = 0;
    }
    std::lock_guard lk(tx_mutex);
    tx.reset();
}

// Answers whether it closed anything. ShuttingDown makes ready_for_transfer refuse quietly while
// the threads are joined; they are stopped before purging and closing, so neither is inside a
// device call then.
bool TApdComPort::State::close_quietly()
{
    if (phase == Phase::Closed || !device)
        return false;
    phase = Phase::ShuttingDown;
    stop_threads();
    device->purge_output();
    device->purge_input();
    device->close();
    device.reset();
    reset_queues();
    lost = false;
    phase = Phase::Closed;
    return true;
}

// closed is emitted only when a port was actually closed.
void TApdComPort::State::close_port()
{
    if (close_quietly())
        emit port.closed();
}

// During a shutdown not caused by a lost device the call returns false and the caller returns
// silently. A closed port with AutoOpen and a number is opened first, which may raise like
// SetOpen(true).
bool TApdComPort::State::ready_for_transfer()
{
    if (phase == Phase::ShuttingDown && !lost)
        return false;
    if (phase == Phase::Closed && auto_open && com_number != 0)
        open_port();
    if (!usable())
        throw ECommNotOpen();
    return true;
}

// On a port that is not open the value is only stored and reaches the device at the next opening
// through device_line. A refusal restores the old value before raising, so the stored settings
// keep matching the device.
template <typename T> void TApdComPort::State::change_line_setting(T& field, T value)
{
    if (field == value)
        return;
    T old = field;
    field = value;
    if (phase != Phase::Open || device->apply(device_line()))
        return;
    int err = device->last_error();
    field = old;
    throw EComError("Line settings refused by the device: " + os_error_text(err));
}
TApdComPort::TApdComPort(QObject* parent) : QObject(parent), s_(std::make_unique<State>(*this)) {}

TApdComPort::~TApdComPort()
{
    s_->close_quietly();
}

uint16_t TApdComPort::ComNumber() const
{
    return s_->com_number;
}

// A port that is shutting down counts as open here. If reopening raises, the port stays closed
// under the new number.
void TApdComPort::SetComNumber(uint16_t n)
{
    if (n == s_->com_number)
        return;
    bool was_open = s_->phase != State::Phase::Closed;
    s_->close_port();
    s_->com_number = n;
    if (was_open)
        s_->open_port();
}

int32_t TApdComPort::Baud() const
{
    return s_->line.baud;
}
void TApdComPort::SetBaud(int32_t baud)
{
    s_->change_line_setting(s_->line.baud, baud);
}
TParity TApdComPort::Parity() const
{
    return s_->line.parity;
}
void TApdComPort::SetParity(TParity parity)
{
    s_->change_line_setting(s_->line.parity, parity);
}
uint16_t TApdComPort::DataBits() const
{
    return s_->line.data_bits;
}
void TApdComPort::SetDataBits(uint16_t bits)
{
    s_->change_line_setting(s_->line.data_bits, bits);
}
uint16_t TApdComPort::StopBits() const
{
    return s_->line.stop_bits;
}
void TApdComPort::SetStopBits(uint16_t bits)
{
    s_->change_line_setting(s_->line.stop_bits, bits);
}

uint16_t TApdComPort::InSize() const
{
    return s_->in_size;
}
// The default fill levels derive from in_size, so they are republished.
void TApdComPort::SetInSize(uint16_t size)
{
    s_->in_size = size;
    s_->publish_fill_levels();
}
uint16_t TApdComPort::OutSize() const
{
    return static_cast<uint16_t>(s_->tx.capacity());
}
void TApdComPort::SetOutSize(uint16_t size)
{
    // The transmit thread uses the queue, hence the lock.
    std::lock_guard lk(s_->tx_mutex);
    s_->tx.set_capacity(size);
}
bool TApdComPort::AutoOpen() const
{
    return s_->auto_open;
}
void TApdComPort::SetAutoOpen(bool on)
{
    s_->auto_open = on;
}

THWFlowOptions TApdComPort::HWFlowOptions() const
{
    return s_->flow;
}
void TApdComPort::SetHWFlowOptions(THWFlowOptions options)
{
    // If the device refuses, this raises and the fill levels stay as they were.
    s_->change_line_setting(s_->flow, options);
    s_->publish_fill_levels();
}
uint16_t TApdComPort::BufferFull() const
{
    return s_->effective_full();
}
void TApdComPort::SetBufferFull(uint16_t level)
{
    s_->buffer_full = level;
    s_->publish_fill_levels();
}
uint16_t TApdComPort::BufferResume() const
{
    return s_->effective_resume();
}
void TApdComPort::SetBufferResume(uint16_t level)
{
    s_->buffer_resume = level;
    s_->publish_fill_levels();
}

void TApdComPort::SetDeviceFactory(SerialDeviceFactory factory)
{
    s_->factory = std::move(factory);
}

bool TApdComPort::Open() const
{
    return s_->usable();
}

void TApdComPort::SetOpen(bool open)
{
    if (!open) {
        s_->close_port();
        return;
    }
    // A failure leaves phase Closed, so close_port then closes nothing and emits nothing; the
    // exception is passed on.
    try {
        s_->open_port();
    } catch (...) {
        s_->close_port();
        throw;
    }
}

bool TApdComPort::GetCTS()
{
    return s_->usable() && s_->device->modem_lines().cts;
}
bool TApdComPort::GetDSR()
{
    return s_->usable() && s_->device->modem_lines().dsr;
}
bool TApdComPort::GetDCD()
{
    return s_->usable() && s_->device->modem_lines().dcd;
}
bool TApdComPort::GetRI()
{
    return s_->usable() && s_->device->modem_lines().ring;
}
bool TApdComPort::ModemLinesCanChange()
{
    return s_->usable() && !s_->device->modem_lines().fixed;
}

// The sum is clamped: 70000 bytes answer 65535.
uint16_t TApdComPort::GetOutBuffUsed()
{
    if (!s_->usable())
        return 0;
    std::lock_guard lk(s_->tx_mutex);
    const size_t used = s_->tx.unwritten() + s_->device->output_queued();
    return static_cast<uint16_t>(std::min<size_t>(used, UINT16_MAX));
}

uint16_t TApdComPort::GetOutBuffUnwritten()
{
    if (!s_->usable())
        return 0;
    std::lock_guard lk(s_->tx_mutex);
    return static_cast<uint16_t>(std::min<size_t>(s_->tx.unwritten(), UINT16_MAX));
}

uint16_t TApdComPort::GetOutBuffFree()
{
    if (!s_->usable())
        return static_cast<uint16_t>(s_->tx.capacity());
    std::lock_guard lk(s_->tx_mutex);
    return static_cast<uint16_t>(s_->tx.free_space(s_->device->output_queued()));
}

// Tests only for Closed, so bytes left after a lost device still count until the port closes.
uint16_t TApdComPort::InBuffUsed() const
{
    if (s_->phase == State::Phase::Closed)
        return 0;
    std::lock_guard lk(s_->rx_mutex);
    return static_cast<uint16_t>(s_->ring.waiting());
}

// Marking them notified first keeps the discarded bytes from being notified afterwards.
void TApdComPort::FlushInBuffer()
{
    if (!s_->ready_for_transfer())
        return;
    s_->device->purge_input();
    std::lock_guard lk(s_->rx_mutex);
    s_->ring.mark_notified();
    s_->consume_to(s_->ring.head());
}

// If the transmit thread is inside a write, it is woken and awaited until it leaves the write or
// stops; the device's output is purged only after that, outside the lock.
void TApdComPort::FlushOutBuffer()
{
    if (!s_->ready_for_transfer())
        return;
    {
        std::unique_lock lk(s_->tx_mutex);
        s_->tx.flush();
        if (s_->tx.writing()) {
            s_->device->wake_writer();
            s_->tx_changed.wait_for(lk, kFlushConfirmWait,
                                    [&] { return !s_->tx.writing() || s_->stopping; });
        }
    }
    s_->device->purge_output();
}

// Inside a listener or OnTriggerAvail this thread has its own read record: it reads at that offset
// and skips ready_for_transfer. Otherwise the lock is dropped around ready_for_transfer because
// opening locks rx_mutex, and the consuming read notifies the dispatcher of the freed space.
void TApdComPort::GetBlock(void* buf, size_t n)
{
    State& s = *s_;
    std::unique_lock lk(s.rx_mutex);
    ListenerRead* own = s.ring.read_of_this_thread();
    if (!own) {
        lk.unlock();
        if (!s.ready_for_transfer())
            return;
        lk.lock();
    }
    if (!s.ring.read(own, buf, n))
        throw ENotEnoughData();
    if (!own)
        s.rx_changed.notify_all();
}

void TApdComPort::PutChar(char c)
{
    s_->queue_for_sending(reinterpret_cast<const unsigned char*>(&c), 1);
}

void TApdComPort::PutString(std::string_view s)
{
    s_->queue_for_sending(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void TApdComPort::PutBlock(const void* buf, uint16_t n)
{
    s_->queue_for_sending(static_cast<const unsigned char*>(buf), n);
}

bool TApdComPort::TakeWriteFailure()
{
    std::lock_guard lk(s_->tx_mutex);
    return s_->tx.take_failure();
}

// With ticks 2 started at tick 100, expiry is 102 and the wait expires at tick 103, some 110 to
// 165 ms later. busy stops notifications while the wait runs; EndWait lowers it even when an
// exception leaves, relocking first if event pumping left the lock released.
bool TApdComPort::WaitForString(std::string_view s, int32_t ticks, bool yield, bool ignoreCase)
{
    State& st = *s_;
    if (!st.ready_for_transfer())
        return false;
    const int64_t expiry = current_tick() + std::clamp<int32_t>(ticks, 0, kMaxTicks);
    auto expired = [&] { return current_tick() > expiry; };

    std::unique_lock lk(st.rx_mutex);
    ++st.busy;
    struct EndWait {
        State& st;
        std::unique_lock<std::mutex>& lk;
        ~EndWait()
        {
            if (!lk.owns_lock())
                lk.lock();
            --st.busy;
            st.rx_changed.notify_all();
            lk.unlock();
            // Bytes left waiting are notified now; the reader may be sitting in the device.
            if (st.device)
                st.device->wake_reader();
        }
    } end_wait{st, lk};

    StreamMatcher matcher(s, ignoreCase);
    while (!matcher.found()) {
        // Bytes are fed one at a time and feeding stops at the match, so bytes after it stay in
        // the ring to be notified later.
        if (st.ring.waiting() > 0) {
            while (st.ring.waiting() > 0 && !matcher.found())
                matcher.feed(st.ring.take_byte());
            st.rx_changed.notify_all();
        }
        if (matcher.found() || expired())
            break;
        if (yield) {
            st.serve_events_until_data(lk, expiry);
            if (!st.usable() || QCoreApplication::closingDown())
                break;
            continue;
        }
        if (!st.usable() || QCoreApplication::closingDown())
            break;
        // A wait lasts at most one tick, so expiry is checked again even when nothing arrives.
        st.rx_changed.wait_for(lk, std::chrono::milliseconds(kTickMs),
                               [&] { return st.ring.waiting() > 0 || st.stopping; });
    }
    // A match seen after expiry still answers false.
    return matcher.found() && !expired();
}

void TApdComPort::ProcessCommunications()
{
    std::this_thread::yield();
}

// Listeners are held by shared_ptr, so the dispatcher's snapshot can still call one that is being
// removed; it checks registration before each call.
int TApdComPort::AddDataListener(DataListener listener)
{
    std::lock_guard lk(s_->listeners_mutex);
    int id = s_->next_listener++;
    s_->listeners.emplace_back(id, std::make_shared<DataListener>(std::move(listener)));
    return id;
}

void TApdComPort::RemoveDataListener(int id)
{
    {
        std::lock_guard lk(s_->listeners_mutex);
        std::erase_if(s_->listeners, [id](const auto& entry) { return entry.first == id; });
    }
    // Wait out a call in progress, unless this is that call removing itself.
    if (std::this_thread::get_id() != s_->dispatcher.get_id())
        s_->wait_out_listener_call();
}

// kHandedOver only wakes event pumping. kDataWake clears the flag, so the next data can post
// again. kLost acts only when its generation is the current one and the port is still lost.
bool TApdComPort::event(QEvent* e)
{
    if (e->type() == port_events::kTrigger) {
        s_->deliver_to_ui(static_cast<port_events::Numbered*>(e)->id);
        return true;
    }
    if (e->type() == port_events::kHandedOver)
        return true;
    if (e->type() == port_events::kDataWake) {
        std::lock_guard lk(s_->rx_mutex);
        s_->data_wake_posted = false;
        return true;
    }
    if (e->type() == port_events::kLost) {
        if (static_cast<port_events::Numbered*>(e)->id == s_->generation && s_->lost) {
            s_->close_port();
            if (OnDeviceLost)
                OnDeviceLost(*this);
        }
        return true;
    }
    return QObject::event(e);
}

// The device is closed right after the attempt; a port another program holds still counts as
// present.
bool IsPortAvailable(uint16_t n, const SerialDeviceFactory& make_device)
{
    std::optional<std::string> path = n == 0 ? std::nullopt : com_device_path(n);
    if (!path)
        return false;
    std::unique_ptr<SerialDevice> dev = make_device ? make_device() : make_system_serial_device();
    OpenResult tried = dev->open(*path);
    dev->close();
    return tried.error == OpenError::None || tried.error == OpenError::HeldByOther;
}
