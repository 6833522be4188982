/*
 * Turns a signal number into a name for messages: the stop signals this platform defines get their
 * names, and any other number gets "signal N".
 */
#include "app/stop_signals.h"

#include <csignal>
#include <utility>

QString StopSignals::nameOf(int signal)
{
    constexpr std::pair<int, const char*> kNames[] = {
        {SIGINT, "SIGINT"},
        {SIGTERM, "SIGTERM"},
#ifdef SIGHUP
        {SIGHUP, "SIGHUP"},
#endif
#ifdef SIGBREAK
        {SIGBREAK, "SIGBREAK"},
#endif
    };
    for (const auto& [number, name] : kNames)
        if (number == signal)
            return name;
    return QString("signal %1").arg(signal);
}
