// The port against pseudo-terminals: opening by number, line settings, both
// directions, the string wait, availability, and a far side that goes away.
#include "serial_test_support.h"

#include "serial/com_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <termios.h>
#include <thread>

namespace {

class PtyPort : public ::testing::Test {
protected:
    // Numbers 3 and 4 reach the slaves of two pseudo-terminals, and 5 reaches a path that does not
    // exist, so each test chooses its case by port number alone.
    PtyPort()
        : mapping(
              {{3, com3.slave_path()}, {4, com4.slave_path()}, {5, "/dev/kestrin-no-such-device"}})
    {
        port.SetAutoOpen(false);
        port.SetComNumber(3);
    }
    void open()
    {
        port.SetOpen(true);
        // An ASSERT in a void helper returns only from open(); the test goes on after a failed
        // open, but it is marked failed.
        ASSERT_TRUE(port.Open());
    }
    std::string take(size_t n)
    {
        // The caller first waits until the input buffer holds n bytes, as each test does before
        // take.
        std::string s(n, '\0');
        port.GetBlock(s.data(), n);
        return s;
    }
    // The slave's settings, read through the master, which shares them.
    termios line_of(const Pty& pty)
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(pty.master(), &tio), 0);
        return tio;
    }

    Pty com3;
    Pty com4;
    // Declared after com3 and com4, so their slave paths already exist when the constructor builds
    // the mapping.
    ComMapping mapping;
    TApdComPort port;
};

TEST_F(PtyPort, OpensByNumberAndBytesFlowBothWays)
{
    std::string received;
    // Drains exactly the count it is told of on each call, so the chunks add up to the whole
    // stream.
    port.OnTriggerAvail = [&](TApdComPort& p, uint16_t count) {
        std::string chunk(count, '\0');
        p.GetBlock(chunk.data(), count);
        received += chunk;
    };
    open();
    port.PutString("LOADR\r\n");
    port.PutChar('\r');
    EXPECT_EQ(com3.read(8), "LOADR\r\n\r");
    // The length is given because the NUL inside would otherwise end the literal; the NUL and the
    // 0xff byte check that binary data comes through whole.
    com3.write(std::string("ok\r\n>\0\xff", 7));
    ASSERT_TRUE(pump_until([&] { return received.size() == 7; }));
    EXPECT_EQ(received, std::string("ok\r\n>\0\xff", 7));
}

TEST_F(PtyPort, LineSettingsApplyAndABaudChangeNeedsNoReopening)
{
    int closings = 0;
    QObject::connect(&port, &TApdComPort::closed, [&] { ++closings; });
    port.SetBaud(38400);
    port.SetParity(pOdd);
    port.SetStopBits(2);
    port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
    open();
    termios tio = line_of(com3);
    // A pseudo-terminal forces 8 data bits without parity; the rest it keeps.
    EXPECT_EQ(::cfgetospeed(&tio), B38400);
    EXPECT_TRUE(tio.c_cflag & PARODD);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    // The line is expected to be raw: no line editing and no echo back to the far side.
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    // Changed while open, the new speed must reach the line at once, and closings must stay at 0.
    port.SetBaud(115200);
    termios now = line_of(com3);
    EXPECT_EQ(::cfgetospeed(&now), B115200);
    EXPECT_EQ(closings, 0);
    EXPECT_TRUE(port.Open());
    port.PutChar('x');
    EXPECT_EQ(com3.read(1), "x");
}

TEST_F(PtyPort, ANumberChangeClosesAndReopensKeepingTheListeners)
{
    int opened = 0, closed = 0;
    QObject::connect(&port, &TApdComPort::opened, [&] { ++opened; });
    QObject::connect(&port, &TApdComPort::closed, [&] { ++closed; });
    Collected seen;
    port.AddDataListener([&](TApdComPort& p, size_t count) { seen.take_all(p, count); });
    open();
    // A number change on an open port is expected to close and reopen it, giving two openings and
    // one closing, while the listener added before still receives.
    port.SetComNumber(4);
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 1);
    // The COM3 slave can be taken here only because the port has let go of it.
    HeldElsewhere com3_is_free(com3.slave_path());
    EXPECT_TRUE(com3_is_free.holding());
    port.PutString("on4");
    EXPECT_EQ(com4.read(3), "on4");
    com4.write("from4");
    ASSERT_TRUE(pump_until([&] { return seen.text() == "from4"; }));
}

TEST_F(PtyPort, StringWaitReturnsAfterTheFirstPromptAndLeavesTheSecond)
{
    open();
    com3.write("ab#cd#");
    // All six bytes are buffered first, so the wait sees both prompts at once.
    ASSERT_TRUE(pump_until([&] { return port.InBuffUsed() == 6; }));
    EXPECT_TRUE(port.WaitForString("#", 20, true, false));
    // The wait consumes "ab#" up to and including the first prompt, and 6 - 3 = 3 bytes stay
    // buffered.
    EXPECT_EQ(port.InBuffUsed(), 3);
    EXPECT_EQ(take(3), "cd#");
}

TEST_F(PtyPort, NoNotificationsDuringAStringWaitAndTheRestIsNotifiedAfter)
{
    bool waiting = false;
    int during = 0;
    std::string after;
    port.OnTriggerAvail = [&](TApdComPort& p, uint16_t count) {
        if (waiting)
            ++during;
        std::string chunk(count, '\0');
        p.GetBlock(chunk.data(), count);
        after += chunk;
    };
    open();
    // "xy>" arrives at about 100 ms and "z" at about 200 ms, both well inside 40 ticks, which at
    // the 55 ms a tick the slow test implies is about 2.2 s.
    std::thread unit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        com3.write("xy>");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        com3.write("z");
    });
    waiting = true;
    bool found = port.WaitForString(">", 40, true, false);
    waiting = false;
    unit.join();
    EXPECT_TRUE(found);
    // The wait takes "xy>" itself without a notification, and only the later "z" reaches the
    // handler.
    EXPECT_EQ(during, 0);
    ASSERT_TRUE(pump_until([&] { return after == "z"; }));
}

