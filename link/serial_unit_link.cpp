// The serial link: commands and prompt waits on ApdComPort1, and image blocks with the flow
// checks, so that a broken cable or a unit that stops accepting data ends the upload with a
// message.

#include "link/unit_link.h"

#include "app/dialogs.h"
#include "app/event_pump.h"
#include "app/kestrin_form.h"
#include "serial/com_port.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

constexpr int32_t kLinkCheckTicks = 120;
constexpr int kDrainLimitMs = 15000;
constexpr int kCtsRounds = 5000;

// The longest wait for the transmit thread to hand the queue to the device before the drain's
// time limit is looked at again.
constexpr int kHandOverWaitMs = 100;

// How long `bytes` take on the line with the port's settings (a start bit, the data bits, the
// parity bit, the stop bits), in whole milliseconds rounded down: no longer than they take on a
// line that runs at its setting.
int line_ms(const TApdComPort& port, uint16_t bytes)
{
    const int bits =
        1 + port.DataBits() + (port.Parity() == pNone ? 0 : 1) + std::max<int>(1, port.StopBits());
    return port.Baud() > 0 ? static_cast<int>(int64_t{bytes} * bits * 1000 / port.Baud()) : 0;
}

// Watches a block drain from the device's queue, to sleep through most of it: each wait is half
// of what the bytes still queued take at the rate the queue has drained so far, and never longer
// than they take at the port's setting. The waits shrink as the end nears, and pass it neither
// when the line runs faster than its setting (a pseudo-terminal, a test's device) nor when the
// rate read so far is off by up to half.
class DrainPace {
public:
    // Milliseconds to sleep now that `used` bytes are queued; 0: look again in 1 ms.
    int waitMs(uint16_t used, int setting_ms)
    {
        if (!first_) {
            first_ = used;
            since_.start();
            return 0;
        }
        const double elapsed_ms = static_cast<double>(since_.nsecsElapsed()) / 1e6;
        if (used >= *first_ || elapsed_ms <= 0)
            return 0;
        const double remaining_ms = used * elapsed_ms / (*first_ - used);
        return std::min(setting_ms - 1, static_cast<int>(remaining_ms / 2));
    }

private:
    std::optional<uint16_t> first_;
    QElapsedTimer since_;
};

// One wait of a block that drains, serving the window's events meanwhile. The block leaves in
// two steps: the transmit thread hands it to the device, and says so with an event; then the
// device sends what it holds (a pseudo-terminal holds nothing), and the wait sleeps through most
// of that, then goes on in 1 ms rounds, so that the next block follows this one at once.
void wait_while_the_block_leaves(TApdComPort& port, uint16_t used, DrainPace& pace)
{
    if (port.GetOutBuffUnwritten() > 0) {
        pump_events_until([&port] { return port.GetOutBuffUnwritten() == 0; }, kHandOverWaitMs);
        return;
    }
    if (const int ms = pace.waitMs(used, line_ms(port, used)); ms >= 2)
        pump_events_for(ms);
    else
        poll_round();
}

} // namespace

bool SerialUnitLink::up() const
{
    return port_.Open();
}

// A port whose device has gone since the link was chosen takes nothing, as a closed one does.
void SerialUnitLink::send(std::string_view text)
{
    if (!port_.Open())
        return;
    if (port_.GetOutBuffFree() > text.size())
        port_.PutString(text);
    else
        form_.dialogs().Message(&form_, "Error! Communications Port Output Buffer Overflow");
}

// The bytes the wait reads are consumed: they do not reach the terminal view.
bool SerialUnitLink::wait_for_prompt(std::string_view text)
{
    port_.FlushInBuffer();
    send(text);
    const int32_t ticks =
        form_.com_checking ? kLinkCheckTicks : form_.run_control.prompt_wait_ticks();
    const bool seen =
        port_.WaitForString(std::string_view(&form_.wait_prompt_char, 1), ticks, true, false);
    if (port_.Open()) {
        port_.FlushInBuffer();
        port_.FlushOutBuffer();
    }
    return seen;
}

void SerialUnitLink::discard_received()
{
    if (port_.Open())
        port_.FlushInBuffer();
}

void SerialUnitLink::start_image()
{
    port_.FlushInBuffer();
    port_.FlushOutBuffer();
    port_.ProcessCommunications();
}

void SerialUnitLink::after_image_block()
{
    port_.ProcessCommunications();
}

// Refuses a block that does not fit, waits until it has left the computer, then until CTS is set.
void SerialUnitLink::send_block(int32_t n, const char* bytes)
{
    if (port_.GetOutBuffFree() < n) {
        cancel_block("Error! Communications Port Output Buffer Overflow. Cancel upload.");
        return;
    }
    if (put_block(n, bytes) && drain_block() && !write_refused() && wait_for_cts())
        port_.FlushOutBuffer();
}

// The command time-out runs while the block is queued; an earlier write that the device refused
// (the header's, say) refuses this block.
bool SerialUnitLink::put_block(int32_t n, const char* bytes)
{
    QTimer& timeout = *form_.CommandTimer;
    if (!timeout.isActive())
        timeout.start();
    try {
        port_.PutBlock(bytes, static_cast<uint16_t>(n));
    } catch (const EPutBlockFail& refused) {
        timeout.stop();
        cancel_block(refused.what());
        return false;
    }
    timeout.stop();
    return true;
}

// A refused write empties the transmit buffer as a sent block does: the block fails at once.
// A device that vanishes meanwhile gives its own notice once its loss is handled; the block
// fails at once, without a second message.
bool SerialUnitLink::drain_block()
{
    QElapsedTimer draining;
    draining.start();
    DrainPace pace;
    for (uint16_t used; (used = port_.GetOutBuffUsed()) != 0;) {
        if (write_refused())
            return false;
        wait_while_the_block_leaves(port_, used, pace);
        if (draining.elapsed() >= kDrainLimitMs) {
            cancel_block("Error! Output Buffer never empties. Check RS232 connection. Cancel "
                         "upload.");
            return false;
        }
    }
    return true;
}

bool SerialUnitLink::write_refused()
{
    if (!port_.TakeWriteFailure())
        return false;
    cancel_block(EPutBlockFail().what());
    return true;
}

bool SerialUnitLink::wait_for_cts()
{
    for (int rounds = 0; !port_.GetCTS();) {
        if (!port_.Open()) {
            form_.run_control.cancel(StopReason::link_lost);
            return false;
        }
        poll_round();
        if (++rounds >= kCtsRounds) {
            cancel_block("Error! CTS line not set. Check RS232 connection. Cancel upload.");
            return false;
        }
    }
    return true;
}

void SerialUnitLink::cancel_block(const char* message)
{
    form_.dialogs().Message(&form_, message);
    form_.run_control.cancel(StopReason::block_not_sent);
}
