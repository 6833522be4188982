// The terminal view on the serial port: received bytes are shown, typed keys reach the unit.

#include "app/terminal_view.h"
#include "serial/com_port.h"
#include "serial_test_support.h"
#include "tests/support/form_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Members are built in declaration order. The pty exists first, then the mapping sends COM1 to its
// slave side, and only then is the form built. The constructor opens COM1 through that mapping.
struct OpenPortFixture {
    Pty pty;
    ComMapping mapping{{{1, pty.slave_path()}}};
    FormFixture f;

    OpenPortFixture()
    {
        f.form().ApdComPort1->SetComNumber(1);
        f.form().ApdComPort1->SetOpen(true);
    }
};

// Trailing blanks are cut from the row. For an all-blank row, find_last_not_of returns npos, npos
// + 1 wraps to 0, and the result is empty.
std::string visible_row(TKestrinForm& form, int row)
{
    std::string text(form.AdTerminal1->Screen().VisibleRow(row));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

} // namespace

TEST(SerialTerminal, EveryReceivedByteIsShownInTheView)
{
    OpenPortFixture p;
    p.pty.write("LOADER v2\r\n>");
    // The bytes arrive asynchronously, so events are pumped until the prompt appears on row 1; the
    // "\r\n" moved the cursor to that row.
    ASSERT_TRUE(pump_until([&] { return visible_row(p.f.form(), 1) == ">"; }));
    EXPECT_EQ(visible_row(p.f.form(), 0), "LOADER v2");
}

TEST(SerialTerminal, TypedKeysGoToThePortAndBackspaceAsBackspaceBlankBackspace)
{
    OpenPortFixture p;
    TAdTerminal* view = p.f.form().AdTerminal1;
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Return);
    // Backspace is sent as three bytes, BS, space and BS, and Return as a lone CR. Typing also
    // switches the keep-alive off.
    EXPECT_EQ(p.pty.read(5), std::string("a\b \b\r"));
    EXPECT_FALSE(p.f.form().keepalive_on);
}

TEST(SerialTerminal, WithThePortClosedTypedKeysGoNowhere)
{
    Pty pty;
    ComMapping mapping{{{1, pty.slave_path()}}};
    FormFixture f;
    f.form().AdTerminal1->setFocus();
    QTest::keyClick(f.form().AdTerminal1, Qt::Key_Backspace);
    QTest::keyClick(f.form().AdTerminal1, Qt::Key_B);
    // With the port never opened, nothing reaches the pty within the 200 ms read window.
    EXPECT_EQ(pty.read(1, 200), "");
}
