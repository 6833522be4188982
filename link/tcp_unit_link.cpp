// The TCP link: commands, prompt waits and image blocks on ClientSocket1.
//
// A prompt wait without a connection first tries to open one (the Ethernet dialog's connect
// action), except while the run is stopping or an image waits for its prompt: a prompt on a new
// connection cannot tell whether the unit kept the image.

#include "link/unit_link.h"

#include "app/event_pump.h"
#include "app/fixed_text.h"
#include "app/kestrin_form.h"
#include "link/client_socket.h"
#include "link/client_socket_form.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>

namespace {

constexpr int kLinkCheckPolls = 280;
constexpr int kCommandPolls = 6000;

} // namespace

bool TcpUnitLink::up() const
{
    return socket_.Active();
}

void TcpUnitLink::send(std::string_view text)
{
    if (socket_.Active())
        socket_.SendText(text);
}

bool TcpUnitLink::wait_for_prompt(std::string_view text)
{
    if (!socket_.Active() && !form_.run_control.cancelled() && !form_.image_in_flight)
        form_.ClientSocketForm->ConnectButtonClick();
    if (!socket_.Active())
        return false;
    set_text(form_.cmd_buf, text);
    form_.rx_min_len = 0;
    form_.send_cmd_wait_capture(form_.com_checking ? kLinkCheckPolls : kCommandPolls);
    pump_events();
    sleep_ms(100);
    pump_events();
    const bool seen = !form_.cmd_failed;
    pump_events();
    return seen;
}

// A connection still shown as up that the unit has closed fails here, with its message.
void TcpUnitLink::send_block(int32_t n, const char* bytes)
{
    if (!socket_.Active() && !form_.EthernetCheckBox->isChecked())
        return;
    sleep_ms(1);
    pump_events();
    const bool whole = send_whole_block(n, bytes);
    pump_events();
    sleep_ms(1);
    pump_events();
    // A failure that the socket reported has been dealt with by its error handler meanwhile.
    if (!whole && !form_.run_control.cancelled())
        form_.close_failed_link("Error! Cannot connect to server/lost connection.", true);
}

// The socket may accept part of a block; the unit expects every byte of it, in order, so the rest
// follows. False when the block could not go whole: the connection is gone, its failure stopped
// the upload, or the socket took nothing for as long as a command may wait (CommandTimer's
// interval), as when the unit stays connected but reads no more.
bool TcpUnitLink::send_whole_block(int32_t n, const char* bytes)
{
    QElapsedTimer blocked;
    for (int32_t sent = 0; sent < n;) {
        if (form_.run_control.cancelled())
            return false;
        const int accepted = socket_.SendBuf(bytes + sent, n - sent);
        if (accepted == 0)
            return false;
        if (accepted > 0) {
            sent += accepted;
            blocked.invalidate();
            continue;
        }
        if (!blocked.isValid())
            blocked.start();
        else if (blocked.elapsed() >= form_.CommandTimer->interval())
            return false;
        sleep_ms(1);
        pump_events();
    }
    return true;
}

void TcpUnitLink::pause_before_prompt_check(int attempt)
{
    if (!socket_.Active())
        return;
    if (attempt > 1) {
        sleep_ms(2000);
        return;
    }
    form_.CommandTimer->setInterval(TKestrinForm::kCommandIntervalAfterUpload);
    sleep_ms(1000);
    pump_events();
}
