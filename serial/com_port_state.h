#pragma once
// The inside of TApdComPort, shared by the files that implement it along its threads:
//
//   com_port.cpp              the interface thread: settings, opening and closing, the status
//                             queries, reading and queueing, the string wait, the port's events.
//   com_port_dispatcher.cpp   the dispatcher thread: reading the device into the receive ring
//                             and handing each notification to the data listeners and then to
//                             the interface thread, and the interface thread's half of it.
//   com_port_transmitter.cpp  the transmit thread: writing the transmit queue to the device.
//
// The receive side (the ring and what notifications are under way) is guarded by rx_mutex, the
// transmit side by tx_mutex; the settings belong to the interface thread. Either thread that
// finds the device gone calls device_lost(), which wakes both threads to stop and posts the news
// to the interface thread, where the port closes itself.
//
// Private to the serial port layer.

#include "serial/com_port.h"
#include "serial/receive_ring.h"
#include "serial/transmit_queue.h"

#include <QEvent>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The events the port's threads post to the port on the interface thread.
namespace port_events {
// A notification for OnTriggerAvail.
inline const QEvent::Type kTrigger = static_cast<QEvent::Type>(QEvent::registerEventType());
// The transmit thread has handed its whole queue to the device: this only wakes the interface
// thread, which may be waiting for more events until the queue has gone.
inline const QEvent::Type kHandedOver = static_cast<QEvent::Type>(QEvent::registerEventType());
// Bytes arrived while a string wait serves the window's events: this wakes that wait.
inline const QEvent::Type kDataWake = static_cast<QEvent::Type>(QEvent::registerEventType());
// The device went away.
inline const QEvent::Type kLost = static_cast<QEvent::Type>(QEvent::registerEventType());

// A notification handed to the interface thread, or the news that the device went away; `id`
// tells a late one from the current one.
struct Numbered : QEvent {
    Numbered(QEvent::Type type, uint64_t ident) : QEvent(type), id(ident) {}
    uint64_t id;
};
} // namespace port_events

struct TApdComPort::State {
    explicit State(TApdComPort& p) : port(p) {}
    TApdComPort& port;

    // Settings; interface thread.
    uint16_t com_number = 0;
    LineSettings line;
    uint16_t in_size = 4096;
    bool auto_open = true;
    THWFlowOptions flow = 0;
    uint16_t buffer_full = 0;
    uint16_t buffer_resume = 0;
    SerialDeviceFactory factory;

    enum class Phase { Closed, Open, ShuttingDown };
    std::atomic<Phase> phase{Phase::Closed};
    std::atomic<bool> stopping{false}; // the threads must end
    std::atomic<bool> lost{false};     // the device went away; the port closes itself
    uint64_t generation = 0; // counts openings, so late news of an earlier opening is dropped
    std::unique_ptr<SerialDevice> device;
    std::thread dispatcher;
    std::thread transmitter;

    // Receive side, guarded by rx_mutex.
    std::mutex rx_mutex;
    std::condition_variable rx_changed;
    ReceiveRing ring;
    int busy = 0;           // string waits running; one may run inside another's event pumping
    int serving_events = 0; // string waits asleep in the interface thread's event loop
    bool data_wake_posted = false;
    // The notification the dispatcher waits for on the interface thread, and the last one done.
    uint64_t ui_pending = 0;
    uint64_t ui_done = 0;
    uint64_t next_notification = 0;

    // Data listeners.
    std::mutex listeners_mutex;
    std::vector<std::pair<int, std::shared_ptr<DataListener>>> listeners;
    int next_listener = 1;
    std::mutex listener_call_mutex; // held while a data listener runs

    // Transmit side, guarded by tx_mutex.
    std::mutex tx_mutex;
    std::condition_variable tx_changed;
    TransmitQueue tx{4096};

    // --- receive helpers (rx_mutex held)

    bool should_notify() const { return !busy && ring.has_unnotified(); }
    // Consumes up to `position` and wakes whoever waits on the receive side.
    void consume_to(uint64_t position);

    // --- settings

    uint16_t effective_full() const;
    uint16_t effective_resume() const;
    void publish_fill_levels();
    LineSettings device_line() const;
    bool usable() const { return phase == Phase::Open && !lost; }

    // --- both threads (com_port.cpp)

    void start_threads();
    // Tells both threads to end and wakes each wherever it sleeps: on its condition or inside
    // the device.
    void wake_threads_to_stop();
    void stop_threads();
    // Called by either thread when the device reports that it went away.
    void device_lost();

    // --- the dispatcher thread (com_port_dispatcher.cpp)

    void dispatch_loop();
    // One data-available notification: the data listeners here, then OnTriggerAvail on the
    // interface thread; then the ring gives up the largest count taken.
    void notify(std::unique_lock<std::mutex>& lk);
    std::vector<std::shared_ptr<DataListener>> listeners_now();
    bool still_registered(const std::shared_ptr<DataListener>& listener);
    // Returns once no data listener runs: each runs holding listener_call_mutex.
    void wait_out_listener_call() { std::lock_guard call(listener_call_mutex); }
    // The interface thread's half of a notification.
    void deliver_to_ui(uint64_t id);
    // Serves the window's events on the interface thread, asleep in between, until bytes wait,
    // the port stops or goes, or the string wait's last tick has passed; the reader posts an
    // event when bytes arrive meanwhile (rx_mutex held on entry and on return).
    void serve_events_until_data(std::unique_lock<std::mutex>& lk, int64_t expiry);
    void wake_waits_serving_events();

    // --- the transmit thread (com_port_transmitter.cpp)

    void transmit_loop();
    void queue_for_sending(const unsigned char* bytes, size_t n);

    // --- opening and closing; interface thread

    void open_port();
    void reset_queues();
    // Closes without telling anyone; false when the port was closed already.
    bool close_quietly();
    void close_port();
    // Whether a transfer operation may go ahead: raises ECommNotOpen on a closed (or lost) port
    // unless AutoOpen opens it; false while shutting down.
    bool ready_for_transfer();
    // Applies changed line settings to an open port; on refusal restores the old ones and raises.
    template <typename T> void change_line_setting(T& field, T value);
};
