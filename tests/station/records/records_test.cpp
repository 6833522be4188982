// Record stores without a database server: record_key in SQLite (a record written twice is kept
// once; a file from before record_key gets the column), the status texts, and a spooled store
// whose database is not there (its records wait, survive the store, and say why).

#include "station/records/record_sql.h"
#include "station/records/records.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// The times carry milliseconds (5 and 405 ms) in UTC, so a store that reads them back equal keeps
// millisecond precision and the time zone.
FlashRecord record_of(const QString& unit, const QString& key)
{
    return FlashRecord{.station = "Bench S",
                       .unit = unit,
                       .started = QDateTime(QDate(2026, 12, 9), QTime(13, 15, 0, 5), Qt::UTC),
                       .ended = QDateTime(QDate(2026, 12, 9), QTime(13, 15, 9, 405), Qt::UTC),
                       .seconds = 9.4,
                       .passed = true,
                       .exit_status = 0,
                       .journal = "result: pass\n",
                       .key = key};
}

// An SQLite file made by another program, with these statements.
bool made_by_hand(const QString& path, const QStringList& statements)
{
    // The connection lives in the inner block so that it is gone before removeDatabase; each
    // statement runs only while every earlier step succeeded.
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "by-hand");
        db.setDatabaseName(path);
        made = db.open();
        for (const QString& statement : statements)
            made = made && QSqlQuery(db).exec(statement);
    }
    QSqlDatabase::removeDatabase("by-hand");
    return made;
}

} // namespace

TEST(RecordStores, StatusTexts)
{
    // The text depends only on the waiting count: a problem changes nothing, and even a count of 0
    // with a problem reads "0 waiting".
    EXPECT_EQ(records_status_text({0, ""}), "records: all in the database");
    EXPECT_EQ(records_status_text({3, ""}), "records: 3 waiting for the database");
    EXPECT_EQ(records_status_text({3, "no route"}), "records: 3 waiting for the database");
    EXPECT_EQ(records_status_text({0, "no route"}), "records: 0 waiting for the database");
    // Each call gives a new key of 36 characters, the length of the keys used in these tests.
    EXPECT_NE(new_record_key(), new_record_key());
    EXPECT_EQ(new_record_key().size(), 36);
}

TEST(RecordStores, SqliteKeepsEachKeyOnceAndGivesAnOlderFileTheKey)
{
    TempWorkDir dir;
    const QString path = QString::fromStdString(dir.path("records.sqlite"));
    // The table has no record_key column and already holds A0; opening the store must add the
    // column and keep that row.
    ASSERT_TRUE(made_by_hand(
        path, {"CREATE TABLE flashes (id INTEGER PRIMARY KEY, station TEXT, unit TEXT, port TEXT, "
               "adapter TEXT, started TEXT, ended TEXT, seconds REAL, result TEXT, exit_status "
               "INTEGER, reason TEXT, uploads TEXT, answers TEXT, journal TEXT)",
               "INSERT INTO flashes (unit, result) VALUES ('A0', 'fail')"}));

    QString error;
    const auto store = open_record_store(path.toStdString(), error);
    ASSERT_NE(store, nullptr) << error.toStdString();
    // A plain SQLite store has nothing waiting, so it reports no status at all.
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_EQ(store->write(record_of("A1", "0b8f3c1e-1111-4222-8333-444455556666")),
              WriteResult::kept);
    // A2 reuses A1's key: the write still says kept, but no second row is stored, so readAll gives
    // A0, A1 and A3.
    EXPECT_EQ(store->write(record_of("A2", "0b8f3c1e-1111-4222-8333-444455556666")),
              WriteResult::kept);
    EXPECT_EQ(store->write(record_of("A3", "9d4c2a10-5555-4666-8777-888899990000")),
              WriteResult::kept);
    const auto all = store->readAll();
    ASSERT_TRUE(all) << store->error().toStdString();
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].unit, "A0");
    // The row from before the column existed reads back with an empty key.
    EXPECT_EQ((*all)[0].key, "");
    EXPECT_EQ((*all)[1].unit, "A1");
    EXPECT_EQ((*all)[1].key, "0b8f3c1e-1111-4222-8333-444455556666");
    // started reads back equal to what was written, milliseconds and UTC included.
    EXPECT_EQ((*all)[1].started, record_of("", "").started);
    EXPECT_EQ((*all)[1].exit_status, 0);
    EXPECT_EQ((*all)[2].unit, "A3");
}

// A table whose column has another type is refused as the store opens, naming the column: a
// record would be written wrong, or not at all, after a unit had been flashed.
TEST(RecordStores, AColumnOfAnotherTypeIsNamedAsTheStoreOpens)
{
    TempWorkDir dir;
    const QString path = QString::fromStdString(dir.path("typed.sqlite"));
    // seconds is declared VARCHAR(10), where a record needs REAL, so opening the store must fail
    // and name that column.
    ASSERT_TRUE(made_by_hand(path, {"CREATE TABLE flashes (id INTEGER PRIMARY KEY, station TEXT, "
                                    "unit TEXT, seconds VARCHAR(10), serial INT)"}));
    QString error;
    EXPECT_EQ(open_record_store(path.toStdString(), error), nullptr);
    EXPECT_EQ(error,
              path + ": column seconds of table flashes is VARCHAR(10); a record needs REAL");
}

