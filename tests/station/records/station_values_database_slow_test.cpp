// Two stations draw serial numbers from one pool in a PostgreSQL database of the test's own, the
// real kestrin writing each into its simulated unit and reading it back. On each line one unit is
// not ready and fails before its serial is sent, and one does not keep its serial and fails after.
// Which of the other runs pass depends on how fast a loaded machine lets the units answer their
// queries; what is asserted of the values holds whichever way each run went, as its journal tells.

#include "station/file/database_url.h"
#include "station/records/record_sql.h"
#include "station/records/value_store.h"
#include "tests/station/records/postgres_server.h"
#include "tests/station/station_program.h"

#include <QSqlQuery>

#include <map>
#include <set>

namespace {

constexpr int kUnits = 16;
constexpr int kCycles = 3;

const std::string kScript =
    "_TC \"^M\"\n_QC \"READY\"\n_CN \"yes\" _SC \"${NOT_READY}\"\n"
    "_SC \"serial ${SERIAL}\"\n_QC \"serial\"\n"
    "_CN \"${SERIAL}\" _DM \"Error! The unit did not keep ${SERIAL}\"\n_FI\n";

std::string unit_name(int i)
{
    return QString("U%1").arg(i + 1, 2, 10, QChar('0')).toStdString();
}

// U02 is not ready; U03 keeps no serial; the others do as they are told. No unit echoes: an echo
// is flushed only when it comes within the 200 ms before the carriage return, and a loaded
// machine may take longer to send it.
std::vector<std::unique_ptr<SimProcess>> line_at(const TempWorkDir& dir, const std::string& name,
                                                 const std::string& records)
{
    station_folder(dir, kScript);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string file = "[station]\nname=" + name + "\nparallel=16\nrecords=" + records +
                       "\n[values]\nSERIAL=count SN000001..SN999999\n[units]\n";
    for (int i = 0; i < kUnits; ++i) {
        const std::string unit = unit_name(i);
        std::vector<std::string> args{"--no-echo", "--reply",
                                      i == 1 ? "READY=ready: not yet" : "READY=ready: yes"};
        if (i != 2)
            args.insert(args.end(), {"--setting", "serial"});
        sims.push_back(sim_at(dir, unit, args));
        file += unit + "=" + dir.path(unit + ".tty") + "\n";
    }
    dir.write("line.ini", file);
    return sims;
}

// The number of the pool's values in each state.
std::map<std::string, int> states_in(const std::string& url)
{
    std::map<std::string, int> states;
    const auto connection = database_connection(std::get<DatabaseAddress>(parse_database_url(url)));
    QSqlQuery query(connection->db());
    if (connection->db().open() &&
        query.exec("SELECT state, COUNT(*) FROM pool_values GROUP BY state"))
        while (query.next())
            states[query.value(0).toString().toStdString()] = query.value(1).toInt();
    return states;
}

} // namespace

