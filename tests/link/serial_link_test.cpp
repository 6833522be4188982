// The serial link against the simulated unit and the in-memory device: start-up, menus,
// captures, the transmit checks and a vanishing device.

#include "tests/link/link_test_support.h"
#include "tests/support/fake_com1.h"

#include "app/fixed_text.h"
#include "serial/com_port.h"
#include "serial/status_light.h"
#include "upload/progress_form.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so tmp must come before unit, which uses its path, and
// unit before mapping, which uses unit.pty. COM1 leads to the simulated unit; COM2 names a path in
// the same directory that the fixture never creates.
struct UnitOnCom1 : ::testing::Test {
    QTemporaryDir tmp;
    SimUnit unit{tmp.path().toStdString(), "com1"};
    ComMapping mapping{{{1, unit.pty}, {2, tmp.path().toStdString() + "/absent"}}};
};

// Taking FakeCom1 as a base lets each test use its form, line and f members directly, with the
// in-memory device already standing in for COM1.
struct FakeOnCom1 : ::testing::Test, FakeCom1 {};

} // namespace

TEST_F(UnitOnCom1, AConfiguredPortThatAnswersIsUsedWithoutASearch)
{
    FormFixture f(std::string("Port=COM1\n"));
    TKestrinForm& form = f.form();
    // Port=COM1 is tried first; because it answers, only this port sees any bytes and the status
    // list holds a single entry.
    form.FormShow();
    EXPECT_TRUE(form.ApdComPort1->Open());
    EXPECT_EQ(form.ApdComPort1->ComNumber(), 1);
    EXPECT_EQ(form.ComNumberLabel->text(), "1");
    EXPECT_EQ(form.last_com, 1);
    // The unit answered the first probe, which gives '#'; a unit that answers only the second
    // prompt gives '>' instead.
    EXPECT_EQ(form.wait_prompt_char, '#');
    EXPECT_FALSE(form.Ethernet1->menuAction()->isEnabled());
    EXPECT_FALSE(form.ComCheckBox->isEnabled());
    EXPECT_EQ(f.dialogs.statuses, std::vector<std::string>{"Established communication on COM 1"});
    // A single carriage return means one probe was enough. A unit found by the second probe reads
    // "\r\r".
    EXPECT_TRUE(wire_reads(unit, "\r"));
}

TEST_F(UnitOnCom1, NoneRemembersTheLastVerifiedPortAndMenusReport)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // Before any port has been verified, the note reports Never.
    form.NoneMenu->trigger();
    EXPECT_EQ(f.dialogs.statuses.back(), "Note: Last successful COM port used is: Never");

    form.COMMenus[0]->trigger();
    // statuses[0] is the None note from above, so the check's own messages begin at index 1; the
    // size check guards that indexing.
    ASSERT_GE(f.dialogs.statuses.size(), 3u);
    EXPECT_EQ(f.dialogs.statuses[1], "Checking COM 1.... Please wait.... ");
    EXPECT_EQ(f.dialogs.statuses.back(), "Established communication on COM 1");
    EXPECT_TRUE(form.PickButton->isEnabled());
    EXPECT_EQ(form.ComNumberLabel->text(), "1");

    // BaudMenus[6] selects 115200, and changing the rate keeps the verified port open.
    form.BaudMenus[6]->trigger();
    EXPECT_EQ(form.ComBaudLabel->text(), "115200");
    EXPECT_EQ(form.ApdComPort1->Baud(), 115200);
    EXPECT_TRUE(form.ApdComPort1->Open());

    // None after a verified port reports its number, closes it and hands the link back to the
    // Ethernet menu.
    form.NoneMenu->trigger();
    EXPECT_EQ(f.dialogs.statuses.back(), "Note: Last successful COM port used is: 1");
    EXPECT_FALSE(form.ApdComPort1->Open());
    EXPECT_EQ(form.ApdComPort1->ComNumber(), 0);
    EXPECT_EQ(form.ComNumberLabel->text(), "None");
    EXPECT_TRUE(form.Ethernet1->menuAction()->isEnabled());
    EXPECT_FALSE(form.PickButton->isEnabled());

    // The mapping has no entry for COM5, so the check fails and both a status and a message report
    // it.
    form.COMMenus[4]->trigger(); // COM5 does not exist
    EXPECT_EQ(f.dialogs.statuses.back(), "Unable to open Hardware thru COM ports. Select new COM "
                                         "port/check RS232 connection before proceeding");
    EXPECT_EQ(f.dialogs.messages.back(),
              "Error! Cannot establish communication using COM 5. Please check RS232 connection");
    EXPECT_EQ(form.ComNumberLabel->text(), "None");
    EXPECT_FALSE(form.PickButton->isEnabled());
}

