#include "app/stop_signals.h"

#include <windows.h>

#include <csignal>
#include <deque>
#include <mutex>

namespace {

// The longest the handler holds back the system's end of the process after a close, a log-off or
// a shutdown; the system itself allows about five seconds.
constexpr DWORD kFinishWaitMs = 4500;

std::mutex guard;
std::deque<int> waiting;       // under guard
StopSignals* active = nullptr; // under guard
HANDLE stop_event = nullptr;   // manual reset: set while a stop waits to be delivered
HANDLE gone_event = nullptr;   // set while no object lives; kept for the process's life

int signal_of(DWORD console_event)
{
    switch (console_event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

BOOL WINAPI on_console_event(DWORD console_event)
{
    {
        const std::lock_guard lock(guard);
        if (!active)
            return FALSE;
        waiting.push_back(signal_of(console_event));
        SetEvent(stop_event);
        QMetaObject::invokeMethod(active, &StopSignals::deliverPending, Qt::QueuedConnection);
    }
    if (console_event != CTRL_C_EVENT && console_event != CTRL_BREAK_EVENT)
        WaitForSingleObject(gone_event, kFinishWaitMs);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!gone_event)
        gone_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(gone_event);
    {
        const std::lock_guard lock(guard);
        waiting.clear();
        active = this;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        const std::lock_guard lock(guard);
        active = nullptr;
    }
    SetEvent(gone_event);
    CloseHandle(stop_event);
    stop_event = nullptr;
}

WakeHandle StopSignals::wakeHandle()
{
    const std::lock_guard lock(guard);
    return active ? stop_event : kNoWakeHandle;
}

void StopSignals::deliverPending()
{
    StopSignals* object = nullptr;
    {
        const std::lock_guard lock(guard);
        object = active;
    }
    if (object)
        object->deliverWaiting();
}

void StopSignals::deliverWaiting()
{
    std::deque<int> numbers;
    {
        const std::lock_guard lock(guard);
        numbers.swap(waiting);
        ResetEvent(stop_event);
    }
    for (int number : numbers)
        emit stopRequested(number);
}
