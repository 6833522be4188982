// The serial link: finding and verifying the unit, the COM and Baud menus, the serial half of the
// reply capture, the command time-out and the keep-alive. Sending and the prompt wait on whichever
// link is up are in unit_link.cpp.
//
// A port that exists but will not open gets its message as specified, with the reason the
// program found (serial/port_diagnosis.h) as the message's detail; the port's COM menu item
// shows the reason in its tool tip until the port opens.

#include "app/kestrin_form.h"

#include "app/cursor.h"
#include "app/event_pump.h"
#include "app/terminal_view.h"
#include "link/client_socket.h"
#include "link/reply_capture.h"
#include "serial/com_port.h"
#include "serial/port_diagnosis.h"
#include "serial/port_map.h"
#include "serial/status_light.h"
#include "upload/progress_form.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr int kSearchLastPort = 10;

std::string number(long long n)
{
    return std::to_string(n);
}

// COM numbers the port can address; a configured number beyond them must not wrap onto another
// port.
bool is_com_number(int n)
{
    return n >= 1 && n <= UINT16_MAX;
}

// Moves the port to COM n and opens it there; raises the layer's error when it cannot.
void open_port_on(TApdComPort& port, int n)
{
    port.SetComNumber(static_cast<uint16_t>(n));
    if (!port.Open())
        port.SetOpen(true);
}

void show_number(QLabel* label, long long n)
{
    label->setText(QString::number(n));
    label->adjustSize();
}

} // namespace

// The terminal view shows everything the port receives: its listener runs on the port's dispatcher
// thread and takes every waiting byte. The main window's capture sees the same bytes on the
// interface thread.
void TKestrinForm::BindSerialPort()
{
    terminal_listener_ = ApdComPort1->AddDataListener([this](TApdComPort& port, size_t count) {
        char bytes[TApdComPort::kRingSize];
        const size_t taken = std::min(count, sizeof bytes);
        port.GetBlock(bytes, taken);
        AdTerminal1->EnqueueReceived(bytes, taken);
    });
    ApdComPort1->OnTriggerAvail = [this](TApdComPort&, uint16_t count) {
        ApdComPort1TriggerAvail(count);
    };
    ApdComPort1->OnDeviceLost = [this](TApdComPort&) { SerialDeviceLost(); };
    connect(COMPortMenu, &QMenu::aboutToShow, this, [this] {
        for (int n = 1; n <= 16; ++n)
            COMMenus[n - 1]->setToolTip(com_menu_tool_tip(n));
    });
}

// A device that went away while open (a USB adapter pulled out) stops the running upload and
// script, as a lost TCP connection does, instead of letting a half-sent upload end as a success.
// The link is left as choosing None leaves it, and the cancelled run keeps the command that was
// cut off from opening a TCP connection of its own.
void TKestrinForm::SerialDeviceLost()
{
    run_control.cancel(StopReason::link_lost);
    cmd_failed = true;
    const int lost = ApdComPort1->ComNumber();
    ComCheckBox->setChecked(false);
    leave_serial_link();
    dialogs_->Message(this, "Note: COM Port #" + number(lost) + " is not responding.");
}

TKestrinForm::PortCheck TKestrinForm::check_com(int n)
{
    if (!is_com_number(n) || !IsPortAvailable(static_cast<uint16_t>(n)))
        return PortCheck::no_port;
    bool opened = true;
    try {
        open_port_on(*ApdComPort1, n);
        port_open_failures.erase(n);
    } catch (const EComError& error) {
        const std::string reason = why_open_failed(error.device(), error.os_error());
        port_open_failures[n] = reason;
        dialogs_->Message(this,
                          "Note: COM Port #" + number(n) +
                              " is not responding/being used by other applications.",
                          reason);
        ApdComPort1->SetOpen(false);
        opened = false;
    }
    com_checking = true;
    const bool seen = opened && VerifyPrompt(n);
    com_checking = false;
    if (!seen)
        return PortCheck::no_answer;
    show_status("Established communication on COM " + number(n));
    show_number(ComNumberLabel, ApdComPort1->ComNumber());
    last_com = ApdComPort1->ComNumber();
    show_number(ComBaudLabel, ApdComPort1->Baud());
    Ethernet1->menuAction()->setEnabled(false);
    return PortCheck::answered;
}

// The device, its by-id name and socket, and why it last would not open.
QString TKestrinForm::com_menu_tool_tip(int n) const
{
    std::string tip = com_port_description(n);
    if (const auto failure = port_open_failures.find(n);
        failure != port_open_failures.end() && !failure->second.empty())
        tip += "\n" + failure->second;
    return QString::fromStdString(tip);
}

// The unit answers a carriage return with its prompt: the normal one or, in loader mode, the
// second. wait_prompt_char keeps the last character tried.
bool TKestrinForm::VerifyPrompt(int n)
{
    try {
        set_wait_prompt(prompt_char1);
        if (SendCOMCmd_GetPrompt("\r"))
            return true;
        set_wait_prompt(prompt_char2);
        return SendCOMCmd_GetPrompt("\r");
    } catch (const EComError&) {
        dialogs_->Message(this, "Note: COM Port #" + number(n) + " is not responding.");
        return false;
    }
}

