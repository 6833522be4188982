// Reading the records by the period: RECORDS records (a million by default) of a line of 8 stations
// of 16 fixtures over a year, made by the database itself, in SQLite and in a local PostgreSQL
// server of the benchmark's own (the test server). Each measurement is kestrin-station run as a
// process of its own: its wall time and its peak memory (the child's maximum resident set).
//
//   the station's start: --headless over one unit that fails at once (no device), which reads its
//     station's last chain link and keeps one record
//   a one-day report, a one-day CSV export and a one-day JSON export (--since, --until)
//   the whole year's report, up to 2,000,000 records
//
// Targets on this machine: each one-day reading and the start under 1 s, however long the
// history; the whole report of a million records under 10 s and 200 MB.
//
// The store is made as an earlier version left it: without the indexes on started and serial.
// This version's first reading makes them (measured as "first one-day report, making the
// indexes");
// with KESTRIN_STATION_BEFORE naming the kestrin-station of an earlier version, its start and
// one-day report are measured first, on the store as it was.
//
//   bench_station_report [RECORDS [sqlite|postgresql]]   (both stores by default)

#include "kestrin_build_paths.h"
#include "station/records/record_sql.h"
#include "tests/station/records/postgres_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

constexpr int kChunk = 1000000;
constexpr double kYearSeconds = 365.0 * 86400.0;

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Records first..first+count of `total` over 2026: the database makes them, a station and fixture
// in turn, about 4 % failing, every twentieth run a retest of an earlier unit, three releases of
// the image one after another.
QString fill_statement(SqlDialect dialect, qint64 first, qint64 count, qint64 total)
{
    const QString step = QString::number(kYearSeconds / static_cast<double>(total), 'f', 6);
    const QString columns =
        "station, unit, port, started, ended, seconds, result, exit_status, reason, journal, "
        "record_key, images, serial, chain, chain_seq";
    const QString fail = "(i * 7919) % 100 < 4";
    const QString common =
        QString("'Line ' || (i %% 8 + 1), 'F' || ((i / 8) %% 16 + 1), '/dev/ttyUSB0', %1, %2, "
                "24.0 + (i %% 80) / 10.0, CASE WHEN %3 THEN 'fail' ELSE 'pass' END, "
                "CASE WHEN %3 THEN 1 ELSE 0 END, "
                "CASE WHEN %3 THEN 'Error! Unit not in Loader Mode! Exiting script' ELSE '' END, "
                "'result: pass' || chr(10), %4, "
                "'image: app.bin: 262144 v' || (i * 3 / TOTAL) || chr(10), "
                "'SN' || %6, %5, i / 8 + 1")
            .replace("%%", "%")
            .replace("TOTAL", QString::number(total));
    if (dialect == SqlDialect::Sqlite) {
        const QString at = "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * " + step +
                           " + %1) || ' seconds')";
        return QString("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "%2) INSERT INTO flashes (%3) SELECT %4 FROM n")
            .arg(first)
            .arg(first + count - 1)
            .arg(columns, common.arg(at.arg(0), at.arg(24), fail,
                                     "printf('%08x-0000-4000-8000-%012x', i / 65536, i)",
                                     "lower(hex(randomblob(32)))",
                                     "printf('%08d', i - CASE WHEN i % 20 = 7 THEN 8 ELSE 0 END)"))
            .replace("chr(10)", "char(10)");
    }
    const QString at =
        "timestamptz '2026-01-01 00:00:00Z' + (i * " + step + " + %1) * interval '1 second'";
    return QString("INSERT INTO flashes (%1) SELECT %2 FROM generate_series(%3::bigint, %4) AS i")
        .arg(columns,
             common.arg(at.arg(0), at.arg(24), fail, "md5(i::text)::uuid",
                        "md5(i::text) || md5((i + 1)::text)",
                        "lpad((i - CASE WHEN i % 20 = 7 THEN 8 ELSE 0 END)::text, 8, '0')"))
        .arg(first)
        .arg(first + count - 1);
}

// The table as an earlier version made it (no index on started or serial), filled.
bool fill(RecordTable& table, SqlDialect dialect, qint64 records)
{
    if (!table.create())
        return false;
    QSqlQuery query(table.db());
    for (const char* index : {"flashes_started", "flashes_serial"})
        if (!query.exec(QString("DROP INDEX %1").arg(index)))
            return table.fail(query.lastError());
    for (qint64 first = 0; first < records; first += kChunk)
        if (!query.exec(
                fill_statement(dialect, first, std::min<qint64>(kChunk, records - first), records)))
            return table.fail(query.lastError());
    return dialect == SqlDialect::Sqlite || query.exec("ANALYZE flashes") ||
           table.fail(query.lastError());
}