TEST(StationValuesDatabase, TwoStationsNeverGiveAValueTwiceAndGiveAgainWhatWasNeverSent)
{
    PostgresServer server;
    ASSERT_TRUE(server.running()) << server.error();
    TempWorkDir a, b;
    const auto sims_a = line_at(a, "Line A", server.url());
    const auto sims_b = line_at(b, "Line B", server.url());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        QProcess station_a, station_b;
        start_station(station_a, a.path(), {"--headless", "line.ini"});
        start_station(station_b, b.path(), {"--headless", "line.ini"});
        for (QProcess* station : {&station_a, &station_b}) {
            const StationResult run = finish_station(*station);
            EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
            EXPECT_NE(run.out.find(" running\nrecords: "), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("not started"), std::string::npos) << run.out;
        }
    }

    const std::vector<FlashRecord> records = all_records(server.url());
    ASSERT_EQ(records.size(), static_cast<std::size_t>(2 * kUnits * kCycles));
    std::map<QString, const FlashRecord*> sent_by; // a serial, and the run that sent it
    std::multimap<QString, const FlashRecord*> given_to;
    int unsent = 0;
    for (const FlashRecord& r : records) {
        SCOPED_TRACE(r.station.toStdString() + " " + r.unit.toStdString());
        EXPECT_EQ(r.values, "SERIAL=" + r.serial + "\n");
        const bool sent = r.journal.contains("\nvalue: SERIAL\n");
        EXPECT_FALSE(sent && r.unit == "U02") << r.journal.toStdString();
        EXPECT_FALSE(r.passed && (r.unit == "U02" || r.unit == "U03")) << r.journal.toStdString();
        EXPECT_TRUE(!r.passed || sent) << r.journal.toStdString();
        given_to.insert({r.serial, &r});
        if (!sent)
            ++unsent;
        else
            EXPECT_TRUE(sent_by.emplace(r.serial, &r).second)
                << "sent twice: " << r.serial.toStdString();
    }
    // A serial that may have reached a unit was given to no run after: any other run it was given
    // to had ended, without sending it, before the one that sent it started.
    for (const auto& [serial, sender] : sent_by) {
        const auto [first, last] = given_to.equal_range(serial);
        for (auto other = first; other != last; ++other) {
            if (other->second != sender) {
                EXPECT_LE(other->second->ended, sender->started) << serial.toStdString();
            }
        }
    }
    // The serials of the runs that never sent theirs were given again, but for those that wait to
    // be given next; every value made ready is given or waits.
    const std::map<std::string, int> states = states_in(server.url());
    const auto in = [&states](const std::string& state) {
        const auto found = states.find(state);
        return found == states.end() ? 0 : found->second;
    };
    EXPECT_EQ(in("given"), 0);
    EXPECT_EQ(in("spent"), static_cast<int>(sent_by.size()));
    EXPECT_LE(in("returned"), 2 * kUnits); // at most the last cycle's runs went back unsent
    EXPECT_EQ((in("free") + in("spent") + in("returned")) % 64, 0); // made ready 64 at a time
    EXPECT_GE(unsent, 2 * kCycles);                                 // U02's runs at least
    int not_given_again = 0;
    for (const FlashRecord& r : records) {
        const auto [first, last] = given_to.equal_range(r.serial);
        const bool later = std::any_of(
            first, last, [&r](const auto& other) { return other.second->started > r.started; });
        if (!r.journal.contains("\nvalue: SERIAL\n") && !later)
            ++not_given_again;
    }
    EXPECT_EQ(not_given_again, in("returned"));
}

// A station whose database went away gives no values meanwhile, and gives them again, from where
// the pool stood, once the server is back.
TEST(StationValuesDatabase, AServerThatComesBackServesTheNextUnit)
{
    PostgresServer server;
    ASSERT_TRUE(server.running()) << server.error();
    TempWorkDir dir;
    StationSettings settings;
    settings.name = "Line C";
    settings.folder = dir.path();
    settings.records = server.url();
    settings.values.push_back(
        std::get<ValuePool>(ValuePool::read("SERIAL", "count SN01..SN99", dir.path())));
    QString error;
    auto store = ValueStore::open(settings, error);
    ASSERT_TRUE(store) << error.toStdString();
    const auto serial = [&store](const QString& key) {
        auto taken = store->take(key, "C1");
        return std::holds_alternative<GivenValues>(taken)
                   ? std::get<GivenValues>(taken).front().value
                   : std::get<QString>(taken).left(8).toStdString();
    };
    EXPECT_EQ(serial("k1"), "SN01");
    ASSERT_TRUE(store->settle("k1", {}, true));
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(serial("k2"), "values: ");
    EXPECT_FALSE(store->settle("k2", {}, true));
    ASSERT_TRUE(server.start());
    EXPECT_EQ(serial("k3"), "SN01"); // what went back is given first
    EXPECT_EQ(serial("k4"), "SN02");
}
