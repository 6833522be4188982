// The progress window: its labels, the bar's range and steps, and its Cancel, which cancels the
// run.

#include "app/fixed_text.h"
#include "tests/support/form_fixture.h"
#include "upload/progress_form.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Fills the form fields that ShowProgressForm copies into its labels.
void set_image(TKestrinForm& form, const char* name, uint32_t checksum, int32_t length,
               const char* address, const char* version)
{
    set_text(form.image_file_name, name);
    form.file_checksum = checksum;
    form.file_length = length;
    set_text(form.load_address_text, address);
    set_text(form.version_text, version);
}

} // namespace

// Checks the window as designed, before any upload shows it.
TEST(ProgressForm, DesignedHiddenWithItsCancelButtonHiddenAndDisabled)
{
    FormFixture f;
    TProgressForm& progress = *f.windows->ProgressForm;
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(progress.size(), QSize(430, 154));
    EXPECT_TRUE(progress.CancelButton->isHidden());
    EXPECT_FALSE(progress.CancelButton->isEnabled());
    EXPECT_TRUE(progress.Label5->isHidden());
    EXPECT_TRUE(progress.FilePathLabel->isHidden());
    EXPECT_EQ(progress.Label1->text(), "TRANSFER STATUS ");
    EXPECT_EQ(progress.Label7->text(), "Date Modified:");
    EXPECT_EQ(progress.FileProgressBar->geometry(), QRect(8, 40, 417, 25));
}

TEST(ProgressForm, ShowFillsEveryLabelAndLeavesTheRunAlone)
{
    FormFixture f;
    TProgressForm& progress = *f.windows->ProgressForm;
    // The run is cancelled beforehand, to show that ShowProgressForm does not reset the stop
    // reason.
    f.form().run_control.cancel(StopReason::link_lost);
    set_image(f.form(), "images/boot.bin", 0x1A2B, 1234, "0x10000", "7/4/2003_9:05:08");
    progress.ShowProgressForm(0);
    EXPECT_EQ(f.form().run_control.reason(), StopReason::link_lost);
    EXPECT_TRUE(progress.isVisible());
    EXPECT_EQ(progress.BlockNameLabel->text(), "images/boot.bin");
    // The checksum is shown as upper-case hex without padding: 0x1A2B gives "1A2B" and 0 gives
    // "0".
    EXPECT_EQ(progress.ChecksumLabel->text(), "1A2B");
    EXPECT_EQ(progress.LoadAddressLabel->text(), "0x10000");
    EXPECT_EQ(progress.FileSizeLabel->text(), "1234");
    EXPECT_EQ(progress.DateModifiedLabel->text(), "7/4/2003_9:05:08");
    EXPECT_EQ(progress.FileProgressBar->minimum(), 0);
    // ShowProgressForm(0) still gives a maximum of 1, while 2 gives 2 at 658.
    EXPECT_EQ(progress.FileProgressBar->maximum(), 1);

    // A second upload shows its own values.
    progress.HideProgressForm();
    // Whatever version text is set appears under the date label.
    set_image(f.form(), "b.bin", 0, 4000, "0", "V1.0");
    progress.ShowProgressForm(2);
    EXPECT_EQ(progress.ChecksumLabel->text(), "0");
    EXPECT_EQ(progress.BlockNameLabel->text(), "b.bin");
    EXPECT_EQ(progress.DateModifiedLabel->text(), "V1.0");
    EXPECT_EQ(progress.FileProgressBar->maximum(), 2);
}

// Seen or not (an unattended run on the offscreen platform paints nothing), the bar steps alike.
TEST(ProgressForm, SteppingPastTheMaximumIsHarmlessAndHideResetsTheBar)
{
    // An empty value builds an attended window, with updates on; "1" builds an unattended one,
    // with updates off. The variable is unset right after the fixture is built, so it reaches no
    // later test.
    for (const char* unattended : {"", "1"}) {
        SCOPED_TRACE(*unattended ? "unseen" : "seen");
        qputenv("KESTRIN_UNATTENDED", unattended);
        FormFixture f;
        qunsetenv("KESTRIN_UNATTENDED");
        TProgressForm& progress = *f.windows->ProgressForm;
        EXPECT_EQ(progress.updatesEnabled(), !*unattended);
        progress.ShowProgressForm(2);
        // Three steps on a maximum of 2 leave the value at 2, clamped rather than past the end.
        for (int step = 0; step < 3; ++step)
            progress.StepIt();
        EXPECT_EQ(progress.FileProgressBar->value(), 2);
        progress.HideProgressForm();
        EXPECT_EQ(progress.FileProgressBar->value(), 0);
        EXPECT_FALSE(progress.isVisible());
        // Hiding an already hidden window still resets the bar.
        progress.HideProgressForm(); // already hidden: only the reset
        EXPECT_EQ(progress.FileProgressBar->value(), 0);
        // Cancel works on a hidden window and cancels the run as operator_cancelled.
        progress.CancelButtonClick();
        EXPECT_EQ(f.form().run_control.reason(), StopReason::operator_cancelled);
    }
}