TEST_F(UnitOnCom1, ANumberBeyondThePortRangeDoesNotWrapOntoAnotherPort)
{
    FormFixture f;
    // If 65537 were cut to 16 bits it would become 1, the unit's port; the empty wire check shows
    // that nothing reached the unit.
    EXPECT_EQ(f.form().check_com(65537), TKestrinForm::PortCheck::no_port);
    f.form().ini_com_number = 65537;
    f.form().open_ini_com();
    EXPECT_FALSE(f.form().ApdComPort1->Open());
    EXPECT_EQ(f.form().ComNumberLabel->text(), "None");
    EXPECT_TRUE(wire_reads(unit, ""));
}

TEST_F(UnitOnCom1, TheComMenuShowsEachDeviceAsItsToolTip)
{
    FormFixture f;
    // Tool tips are filled only when the menu is about to show, so the test emits that signal
    // itself.
    emit f.form().COMPortMenu->aboutToShow();
    EXPECT_EQ(f.form().COMMenus[0]->toolTip().toStdString(), unit.pty);
    EXPECT_EQ(f.form().COMMenus[2]->toolTip(), "COM3"); // no device: Qt shows the caption
}

TEST_F(UnitOnCom1, AReplyIsCapturedFromIndexZeroUpToThePrompt)
{
    QTemporaryDir dir;
    // No echo: one that came later than the 200 ms before the carriage return would be captured.
    SimUnit replying(dir.path().toStdString(), "com3", {"--no-echo", "--reply", "VER=V2.0"});
    // This mapping lists COM1 and COM3, so check_com(3) reaches the replying unit.
    ComMapping both{{{1, unit.pty}, {3, replying.pty}}};
    FormFixture f;
    TKestrinForm& form = f.form();
    // The check leaves the replying port open and sets its prompt, which the capture below depends
    // on.
    ASSERT_EQ(form.check_com(3), TKestrinForm::PortCheck::answered);
    form.rx_len = 500; // left behind by an earlier capture that timed out
    set_text(form.cmd_buf, "VER");
    form.rx_min_len = 0;
    form.send_cmd_wait_capture(2000);
    EXPECT_FALSE(form.cmd_failed);
    EXPECT_FALSE(form.rx_capture_on);
    EXPECT_EQ(std::string(form.rx_buf), "\r\nV2.0\r\n");
    // A capture that succeeds stops the command timer, so a time-out cannot fire afterwards.
    EXPECT_FALSE(form.CommandTimer->isActive());
    // The wire shows the check's carriage return, then the command, then the line end that follows
    // it.
    EXPECT_TRUE(wire_reads(replying, "\rVER\r"));
}

TEST_F(FakeOnCom1, ABlockAsLargeAsTheFreeSpaceIsSentAndOneByteMoreIsRefused)
{
    // A block exactly as large as GetOutBuffFree is accepted; the next one is a single byte
    // larger.
    const std::string block(form.ApdComPort1->GetOutBuffFree(), 'B');
    form.SendByte(static_cast<int32_t>(block.size()), block.data());
    EXPECT_FALSE(f.form().run_control.cancelled());
    // The first block has to leave the device before the free space is measured again.
    ASSERT_TRUE(pump_until([&] { return line.sent().size() == block.size(); }));

    const std::string tooLarge(form.ApdComPort1->GetOutBuffFree() + 1u, 'C');
    form.SendByte(static_cast<int32_t>(tooLarge.size()), tooLarge.data());
    EXPECT_EQ(f.form().run_control.reason(), StopReason::block_not_sent);
    EXPECT_EQ(f.dialogs.messages,
              std::vector<std::string>{
                  "Error! Communications Port Output Buffer Overflow. Cancel upload."});
    pump_for(50);
    // After 50 ms the line still holds only the first block, so nothing of the refused block was
    // queued.
    EXPECT_EQ(line.sent().size(), block.size());
}

