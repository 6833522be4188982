/*
 * Keeps, in its own SQLite file, a `running` table of runs started and not yet recorded, and a
 * `hook_deliveries` queue of hook inputs still to be handed over. A run is entered before it
 * starts. If its record could not be kept, keepEnded() stores what it ended as. Once the record is
 * kept, strikeOff() deletes the row and queues the hook input in one transaction, and delivered()
 * removes that input after the hook takes it. At the next start record_leftover_runs() walks
 * entries(), rebuilds each record from its row and journal file, writes it and strikes it off.
 * Members report failure through fail(), so error() holds the latest message.
 */
#include "station/records/run_ledger.h"

#include "station/records/record_sql.h"
#include "station/records/value_store.h"
#include "station/run/journal_file.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The columns ended, seconds, result, exit_status and reason stay NULL until keepEnded(); a NULL
// result is what entry_of takes as a run that was still running.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS running (record_key TEXT PRIMARY KEY, station TEXT, unit TEXT, "
    "port TEXT, adapter TEXT, started TEXT, journal_file TEXT, ended TEXT, seconds REAL, "
    "result TEXT, exit_status INTEGER, reason TEXT, serial TEXT, release TEXT, "
    "release_sha256 TEXT, release_signer TEXT, given_values TEXT)";
// The records a hook has still to be given, in the order they were kept: each added in the
// transaction that strikes its run off, so a record is never kept without its delivery waiting.
constexpr const char* kCreateDeliveries =
    "CREATE TABLE IF NOT EXISTS hook_deliveries (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "record_key TEXT UNIQUE, input TEXT)";
// Columns that a ledger made by an earlier version lacks.
constexpr const char* kAddedColumns[] = {"release", "release_sha256", "release_signer",
                                         "given_values"};

// A journal file holds the bounded journal and the station's few lines after it.
constexpr std::size_t kJournalFileLimit = kMaxJournalBytes + (64 << 10);

// A missing exit status is bound as a typed Int null, so the column holds SQL NULL rather than 0
// and entry_of reads it back as no exit status.
QVariant optional_int(const std::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Int));
}

// The column numbers follow the SELECT list in entries(), from 0 = record_key to 16 =
// given_values, so the two must change together. Only the text "pass" counts as passed, and a NULL
// time column gives an invalid QDateTime.
LedgerEntry entry_of(const QSqlQuery& row)
{
    const auto text = [&](int column) { return row.value(column).toString(); };
    LedgerEntry entry{.record = {.station = text(1),
                                 .unit = text(2),
                                 .port = text(3),
                                 .adapter = text(4),
                                 .started = QDateTime::fromString(text(5), Qt::ISODateWithMs),
                                 .ended = QDateTime::fromString(text(7), Qt::ISODateWithMs),
                                 .seconds = row.value(8).toDouble(),
                                 .passed = text(9) == "pass",
                                 .reason = text(11),
                                 .key = text(0),
                                 .serial = text(12),
                                 .release = text(13),
                                 .release_sha256 = text(14),
                                 .release_signer = text(15),
                                 .values = text(16)},
                      .journal_file = text(6),
                      .ended = !row.isNull(9)};
    // A NULL exit status, whether the run never ended or ended without one, leaves the optional
    // empty.
    if (!row.isNull(10))
        entry.record.exit_status = row.value(10).toInt();
    return entry;
}

// A run that was running when the station ended: failed, no exit status, ended when its journal
// was last written.
void make_interrupted(LedgerEntry& entry)
{
    FlashRecord& r = entry.record;
    // A missing journal file gives an invalid time, so the run's end falls back to its start.
    const QDateTime written = QFileInfo(entry.journal_file).lastModified().toUTC();
    // Example: started 10:00:00.000 and journal last written 10:02:30.000 give ended 10:02:30.000;
    // a file time before the start gives ended = started and 0 seconds.
    r.ended = written.isValid() && written >= r.started ? written : r.started;
    // 150000 ms between start and end become 150.0 seconds.
    r.seconds = static_cast<double>(r.started.msecsTo(r.ended)) / 1000.0;
    r.passed = false;
    r.exit_status.reset();
    r.reason = kInterruptedReason;
}

} // namespace

// Private: only open() builds a ledger, after its tables are made and the file is found writable.
RunLedger::RunLedger(std::unique_ptr<SqlConnection> connection) : connection_(std::move(connection))
{
}

RunLedger::~RunLedger() = default;

