#pragma once
// ValueStore: the state of a station's value pools (file/value_pools.h), kept where its records
// are: in the records' SQLite file for that one station, or in their PostgreSQL database, shared by
// every station of it, so that two stations drawing from one pool never give the same value.
//
// Two tables:
//
//   value_pools (pool PRIMARY KEY, definition, next_index, size, refilled_from)
//       a pool's definition as the station file gave it last, and the index of its next value
//       not yet made ready
//   pool_values (pool, value, idx, definition, state, record_key, station, unit, given, returns;
//                PRIMARY KEY (pool, value))
//       every value made ready: `free` until it is first given; `given` while the run of
//       record_key may still send it; `spent` once it may have reached a unit; `returned` once it
//       certainly never left the computer, waiting to be given again (`returns` counts how often
//       that happened)
//
// Giving never reads and then writes, and never waits for another station: a unit takes the
// first waiting value of each pool (returned ones before free ones, each in the order of the pool)
// with one UPDATE whose row is chosen FOR UPDATE SKIP LOCKED in PostgreSQL, so that another
// station's run that holds one takes the next instead of waiting. When none waits, the pool's
// next kRefillValues (64) values are made ready: its next_index is counted on with one UPDATE
// under the lock of its row, and the values are inserted under the unique (pool, value), which a
// value given under another definition keeps out. A unit's values are taken in one transaction,
// all or none, so a unit that cannot have them all leaves no gap; values made ready are given
// next, whatever ends the station.
//
// Whether a run's value may have reached its unit is the run's journal's to say (`value: NAME`
// lines, run/run_journal.h): settle() spends those and returns the others when the journal is
// whole, and spends them all when it may not be. What a station that ended left given is settled
// as it starts again: the runs its ledger lists by their journals on disk (run_ledger.h), and then
// every value still given to a run of that station: spent when the run has a record (it ran, and
// its values could not be settled as it ended), back to its pool when it has none (the run never
// started: the value is taken before the run enters the ledger).
//
// A definition that changed in the station file is taken when none of the values given under
// another definition (spent, or given to a run) is one of its values; otherwise the store is not
// opened, with a message that names such a value. The values that waited under the old one are
// dropped: they never left the computer. Every call is on the thread that opened the
// store; the calls of a run's start wait for another program's lock on an SQLite file for at most
// a second, and for a PostgreSQL database as its connection allows (connect_options()). After a
// statement failed, the database connection is opened again before the next call, so that a
// server that went away and came back serves the next unit.

#include "script/script_values.h"
#include "station/file/station_file.h"
#include "station/records/records.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QSqlError;
class SqlConnection;

class ValueStore {
public:
    ~ValueStore();

    // The pools of `settings` that the station gives values from (count and list), in the store
    // its records go to, ready; nothing for a station without such pools, or when the store
    // cannot be opened (then `error`).
    static std::unique_ptr<ValueStore> open(const StationSettings& settings, QString& error);

    // One value of each pool for the run `key` of `unit`, in the order of the station file; or
    // why there are none ("pool SERIAL is used up (last SN999999)").
    std::variant<GivenValues, QString> take(const QString& key, const QString& unit);
    // The run `key` has ended: the values of the pools named in `sent` are spent, and the others
    // go back when `journal_whole` (otherwise they are spent too). False when the store could not
    // be told (error()): the values then stay given, never to be given again.
    bool settle(const QString& key, const std::vector<std::string>& sent, bool journal_whole);
    // The values still given to runs of this station, once its ledger's runs are settled: spent
    // when `records` keeps the run's record, back to their pools when it does not. False on a
    // failure.
    bool settleLeftOver(RecordStore& records);

    const QString& error() const { return error_; }

private:
    ValueStore(std::unique_ptr<SqlConnection> connection, bool postgres, QString station,
               std::vector<ValuePool> pools);
    bool prepare();
    bool adopt(const ValuePool& pool);
    std::optional<QString> overlap(const ValuePool& pool);
    std::variant<GivenValue, QString> takeOne(const ValuePool& pool, const QString& key,
                                              const QString& unit);
    std::optional<std::string> takeWaiting(const ValuePool& pool, const QString& key,
                                           const QString& unit, bool& failed);
    std::variant<bool, QString> refill(const ValuePool& pool);
    QString outOfValues(const ValuePool& pool);
    bool fail(const QString& text);
    QString databaseFailed(const QSqlError& error);
    bool connected();

    std::unique_ptr<SqlConnection> connection_;
    bool postgres_;
    QString station_;
    std::vector<ValuePool> pools_;
    QString error_;
    bool broken_ = false; // a statement failed: a database connection is opened again first
};