bool TKestrinForm::process_com()
{
    show_hourglass();
    // The first port that answers ends the search, and so does the first number that does not
    // exist: no port above a gap is ever probed.
    PortCheck last = PortCheck::no_answer;
    for (int n = 1; n <= kSearchLastPort && last == PortCheck::no_answer; ++n)
        last = check_com(n);
    const bool found = last == PortCheck::answered;
    if (found)
        ComCheckBox->setChecked(true);
    show_arrow();
    return found;
}

void TKestrinForm::startup_com()
{
    if (ethernet_mode) {
        disable_btns();
        return;
    }
    // The configured port first, then the search.
    const bool found =
        (ini_com_number != 0 && check_com(ini_com_number) == PortCheck::answered) || process_com();
    if (!found && !auto_upload)
        open_ini_com();
    else
        ComCheckBox->setEnabled(false);
    ApdSLController1->SetMonitoring(ApdComPort1->Open() && ComNumberLabel->text() != "None");
}

void TKestrinForm::open_ini_com()
{
    if (ini_com_number == 0) {
        show_status("Unable to open Hardware through COM ports. Select new COM port before "
                    "proceeding");
        disable_btns();
        return;
    }
    show_status("Error opening Hardware via COM ports. Select new COM port/check RS232 connection "
                "before proceeding");
    try {
        if (is_com_number(ini_com_number))
            open_port_on(*ApdComPort1, ini_com_number);
    } catch (const EComError&) {
        ApdComPort1->SetOpen(false);
    }
    if (ApdComPort1->Open())
        show_number(ComNumberLabel, ApdComPort1->ComNumber());
    disable_btns();
    ApdSLController1->SetMonitoring(false);
}

void TKestrinForm::select_com(int n)
{
    show_hourglass();
    show_status("Checking COM " + number(n) + ".... Please wait.... ");
    const PortCheck check = check_com(n);
    if (check == PortCheck::answered) {
        show_status("Established communication on COM " + number(n));
        AdTerminal1DblClick();
        ComCheckBox->setChecked(true);
        ApdSLController1->SetMonitoring(true);
        enable_btns();
    } else {
        show_status("Unable to open Hardware thru COM ports. Select new COM port/check RS232 "
                    "connection before proceeding");
        dialogs_->Message(this, "Error! Cannot establish communication using COM " + number(n) +
                                    ". Please check RS232 connection");
        if (check == PortCheck::no_answer) {
            ApdSLController1->SetMonitoring(true);
            enable_btns();
        } else {
            disable_btns();
        }
    }
    if (check == PortCheck::no_port) {
        ComNumberLabel->setText("None");
        ComNumberLabel->adjustSize();
    } else {
        show_number(ComNumberLabel, ApdComPort1->ComNumber());
    }
    show_arrow();
}

void TKestrinForm::NoneMenuClick()
{
    show_status("Note: Last successful COM port used is: " +
                (last_com <= 0 ? std::string("Never") : number(last_com)));
    leave_serial_link();
}

// No serial link in use: the port closed and numbered 0, the script buttons disabled.
void TKestrinForm::leave_serial_link()
{
    ApdComPort1->SetOpen(false);
    ApdComPort1->SetComNumber(0);
    ComNumberLabel->setText("None");
    ComNumberLabel->adjustSize();
    Ethernet1->menuAction()->setEnabled(true);
    disable_btns();
    ProgressForm->HideProgressForm();
    show_arrow();
}

void TKestrinForm::SearchAllMenuClick()
{
    if (!process_com()) {
        open_ini_com();
        return;
    }
    ComCheckBox->setEnabled(false);
    ApdSLController1->SetMonitoring(true);
    enable_btns();
}

// The unit is not told: it must already run at the new speed.
void TKestrinForm::SetBaudFromMenu(int32_t baud)
{
    ApdComPort1->SetBaud(baud);
    show_number(ComBaudLabel, ApdComPort1->Baud());
}

void TKestrinForm::ComCheckBoxClick()
{
    const bool checked = ComCheckBox->isChecked();
    if (!checked && ApdComPort1->Open()) {
        ApdComPort1->SetOpen(false);
        return;
    }
    if (checked && !ApdComPort1->Open() && !process_com()) {
        ComCheckBox->setChecked(false); // closes a port that the search left open
        dialogs_->Message(this,
                          "Unable to use Com Ports. Please make sure no one else is using the "
                          "Hardware thru the Com Ports");
    }
}

void TKestrinForm::ApdComPort1TriggerAvail(uint16_t count)
{
    if (!rx_capture_on)
        return;
    char chunk[TApdComPort::kRingSize];
    const size_t taken = std::min<size_t>(count, sizeof chunk);
    ApdComPort1->GetBlock(chunk, taken);
    if (capture_reply_chunk(rx_buf, rx_len, rx_min_len, chunk, taken, {prompt_char1, prompt_char2}))
        rx_capture_on = false;
}

void TKestrinForm::CommandTimerTimer()
{
    CommandTimer->stop();
    if (ClientSocket1->Active() && !try_enet_again) {
        SetTryEnetAgainFlag(true);
        ClientSocketTryAgain(false);
        cmd_failed = true; // the command that timed out got no answer; it went out again at most
        return;
    }
    run_control.cancel(StopReason::command_timed_out);
    msg_text = "Timeout error! Connection failure! Please check RS232/Ethernet connection. "
               "Exiting script.";
    dialogs_->Message(this, msg_text);
    cmd_failed = true;
    pump_events();
}

void TKestrinForm::CCHECKTimer1Timer()
{
    if (ClientSocket1->Active() && !com_checking && keepalive_on)
        SendString("\r\n");
}