std::unique_ptr<RunLedger> RunLedger::open(const QString& path, QString& error)
{
    auto connection = sqlite_connection(path, error);
    if (!connection)
        return nullptr;
    QSqlQuery query(connection->db());
    // Both tables use IF NOT EXISTS, so opening an existing ledger leaves its rows as they are.
    if (!query.exec(kCreate) || !query.exec(kCreateDeliveries)) {
        error = path + ": " + sql_error_text(query.lastError());
        return nullptr;
    }
    QSqlQuery columns(connection->db());
    // The names of the columns `running` has now, for the check below.
    QStringList present;
    if (columns.exec("SELECT name FROM pragma_table_info('running')"))
        while (columns.next())
            present << columns.value(0).toString();
    // A ledger made without, say, release and given_values gets both added as TEXT; existing rows
    // then hold NULL there, which entry_of reads as empty strings.
    for (const char* column : kAddedColumns)
        if (!present.contains(column) &&
            !query.exec(QString("ALTER TABLE running ADD COLUMN %1 TEXT").arg(column))) {
            error = path + ": " + sql_error_text(query.lastError());
            return nullptr;
        }
    // sqlite_writable fills `error` itself; only the path is put in front.
    if (!sqlite_writable(connection->db(), error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return std::unique_ptr<RunLedger>(new RunLedger(std::move(connection)));
}

// Returns false so that callers can write `return query.exec() || fail(...)`.
bool RunLedger::fail(const QString& text)
{
    error_ = text;
    return false;
}

// INSERT OR REPLACE: entering a key the ledger already lists replaces its row, so ended and result
// go back to NULL.
bool RunLedger::enter(const FlashRecord& started, const QString& journal_file)
{
    QSqlQuery query(connection_->db());
    query.prepare(
        "INSERT OR REPLACE INTO running (record_key, station, unit, port, adapter, started, "
        "journal_file, serial, release, release_sha256, release_signer, given_values) VALUES (?, "
        "?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const QVariant& value :
         {QVariant(started.key), QVariant(started.station), QVariant(started.unit),
          QVariant(started.port), QVariant(started.adapter), QVariant(iso_utc(started.started)),
          QVariant(journal_file), QVariant(started.serial), QVariant(started.release),
          QVariant(started.release_sha256), QVariant(started.release_signer),
          QVariant(started.values)})
        query.addBindValue(value);
    return query.exec() || fail(sql_error_text(query.lastError()));
}

// A key that was never entered matches no row; the update still succeeds and returns true.
bool RunLedger::keepEnded(const FlashRecord& record)
{
    QSqlQuery query(connection_->db());
    query.prepare(
        "UPDATE running SET ended = ?, seconds = ?, result = ?, exit_status = ?, reason = ? "
        "WHERE record_key = ?");
    for (const QVariant& value :
         {QVariant(iso_utc(record.ended)), QVariant(record.seconds),
          QVariant(record.passed ? "pass" : "fail"), optional_int(record.exit_status),
          QVariant(record.reason), QVariant(record.key)})
        query.addBindValue(value);
    return query.exec() || fail(sql_error_text(query.lastError()));
}

// The delete and the queued input share one transaction: either the run is struck off with its
// delivery waiting, or neither happens. An empty hook_input queues nothing.
bool RunLedger::strikeOff(const QString& key, const QByteArray& hook_input)
{
    QSqlDatabase db = connection_->db();
    if (!db.transaction())
        return fail(sql_error_text(db.lastError()));
    QSqlQuery query(db);
    query.prepare("DELETE FROM running WHERE record_key = ?");
    query.addBindValue(key);
    bool struck = query.exec();
    if (struck && !hook_input.isEmpty()) {
        // record_key is UNIQUE and the insert ignores conflicts, so a key queued already keeps its
        // first input.
        query.prepare("INSERT OR IGNORE INTO hook_deliveries (record_key, input) VALUES (?, ?)");
        query.addBindValue(key);
        query.addBindValue(QString::fromUtf8(hook_input));
        struck = query.exec();
    }
    if (struck && db.commit())
        return true;
    // When every statement succeeded, the commit is what failed, so the message comes from the
    // database rather than the query.
    const QString why = sql_error_text(struck ? db.lastError() : query.lastError());
    // Rolling back restores the row, so the run is still listed and is met again at the next
    // start.
    db.rollback();
    return fail(why);
}

// Deleting a key that is not queued also succeeds.
bool RunLedger::delivered(const QString& key)
{
    QSqlQuery query(connection_->db());
    query.prepare("DELETE FROM hook_deliveries WHERE record_key = ?");
    query.addBindValue(key);
    return query.exec() || fail(sql_error_text(query.lastError()));
}

std::optional<int> RunLedger::deliveriesWaiting()
{
    QSqlQuery query(connection_->db());
    if (!query.exec("SELECT COUNT(*) FROM hook_deliveries") || !query.next()) {
        fail(sql_error_text(query.lastError()));
        return std::nullopt;
    }
    return query.value(0).toInt();
}

// Pages by seq: the caller passes the last seq it has read. AUTOINCREMENT never reuses a seq, so
// deliveries removed in the meantime do not shift later pages. The input is stored as text and
// turned back into UTF-8 bytes.
std::optional<std::vector<HookDelivery>> read_hook_deliveries(QSqlDatabase db, qint64 after,
                                                              int limit, QString& error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare("SELECT seq, record_key, input FROM hook_deliveries WHERE seq > ? ORDER BY seq "
                  "LIMIT ?");
    query.addBindValue(after);
    query.addBindValue(limit);
    if (!query.exec()) {
        error = sql_error_text(query.lastError());
        return std::nullopt;
    }
    std::vector<HookDelivery> deliveries;
    while (query.next())
        deliveries.push_back({query.value(0).toLongLong(), query.value(1).toString(),
                              query.value(2).toString().toUtf8()});
    return deliveries;
}

QByteArray hook_input(const FlashRecord& record, const QString& journal_file)
{
    return record_json(record).text("journal_file", journal_file).json();
}

// rowid breaks ties between runs with the same start text.
std::optional<std::vector<LedgerEntry>> RunLedger::entries()
{
    QSqlQuery query(connection_->db());
    query.setForwardOnly(true);
    if (!query.exec(
            "SELECT record_key, station, unit, port, adapter, started, journal_file, ended, "
            "seconds, result, exit_status, reason, serial, release, release_sha256, "
            "release_signer, given_values FROM running ORDER BY started, rowid")) {
        fail(sql_error_text(query.lastError()));
        return std::nullopt;
    }
    std::vector<LedgerEntry> entries;
    while (query.next())
        entries.push_back(entry_of(query));
    return entries;
}

void take_journal_facts(FlashRecord& record, const RunJournal& journal)
{
    record.journal = QString::fromStdString(journal.text());
    record.uploads = QString::fromStdString(journal.uploads());
    record.answers = QString::fromStdString(journal.answers());
    record.images = QString::fromStdString(journal.images());
    record.script_sha256 = QString::fromStdString(journal.scriptSha256());
    record.kestrin_version = QString::fromStdString(journal.kestrinVersion());
}

namespace {

// The run as the ledger lists it, with its journal from the disk; one that was running when the
// station ended gets its closing `station:` line, in its record and in its journal file.
FlashRecord record_of_entry(LedgerEntry entry, RunJournal& journal, const QString& station_version)
{
    // Only a run that was still running is changed. Its closing line goes into the in-memory
    // journal and is appended to the file. If the file cannot be opened, only the record gets the
    // line.
    if (!entry.ended) {
        make_interrupted(entry);
        const std::string line = "station: " + entry.record.reason.toStdString();
        journal.addStationLine(line);
        JournalFile file;
        if (file.openToAppend(entry.journal_file))
            file.write(line);
        file.close();
        QString unsynced;
        sync_journal_file(entry.journal_file, unsynced); // the record holds the journal anyway
    }
    // Taken after the station line is added, so the record's journal ends with it.
    take_journal_facts(entry.record, journal);
    entry.record.station_version = station_version;
    return entry.record;
}

// The run's values as its journal on disk tells: those it names may have reached the unit. The
// journal is whole when the run had ended (the station read it to its end) or its last line, the
// result, reached the disk; otherwise the station ended while it ran, and any value may have left.
bool settle_values(ValueStore& values, const LedgerEntry& entry, const RunJournal& journal)
{
    // Example: an ended run, or a running one whose result line reached the disk, counts as whole
    // unless its sent values overflowed; a run cut off before its result does not.
    const bool whole = (entry.ended || journal.resultSeen()) && !journal.sentValuesOverflow();
    return values.settle(entry.record.key, journal.sentValues(), whole);
}

} // namespace

// For each listed run, the journal is read (bounded by kJournalFileLimit), then its values are
// settled, then the record is written if the store lacks it, then the run is struck off. The count
// includes only records written here. The first failure stops the walk, leaving that run and later
// ones listed.
std::optional<int> record_leftover_runs(RunLedger& ledger, RecordStore& store, ValueStore* values,
                                        bool to_hook, const QString& station_version,
                                        const QString& upload_word, QString& error)
{
    auto entries = ledger.entries();
    if (!entries) {
        error = ledger.error();
        return std::nullopt;
    }
    int recorded = 0;
    for (LedgerEntry& entry : *entries) {
        // A fresh journal for each entry, so no lines carry over between runs.
        RunJournal journal(upload_word.toStdString(), {});
        journal.take(read_journal_file(entry.journal_file, kJournalFileLimit));
        if (values && !settle_values(*values, entry, journal)) {
            error = "values: " + values->error();
            return std::nullopt;
        }
        // Kept before the station ended, and not yet struck off: nothing more to keep.
        const std::optional<bool> kept = store.contains(entry.record.key);
        if (!kept) {
            error = store.error();
            return std::nullopt;
        }
        FlashRecord record = entry.record;
        if (!*kept) {
            record = record_of_entry(entry, journal, station_version);
            if (store.write(record) != WriteResult::kept) {
                error = store.error();
                return std::nullopt;
            }
            ++recorded;
        } else if (to_hook) { // it goes to the hook as the ledger and the journal tell it
            take_journal_facts(record, journal);
        }
        // Struck off only after the record is in the store; a station ended between the two finds
        // the record kept next time and only strikes it off.
        if (!ledger.strikeOff(entry.record.key,
                              to_hook ? hook_input(record, entry.journal_file) : QByteArray())) {
            error = ledger.error();
            return std::nullopt;
        }
    }
    // Runs by this station with a record count as having run; any run without one gets its given
    // values returned.
    if (values && !values->settleLeftOver(store)) {
        error = "values: " + values->error();
        return std::nullopt;
    }
    return recorded;
}
