// The station's window while a hook takes every record: 64 units that pass (the station tests'
// stand-in kestrin) end together, and a hook that reads its record and takes 50 ms is given each
// of them, 4 at once. A 10 ms timer on the interface thread measures how late each tick comes,
// from the start until the hook has taken the last record.
//
//   ratio = worst gap between two ticks / 50 ms   (target at most 1)
//
//   bench_station_hook

#include "bench/timer_lateness.h"
#include "tests/station/fake_station.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kUnits = 64;
    FakeStation fake;
    fake.on_record = {"./hook.sh"};
    fake.hook_parallel = 4;
    const std::string hook = fake.file("hook.sh");
    {
        std::ofstream(hook) << "#!/bin/sh\ncat > /dev/null\nsleep 0.05\n";
    }
    QFile::setPermissions(QString::fromStdString(hook), QFile::ReadOwner | QFile::ExeOwner);
    std::vector<std::pair<std::string, std::string>> units;
    for (int n = 0; n < kUnits; ++n)
        units.emplace_back("U" + std::to_string(n), "pass");
    auto station = fake.make(units, kUnits, 60);
    int delivered = 0;
    QElapsedTimer since;
    QObject::connect(station->hook(), &RecordHook::delivered, [&] { ++delivered; });
    TimerLateness ticker(10);
    since.start();
    ticker.start();
    const bool idle = run_until_idle(*station, [&] { station->startAll(); });
    const double line_s = static_cast<double>(since.elapsed()) / 1e3;
    station->hook()->finish(60000);
    ticker.stop();
    if (!idle || delivered != kUnits) {
        std::fprintf(stderr, "the line ended with %d of %d records delivered\n", delivered, kUnits);
        return 1;
    }
    std::printf("%d units ended in %.1f s; the hook took all %d records after %.1f s, %.0f a "
                "second\n",
                kUnits, line_s, delivered, static_cast<double>(since.elapsed()) / 1e3,
                delivered / (static_cast<double>(since.elapsed()) / 1e3));
    ticker.print();
    std::printf("\nworst gap against 50 ms: ratio %.2f (target at most 1)\n",
                ticker.worstGapMs() / 50.0);
    return 0;
}
