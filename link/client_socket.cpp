/*
 * A non-blocking IPv4 TCP client driven by Qt socket notifiers. Open checks the address, starts
 * the connect and watches for writability; ConnectFinished then swaps to a read notifier and calls
 * OnConnect. SendText sends what the socket takes and queues the rest, drained by WriteReady, and
 * SendBuf drains that queue before sending, which keeps the order. Failures go through Break and
 * PostError, which queue the report tagged with connection_id_, so a Close or a new Open drops
 * reports of an older connection. ReportError calls OnError and then throws for any nonzero code.
 */
#include "link/client_socket.h"

#include "link/socket_calls.h"
#include "serial/serial_device.h"

#include <QSocketNotifier>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>

namespace {

// "Connection refused (111)": the system's words and the code.
std::string error_text(int code)
{
    return os_error_text(code) + " (" + std::to_string(code) + ")";
}

} // namespace

TClientSocket::TClientSocket(QObject* parent) : QObject(parent) {}

TClientSocket::~TClientSocket()
{
    ReleaseSocket();
}

void TClientSocket::SetAddress(const std::string& address)
{
    // Ignored while Active() holds, so the target cannot change under a live connection.
    if (!Active())
        address_ = address;
}

void TClientSocket::SetPort(int port)
{
    if (!Active())
        port_ = port;
}

void TClientSocket::Open()
{
    if (state_ != State::closed)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Only a dotted IPv4 address and a port from 0 to 65535 pass; no name lookup is done.
    if (port_ < 0 || port_ > 65535 || inet_pton(AF_INET, address_.c_str(), &to.sin_addr) != 1)
        throw ESocketError("Invalid address " + address_ + ", port " + std::to_string(port_));
    to.sin_port = htons(static_cast<uint16_t>(port_));

    fd_ = open_stream_socket();
    if (fd_ == kNoSocket)
        throw ESocketError("Cannot create a socket: " + error_text(last_socket_error()));
    // Commands are short lines that the unit must see at once.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    state_ = State::connecting;
    // Each attempt gets a new id, so errors posted for an earlier one are dropped in PostError.
    ++connection_id_;
    // A failed start releases the socket and posts the error; Open itself returns normally.
    if (!start_connect(fd_, to)) {
        const int code = last_socket_error();
        ReleaseSocket();
        PostError(eeConnect, code); // the outcome of an attempt always arrives later
        return;
    }
    // Writability marks the end of the connect attempt, good or bad.
    write_notifier_ = Watch(QSocketNotifier::Write, &TClientSocket::ConnectFinished);
}

void TClientSocket::Close()
{
    ReleaseSocket();
    // Bumping the id drops any error still queued for the closed connection.
    ++connection_id_;
}

int TClientSocket::ReceiveLength() const
{
    if (!Active() || broken_)
        return 0;
    return bytes_waiting(fd_);
}

int TClientSocket::ReceiveBuf(char* buffer, int count)
{
    if (!Active() || broken_ || count <= 0)
        return 0;
    const long got = receive_some(fd_, buffer, static_cast<size_t>(count));
    if (got > 0)
        return static_cast<int>(got);
    // Would-block counts as nothing to read and returns 0; any other failure breaks the
    // connection.
    if (got < 0 && !would_block(last_socket_error()))
        Break(eeReceive, last_socket_error());
    return 0;
}

void TClientSocket::SendText(std::string_view text)
{
    if (!Active() || broken_ || text.empty())
        return;
    // Sending directly only while nothing is queued keeps the queued text ahead of new text.
    if (queued_text_.empty()) {
        const long sent = send_some(fd_, text.data(), text.size());
        if (sent < 0 && !would_block(last_socket_error())) {
            Break(eeSend, last_socket_error());
            return;
        }
        // A partial send keeps the rest, e.g. 10 bytes with 4 sent leaves 6 to queue.
        text.remove_prefix(sent > 0 ? static_cast<size_t>(sent) : 0);
        if (text.empty())
            return;
    }
    // Past kMaxQueuedText the connection breaks with a no-buffer-space error rather than growing.
    if (queued_text_.size() + text.size() > kMaxQueuedText) {
        Break(eeSend, no_buffer_space_error());
        return;
    }
    queued_text_.append(text);
    if (!write_notifier_)
        write_notifier_ = Watch(QSocketNotifier::Write, &TClientSocket::WriteReady);
}

