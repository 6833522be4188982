/*
 * Carries bytes between a link descriptor and the simulated unit. serve is a ppoll loop over the
 * link, the stop pipe and, with --control, standard input. On each pass it asks both LinePacers
 * how many bytes may move, asks for POLLIN or POLLOUT only where there is credit, and sleeps until
 * credit returns or an answer delay ends. Received bytes go to the wire log and into unit_. The
 * unit answers through send, which appends to a bounded queue of Chunks, each held until its
 * not_before time. drop_link and reset_link set flags that serve checks after each receive to end
 * the session.
 */
#include "tools/unit-sim/unit_link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace unit_sim {
namespace {

// The most bytes one read takes; the rx credit may lower it further.
constexpr std::size_t kReadChunk = 4096;

// Self-pipe: the handler writes to the second end and the loops poll the first.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int)
{
    // errno is saved because write may change it while the interrupted code is still using it.
    const int saved_errno = errno;
    const char byte = 1;
    // The write end is non-blocking, so when the pipe is full the byte is lost, but bytes already
    // there wake the poll just the same.
    [[maybe_unused]] const auto ignored = write(g_stop_pipe[1], &byte, 1);
    errno = saved_errno;
}

// Whether more received bytes wait in the link after a read: a pseudo-terminal and a socket
// both answer FIONREAD.
bool bytes_waiting(int fd)
{
    int count = 0;
    // Feeds the rx pacer: the line counts as busy while unread bytes remain after a read.
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0;
}

bool is_disconnect(int error)
{
    return error == ECONNRESET || error == EPIPE || error == EIO || error == ENOTCONN;
}

timespec to_timespec(std::chrono::steady_clock::duration wait)
{
    // Splits a duration into whole seconds and the rest, so 1.25 s becomes {1, 250000000}.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

} // namespace

void log_event(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing after each line lets a program reading standard output through a pipe see each
    // event at once.
    std::fflush(stdout);
}

bool install_stop_signal()
{
    if (pipe(g_stop_pipe) != 0)
        return false;
    for (const int fd : g_stop_pipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    // With SIGPIPE ignored, writing to a closed peer fails with EPIPE, which is_disconnect maps to
    // peer_closed.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int stop_signal_fd()
{
    return g_stop_pipe[0];
}

std::string error_text()
{
    return std::strerror(errno);
}

// Both directions are paced at the same baud, and 0 leaves them unpaced; a control_fd_ of -1 makes
// ppoll skip that entry.
UnitLink::UnitLink(const SimOptions& options, int wire_log_fd)
    : unit_(options.unit, *this), wire_log_fd_(wire_log_fd), rx_pacer_(options.baud),
      tx_pacer_(options.baud), stream_(options.stream),
      control_fd_(options.control ? STDIN_FILENO : -1)
{
}

ServeEnd UnitLink::serve(int fd)
{
    // Per-session queue and flags start afresh for each client; unit_ and hold_until_ carry over.
    output_.clear();
    queued_bytes_ = 0;
    overflowing_ = false;
    drop_requested_ = false;
    reset_requested_ = false;
    while (true) {
        keep_streaming();
        const Clock::time_point now = Clock::now();
        const std::size_t rx_allowance = rx_pacer_.allowance(now);
        // Bytes were still waiting when a busy line last read: once its credit has come, it reads
        // them without polling for them first.
        const bool rx_bytes_wait = rx_allowance == 0 && rx_pacer_.busy();
        // tx credit is asked for only once the front chunk's not_before has passed.
        const std::size_t tx_allowance = output_ready(now) ? tx_pacer_.allowance(now) : 0;
        pollfd fds[3] = {{fd, 0, 0}, {stop_signal_fd(), POLLIN, 0}, {control_fd_, POLLIN, 0}};
        if (rx_allowance > 0)
            fds[0].events |= POLLIN;
        if (tx_allowance > 0)
            fds[0].events |= POLLOUT;
        const Clock::duration wait = time_to_wake(now, rx_allowance, tx_allowance);
        const timespec timeout = to_timespec(wait);
        // Clock::duration::max() means no deadline, so a null timeout makes ppoll wait without
        // limit.
        if (ppoll(fds, 3, wait == Clock::duration::max() ? nullptr : &timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            event("error link " + error_text());
            return ServeEnd::failed;
        }
        // The pipe byte is not read, so every later poll, and stop_requested in the caller, sees
        // the stop as well.
        if (fds[1].revents != 0)
            return ServeEnd::stopped;
        if (fds[2].revents != 0)
            readControl();
        const short seen = fds[0].revents;
        // A hang-up or error that comes with readable data is read first, so the last bytes reach
        // the unit.
        if ((seen & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (seen & POLLIN) == 0)
            return ServeEnd::peer_closed;
        // The credit is taken anew when the bytes move: the poll may have slept through an idle
        // line, and credit counted before that sleep would let a burst through afterwards.
        Step step = Step::go_on;
        const std::size_t rx_credit = rx_pacer_.allowance(Clock::now());
        if ((seen & POLLIN) != 0 || (rx_bytes_wait && rx_credit > 0))
            step = receive(fd, rx_credit);
        if (drop_requested_)
            return ServeEnd::dropped;
        if (reset_requested_)
            return ServeEnd::reset;
        // Sends only when the receive went on and the link reported writable.
        if (step == Step::go_on && (seen & POLLOUT) != 0)
            step = transmit(fd, tx_pacer_.allowance(Clock::now()));
        if (step != Step::go_on)
            return step == Step::failed ? ServeEnd::failed : ServeEnd::peer_closed;
    }
}

// What a failed read or write of the link means, from errno: try again, the peer has gone, or the
// link has failed (logged).
UnitLink::Step UnitLink::step_after_io_error()
{
    // On a non-blocking descriptor these only mean there is nothing to do yet.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return Step::go_on;
    if (is_disconnect(errno))
        return Step::peer_closed;
    event("error link " + error_text());
    return Step::failed;
}

UnitLink::Step UnitLink::receive(int fd, std::size_t allowance)
{
    char buffer[kReadChunk];
    const ssize_t count = read(fd, buffer, std::min(allowance, sizeof buffer));
    if (count == 0)
        return Step::peer_closed;
    if (count < 0)
        return step_after_io_error();
    const auto received = static_cast<std::size_t>(count);
    rx_pacer_.consume(received, bytes_waiting(fd));
    // A short or failed wire-log write is reported but does not stop serving.
    if (wire_log_fd_ >= 0 && write(wire_log_fd_, buffer, received) != count)
        event("error wire-log " + error_text());
    unit_.feed(std::string_view(buffer, received), Clock::now());
    return Step::go_on;
}

UnitLink::Step UnitLink::transmit(int fd, std::size_t allowance)
{
    Chunk& front = output_.front();
    // At most one chunk, up to the credit, is written per pass.
    const ssize_t count = write(fd, front.bytes.data(), std::min(allowance, front.bytes.size()));
    if (count < 0)
        return step_after_io_error();
    const auto sent = static_cast<std::size_t>(count);
    queued_bytes_ -= sent;
    front.bytes.erase(0, sent);
    if (front.bytes.empty())
        output_.pop_front();
    tx_pacer_.consume(sent, !output_.empty());
    // Once set, the overflow flag clears only after the queue drains below half, so one overflow
    // episode is reported once.
    if (queued_bytes_ < kMaxQueuedOutput / 2)
        overflowing_ = false;
    return Step::go_on;
}

// A quiet unit with a stream queues its next chunk as soon as the last has gone.
void UnitLink::keep_streaming()
{
    // Waiting for an empty queue keeps exactly one chunk in flight, so the stream runs at the tx
    // pacer's rate.
    if (stream_ && unit_.quiet() && output_.empty())
        send(std::string(stream_->chunk, static_cast<char>(stream_->byte)));
}

bool UnitLink::output_ready(Clock::time_point now) const
{
    return !output_.empty() && output_.front().not_before <= now;
}

// The poll loop sleeps until the next thing it may do: credit for a direction
// that has run out, or the end of an answer delay.
UnitLink::Clock::duration UnitLink::time_to_wake(Clock::time_point now, std::size_t rx_allowance,
                                                 std::size_t tx_allowance)
{
    Clock::duration wait = Clock::duration::max();
    if (rx_allowance == 0)
        wait = rx_pacer_.wait_for_credit(now);
    // A held chunk wakes the loop when its hold ends; a ready one wakes it when tx credit returns.
    if (!output_.empty()) {
        if (!output_ready(now))
            wait = std::min(wait, output_.front().not_before - now);
        else if (tx_allowance == 0)
            wait = std::min(wait, tx_pacer_.wait_for_credit(now));
    }
    return wait;
}

void UnitLink::readControl()
{
    char buffer[256];
    const ssize_t count = read(control_fd_, buffer, sizeof buffer);
    if (count <= 0) {
        // End of file or a real error turns control off; setting -1 makes ppoll ignore the entry
        // from then on.
        if (count == 0 || (errno != EINTR && errno != EAGAIN))
            control_fd_ = -1; // standard input has ended: nobody swaps units any more
        return;
    }
    // Lines split across reads build up in control_line_ and end only at '\n', so "absent\r"
    // counts as unknown.
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(count))) {
        if (c != '\n') {
            control_line_ += c;
            continue;
        }
        if (control_line_ == "absent") {
            output_.clear(); // a unit lifted off says nothing more
            queued_bytes_ = 0;
            unit_.take_away();
        } else if (control_line_ == "present")
            unit_.put_on();
        else
            event("error control " + escape_wire_text(control_line_));
        control_line_.clear();
    }
}

void UnitLink::send(std::string_view bytes)
{
    // send never lets queued_bytes_ exceed kMaxQueuedOutput, because the overflowing part is cut
    // off here.
    const std::size_t room = kMaxQueuedOutput - queued_bytes_;
    if (bytes.size() > room) {
        if (!overflowing_)
            event("error output-overflow");
        overflowing_ = true;
        bytes = bytes.substr(0, room);
    }
    if (bytes.empty())
        return;
    // A new chunk starts whenever the hold time changes, so delayed bytes do not join bytes meant
    // to go at once; hold_until_ never goes back, so chunks stay in not_before order.
    if (output_.empty() || output_.back().not_before != hold_until_)
        output_.push_back(Chunk{std::string(), hold_until_});
    output_.back().bytes.append(bytes);
    queued_bytes_ += bytes.size();
}

void UnitLink::hold_output(std::chrono::milliseconds delay)
{
    // std::max keeps a later, shorter delay from ending a longer hold early.
    hold_until_ = std::max(hold_until_, Clock::now() + delay);
}

void UnitLink::event(std::string_view line)
{
    log_event(line);
}

void UnitLink::drop_link(std::uint32_t image_bytes)
{
    drop_requested_ = true;
    // Read through dropped_bytes() for the "dropped after" event.
    dropped_bytes_ = image_bytes;
}

void UnitLink::reset_link()
{
    reset_requested_ = true;
}

} // namespace unit_sim
