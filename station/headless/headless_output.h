#pragma once
// What the station without a window tells as it runs: the lines for people (headless.cpp) or one
// JSON object a line (json_events.h). run_headless() drives the station and calls one of them at
// each event; neither changes what the station does.

#include "station/station.h"

#include <QElapsedTimer>

#include <cstdio>
#include <string>
#include <vector>

// One run of the session as the closing tells it.
struct EndedRun {
    int row;
    std::string unit, port, result, reason;
    double seconds;
    bool passed, kept;
};

// "pass", "fail", "pass, not recorded" or "not started"; the reason with why the record was not
// kept after it.
EndedRun ended_run(const UnitRun& run, int row);

// The session's end: its runs in the order to show them, and the program's exit status.
struct HeadlessEnd {
    std::vector<EndedRun> runs;
    int passed = 0;
    int exit_status = 0;
};

class HeadlessOutput {
public:
    virtual ~HeadlessOutput() = default;

    virtual void started(const std::vector<int>& rows) = 0;
    virtual void unitChanged(int row) = 0;
    virtual void presenceChanged(int row, FixturePresence::Change change) = 0;
    // The run ended and its record was kept, or found not keepable.
    virtual void runEnded(int row) = 0;
    virtual void notStarting(const QString& why) = 0;
    virtual void releaseChanged() = 0;
    virtual void recordsChanged() = 0;
    virtual void hookChanged() = 0;
    virtual void hookDelivered(const QString& key, double seconds) = 0;
    virtual void hookFailed(const QString& key, const QString& reason, int retry_ms) = 0;
    // A stop signal; `already` when the units stop already.
    virtual void stopping(const QString& signal, bool already) = 0;
    // The last run of --cycles ended: the station ends once the runs that still run have ended.
    virtual void lastCycle(int runs) = 0;
    virtual void ended(const HeadlessEnd& end) = 0;
};

// While an image streams, a unit's progress is told when its upload begins, at most once a second
// after that, and when the image is all sent.
class ProgressPace {
public:
    explicit ProgressPace(int units) : since_(static_cast<std::size_t>(units)) {}
    // Whether the run's latest progress is told; `streaming` while its image is partly sent and
    // was told before.
    bool due(int row, const UnitRun& run, bool streaming);

private:
    std::vector<QElapsedTimer> since_;
};

void print_line(std::FILE* out, const QString& line);