int TClientSocket::SendBuf(const char* buffer, int count)
{
    if (!Active() || broken_ || count <= 0)
        return 0;
    // -1 tells the caller to retry, as for would-block, while queued text remains; 0 once broken.
    if (!FlushQueuedText())
        return broken_ ? 0 : -1;
    const long sent = send_some(fd_, buffer, static_cast<size_t>(count));
    if (sent >= 0)
        return static_cast<int>(sent);
    const int error = last_socket_error();
    if (would_block(error))
        return -1;
    Break(eeSend, error);
    return 0;
}

void TClientSocket::ConnectFinished()
{
    const int code = connect_outcome(fd_);
    // Reported at once rather than posted, so ReportError may throw from here.
    if (code != 0) {
        ReleaseSocket();
        ReportError(eeConnect, code);
        return;
    }
    Unwatch(write_notifier_);
    state_ = State::connected;
    read_notifier_ = Watch(QSocketNotifier::Read, &TClientSocket::ReadReady);
    if (OnConnect)
        OnConnect();
}

// Readable with nothing to read means the far side has closed the connection, or reset it.
void TClientSocket::ReadReady()
{
    if (ReceiveLength() > 0) {
        if (OnRead)
            OnRead();
        return;
    }
    const long got = peek_one(fd_);
    // A peek of zero bytes is an orderly close: the socket is released with no error report.
    if (got == 0)
        ReleaseSocket();
    else if (got < 0 && !would_block(last_socket_error()))
        Break(eeReceive, last_socket_error());
}

void TClientSocket::WriteReady()
{
    // The write notifier stays while queued text remains.
    if (FlushQueuedText())
        Unwatch(write_notifier_);
}

// True when no queued text waits any more.
bool TClientSocket::FlushQueuedText()
{
    while (!queued_text_.empty() && !broken_) {
        const long sent = send_some(fd_, queued_text_.data(), queued_text_.size());
        if (sent < 0) {
            const int error = last_socket_error();
            if (!would_block(error))
                Break(eeSend, error);
            return false;
        }
        // Sent bytes leave the front; the loop stops when empty, broken or the socket would block.
        queued_text_.erase(0, static_cast<size_t>(sent));
    }
    return queued_text_.empty();
}

// The connection has failed: it takes and gives nothing more, and its owner hears of it once.
void TClientSocket::Break(int kind, int code)
{
    // broken_ stops all I/O until ReleaseSocket; notifiers are only disabled here, not deleted.
    broken_ = true;
    queued_text_.clear();
    for (QSocketNotifier* notifier : {read_notifier_, write_notifier_})
        if (notifier)
            notifier->setEnabled(false);
    PostError(kind, code);
}

void TClientSocket::ReportError(int kind, int code)
{
    if (OnError)
        OnError(kind, code);
    // Code 0 reaches OnError without a throw.
    if (code != 0)
        throw ESocketError("Socket error: " + error_text(code));
}

// A notification for the connection of now; it is dropped when that connection is closed first.
void TClientSocket::PostError(int kind, int code)
{
    QMetaObject::invokeMethod(
        this,
        [this, kind, code, id = connection_id_] {
            if (connection_id_ == id)
                ReportError(kind, code);
        },
        Qt::QueuedConnection);
}

QSocketNotifier* TClientSocket::Watch(int type, void (TClientSocket::*handler)())
{
    // Parented to this socket, so it is deleted along with it.
    auto* notifier = new QSocketNotifier(fd_, static_cast<QSocketNotifier::Type>(type), this);
    connect(notifier, &QSocketNotifier::activated, this, handler);
    return notifier;
}

// A notifier may be the one whose signal runs right now: it is disabled at once and deleted
// later.
void TClientSocket::Unwatch(QSocketNotifier*& notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void TClientSocket::ReleaseSocket()
{
    Unwatch(read_notifier_);
    Unwatch(write_notifier_);
    if (fd_ != kNoSocket)
        close_socket(fd_);
    fd_ = kNoSocket;
    state_ = State::closed;
    // Clearing broken_ and the queue lets the next Open start fresh.
    broken_ = false;
    queued_text_.clear();
}

std::string local_host_address()
{
    start_sockets();
    char name[201] = {};
    // One byte is held back and the buffer is zeroed, so the name ends in NUL even when cut short.
    if (gethostname(name, sizeof name - 1) != 0)
        throw ESocketError("Cannot get the host name: " + error_text(last_socket_error()));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        throw ESocketError(std::string("Cannot look up the host name ") + name);
    // Only the first IPv4 result is used; its bytes are in network order, so they print as the
    // usual dotted quad.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    freeaddrinfo(found);
    return text;
}
