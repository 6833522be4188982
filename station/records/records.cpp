/*
 * Opens the store that keeps flash records and writes records out as CSV and JSON.
 * open_record_store treats a location that names no database as an SQLite file, and anything else
 * as a PostgreSQL address, reached either directly or through a spool. The chosen connection goes
 * into a TableRecordStore, which opened() readies by opening it and making the table. Writes go
 * through RecordTable::keep, and reads go through RecordTable::each. The header, the CSV lines and
 * the JSON objects all come from record_fields, so the three exports share one field order.
 */
#include "station/records/records.h"

#include "station/records/record_spool.h"
#include "station/records/record_sql.h"

#include <QSqlError>
#include <QUuid>

namespace {

// Records in one connection: an SQLite file, or the database itself.
class TableRecordStore : public RecordStore {
public:
    // connection_ is declared before table_, so it is already set when table_ takes its database
    // from it.
    TableRecordStore(std::unique_ptr<SqlConnection> connection, SqlDialect dialect)
        : connection_(std::move(connection)), dialect_(dialect),
          table_(connection_->db(), dialect, "flashes")
    {
    }

    WriteResult write(const FlashRecord& record) override
    {
        // keep gives nothing on any failure; busy() is true only for an SQLite lock that was busy
        // or locked, which lets a caller tell "try again" apart from "failed".
        if (table_.keep({record}))
            return WriteResult::kept;
        return table_.busy() ? WriteResult::busy : WriteResult::failed;
    }
    std::optional<bool> contains(const QString& key) override { return table_.contains(key); }
    bool checkWritable(QString& error) override
    {
        // In SQLite the check reads user_version and writes it back unchanged, which needs the
        // write lock; a PostgreSQL store is not tried here.
        return dialect_ == SqlDialect::Postgres || sqlite_writable(table_.db(), error);
    }
    void setBusyWait(int ms) override
    {
        if (dialect_ == SqlDialect::Sqlite)
            set_sqlite_busy_wait(table_.db(), ms);
    }
    std::optional<std::vector<FlashRecord>> readAll() override { return table_.select(); }
    std::optional<ReportFigures> reportFigures(const ReportPeriod& period) override
    {
        readPatiently();
        QString error;
        auto figures = report_figures(table_.db(), dialect_, period, error);
        // The report's error is stored through fail, so error() returns it like a table error.
        if (!figures)
            table_.fail(error);
        return figures;
    }
    bool eachRecordIn(const ReportPeriod& period,
                      const std::function<void(const FlashRecord&)>& take) override
    {
        QStringList conditions;
        QVariantList times;
        // Each bound of the period that is set adds one condition: since is inclusive and until is
        // exclusive. With only since set, the statement gets "started >= ?" and one value. With
        // neither set, there is no WHERE clause at all.
        for (const auto& [time, condition] :
             {std::pair{period.since, "started >= ?"}, std::pair{period.until, "started < ?"}})
            if (time) {
                conditions << condition;
                times << time_value(*time, dialect_);
            }
        readPatiently();
        // A limit of 0 means no LIMIT clause, so every matching record is read, in id order.
        return table_.each(take, conditions.join(" AND "), "id", 0, times);
    }
    bool eachRecord(const std::function<void(const FlashRecord&)>& take) override
    {
        readPatiently();
        // Ordering by station first keeps each station's records together, in the order they were
        // kept.
        return table_.each(take, {}, "station, id");
    }
    QString error() const override { return table_.error(); }

    // Opens the connection when it is not, and makes the table; false and error() when either
    // fails.
    bool ready()
    {
        // A connection that is already open is not opened again; an open failure is reported with
        // the driver's text.
        if (!table_.db().isOpen() && !table_.db().open())
            return table_.fail(table_.db().lastError().text());
        return table_.create();
    }

private:
    // A report, an export or a check of the chain is read by someone who waits for it, over a
    // history of any length: its statements are not cut off after the seconds a station's write
    // may take (connect_options()). A server that went away is still noticed by the keepalives.
    void readPatiently()
    {
        // A plain SET, not SET LOCAL, so the setting lasts for this connection's session rather
        // than one transaction.
        if (dialect_ == SqlDialect::Postgres)
            QSqlQuery(table_.db()).exec("SET statement_timeout = 0");
    }

