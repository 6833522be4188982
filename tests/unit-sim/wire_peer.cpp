/*
 * Drives the far end of a serial line in tests, over a pseudo-terminal or a loopback TCP socket,
 * and owns that descriptor. The descriptor is non-blocking, and every wait goes through poll with
 * a deadline. Incoming bytes collect in pending_. readUntil hands them out up to a marker, while
 * readFor and waitClosed drain for a set time. Once a read sees end of file or a hard error,
 * closed_ stays set and readSome refuses further reads, which ends all three loops.
 */
#include "tests/unit-sim/wire_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The result is clamped to 0 once the deadline has passed, because a negative poll timeout would
// wait forever.
int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

WirePeer WirePeer::openPty(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the process's controlling terminal. O_NONBLOCK makes
    // read and write return EAGAIN instead of blocking.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    // Raw mode passes bytes through without echo, line editing or carriage-return translation. A
    // failed open still yields a peer, holding -1.
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return WirePeer(fd);
}

WirePeer WirePeer::connectTcp(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect itself blocks; non-blocking mode is set only after it succeeds. A refused
    // connection gives a peer holding -1.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return WirePeer(-1);
    }
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return WirePeer(fd);
}

// The source is left with -1, so its destructor closes nothing.
WirePeer::WirePeer(WirePeer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), closed_(other.closed_)
{
}

WirePeer& WirePeer::operator=(WirePeer&& other) noexcept
{
    // Swapping hands this peer's old descriptor to `other`, whose destructor then closes it.
    std::swap(fd_, other.fd_);
    std::swap(pending_, other.pending_);
    std::swap(closed_, other.closed_);
    return *this;
}

WirePeer::~WirePeer()
{
    if (fd_ >= 0)
        close(fd_);
}

// Writes until every byte is out. A zero write, EAGAIN or EINTR waits up to 1 s for POLLOUT and
// tries again, with no overall limit. Any other error returns false with part of the bytes
// possibly sent.
bool WirePeer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = write(fd_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd entry{fd_, POLLOUT, 0};
        poll(&entry, 1, 1000);
    }
    return true;
}

// One poll and at most one read of up to 4096 bytes. A timeout or a poll error changes nothing and
// returns true. Only a seen close makes it return false.
bool WirePeer::readSome(Milliseconds timeout)
{
    if (closed_)
        return false;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
    char buffer[4096];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count > 0)
        pending_.append(buffer, static_cast<std::size_t>(count));
    else if (count == 0 || (errno != EAGAIN && errno != EINTR))
        closed_ = true;
    return !closed_;
}

// For example, with "ab>cd" pending and text ">", it returns "ab>" and keeps "cd". If the deadline
// passes or the peer closes first, everything pending is returned and cleared, without the text.
std::string WirePeer::readUntil(std::string_view text, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::size_t found;
    while ((found = pending_.find(text)) == std::string::npos) {
        const int left = remaining_ms(deadline);
        if (left == 0 || !readSome(Milliseconds(left)))
            return std::exchange(pending_, std::string());
    }
    std::string head = pending_.substr(0, found + text.size());
    pending_.erase(0, found + text.size());
    return head;
}

std::string WirePeer::readFor(Milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    // Gathers until the duration ends or the peer closes; bytes already pending are returned too.
    for (int left; (left = remaining_ms(deadline)) > 0 && readSome(Milliseconds(left));) {
    }
    return std::exchange(pending_, std::string());
}

// Bytes that arrive while waiting stay in pending_. The wait returns as soon as a close is seen,
// otherwise with false at the deadline.
bool WirePeer::waitClosed(Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (int left; (left = remaining_ms(deadline)) > 0 && readSome(Milliseconds(left));) {
    }
    return closed_;
}
