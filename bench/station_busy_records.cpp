// The station's window while another program holds its records file: 16 units that pass (the
// station tests' stand-in kestrin) end while a second connection holds the file's write lock for
// 3 s. A 10 ms timer on the interface thread measures how late each tick comes; the records wait
// ("recording...") and are kept once the lock goes.
//
//   ratio = worst gap between two ticks / 50 ms   (target at most 1)
//
// Before the records waited off the interface thread, SQLite's busy wait held the thread until
// the lock went: one gap of the whole 3 s.
//
//   bench_station_busy_records

#include "bench/timer_lateness.h"
#include "tests/station/fake_station.h"

#include <QCoreApplication>

#include <cstdio>
#include <set>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kUnits = 16;
    constexpr int kHeldMs = 3000;
    FakeStation fake;
    std::vector<std::pair<std::string, std::string>> units;
    for (int n = 0; n < kUnits; ++n)
        units.emplace_back("U" + std::to_string(n), "pass");
    auto station = fake.make(units, kUnits, 60);
    auto lock = std::make_unique<HeldWriteLock>(fake.file("records.sqlite"));
    if (!lock->held()) {
        std::fprintf(stderr, "the records file's lock could not be taken\n");
        return 1;
    }
    QElapsedTimer held;
    std::set<int> waited;
    QObject::connect(station.get(), &Station::unitChanged, [&](int row) {
        if (station->unit(row).state() == UnitState::Recording)
            waited.insert(row);
        if (!held.isValid()) {
            held.start();
            QTimer::singleShot(kHeldMs, [&] { lock->release(); });
        }
    });
    TimerLateness ticker(10);
    ticker.start();
    const bool idle = run_until_idle(*station, [&] { station->startAll(); });
    ticker.stop();
    const auto kept = station->records().readAll();
    if (!idle || !kept || static_cast<int>(kept->size()) != kUnits) {
        std::fprintf(stderr, "the line did not end with every record kept\n");
        return 1;
    }
    std::printf("%d units ended while another program held the records file for %d ms; %d of "
                "their rows said \"recording...\"; all %zu records kept after %.1f s\n",
                kUnits, kHeldMs, static_cast<int>(waited.size()), kept->size(),
                static_cast<double>(held.elapsed()) / 1e3);
    ticker.print();
    std::printf("\nworst gap against 50 ms: ratio %.2f (target at most 1)\n",
                ticker.worstGapMs() / 50.0);
    return 0;
}
