/*
 * Builds and drives the modeless window shown while an image streams. The constructor lays out
 * fixed-position labels, a bar and a Cancel button that stays hidden. ShowProgressForm copies the
 * main form's file name, checksum, load address, length and version text into the labels, so those
 * fields must be set before it is called. StepIt advances the bar once per call, and
 * HideProgressForm resets it. Cancelling goes through main_->run_control.
 */
#include "upload/progress_form.h"

#include "app/dialogs.h"
#include "app/event_pump.h"
#include "app/fixed_text.h"
#include "app/form_widgets.h"
#include "app/kestrin_form.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

namespace {

// Sets a label's text and lets it grow to fit, as the window's labels size themselves.
void show_text(QLabel* label, std::string_view text)
{
    label->setText(latin1(text));
    label->adjustSize();
}

} // namespace

TProgressForm::TProgressForm(TKestrinForm* main) : QWidget(nullptr), main_(main)
{
    setObjectName("ProgressForm");
    setWindowTitle("Orvalle :- File Upload Progress");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(430, 154);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(pixel_font("Comic Sans MS", 11));
    setStyleSheet("QLabel { color: black; }");
    move(0, 0);

    FileProgressBar = new QProgressBar(this);
    FileProgressBar->setObjectName("FileProgressBar");
    FileProgressBar->setGeometry(8, 40, 417, 25);
    // This range holds only until ShowProgressForm sets the maximum to the block count.
    FileProgressBar->setRange(0, 100);
    FileProgressBar->setValue(0);
    FileProgressBar->setTextVisible(false);

    Label1 = make_label(this, "Label1", "TRANSFER STATUS ", 144, 0);
    Label1->setFont(pixel_font("Comic Sans MS", 15));
    Label1->adjustSize();
    Label2 = make_label(this, "Label2", "File Name : ", 8, 80);
    BlockNameLabel = make_label(this, "BlockNameLabel", "", 67, 80);
    Label3 = make_label(this, "Label3", "Checksum :", 8, 104);
    ChecksumLabel = make_label(this, "ChecksumLabel", "", 67, 104);
    Label4 = make_label(this, "Label4", "Load Address :", 216, 104);
    LoadAddressLabel = make_label(this, "LoadAddressLabel", "", 291, 104);
    Label5 = make_label(this, "Label5", "File Path :", 8, 16);
    Label5->hide();
    FilePathLabel = make_label(this, "FilePathLabel", "", 83, 17);
    FilePathLabel->resize(406, FilePathLabel->height());
    FilePathLabel->hide();
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(384, 96, 41, 25);
    CancelButton->setEnabled(false);
    CancelButton->hide();
    // The button is connected even though it is hidden; a click would cancel the run through
    // main_.
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    Label6 = make_label(this, "Label6", "File Size", 216, 80);
    FileSizeLabel = make_label(this, "FileSizeLabel", "", 291, 80);
    Label7 = make_label(this, "Label7", "Date Modified:", 8, 128);
    DateModifiedLabel = make_label(this, "DateModifiedLabel", "", 99, 128);
}

void TProgressForm::ShowProgressForm(int32_t blocks)
{
    show();
    show_text(BlockNameLabel, text_of(main_->image_file_name));
    char number[16];
    // The checksum is shown in upper-case hex, unlike the header line: 0x1a2b shows as 1A2B.
    std::snprintf(number, sizeof number, "%X", static_cast<unsigned>(main_->file_checksum));
    show_text(ChecksumLabel, number);
    show_text(LoadAddressLabel, text_of(main_->load_address_text));
    std::snprintf(number, sizeof number, "%d", static_cast<int>(main_->file_length));
    show_text(FileSizeLabel, number);
    show_text(DateModifiedLabel, text_of(main_->version_text));
    // An image shorter than one block gets a maximum of 1 instead of an empty 0..0 range, so its
    // single remainder step fills the bar.
    FileProgressBar->setMaximum(blocks > 0 ? blocks : 1);
    // Lets the window paint before the transfer starts sending blocks.
    pump_events();
}

void TProgressForm::HideProgressForm()
{
    // The reset comes before hiding, so the next ShowProgressForm starts from an empty bar.
    FileProgressBar->setValue(0);
    if (isVisible())
        hide();
    pump_events();
}

void TProgressForm::CancelButtonClick()
{
    main_->run_control.cancel(StopReason::operator_cancelled);
}

void TProgressForm::StepIt()
{
    // stream_image steps once per full block and once more for a remainder; with 2 blocks and a
    // remainder, the third step is clamped at the maximum of 2.
    FileProgressBar->setValue(std::min(FileProgressBar->value() + 1, FileProgressBar->maximum()));
}
