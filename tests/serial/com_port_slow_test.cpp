// Cases that must sit out the port's long waits: the string wait's time-out
// and the reader's 3000 ms limit on the user-interface thread.
#include "fake_serial_device.h"
#include "serial_test_support.h"

#include "serial/com_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;

class SlowPort : public ::testing::Test {
protected:
    // The port opens in-memory devices on line, and the data listener collects every byte into
    // terminal.
    void SetUp() override
    {
        port.SetDeviceFactory(line.factory());
        port.SetAutoOpen(false);
        port.SetComNumber(1);
        port.AddDataListener([this](TApdComPort& p, size_t count) { terminal.take_all(p, count); });
    }
    std::string terminal_text() const { return terminal.text(); }

    // Maps number 1 to a path that only the fake devices ever see.
    ComMapping mapping{{{1, "/dev/fake1"}}};
    FakeLine line;
    TApdComPort port;
    Collected terminal;
};

TEST_F(SlowPort, AStringWaitOf120TicksWithoutDataFailsAfter6600Ms)
{
    port.SetOpen(true);
    auto start = steady_clock::now();
    bool found = port.WaitForString("#", 120, true, false);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_FALSE(found);
    // 120 ticks is expected to take 6600 ms, 55 ms a tick; 6599 allows for the millisecond that
    // duration_cast drops.
    EXPECT_GE(took, 6599);
    // The wait may overrun by at most one tick plus 250 ms.
    EXPECT_LE(took, 6600 + TApdComPort::kTickMs + 250);
}

TEST_F(SlowPort, ANotificationTheInterfaceTakesTooLateToTakeIsDropped)
{
    std::string capture;
    port.OnTriggerAvail = [&](TApdComPort& p, uint16_t count) {
        std::string chunk(count, '\0');
        p.GetBlock(chunk.data(), count);
        capture += chunk;
    };
    port.SetOpen(true);
    line.feed("early");
    // The user-interface thread does not pump for longer than the notification limit, so the
    // notification waits unanswered.
    std::this_thread::sleep_for(milliseconds(TApdComPort::kNotifyWaitMs + 500)); // not pumping
    EXPECT_EQ(terminal_text(), "early");
    pump_for(100);
    // Once the notification is dropped, its bytes are gone too: nothing is captured and the buffer
    // is empty.
    EXPECT_EQ(capture, "");
    EXPECT_EQ(port.InBuffUsed(), 0);
    line.feed(">");
    // Dropping one notification does not stop the next from being delivered.
    ASSERT_TRUE(pump_until([&] { return capture == ">"; }));
}

TEST_F(SlowPort, TheTerminalKeepsReceivingWhileAHandlerRunsPastTheLimit)
{
    std::atomic<int> handler_calls{0};
    size_t terminal_at_handler_end = 0;
    port.OnTriggerAvail = [&](TApdComPort&, uint16_t) {
        // Only the first call stalls; later calls return at once.
        if (++handler_calls > 1)
            return;
        line.feed("during");
        // The handler runs past the limit while the terminal listener goes on receiving "during".
        std::this_thread::sleep_for(milliseconds(TApdComPort::kNotifyWaitMs + 500));
        terminal_at_handler_end = terminal_text().size();
    };
    port.SetOpen(true);
    line.feed("first");
    ASSERT_TRUE(
        pump_until([&] { return handler_calls >= 1 && terminal_at_handler_end > 0; }, 10000));
    // The terminal has all 11 bytes of "firstduring" before the stalled handler returns.
    EXPECT_EQ(terminal_at_handler_end, std::string("firstduring").size());
    EXPECT_EQ(terminal_text(), "firstduring");
    line.feed("!");
    ASSERT_TRUE(pump_until([&] { return handler_calls == 2; }));
}

} // namespace
