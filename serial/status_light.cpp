/*
 * Draws a round status lamp and drives a set of such lamps from one serial port. The controller
 * follows the port's opened, closed, data-available and data-queued signals. start() and stop()
 * set monitoring_ and reset the lamps, and four timers do the rest: one reads the modem lines each
 * tick, and three put out the RING, RXD and TXD lamps after a delay. wish_ keeps the request for
 * monitoring across closes and port changes, so that opening the port restarts the lamps.
 */
#include "serial/status_light.h"

#include "serial/com_port.h"

#include <QPainter>

TApdStatusLight::TApdStatusLight(QWidget* parent) : QWidget(parent)
{
    // Fixed at the same 13 x 13 that sizeHint() reports, so a layout cannot stretch the lamp.
    setFixedSize(13, 13);
}

void TApdStatusLight::SetLit(bool lit)
{
    // show_modem_lines() sets the modem lamps on every tick, so repainting only on a change keeps
    // unchanged lamps from redrawing 18 times a second.
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void TApdStatusLight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::darkGray, 1));
    painter.setBrush(lit_ ? QColor(Qt::red) : QColor(Qt::green));
    // Inset by half a pixel so that the 1-pixel pen stays inside the widget: on a 13 x 13 lamp the
    // ellipse spans 0.5 to 12.5.
    painter.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
}

namespace {

void set_lamp(TApdStatusLight* lamp, bool lit)
{
    // Any TLightSet slot may be empty, so lamp writes go through here to skip an unassigned lamp.
    if (lamp)
        lamp->SetLit(lit);
}

} // namespace

TApdSLController::TApdSLController(QObject* parent) : QObject(parent)
{
    // The lamp timers are one-shot and are restarted each time their lamp is lit again, so a lamp
    // goes out one interval after the last activity. The modem timer repeats.
    for (QTimer* timer : {&rxd_timer_, &txd_timer_, &ring_timer_})
        timer->setSingleShot(true);
    modem_timer_.setInterval(TApdComPort::kTickMs);
    rxd_timer_.setInterval(kRxdTicks * TApdComPort::kTickMs);
    txd_timer_.setInterval(kTxdTicks * TApdComPort::kTickMs);
    ring_timer_.setInterval(kRingTicks * TApdComPort::kTickMs);
    connect(&modem_timer_, &QTimer::timeout, this, &TApdSLController::show_modem_lines);
    connect(&rxd_timer_, &QTimer::timeout, this, &TApdSLController::rxd_timer_fired);
    connect(&txd_timer_, &QTimer::timeout, this, &TApdSLController::txd_timer_fired);
    connect(&ring_timer_, &QTimer::timeout, this, [this] { set_lamp(Lights.RINGLight, false); });
}

void TApdSLController::SetComPort(TApdComPort* port)
{
    if (port == port_)
        return;
    // Stopping first leaves no timer or lit lamp behind for the old port. wish_ is kept, so the
    // new port is monitored at once if its Open() returns true.
    stop();
    for (auto& connection : port_connections_)
        disconnect(connection);
    port_ = port;
    if (!port_)
        return;
    port_connections_[0] =
        connect(port_, &TApdComPort::opened, this, &TApdSLController::port_opened);
    port_connections_[1] =
        connect(port_, &TApdComPort::closed, this, &TApdSLController::port_closed);
    port_connections_[2] =
        connect(port_, &TApdComPort::dataAvailable, this, &TApdSLController::data_arrived);
    port_connections_[3] =
        connect(port_, &TApdComPort::dataQueued, this, &TApdSLController::data_queued);
    // A port destroyed before the controller is dropped here, so later slots and SetComPort() do
    // not touch it.
    port_connections_[4] = connect(port_, &QObject::destroyed, this, [this] {
        stop();
        port_ = nullptr;
    });
    if (wish_ && port_->Open())
        start();
}

void TApdSLController::SetMonitoring(bool on)
{
    if (!port_)
        throw EPortNotAssigned();
    if (on == wish_)
        return;
    wish_ = on;
    if (!on)
        stop();
    else if (port_->Open())
        start();
}

void TApdSLController::start()
{
    monitoring_ = true;
    all_unlit();
    show_modem_lines();
    // The call above has already read a device whose lines cannot change, and such a device is not
    // polled again.
    if (port_->ModemLinesCanChange())
        modem_timer_.start();
}

void TApdSLController::stop()
{
    monitoring_ = false;
    for (QTimer* timer : {&modem_timer_, &rxd_timer_, &txd_timer_, &ring_timer_})
        timer->stop();
    all_unlit();
}

void TApdSLController::all_unlit()
{
    for (TApdStatusLight* lamp :
         {Lights.CTSLight, Lights.DSRLight, Lights.DCDLight, Lights.RINGLight, Lights.TXDLight,
          Lights.RXDLight, Lights.ERRORLight, Lights.BREAKLight})
        set_lamp(lamp, false);
}

void TApdSLController::port_opened()
{
    if (wish_)
        start();
}

void TApdSLController::port_closed()
{
    stop();
}

void TApdSLController::show_modem_lines()
{
    if (!monitoring_ || !port_)
        return;
    set_lamp(Lights.CTSLight, port_->GetCTS());
    set_lamp(Lights.DSRLight, port_->GetDSR());
    set_lamp(Lights.DCDLight, port_->GetDCD());
    // Each tick that still sees the ring line restarts ring_timer_. The RING lamp therefore stays
    // lit until 8 ticks (440 ms) after the last sighting.
    if (Lights.RINGLight && port_->GetRI()) {
        Lights.RINGLight->SetLit(true);
        ring_timer_.start();
    }
}

void TApdSLController::data_arrived()
{
    if (!monitoring_)
        return;
    set_lamp(Lights.RXDLight, true);
    rxd_timer_.start();
}

void TApdSLController::data_queued()
{
    if (!monitoring_)
        return;
    set_lamp(Lights.TXDLight, true);
    txd_timer_.start();
}

void TApdSLController::rxd_timer_fired()
{
    // While received bytes still wait, the lamp gets another interval (1 tick, 55 ms) instead of
    // going out.
    if (port_ && port_->InBuffUsed() > 0)
        rxd_timer_.start();
    else
        set_lamp(Lights.RXDLight, false);
}

void TApdSLController::txd_timer_fired()
{
    if (port_ && port_->GetOutBuffUsed() > 0)
        txd_timer_.start();
    else
        set_lamp(Lights.TXDLight, false);
}