TEST_F(PtyPort, AvailabilityAndOpeningOfAHeldAMissingAndALockedPort)
{
    HeldElsewhere other_program(com3.slave_path());
    ASSERT_TRUE(other_program.holding());
    // A port another holder has open still counts as available, yet opening it here throws.
    EXPECT_TRUE(IsPortAvailable(3));
    EXPECT_THROW(port.SetOpen(true), EAlreadyOpen);
    EXPECT_FALSE(port.Open());

    EXPECT_FALSE(IsPortAvailable(5));
    port.SetComNumber(5);
    EXPECT_THROW(port.SetOpen(true), EBadId);
    // Numbers with no mapping, 6 and 0, are unavailable.
    EXPECT_FALSE(IsPortAvailable(6));
    EXPECT_FALSE(IsPortAvailable(0));
    EXPECT_TRUE(IsPortAvailable(4));

    Pty locked(false); // a pseudo-terminal not yet unlocked answers EIO
    ComMapping only_locked({{7, locked.slave_path()}});
    EXPECT_FALSE(IsPortAvailable(7));
    port.SetComNumber(7);
    EXPECT_THROW(port.SetOpen(true), EBadId);
}

TEST_F(PtyPort, AnOpenPortCountsAsAvailableAndCannotBeOpenedTwice)
{
    open();
    EXPECT_TRUE(IsPortAvailable(3));
    TApdComPort second;
    second.SetComNumber(3);
    EXPECT_THROW(second.SetOpen(true), EAlreadyOpen);
    EXPECT_TRUE(port.Open());
}

TEST_F(PtyPort, APseudoTerminalReadsCtsAndDcdAsSet)
{
    // Before opening, CTS reads as clear.
    EXPECT_FALSE(port.GetCTS());
    open();
    EXPECT_TRUE(port.GetCTS());
    EXPECT_TRUE(port.GetDCD());
    EXPECT_EQ(port.GetOutBuffUsed(), 0);
    EXPECT_EQ(port.GetOutBuffFree(), port.OutSize());
}

TEST_F(PtyPort, FlushInBufferDiscardsWhatWasReceived)
{
    open();
    com3.write("noise");
    ASSERT_TRUE(pump_until([&] { return port.InBuffUsed() == 5; }));
    // The five buffered bytes are discarded, and the next byte arrives alone.
    port.FlushInBuffer();
    EXPECT_EQ(port.InBuffUsed(), 0);
    com3.write(">");
    ASSERT_TRUE(pump_until([&] { return port.InBuffUsed() == 1; }));
    EXPECT_EQ(take(1), ">");
}

TEST_F(PtyPort, AFarSideThatHangsUpClosesThePortWithoutSpinning)
{
    int lost = 0;
    port.OnDeviceLost = [&](TApdComPort&) { ++lost; };
    open();
    com3.write("last words");
    ASSERT_TRUE(pump_until([&] { return port.InBuffUsed() == 10; }));
    com3.hang_up();
    // Losing the far side is reported once, the port is closed, and every later call throws
    // ECommNotOpen.
    ASSERT_TRUE(pump_until([&] { return lost == 1; }));
    EXPECT_FALSE(port.Open());
    EXPECT_THROW(port.PutChar('\r'), ECommNotOpen);
    EXPECT_THROW(port.WaitForString(">", 1, true, false), ECommNotOpen);
    EXPECT_FALSE(port.GetCTS());
    // A further 100 ms of events brings no second report.
    pump_for(100);
    EXPECT_EQ(lost, 1);
}

TEST_F(PtyPort, AMegabyteAtFullSpeedReachesBothListenersIntact)
{
    std::string data(1 << 20, '\0');
    // A fixed seed makes the megabyte the same on every run.
    std::mt19937 random(3);
    for (char& c : data)
        c = static_cast<char>(random());
    std::string terminal, capture;
    std::atomic<size_t> terminal_size{0}; // the terminal listener runs on the reader thread
    terminal.reserve(data.size());
    capture.reserve(data.size());
    port.AddDataListener([&](TApdComPort& p, size_t count) {
        size_t at = terminal.size();
        terminal.resize(at + count);
        p.GetBlock(terminal.data() + at, count);
        terminal_size = terminal.size();
    });
    port.OnTriggerAvail = [&](TApdComPort& p, uint16_t count) {
        size_t at = capture.size();
        capture.resize(at + count);
        p.GetBlock(capture.data() + at, count);
    };
    // A buffer of 8192 with full and resume marks at 7000 and 400 makes flow control stop and
    // restart the line many times over the megabyte.
    port.SetInSize(8192);
    port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
    port.SetBufferFull(7000);
    port.SetBufferResume(400);
    open();
    std::thread unit([&] { com3.write(data); });
    // The whole megabyte has up to 60 s to arrive.
    bool all = pump_until([&] { return capture.size() >= data.size(); }, 60000);
    unit.join();
    ASSERT_TRUE(all) << capture.size() << " of " << data.size();
    // The terminal string is compared only after its atomic size shows the reader thread has
    // written all of it.
    ASSERT_TRUE(pump_until([&] { return terminal_size >= data.size(); }));
    EXPECT_TRUE(terminal == data);
    EXPECT_TRUE(capture == data);
}

} // namespace
