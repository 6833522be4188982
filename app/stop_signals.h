#pragma once
// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP), delivered on the event loop.
//
// How it works. StopSignals installs a handler for each of the three that only writes the
// signal's number into a pipe (a self-pipe): nothing else is safe inside a signal handler. A
// QSocketNotifier on the pipe's read end wakes the thread that owns the object, which reads the
// numbers and emits stopRequested() once per signal, in the order they came. SIGPIPE is ignored
// while the object lives, so that a write to a pipe whose reader has gone fails with EPIPE instead
// of ending the process: the program decides what a lost reader means.
//
// A thread that sleeps without processing events (a pause on the wire) need not oversleep a stop:
// it waits on wakeHandle() instead and, when the pipe becomes readable, calls deliverPending(),
// which emits stopRequested() there and then.
//
// On Windows the stops are the console's: Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK), and the console
// window closed, the user logging off or the system shutting down (SIGTERM). The console control
// handler runs on a thread of the system's; it queues the number, sets an event (the wake handle)
// and posts the delivery to the object's thread (app/stop_signals_windows.cpp). For the last three
// the system ends the process once the handler returns, so the handler waits, a few seconds at
// most, until the object is gone: the program has then finished its run.
//
// One object at a time per process; the destructor restores the handlers that were there before.
// Everything but the handler runs on the thread that made the object (the user-interface thread).

#include "app/precise_sleep.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // "SIGINT", "SIGTERM", "SIGHUP" ("SIGBREAK" on Windows); "signal N" for any other number.
    static QString nameOf(int signal);

    // The pipe's read end (the event on Windows) while an object lives; kNoWakeHandle otherwise.
    static WakeHandle wakeHandle();
    // Emits stopRequested() for each signal that came and was not yet delivered.
    static void deliverPending();

signals:
    void stopRequested(int signal);

private:
    void deliverWaiting();

#ifndef _WIN32
    QSocketNotifier* notifier_ = nullptr;
#endif
};
