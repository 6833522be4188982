#pragma once
// The units a station has started and not yet recorded, kept in the station's own SQLite file
// beside the station file (<station base name>.station.sqlite), whichever store keeps the
// records.
//
// A unit is entered, with the record key, name, port, adapter, start time and journal file of
// its run, before its process starts, and struck off once its record is kept. A run whose record
// could not be kept stays, with what it ended as. So whatever ends the station, what the ledger
// still lists at the next start (when no other station holds the station file's lock, see
// station_lock.h) are runs that nobody recorded: record_leftover_runs() makes each a record,
// from the ledger and its journal file, and strikes it off. A run that was still running becomes
// a failed record with exit_status NULL and the reason kInterruptedReason; its journal is what
// had reached the disk, with a closing `station:` line.
//
// The record keeps its key, so a run recorded again after its first record's commit (the
// station ended between the commit and the strike) is not kept twice.
//
// A station with a hook (record_hook.h) adds the hook's input to the ledger in the transaction
// that strikes the run off, and takes it out once the hook has taken it: what the ledger holds
// of them at the next start is delivered then.
//
// A run the ledger lists at the next start has its values settled by its journal on disk, before
// its record is kept; then the values still given to the station's other runs are settled by
// whether those have a record (value_store.h).

#include "station/records/records.h"
#include "station/run/run_journal.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;
class SqlConnection;
class ValueStore;

inline constexpr const char* kInterruptedReason =
    "interrupted: the station ended while this unit ran";

// A record a hook has still to be given: its place in the order the records were kept, and the
// hook's input.
struct HookDelivery {
    qint64 seq = 0;
    QString key;
    QByteArray input;
};

// The hook's input for a record: record_json() with the journal file's path as journal_file.
QByteArray hook_input(const FlashRecord& record, const QString& journal_file);

// At most `limit` deliveries after `after`, in order, read on a connection of the caller's own
// to the ledger's file; nothing and the message on a failure.
std::optional<std::vector<HookDelivery>> read_hook_deliveries(QSqlDatabase db, qint64 after,
                                                              int limit, QString& error);

// A run the ledger lists: the record as far as it is known, and its journal file.
struct LedgerEntry {
    FlashRecord record;
    QString journal_file;
    bool ended = false; // the run ended (its record could not be kept); else it was running
};

class RunLedger {
public:
    ~RunLedger();

    // The ledger in `path`, made when missing; nothing and the message when it cannot be opened
    // or written.
    static std::unique_ptr<RunLedger> open(const QString& path, QString& error);

    // False and error() when the ledger could not be written.
    bool enter(const FlashRecord& started, const QString& journal_file);
    // Struck off, with the hook's input for its record added in the same transaction when it is
    // given.
    bool strikeOff(const QString& key, const QByteArray& hook_input = {});
    // The hook took the record's input.
    bool delivered(const QString& key);
    std::optional<int> deliveriesWaiting();
    // A run that ended and whose record could not be kept: what it ended as.
    bool keepEnded(const FlashRecord& record);
    std::optional<std::vector<LedgerEntry>> entries();

    const QString& error() const { return error_; }

private:
    explicit RunLedger(std::unique_ptr<SqlConnection> connection);
    bool fail(const QString& text);

    std::unique_ptr<SqlConnection> connection_;
    QString error_;
};

// Every run the ledger lists, its values settled in `values` (when the station gives any),
// recorded in `store` and struck off, its record's delivery added for the hook `to_hook`; the
// number recorded, or nothing and the message.
// `station_version` goes into each record.
std::optional<int> record_leftover_runs(RunLedger& ledger, RecordStore& store, ValueStore* values,
                                        bool to_hook, const QString& station_version,
                                        const QString& upload_word, QString& error);

// The record's journal and what it tells (uploads, answers, images, the script's digest and the
// program's version), from the journal's lines.
void take_journal_facts(FlashRecord& record, const RunJournal& journal);
