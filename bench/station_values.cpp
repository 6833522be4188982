// What taking a unit's values costs as 64 units start at once: the station takes one value of each
// of two pools (a counted serial and a MAC address) per unit, on its interface thread, and settles
// them as each run ends. In SQLite (the records file of one station, every commit synced), and in
// PostgreSQL (a server of the run's own that syncs its commits), first one station alone, then two
// stations of one database starting their 64 units at the same moment, each on a thread of its
// own.
//
//   per unit  the time of one take() of the unit's values: p50, p95 and the slowest
//   ratio     p95 with the other station taking at the same time / p95 alone
//
// Targets: p95 under 5 ms a unit; a ratio near 1, since a station never waits for another's
// allocation (its waiting values are taken FOR UPDATE SKIP LOCKED; only the making ready of the
// next 64 values takes the pool's row lock, once per 64 units).
//
//   bench_station_values [rounds]   (default 5 rounds of 64 units per station)

#include "station/records/value_store.h"
#include "tests/station/records/postgres_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUnits = 64;

StationSettings station(const std::string& name, const std::string& records,
                        const std::string& folder)
{
    StationSettings settings;
    settings.name = name;
    settings.folder = folder;
    settings.records = records;
    for (const auto& [pool, spec] :
         {std::pair<std::string, std::string>{"SERIAL", "count SN000001..SN999999"},
          {"MAC", "count 02:00:5E:00:00:00..02:00:5E:FF:FF:FF"}})
        settings.values.push_back(std::get<ValuePool>(ValuePool::read(pool, spec, folder)));
    return settings;
}

// Each take's seconds, over `rounds` of 64 units that start together and then end.
std::vector<double> take_times(const StationSettings& settings, int rounds)
{
    QString error;
    auto store = ValueStore::open(settings, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return {};
    }
    std::vector<double> times;
    int key = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<QString> keys;
        for (int unit = 0; unit < kUnits; ++unit) {
            keys.push_back(QString("%1-%2").arg(QString::fromStdString(settings.name)).arg(++key));
            QElapsedTimer clock;
            clock.start();
            if (std::holds_alternative<QString>(store->take(keys.back(), "U")))
                std::fprintf(stderr, "no values for a unit\n");
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        }
        for (std::size_t unit = 0; unit < keys.size(); ++unit)
            store->settle(keys[unit], {"SERIAL"}, unit % 8 != 0);
    }
    return times;
}

struct Quantiles {
    double p50 = 0, p95 = 0, max = 0;
};

Quantiles quantiles(std::vector<double> times)
{
    if (times.empty())
        return {};
    std::sort(times.begin(), times.end());
    const auto at = [&times](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    return {at(0.5), at(0.95), times.back()};
}

void print(const char* label, const Quantiles& q)
{
    std::printf("%-34s %8.2f ms %8.2f ms %8.2f ms\n", label, q.p50 * 1e3, q.p95 * 1e3, q.max * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::printf("%-34s %11s %11s %11s\n", "per unit", "p50", "p95", "slowest");
    print("SQLite, one station",
          quantiles(take_times(station("A", folder + "/records.sqlite", folder), rounds)));

    PostgresServer server(true);
    if (!server.running()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", server.error().c_str());
        return 1;
    }
    const Quantiles alone = quantiles(take_times(station("A", server.url(), folder), rounds));
    print("PostgreSQL, one station", alone);
    std::vector<double> a, b;
    std::thread other([&] { b = take_times(station("B", server.url(), folder), rounds); });
    a = take_times(station("A", server.url(), folder), rounds);
    other.join();
    const Quantiles together = quantiles(a);
    print("PostgreSQL, station A of two", together);
    print("PostgreSQL, station B of two", quantiles(b));
    std::printf("ratio of p95, two stations at once to one alone: %.2f\n",
                together.p95 / alone.p95);
    return 0;
}
