/*
 * Builds the Ethernet dialog: four octet fields, a port field and a Connect button that opens the
 * main window's ClientSocket1. Each octet is checked when the focus leaves it. On Connect the
 * dialog opens the socket and pumps events until the connection is up, has failed, or the connect
 * time-out has fired. The wait reads flags that the main window's socket handlers and
 * ConnectionTimer set (connect_pending, enet_closed, connect_timed_out). connect_busy stops a
 * click made during that wait from starting a second attempt, and closing the dialog is refused
 * while connect_pending holds.
 */
#include "link/client_socket_form.h"

#include "app/cursor.h"
#include "app/event_pump.h"
#include "app/form_widgets.h"
#include "app/kestrin_form.h"
#include "app/terminal_view.h"
#include "link/client_socket.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <initializer_list>
#include <optional>

namespace {

// The designed default address of the unit: this computer, where the unit simulator listens.
constexpr const char* kDefaultOctets[4] = {"127", "0", "0", "1"};
// Caps WaitForConnection's loop apart from ConnectionTimer: each pass sleeps 1 ms and then pumps
// events, so the cap is at least about five seconds.
constexpr int kMaxConnectPasses = 5000;
constexpr int kMaxPort = 65535;

QLineEdit* make_edit(QWidget* parent, const char* name, const char* text, int maxLength, int left)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    // Octet fields (three characters) are 33 pixels wide; the five-character port field is 49.
    edit->setGeometry(left, 16, maxLength == 3 ? 33 : 49, 21);
    return edit;
}

// The field's whole text as a decimal integer; nothing when it is not one (an empty field too).
std::optional<int> decimal_value(const QLineEdit* field)
{
    bool ok = false;
    const int value = field->text().toInt(&ok, 10);
    // Range is left to the callers: "256" yields 256 here, and CheckAddressField or octet_text
    // rejects it.
    return ok ? std::optional<int>(value) : std::nullopt;
}

// An address field as the connection takes it: an octet the field's check accepts is written as
// its number, so that "01" reaches the client as "1"; anything else as typed, which the client
// refuses.
QString octet_text(const QLineEdit* field)
{
    const std::optional<int> value = decimal_value(field);
    // "01" becomes "1", while "300" or "x" is passed on unchanged, so Open raises ESocketError and
    // the connect action reports an invalid address.
    return value && *value >= 0 && *value <= 255 ? QString::number(*value) : field->text();
}

void focus_if_possible(QLineEdit* field)
{
    if (field->isEnabled())
        field->setFocus();
}

} // namespace

TClientSocketForm::TClientSocketForm(TKestrinForm* main) : QWidget(nullptr), main_(main)
{
    setObjectName("ClientSocketForm");
    setWindowTitle("Orvalle :- Kestrin - Ethernet");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(398, 102);
    setFont(pixel_font("MS Sans Serif", 11));

    AddressLabel = new QLabel("IP Address", this);
    AddressLabel->setObjectName("AddressLabel");
    AddressLabel->move(8, 20);
    IPEdit1 = make_edit(this, "IPEdit1", kDefaultOctets[0], 3, 72);
    IPEdit2 = make_edit(this, "IPEdit2", kDefaultOctets[1], 3, 110);
    IPEdit3 = make_edit(this, "IPEdit3", kDefaultOctets[2], 3, 148);
    IPEdit4 = make_edit(this, "IPEdit4", kDefaultOctets[3], 3, 186);
    PortLabel = new QLabel("Port ", this);
    PortLabel->setObjectName("PortLabel");
    PortLabel->move(232, 20);
    PortNumberTxEdit = make_edit(this, "PortNumberTxEdit", "3000", 5, 264);
    PortNumberTxEdit->setEnabled(false);
    ConnectButton = new QPushButton("Connect ", this);
    ConnectButton->setObjectName("ConnectButton");
    ConnectButton->setGeometry(320, 14, 70, 25);
    EnetStatusBar = new QStatusBar(this);
    EnetStatusBar->setObjectName("EnetStatusBar");
    EnetStatusBar->setSizeGripEnabled(false);
    EnetStatusBar->setGeometry(0, 102 - 19, 398, 19);
    EnetStatusText = new QLabel(EnetStatusBar);
    EnetStatusText->setObjectName("EnetStatusText");
    EnetStatusBar->addWidget(EnetStatusText, 1);
    // local_host_address raises ESocketError when the host name cannot be found; FormShow catches
    // that and shows its message instead of the local address.
    Powersock1.lookup = local_host_address;

    // The filter is what makes a FocusOut on an octet field run its check; the port field is not
    // watched.
    for (QLineEdit* field : {IPEdit1, IPEdit2, IPEdit3, IPEdit4})
        field->installEventFilter(this);
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
}

void TClientSocketForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TClientSocketForm::FormShow()
{
    try {
        EnetStatusText->setText(
            QString::fromStdString("Note: Computer's IP Addr = " + Powersock1.GetLocalIP()));
    } catch (const ESocketError&) {
        Message("Error! Invalid IP Address / Port #");
        // The port field is disabled in the constructor, so normally this leaves the focus alone
        // and the next line puts it on the first octet.
        focus_if_possible(PortNumberTxEdit);
    }
    focus_if_possible(IPEdit1);
}