void write_station(const std::string& dir, const std::string& records)
{
    write_file(dir + "/LoaderDefault.ini",
               "Port=COM1\nBaud=115200\n8\n0\n1\nScript=flash.sld\n7\nMode=Automatic\n");
    write_file(dir + "/flash.sld", "_FI\n");
    write_file(dir + "/line.ini", "[station]\nname=Line 1\nrecords=" + records +
                                      "\n[units]\nF1=" + dir + "/no-such-device\n");
}

struct Measured {
    double seconds = -1;
    long peak_kb = -1;
};

// `program` run in `dir` as a process of its own; its exit status is not judged (the start's unit
// fails), only that it ended by itself.
Measured run(const std::string& program, const std::string& dir, std::vector<std::string> args)
{
    QElapsedTimer wall;
    wall.start();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1)
        return {};
    return {static_cast<double>(wall.elapsed()) / 1000.0, usage.ru_maxrss};
}

void print(const char* store, qint64 records, const char* what, Measured m, const char* target)
{
    std::printf("%s, %lld records, %s: %.2f s, peak memory %.1f MB%s\n", store,
                static_cast<long long>(records), what, m.seconds,
                static_cast<double>(m.peak_kb) / 1024.0, target);
    std::fflush(stdout);
}

const std::vector<std::string> kDay = {"--since", "2026-06-01", "--until", "2026-06-02"};

std::vector<std::string> with_day(std::vector<std::string> args)
{
    args.insert(args.end(), kDay.begin(), kDay.end());
    args.push_back("line.ini");
    return args;
}

// Every measurement on the station folder `dir` over a filled store.
void measure(const char* store, const std::string& dir, qint64 records)
{
    const std::vector<std::string> start = {"--headless", "line.ini"};
    if (const char* before = std::getenv("KESTRIN_STATION_BEFORE")) {
        print(store, records, "before: start", run(before, dir, start), "");
        print(store, records, "before: one-day report",
              run(before, dir,
                  {"--report", "report.html", "--since", "2026-06-01", "--until", "2026-06-02",
                   "line.ini"}),
              "");
    }
    const std::string station = KESTRIN_BUILD_DIR "/kestrin-station";
    print(store, records, "first one-day report, making the indexes",
          run(station, dir, with_day({"--report", "r.html"})), "");
    print(store, records, "start", run(station, dir, start), " (target < 1 s)");
    print(store, records, "one-day report", run(station, dir, with_day({"--report", "r.html"})),
          " (target < 1 s)");
    print(store, records, "one-day CSV export",
          run(station, dir, with_day({"--export-csv", "day.csv"})), " (target < 1 s)");
    print(store, records, "one-day JSON export",
          run(station, dir, with_day({"--export-json", "day.jsonl"})), " (target < 1 s)");
    if (records <= 2000000)
        print(store, records, "the whole year's report",
              run(station, dir, {"--report", "r.html", "line.ini"}),
              " (target < 10 s and 200 MB for a million)");
}

bool in_sqlite(qint64 records)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    {
        QString error;
        auto connection =
            sqlite_connection(QString::fromStdString(folder + "/records.sqlite"), error);
        RecordTable table(connection->db(), SqlDialect::Sqlite, "flashes");
        if (!fill(table, SqlDialect::Sqlite, records)) {
            std::fprintf(stderr, "SQLite: %s\n", qPrintable(table.error()));
            return false;
        }
    }
    write_station(folder, "records.sqlite");
    measure("SQLite", folder, records);
    return true;
}

bool in_postgresql(qint64 records)
{
    PostgresServer server;
    if (!server.running()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", server.error().c_str());
        return false;
    }
    {
        auto connection =
            database_connection(std::get<DatabaseAddress>(parse_database_url(server.url())));
        RecordTable table(connection->db(), SqlDialect::Postgres, "flashes");
        if (!connection->db().open() ||
            !QSqlQuery(connection->db()).exec("SET statement_timeout = 0") ||
            !fill(table, SqlDialect::Postgres, records)) {
            std::fprintf(stderr, "PostgreSQL: %s %s\n",
                         qPrintable(connection->db().lastError().text()),
                         qPrintable(table.error()));
            return false;
        }
    }
    QTemporaryDir dir;
    write_station(dir.path().toStdString(), server.url());
    measure("PostgreSQL", dir.path().toStdString(), records);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 records = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string only = argc > 2 ? argv[2] : "";
    if (only != "postgresql" && !in_sqlite(records))
        return 1;
    if (only != "sqlite" && !in_postgresql(records))
        return 1;
    return 0;
}