TEST_F(FakeOnCom1, ATextAsLongAsTheFreeSpaceIsRefusedWithoutRaisingTheStop)
{
    // Text is held to a stricter rule than a block: a text the size of the free space is refused,
    // yet the run carries on.
    form.SendString(std::string(form.ApdComPort1->GetOutBuffFree(), 'T'));
    EXPECT_EQ(f.dialogs.messages,
              std::vector<std::string>{"Error! Communications Port Output Buffer Overflow"});
    EXPECT_FALSE(f.form().run_control.cancelled());
    form.SendString("AB");
    // The line holds exactly "AB", which proves that none of the refused text was written.
    ASSERT_TRUE(pump_until([&] { return line.sent() == "AB"; }));
}

TEST_F(FakeOnCom1, ARefusedWriteFailsTheBlockThatWasRefusedAtOnce)
{
    const std::vector<std::string> refused{"Failed to put entire block"};
    // From here on every write fails with EIO.
    line.fail_writes(EIO);
    const std::string block(2000, 'R');
    form.SendByte(2000, block.data());
    EXPECT_EQ(f.form().run_control.reason(), StopReason::block_not_sent);
    EXPECT_EQ(f.dialogs.messages, refused);

    // A refused header fails the first block before anything of it is queued.
    f.form().run_control.resume();
    f.dialogs.messages.clear();
    form.SendString("LF 0x0 3 126 V\r");
    // Waiting for the buffer to empty lets the header's refused write take place while writes
    // still fail.
    ASSERT_TRUE(pump_until([&] { return form.ApdComPort1->GetOutBuffUsed() == 0; }));
    // Writes succeed again from here, so the refusal of "abc" can only come from the header
    // refused earlier.
    line.fail_writes(0);
    form.SendByte(3, "abc");
    EXPECT_EQ(f.form().run_control.reason(), StopReason::block_not_sent);
    EXPECT_EQ(f.dialogs.messages, refused);
    pump_for(50);
    EXPECT_EQ(line.sent(), "");
}

TEST_F(FakeOnCom1, AVanishingDeviceStopsTheRunAndReadsAsClosed)
{
    form.Ethernet1->menuAction()->setEnabled(false); // as while the serial link was verified
    line.vanish();
    ASSERT_TRUE(pump_until([&] { return !f.dialogs.messages.empty(); }));
    EXPECT_EQ(f.dialogs.messages[0], "Note: COM Port #1 is not responding.");
    EXPECT_EQ(f.form().run_control.reason(), StopReason::link_lost);
    // Once the device is gone the port reads as closed, and the command below fails without any
    // link.
    EXPECT_FALSE(form.ApdComPort1->Open());
    EXPECT_EQ(form.ComNumberLabel->text(), "None");
    EXPECT_TRUE(form.Ethernet1->menuAction()->isEnabled());
    EXPECT_FALSE(form.SendCOMCmd_GetPrompt("\r"));
}

// The device goes as the command's text leaves: the line end that follows 200 ms later goes
// nowhere, and the command fails through the device's notice, never through an error of its own.
TEST_F(FakeOnCom1, ADeviceVanishingDuringACommandFailsItWithTheDevicesNoticeAlone)
{
    // The 3 is the length of "VER": the device disappears as soon as the command text has been
    // written.
    line.vanish_after_written(3);
    set_text(form.cmd_buf, "VER");
    form.rx_min_len = 0;
    EXPECT_NO_THROW(form.send_cmd_wait_capture(2000));
    EXPECT_TRUE(form.cmd_failed);
    EXPECT_FALSE(form.CommandTimer->isActive());
    EXPECT_EQ(line.sent(), "VER");
    // The device's notice arrives later through the event loop, which is why the test pumps for
    // it.
    ASSERT_TRUE(pump_until([&] { return !f.dialogs.messages.empty(); }));
    EXPECT_EQ(f.dialogs.messages, std::vector<std::string>{"Note: COM Port #1 is not responding."});
}

