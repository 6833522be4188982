// The dialog seam: the unattended journal, and the text that a message box shows.

#include "app/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

TEST(UnattendedJournal, EscapesControlBytesAndBackslashes)
{
    // CR and LF become \r and \n, a backslash is doubled, and other bytes below 0x20 become \x
    // followed by two lowercase hex digits. Spaces pass through unchanged.
    EXPECT_EQ(journal_escape("a\rb\nc\\d\x01\x1f e"), "a\\rb\\nc\\\\d\\x01\\x1f e");
    // The length is given explicitly so the NUL byte is part of the input; a plain literal would
    // end at it.
    EXPECT_EQ(journal_escape(std::string_view("\0x", 2)), "\\x00x");
    // Bytes at or above 0x80 pass through untouched, even when they are not valid UTF-8.
    EXPECT_EQ(journal_escape("\xe9t\xe9"), "\xe9t\xe9");
}

TEST(UnattendedJournal, WritesOneLinePerDialogAndAnswersFromTheList)
{
    // The answer list is split on commas, trimmed and matched without regard to case, and empty
    // items are skipped. Traced: no, ok, CANCEL are used in turn. Once the list runs out, the
    // affirmative button is chosen, giving ok for the fourth question and yes for the fifth.
    UnattendedDialogs dialogs(" no, ok ,,CANCEL");
    // The unattended journal goes to standard error, so it is captured there and compared as one
    // string.
    testing::internal::CaptureStderr();
    dialogs.Message(nullptr, "Error! Unit not in Loader Mode! Exiting script");
    const bool first =
        dialogs.Question(nullptr, "Loader GUI : Confirm Exit", "a\rb", QuestionButtons::YesNo);
    const bool second =
        dialogs.Question(nullptr, "Kestrin - Query", "Go?", QuestionButtons::OkCancel);
    const bool third =
        dialogs.Question(nullptr, "Kestrin - Query", "Go?", QuestionButtons::OkCancel);
    const bool fourth =
        dialogs.Question(nullptr, "Kestrin - Query", "Go?", QuestionButtons::OkCancel);
    const bool fifth = dialogs.Question(nullptr, "C", "T", QuestionButtons::YesNo);
    dialogs.StatusShown("SUCCESS. Reading script file complete");
    // A status made of a single space is still journalled, as "status:" followed by two spaces.
    dialogs.StatusShown(" ");
    dialogs.UploadSkipped("a\nb.bin", "_LV did not follow _LA");
    // An unattended open-file request returns no file and is journalled as cancel.
    EXPECT_FALSE(dialogs.OpenFile(nullptr, "/home", "Script files (*.sld)|*.sld").has_value());
    const std::string journal = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(third);
    EXPECT_TRUE(fourth);
    EXPECT_TRUE(fifth);
    EXPECT_EQ(journal, "message: Error! Unit not in Loader Mode! Exiting script\n"
                       "question: Loader GUI : Confirm Exit: a\\rb -> no\n"
                       "question: Kestrin - Query: Go? -> ok\n"
                       "question: Kestrin - Query: Go? -> cancel\n"
                       "question: Kestrin - Query: Go? -> ok\n"
                       "question: C: T -> yes\n"
                       "status: SUCCESS. Reading script file complete\n"
                       "status:  \n"
                       "upload: a\\nb.bin -> skipped (_LV did not follow _LA)\n"
                       "open: /home -> cancel\n");
}

TEST(MessageBoxText, LineEndsAndBytesAsTheTechnicianExpects)
{
    // Line ends become LF, whether written as CR, CRLF or LF. Markup and backslashes stay as
    // typed. Valid UTF-8 sequences are decoded, and each byte outside a valid sequence becomes the
    // Latin-1 character of that value. This is why the mixed case gives two é characters.
    const struct {
        std::string_view bytes;
        QString shown;
    } cases[] = {
        {"File upload in progress.\rAre you sure?", "File upload in progress.\nAre you sure?"},
        {"Error opening a.sld.\r", "Error opening a.sld.\n"},
        {"one\r\ntwo\nthree", "one\ntwo\nthree"},
        {"<b>bold</b> &lt; \\", "<b>bold</b> &lt; \\"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         QString::fromUtf8("caf\u00e9 \u20ac \U0001F600")},
        {"caf\xe9.sld", QString::fromUtf8("caf\u00e9.sld")},                 // Latin-1
        {"\xc3\xa9\xe9", QString::fromUtf8("\u00e9\u00e9")},                 // mixed
        {"\xc0\xaf", QString::fromUtf8("\u00c0\u00af")},                     // overlong '/'
        {"\xed\xa0\x80", QString::fromUtf8("\u00ed\u00a0\u0080")},           // surrogate
        {"x\xe2\x82", QString::fromUtf8("x\u00e2\u0082")},                   // cut short
        {"\xf4\x90\x80\x80", QString::fromUtf8("\u00f4\u0090\u0080\u0080")}, // past U+10FFFF
    };
    // The raw input bytes are printed with any failure.
    for (const auto& c : cases)
        EXPECT_EQ(message_box_text(c.bytes), c.shown) << c.bytes;
}

// What the message box that QtDialogs shows reads while it is open.
struct OpenBox {
    QString caption;
    QString text;
    // Defaults to AutoText, so a box that was never read fails the PlainText checks below.
    Qt::TextFormat labelFormat = Qt::AutoText;
};

TEST(MessageBoxText, ScriptTextsAndFileNamesAreShownAsTypedNeverAsMarkup)
{
    QtDialogs dialogs;
    // A shared_ptr is used because the timer lambda copies it. Both the lambda and the test then
    // see the same OpenBox after the modal call returns.
    auto seen = std::make_shared<OpenBox>();
    // Reads the next box once it is open, then closes it with its first button.
    const auto watch = [&seen] {
        // A zero-delay timer fires once the message box's modal loop is running; until then, the
        // dialog call blocks the test. An ASSERT inside this lambda only leaves the lambda, not
        // the test.
        QTimer::singleShot(0, [seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The text label is looked up by the object name QMessageBox gives it.
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            *seen = {box->windowTitle(), label->text(), label->textFormat()};
            // Clicking the first button closes the box, so Message or Question returns and the
            // test goes on.
            box->buttons().first()->click();
        });
    };

    // watch() must be called before each dialog call, because the timer has to be queued before
    // the modal loop starts.
    watch();
    dialogs.Message(nullptr, "Error opening <b>x</b>&lt;.sld.\r");
    EXPECT_EQ(seen->text, "Error opening <b>x</b>&lt;.sld.\n");
    // A plain-text label shows the tags and entities literally instead of formatting them.
    EXPECT_EQ(seen->labelFormat, Qt::PlainText);

    watch();
    // The window title is also passed through unchanged, markup included.
    dialogs.Question(nullptr, "<i>Query</i>", "Go <b>on</b>?\rYes", QuestionButtons::OkCancel);
    EXPECT_EQ(seen->caption, "<i>Query</i>");
    EXPECT_EQ(seen->text, "Go <b>on</b>?\nYes");
    EXPECT_EQ(seen->labelFormat, Qt::PlainText);
}
