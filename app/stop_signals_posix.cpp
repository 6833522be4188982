/*
 * The pipe, the handlers it replaced and the live object are kept in file-level state. The
 * constructor sets them up, the destructor restores and closes them, and the notifier drains the
 * pipe into stopRequested().
 */
#include "app/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

int pipe_ends[2] = {-1, -1};
struct sigaction previous[std::size(kStopSignals)] = {};
struct sigaction previous_pipe = {};
StopSignals* active = nullptr;

void write_signal_number(int signal)
{
    // errno is put back because write may change it, and the handler can interrupt code that is
    // about to read it.
    const int saved_errno = errno;
    // Each signal is sent as one byte; SIGINT, SIGTERM and SIGHUP all fit in a byte.
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a stop is already waiting to be read.
    [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    // On failure nothing is installed: notifier_ stays null and active stays unset, so
    // wakeHandle() gives kNoWakeHandle and the destructor does nothing.
    if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::deliverWaiting);
    struct sigaction action = {};
    action.sa_handler = write_signal_number;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &action, &previous[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_pipe);
    active = this;
}

StopSignals::~StopSignals()
{
    if (!notifier_)
        return;
    active = nullptr;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    pipe_ends[0] = pipe_ends[1] = -1;
}

WakeHandle StopSignals::wakeHandle()
{
    return active ? pipe_ends[0] : kNoWakeHandle;
}

void StopSignals::deliverPending()
{
    if (active)
        active->deliverWaiting();
}

void StopSignals::deliverWaiting()
{
    unsigned char numbers[16];
    ssize_t count;
    // The read end is non-blocking, so the loop ends once the pipe is empty. Each read takes up to
    // 16 numbers.
    while ((count = read(pipe_ends[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            emit stopRequested(numbers[i]);
}