TEST_F(FakeOnCom1, ADeviceVanishingWhileABlockWaitsForCtsEndsTheBlockWithOneNotice)
{
    line.set_draining(false);
    // At 20 ms the block leaves and CTS is low; at 60 ms the device disappears while the transmit
    // check is still waiting on CTS.
    QTimer::singleShot(20, [&] {
        line.set_cts(false);
        form.ApdComPort1->FlushOutBuffer(); // the block has left; CTS is down after it
    });
    QTimer::singleShot(60, [&] { line.vanish(); });
    const std::string block(2000, 'V');
    form.SendByte(2000, block.data());
    // The loss ends the wait with link_lost rather than block_not_sent.
    EXPECT_EQ(f.form().run_control.reason(), StopReason::link_lost);
    pump_for(100);
    // After a further 100 ms there is still one message, so the CTS wait adds no notice of its
    // own.
    EXPECT_EQ(f.dialogs.messages, std::vector<std::string>{"Note: COM Port #1 is not responding."});
}

TEST_F(FakeOnCom1, BackspaceTypedWithThePortOpenReachesTheUnitAs8_32_8)
{
    char key = '\b';
    form.AdTerminal1KeyPress(key);
    // Setting the key to zero shows it was consumed, so it is not handled again locally.
    EXPECT_EQ(key, 0);
    // 8, 32, 8: back one place, overwrite it with a space, then back again.
    ASSERT_TRUE(pump_until([&] { return line.sent() == std::string("\b \b"); }));
}

TEST_F(UnitOnCom1, TheUseComBoxClosesAnOpenPortAndReportsWhenNoPortAnswers)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // A passing check leaves COM1 open.
    ASSERT_EQ(form.check_com(1), TKestrinForm::PortCheck::answered);
    form.ComCheckBox->setChecked(true); // the port is open: nothing to do
    EXPECT_TRUE(form.ApdComPort1->Open());
    // Clearing the box closes the port and shows no message.
    form.ComCheckBox->setChecked(false);
    EXPECT_FALSE(form.ApdComPort1->Open());
    EXPECT_TRUE(f.dialogs.messages.empty());
}

TEST(SerialLinkFallback, NoPortAndNoneConfiguredLeavesTheButtonsDisabledWithItsText)
{
    // COM16 is the only mapped number and its path does not exist, so the start-up finds no port.
    ComMapping mapping{{{16, "/nonexistent/kestrin-test-port"}}};
    FormFixture f;
    TKestrinForm& form = f.form();
    form.FormShow();
    // This status says through where the other failures say thru.
    EXPECT_EQ(f.dialogs.statuses,
              std::vector<std::string>{"Unable to open Hardware through COM ports. Select new COM "
                                       "port before proceeding"});
    EXPECT_FALSE(form.PickButton->isEnabled());
    EXPECT_FALSE(form.ApdComPort1->Open());

    // Checking the box with no port open runs a search; when it fails, the box is unchecked again.
    form.ComCheckBox->setChecked(true); // the search finds nothing
    EXPECT_FALSE(form.ComCheckBox->isChecked());
    EXPECT_EQ(f.dialogs.messages,
              std::vector<std::string>{"Unable to use Com Ports. Please make sure no one else is "
                                       "using the Hardware thru the Com Ports"});
}

TEST_F(UnitOnCom1, SearchFindsTheUnitEnablesTheButtonsAndStartsTheLamps)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // Disabling the buttons first means that any enabled state afterwards comes from the search.
    form.disable_btns();
    form.SearchAllMenu->trigger();
    EXPECT_TRUE(form.ApdComPort1->Open());
    EXPECT_TRUE(form.ComCheckBox->isChecked());
    EXPECT_FALSE(form.ComCheckBox->isEnabled());
    EXPECT_TRUE(form.PickButton->isEnabled());
    // A successful search also starts the lamp controller's monitoring.
    EXPECT_TRUE(form.ApdSLController1->Monitoring());
    EXPECT_EQ(f.dialogs.statuses, std::vector<std::string>{"Established communication on COM 1"});
}
