// The form's operations on the link to the unit, whichever it is (link/unit_link.h): sending,
// the prompt wait and the reply capture.

#include "link/unit_link.h"

#include "app/event_pump.h"
#include "app/fixed_text.h"
#include "app/kestrin_form.h"
#include "link/client_socket.h"
#include "serial/com_port.h"

#include <QTimer>

UnitLink& TKestrinForm::link() const
{
    if (serial_link_->up())
        return *serial_link_;
    return *tcp_link_;
}

bool TKestrinForm::link_exists() const
{
    return link().up();
}

void TKestrinForm::SendString(std::string_view s)
{
    link().send(s);
}

void TKestrinForm::SendByte(int32_t n, const char* bytes)
{
    if (n >= 0)
        link().send_block(n, bytes);
}

void TKestrinForm::set_wait_prompt(char c)
{
    wait_prompt_char = c;
}

bool TKestrinForm::SendCOMCmd_GetPrompt(std::string_view cmd)
{
    return link().wait_for_prompt(cmd);
}

void TKestrinForm::send_cmd()
{
    if (link_exists())
        SendString(text_of(cmd_buf));
}

// Sends cmd_buf and a line end, then captures the reply until a prompt ends it, the command
// time-out or a lost link fails it, or `poll_limit` polls have passed. A lost TCP connection
// ends the capture at once; a serial device that goes away fails it through its own notice.
void TKestrinForm::send_cmd_wait_capture(int poll_limit)
{
    UnitLink& link = this->link();
    if (!link.up()) {
        // Without a link there is no reply: an earlier one must not pass for it.
        rx_buf[0] = '\0';
        cmd_failed = true;
        return;
    }
    const bool tcp_at_start = tcp_link_->up();
    rx_capture_on = false;
    cmd_failed = false;
    rx_buf[0] = '\0';
    rx_len = 0; // the reply always starts at index 0, where its readers look
    link.discard_received();
    if (!CommandTimer->isActive())
        CommandTimer->start();
    link.send(text_of(cmd_buf));
    sleep_ms(200);
    link.discard_received();
    link.send(link.line_end());
    rx_capture_on = true;
    for (int polls = 0; rx_capture_on && !cmd_failed;) {
        if (tcp_at_start && !tcp_link_->up()) {
            rx_capture_on = false;
            cmd_failed = true;
            break;
        }
        poll_round();
        if (++polls >= poll_limit) {
            rx_capture_on = false;
            cmd_failed = true;
        }
    }
    // A wait that failed otherwise (time-out, lost device) must not leave the capture armed: it
    // would go on taking what the unit sends, and on TCP hide it from the terminal view.
    rx_capture_on = false;
    CommandTimer->stop();
}