// An address field is left when the focus moves to another control of the dialog, not when the
// dialog itself loses the focus (to a message box, for one).
bool TClientSocketForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Without this test, the message box shown by a failed check would take the focus, raise
        // another FocusOut and show the message again.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == IPEdit1)
                IPEdit1Exit();
            else if (watched == IPEdit2)
                IPEdit2Exit();
            else if (watched == IPEdit3)
                IPEdit3Exit();
            else if (watched == IPEdit4)
                IPEdit4Exit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TClientSocketForm::IPEdit1Exit()
{
    CheckAddressField(IPEdit1);
}
void TClientSocketForm::IPEdit2Exit()
{
    CheckAddressField(IPEdit2);
}
void TClientSocketForm::IPEdit3Exit()
{
    CheckAddressField(IPEdit3);
}
void TClientSocketForm::IPEdit4Exit()
{
    CheckAddressField(IPEdit4);
}

void TClientSocketForm::CheckAddressField(QLineEdit* field)
{
    const std::optional<int> value = decimal_value(field);
    if (!value)
        Message("Error! Invalid IP Address");
    else if (*value < 0 || *value > 255)
        Message("Error! Number must be between 0 - 255");
    else
        return;
    // Reached only on an error; the focus goes back to the rejected field so the operator corrects
    // it first.
    field->setFocus();
}

void TClientSocketForm::ConnectButtonClick()
{
    // pump_events inside OpenAndWait can deliver a second click, which must not start another
    // attempt.
    if (connect_busy)
        return; // the action is already running further down the call stack
    connect_busy = true;
    show_hourglass();
    // A link that is already up is left alone, and the terminal is not cleared.
    if (main_->ClientSocket1->Active()) {
        show_arrow();
        connect_busy = false;
        return;
    }
    OpenAndWait();
    show_arrow();
    // The dialog hides only on success; after a failure it stays open for another try.
    if (main_->ClientSocket1->Active() && isVisible())
        hide();
    connect_busy = false;
    // Runs after every attempt that got past the guards, successful or not.
    main_->AdTerminal1->ClearAll();
}

void TClientSocketForm::OpenAndWait()
{
    const std::optional<int> port = decimal_value(PortNumberTxEdit);
    if (!port) {
        ReportInvalidAddressOrPort();
        return;
    }
    if (*port > kMaxPort) {
        // Only values above kMaxPort reach this message; a negative number such as -1 goes on to
        // Open, which raises ESocketError for a port outside 0..65535.
        Message("Error! Port # must be less than 65535");
        PortNumberTxEdit->setFocus();
        return;
    }
    const QString address = octet_text(IPEdit1) + '.' + octet_text(IPEdit2) + '.' +
                            octet_text(IPEdit3) + '.' + octet_text(IPEdit4);
    TClientSocket& socket = *main_->ClientSocket1;
    socket.SetAddress(address.toStdString());
    socket.SetPort(*port);
    // Set before Open so that FormClose, and any handler that runs during the wait, sees an
    // attempt in progress.
    main_->connect_pending = true;
    main_->show_status("Attempting Ethernet connection. Please wait....");
    try {
        socket.Open();
    } catch (const ESocketError&) {
        main_->connect_pending = false; // nothing is pending: the dialog may close again
        ReportInvalidAddressOrPort();
        return;
    }
    // The fields stay disabled while the attempt runs; DisconnectButtonClick or the main window's
    // close_failed_link enables them again.
    SetFieldsEnabled(false);
    main_->connect_timed_out = false;
    main_->ConnectionTimer->start();
    pump_events();
    WaitForConnection();
    main_->ConnectionTimer->stop();
}

// The main window's socket handlers end the wait from inside its event processing: the connect
// handler once the link is up and verified, the error handler once it has given up.
void TClientSocketForm::WaitForConnection()
{
    for (int passes = 0;
         main_->connect_pending && !main_->enet_closed && !main_->ClientSocket1->Active();
         ++passes) {
        // The time-out test comes before the sleep, so a timer that fired during the previous pump
        // ends the wait at once.
        if (passes > kMaxConnectPasses || main_->connect_timed_out) {
            GiveUpConnecting();
            return;
        }
        sleep_ms(1);
        pump_events();
    }
}

void TClientSocketForm::GiveUpConnecting()
{
    main_->ConnectionTimer->stop();
    // The socket is closed before the message box appears, so no connect or error notification of
    // this attempt can run while the box pumps events.
    DisconnectButtonClick();
    Message("Error! Cannot connect to server. Check IP Address");
    main_->EthernetCheckBox->setChecked(false);
    // Clearing connect_pending lets the dialog close again and ends the main window's wait as
    // well.
    main_->connect_pending = false;
    main_->SetTryEnetAgainFlag(false);
}

void TClientSocketForm::ReportInvalidAddressOrPort()
{
    Message("Error! Invalid IP Address / Port #");
    focus_if_possible(PortNumberTxEdit);
}

void TClientSocketForm::DisconnectButtonClick()
{
    main_->ClientSocket1->Close();
    SetFieldsEnabled(true);
}

void TClientSocketForm::SetFieldsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{ConnectButton, PortNumberTxEdit,
                                                            IPEdit1, IPEdit2, IPEdit3, IPEdit4})
        control->setEnabled(enabled);
}

void TClientSocketForm::closeEvent(QCloseEvent* event)
{
    // caHide is the default: unless FormClose changes it, the close is accepted and the window is
    // hidden.
    TCloseAction action = TCloseAction::caHide;
    FormClose(action);
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}

void TClientSocketForm::FormClose(TCloseAction& Action)
{
    // While an attempt is pending, closing is refused so that the fields and flags stay consistent
    // with the running wait.
    if (main_->connect_pending)
        Action = TCloseAction::caNone;
}

void TClientSocketForm::Message(const std::string& text)
{
    // The dialog is passed as the message box's parent, so the box belongs to this window and not
    // to the main one.
    main_->dialogs().Message(this, text);
}