TEST(RecordStores, ASpooledStoreKeepsWhatItCannotSend)
{
    TempWorkDir dir;
    // A socket folder where no server listens: every attempt fails at once, without a network.
    const std::string url = "postgresql://kestrin@" +
                            QString::fromStdString(dir.path()).replace("/", "%2F").toStdString() +
                            ":5432/postgres";
    const std::string spool = dir.path("line.spool.sqlite");
    const std::string socket = dir.path(".s.PGSQL.5432");
    QString error;
    {
        const auto store = open_record_store(url, error, spool);
        ASSERT_NE(store, nullptr) << error.toStdString();
        // The spy counts statusChanged; each kept write raises it at least once.
        QSignalSpy changed(store.get(), &RecordStore::statusChanged);
        EXPECT_EQ(store->write(record_of("A1", new_record_key())), WriteResult::kept);
        EXPECT_EQ(store->write(record_of("A2", new_record_key())), WriteResult::kept);
        EXPECT_GE(changed.count(), 2);
        // drain() makes one attempt, which fails on the missing socket, so both records still wait
        // and the problem names the socket path.
        store->drain();
        const RecordsStatus status = store->status().value();
        EXPECT_EQ(status.waiting, 2);
        EXPECT_NE(status.problem.toStdString().find(socket), std::string::npos)
            << status.problem.toStdString();
        // Reading goes straight to the database, so it fails, with an error that starts with the
        // URL and names the socket.
        EXPECT_FALSE(store->readAll());
        EXPECT_NE(store->error().toStdString().find(url + ": "), std::string::npos)
            << store->error().toStdString();
        EXPECT_NE(store->error().toStdString().find(socket), std::string::npos)
            << store->error().toStdString();
    }
    // A new store on the same spool file finds both records still waiting, so they outlived the
    // first store.
    const auto again = open_record_store(url, error, spool);
    ASSERT_NE(again, nullptr) << error.toStdString();
    again->drain();
    EXPECT_EQ(again->status().value().waiting, 2);

    // A spool in a folder that does not exist is refused, with an error that starts with the
    // spool's path.
    EXPECT_EQ(open_record_store(url, error, dir.path("none/line.spool.sqlite")), nullptr);
    EXPECT_TRUE(error.startsWith(QString::fromStdString(dir.path("none/line.spool.sqlite: "))))
        << error.toStdString();
    // A query parameter outside the known list is refused when the store opens, and the error
    // lists the parameters it does take.
    EXPECT_EQ(open_record_store("postgresql://kestrin@localhost/x?a=b", error, spool), nullptr);
    EXPECT_EQ(
        error,
        "postgresql://kestrin@localhost/x?a=b: unknown parameter 'a' (the parameters are sslmode, "
        "sslrootcert, sslcert, sslkey, sslcrl, connect_timeout, application_name)");
}

// A file of an earlier version gets the indexes as the store opens; a period is read by its
// records alone: in the order of id, and through the index on started, as the report's
// statements over a period are.
TEST(RecordStores, APeriodIsReadThroughTheIndexOnStarted)
{
    TempWorkDir dir;
    const QString path = QString::fromStdString(dir.path("records.sqlite"));
    ASSERT_TRUE(made_by_hand(path, {"CREATE TABLE flashes (id INTEGER PRIMARY KEY, station TEXT, "
                                    "unit TEXT, started TEXT)"}));
    QString error;
    const auto store = open_record_store(path.toStdString(), error);
    ASSERT_NE(store, nullptr) << error.toStdString();
    // Positions 0 and 3 start the day before; 1, 2, 4 and 5 start at +1200, +600, -600 and -1200
    // seconds. The period (one hour before day up to a day after) takes A1, A2, A4 and A5 in order
    // of id, though A1 starts latest.
    const QDateTime day = record_of("", "").started;
    for (int n = 0; n < 6; ++n) {
        FlashRecord record = record_of(QString("A%1").arg(n), new_record_key());
        record.started =
            day.addSecs(n % 3 == 0 ? -86400 : 600 * (3 - n)); // the day before, or on it
        ASSERT_EQ(store->write(record), WriteResult::kept);
    }
    QStringList units;
    ASSERT_TRUE(store->eachRecordIn({.since = day.addSecs(-3600), .until = day.addSecs(86400)},
                                    [&units](const FlashRecord& record) { units << record.unit; }));
    EXPECT_EQ(units, (QStringList{"A1", "A2", "A4", "A5"}));

    // A connection of its own, so the plans come from SQLite itself, separate from the store.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plans");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    for (const QString& statement :
         {QString("SELECT * FROM flashes WHERE started >= ? AND started < ? ORDER BY id"),
          QString("SELECT COUNT(*), MIN(started) FROM flashes WHERE started >= ?"),
          QString("SELECT unit, COUNT(*) FROM flashes WHERE started >= ? AND started < ? "
                  "GROUP BY unit")}) {
        QSqlQuery plan(db);
        plan.prepare("EXPLAIN QUERY PLAN " + statement);
        // Each '?' gets the same day as its value, so the query can be planned with its range.
        for (qsizetype bound = statement.count('?'); bound > 0; --bound)
            plan.addBindValue(iso_utc(day));
        ASSERT_TRUE(plan.exec()) << statement.toStdString();
        QString steps;
        while (plan.next())
            steps += plan.value(3).toString() + "\n";
        // The index may appear with both bounds or with the lower bound only, depending on whether
        // the statement has an upper bound.
        EXPECT_TRUE(steps.contains("INDEX flashes_started (started>? AND started<?)") ||
                    steps.contains("INDEX flashes_started (started>?)"))
            << statement.toStdString() << "\n"
            << steps.toStdString();
    }
    // The query and the connection must be released before removeDatabase, or the connection would
    // still be in use.
    db.close();
    db = {};
    QSqlDatabase::removeDatabase("plans");
}