    std::unique_ptr<SqlConnection> connection_;
    SqlDialect dialect_;
    RecordTable table_;
};

// A field is quoted only when it holds a comma, a quote, CR or LF; quotes inside are doubled, so
// a"b becomes "a""b".
QByteArray csv_field(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') &&
        !bytes.contains('\n'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray csv_line(const QStringList& fields)
{
    QByteArray line;
    for (const QString& field : fields) {
        // Comparing addresses tells the first field from the rest, so a comma goes before every
        // field but the first.
        if (&field != &fields.front())
            line += ',';
        line += csv_field(field);
    }
    return line + "\r\n";
}

std::unique_ptr<RecordStore> opened(std::unique_ptr<TableRecordStore> store, const QString& where,
                                    QString& error)
{
    // On failure the store is dropped, and its error is prefixed with the location it was opened
    // from.
    if (store->ready())
        return store;
    error = where + ": " + store->error();
    return nullptr;
}

} // namespace

QString new_record_key()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString records_status_text(const RecordsStatus& status)
{
    // A non-empty problem with nothing waiting still gives the second text, e.g. "records: 0
    // waiting for the database".
    if (status.waiting == 0 && status.problem.isEmpty())
        return "records: all in the database";
    return QString("records: %1 waiting for the database").arg(status.waiting);
}

std::unique_ptr<RecordStore> open_record_store(const std::string& where, QString& error,
                                               const std::string& spool, int busy_ms)
{
    const QString name = QString::fromStdString(where);
    if (!names_database(where)) {
        auto connection = sqlite_connection(name, error, busy_ms);
        return connection ? opened(std::make_unique<TableRecordStore>(std::move(connection),
                                                                      SqlDialect::Sqlite),
                                   name, error)
                          : nullptr;
    }
    const auto address = parse_database_url(where);
    // The parse gives either an address or the text of its problem.
    if (const auto* problem = std::get_if<std::string>(&address)) {
        error = name + ": " + QString::fromStdString(*problem);
        return nullptr;
    }
    if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
        error =
            name +
            ": the PostgreSQL driver of Qt SQL is not installed (Debian package libqt6sql6-psql)";
        return nullptr;
    }
    const DatabaseAddress& database = std::get<DatabaseAddress>(address);
    // With a spool named, records go through open_spooled_store rather than straight to the
    // database.
    if (!spool.empty())
        return open_spooled_store(QString::fromStdString(spool), where, database, error, busy_ms);
    return opened(
        std::make_unique<TableRecordStore>(database_connection(database), SqlDialect::Postgres),
        name, error);
}

namespace {

// A record's field as the exports write it: its text in the CSV, and in JSON a number or a
// string, or null where the CSV has an empty field for a number that is not known.
struct RecordField {
    const char* name;
    QString text;
    enum Kind { Text, Number } kind = Text;
};

std::vector<RecordField> record_fields(const FlashRecord& r)
{
    using enum RecordField::Kind;
    // An id or chain_seq that is not positive becomes an empty field, which is an empty CSV cell
    // and null in JSON; record_key comes last here, unlike in the table's columns.
    return {
        {"id", r.id > 0 ? QString::number(r.id) : QString(), Number},
        {"station", r.station},
        {"unit", r.unit},
        {"port", r.port},
        {"adapter", r.adapter},
        {"started", iso_utc(r.started)},
        {"ended", iso_utc(r.ended)},
        {"seconds", QString::number(r.seconds, 'f', 3), Number},
        {"result", r.passed ? "pass" : "fail"},
        {"exit_status", r.exit_status ? QString::number(*r.exit_status) : QString(), Number},
        {"reason", r.reason},
        {"uploads", r.uploads},
        {"answers", r.answers},
        {"journal", r.journal},
        {"images", r.images},
        {"script_sha256", r.script_sha256},
        {"kestrin_version", r.kestrin_version},
        {"station_version", r.station_version},
        {"serial", r.serial},
        {"chain", r.chain},
        {"chain_seq", r.chain_seq > 0 ? QString::number(r.chain_seq) : QString(), Number},
        {"release", r.release},
        {"release_sha256", r.release_sha256},
        {"release_signer", r.release_signer},
        {"values", r.values},
        {"record_key", r.key},
    };
}

} // namespace

QByteArray record_csv_header()
{
    QStringList names;
    // Only the names are needed, so an empty record serves.
    for (const RecordField& field : record_fields({}))
        names << field.name;
    return csv_line(names);
}

QByteArray record_csv_line(const FlashRecord& record)
{
    QStringList texts;
    for (const RecordField& field : record_fields(record))
        texts << field.text;
    return csv_line(texts);
}

JsonObject record_json(const FlashRecord& record)
{
    JsonObject object;
    for (const RecordField& field : record_fields(record)) {
        // A Number field is written unquoted as its text; seconds of 1.5 gives 1.500.
        if (field.kind == RecordField::Text)
            object.text(field.name, field.text);
        else if (field.text.isEmpty())
            object.null(field.name);
        else
            object.raw(field.name, field.text.toUtf8());
    }
    return object;
}

bool write_records_csv(const std::vector<FlashRecord>& records, QIODevice& out)
{
    bool written = out.write(record_csv_header()) >= 0;
    for (const FlashRecord& r : records)
        written = out.write(record_csv_line(r)) >= 0 && written;
    return written;
}
