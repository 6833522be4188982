#include "station/records/record_sql.h"

#include "station/file/private_files.h"
#include "station/records/record_chain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <atomic>
#include <map>
#include <set>
#include <string_view>

namespace {

// The columns a record is written to and read from, in this order.
constexpr const char* kColumns =
    "station, unit, port, adapter, started, ended, seconds, result, exit_status, reason, "
    "uploads, answers, journal, record_key, images, script_sha256, kestrin_version, "
    "station_version, serial, chain, chain_seq, release, release_sha256, release_signer, "
    "\"values\"";
constexpr int kColumnCount = 25;

// Every column of a record table, with its type in each dialect: what create() makes, adds where
// it is missing, and checks. In SQLite a column's type is its affinity (record_affinity()).
struct ColumnType {
    const char* name;
    const char* sqlite;
    const char* postgres;                 // as information_schema names it
    const char* postgres_added = nullptr; // when it differs: how ALTER TABLE adds it
};
constexpr ColumnType kTableColumns[] = {
    {"id", "INTEGER", "bigint"},
    {"station", "TEXT", "text"},
    {"unit", "TEXT", "text"},
    {"port", "TEXT", "text"},
    {"adapter", "TEXT", "text"},
    {"started", "TEXT", "timestamp with time zone", "TIMESTAMPTZ"},
    {"ended", "TEXT", "timestamp with time zone", "TIMESTAMPTZ"},
    {"seconds", "REAL", "double precision"},
    {"result", "TEXT", "text"},
    {"exit_status", "INTEGER", "integer"},
    {"reason", "TEXT", "text"},
    {"uploads", "TEXT", "text"},
    {"answers", "TEXT", "text"},
    {"journal", "TEXT", "text"},
    {"record_key", "TEXT", "uuid", "UUID UNIQUE"},
    {"images", "TEXT", "text"},
    {"script_sha256", "TEXT", "text"},
    {"kestrin_version", "TEXT", "text"},
    {"station_version", "TEXT", "text"},
    {"serial", "TEXT", "text"},
    {"chain", "TEXT", "text"},
    {"chain_seq", "BIGINT", "bigint"},
    {"release", "TEXT", "text"},
    {"release_sha256", "TEXT", "text"},
    {"release_signer", "TEXT", "text"},
    {"values", "TEXT", "text"},
};

// A column's name in a statement: quoted, since `values` is a word of SQL itself.
QString column_sql(const char* name)
{
    return QString("\"%1\"").arg(name);
}

// Any number: the lock that makes one station at a time create the table in PostgreSQL.
constexpr qint64 kCreateLock = 0x6b65737472696e;
// The first key of the advisory locks that make one writer at a time extend a station's chain
// in PostgreSQL; the second is the hash of the station's name.
constexpr int kChainLock = 0x6b636861;

// The type affinity SQLite gives a declared column type.
QString sqlite_affinity(const QString& declared)
{
    const QString type = declared.toUpper();
    if (type.contains("INT"))
        return "INTEGER";
    if (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT"))
        return "TEXT";
    if (type.isEmpty() || type.contains("BLOB"))
        return "BLOB";
    if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB"))
        return "REAL";
    return "NUMERIC";
}

QString create_statement(SqlDialect dialect, const QString& table, const QString& extra_columns)
{
    QStringList columns;
    for (const ColumnType& column : kTableColumns) {
        const QString name = column.name;
        if (name == "id")
            columns << (dialect == SqlDialect::Postgres
                            ? "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                            : "id INTEGER PRIMARY KEY");
        else if (name == "record_key" && dialect == SqlDialect::Postgres)
            columns << "record_key UUID NOT NULL UNIQUE";
        else
            columns << column_sql(column.name) + " " +
                           (dialect == SqlDialect::Postgres
                                ? QString(column.postgres_added ? column.postgres_added
                                                                : column.postgres)
                                      .toUpper()
                                : QString(column.sqlite));
    }
    return QString("CREATE TABLE IF NOT EXISTS %1 (%2%3)")
        .arg(table, columns.join(", "), extra_columns);
}

// PostgreSQL's text holds no NUL character: a journal's NUL is kept as U+FFFD there.
QVariant text_value(QString text, SqlDialect dialect)
{
    if (dialect == SqlDialect::Postgres)
        text.replace(QChar(0), QChar(0xfffd));
    return text;
}

QVariantList values_of(const FlashRecord& r, SqlDialect dialect)
{
    const auto text = [dialect](const QString& value) { return text_value(value, dialect); };
    return {text(r.station),
            text(r.unit),
            text(r.port),
            text(r.adapter),
            iso_utc(r.started),
            iso_utc(r.ended),
            r.seconds,
            r.passed ? "pass" : "fail",
            r.exit_status ? QVariant(*r.exit_status) : QVariant(QMetaType(QMetaType::Int)),
            text(r.reason),
            text(r.uploads),
            text(r.answers),
            text(r.journal),
            r.key,
            text(r.images),
            text(r.script_sha256),
            text(r.kestrin_version),
            text(r.station_version),
            text(r.serial),
            r.chain,
            r.chain_seq,
            text(r.release),
            text(r.release_sha256),
            text(r.release_signer),
            text(r.values)};
}

FlashRecord record_of(const QSqlQuery& row)
{
    const auto text = [&](int column) { return row.value(column).toString(); };
    FlashRecord r{.id = row.value(0).toLongLong(),
                  .station = text(1),
                  .unit = text(2),
                  .port = text(3),
                  .adapter = text(4),
                  .started = time_of(row.value(5)),
                  .ended = time_of(row.value(6)),
                  .seconds = row.value(7).toDouble(),
                  .passed = text(8) == "pass",
                  .exit_status = {},
                  .reason = text(10),
                  .uploads = text(11),
                  .answers = text(12),
                  .journal = text(13),
                  .key = text(14),
                  .images = text(15),
                  .script_sha256 = text(16),
                  .kestrin_version = text(17),
                  .station_version = text(18),
                  .serial = text(19),
                  .chain = text(20),
                  .chain_seq = row.value(21).toLongLong(),
                  .release = text(22),
                  .release_sha256 = text(23),
                  .release_signer = text(24),
                  .values = text(25)};
    if (!row.isNull(9))
        r.exit_status = row.value(9).toInt();
    return r;
}

QString next_connection_name()
{
    static std::atomic<int> count = 0;
    return QString("kestrin-records-%1").arg(++count);
}

} // namespace

QString iso_utc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime time_of(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QVariant time_value(const QDateTime& time, SqlDialect dialect)
{
    return dialect == SqlDialect::Postgres ? QVariant(time.toUTC()) : QVariant(iso_utc(time));
}

SqlConnection::SqlConnection(const QString& driver) : name_(next_connection_name())
{
    QSqlDatabase::addDatabase(driver, name_);
}

SqlConnection::~SqlConnection()
{
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

// A value as libpq's connection string takes it: in quotes, with its quotes and backslashes
// escaped.
QString quoted_option(const std::string& value)
{
    QString text = QString::fromStdString(value);
    text.replace("\\", "\\\\").replace("'", "\\'");
    return "'" + text + "'";
}

QString connect_options(const DatabaseAddress& address)
{
    std::vector<std::pair<std::string, std::string>> options = {
        {"connect_timeout", "2"},
        {"application_name", "kestrin-station"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"},
        {"options", "-c statement_timeout=5000 -c lock_timeout=5000"}};
    for (const auto& [name, value] : address.parameters) {
        const auto own = std::find_if(options.begin(), options.end(),
                                      [&](const auto& option) { return option.first == name; });
        if (own != options.end())
            own->second = value;
        else
            options.emplace_back(name, value);
    }
    if (const std::string sslmode = sslmode_of(address);
        !sslmode.empty() && address.parameter("sslmode").empty())
        options.emplace_back("sslmode", sslmode);
    QStringList text;
    for (const auto& [name, value] : options)
        text << QString::fromStdString(name) + "=" + quoted_option(value);
    return text.join(';');
}

std::unique_ptr<SqlConnection> database_connection(const DatabaseAddress& address)
{
    auto connection = std::make_unique<SqlConnection>("QPSQL");
    QSqlDatabase db = connection->db();
    db.setHostName(QString::fromStdString(address.host));
    db.setPort(address.port);
    db.setUserName(QString::fromStdString(address.user));
    db.setDatabaseName(QString::fromStdString(address.database));
    if (qEnvironmentVariableIsSet("KESTRIN_RECORDS_PASSWORD"))
        db.setPassword(qEnvironmentVariable("KESTRIN_RECORDS_PASSWORD"));
    db.setConnectOptions(connect_options(address));
    return connection;
}

QString plain_database_reason(const QString& message, const DatabaseAddress& address)
{
    const QString host = QString::fromStdString(address.host);
    const QString at = QString("%1:%2").arg(host).arg(address.port);
    const QString authority = QString::fromStdString(address.parameter("sslrootcert"));
    if (message.contains("certificate verify failed"))
        return authority.isEmpty()
                   ? "the server's certificate is not signed by an authority this computer trusts "
                     "(name the line's authority with sslrootcert)"
                   : "the server's certificate is not signed by " + authority;
    if (message.contains("does not match host name") || message.contains("does not match the host"))
        return "the server's certificate is not for " + host;
    if (message.contains("server does not support SSL"))
        return "the server at " + at + " offers no encrypted connection (TLS)";
    if (message.contains("root certificate file"))
        return "the certificate authority file " + authority + " cannot be read";
    if (message.contains("Connection refused"))
        return "the server at " + at + " refuses the connection (is it running?)";
    if (message.contains("timeout expired"))
        return "the server at " + at + " did not answer in time";
    if (message.contains("password authentication failed"))
        return "the database refuses the password of " + QString::fromStdString(address.user) +
               " (KESTRIN_RECORDS_PASSWORD or ~/.pgpass)";
    return message.trimmed();
}

std::unique_ptr<SqlConnection> sqlite_connection(const QString& path, QString& error, int busy_ms)
{
    if (!make_private_file(path)) {
        error = path + ": cannot be made";
        return nullptr;
    }
    auto connection = std::make_unique<SqlConnection>("QSQLITE");
    QSqlDatabase db = connection->db();
    db.setDatabaseName(path);
    db.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_ms));
    if (!db.open()) {
        error = path + ": " + db.lastError().text();
        return nullptr;
    }
    QSqlQuery query(db);
    if (!query.exec("PRAGMA journal_mode=WAL") || !query.exec("PRAGMA synchronous=FULL")) {
        error = path + ": " + sql_error_text(query.lastError());
        return nullptr;
    }
    return connection;
}

void set_sqlite_busy_wait(QSqlDatabase db, int ms)
{
    QSqlQuery(db).exec(QString("PRAGMA busy_timeout = %1").arg(ms));
}

bool sqlite_writable(QSqlDatabase db, QString& error)
{
    QSqlQuery query(db);
    if (query.exec("PRAGMA user_version") && query.next() &&
        query.exec(QString("PRAGMA user_version = %1").arg(query.value(0).toInt())))
        return true;
    error = sql_error_text(query.lastError());
    return false;
}

QString sql_error_text(const QSqlError& error)
{
    const QString said = error.databaseText().trimmed();
    return said.isEmpty() ? error.text() : said;
}

// SQLITE_BUSY (5) and SQLITE_LOCKED (6), with any extended code in the bits above.
bool lock_was_busy(const QSqlError& error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    return number && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

bool RecordTable::fail(const QString& text)
{
    error_ = text;
    busy_ = false;
    return false;
}

bool RecordTable::fail(const QSqlError& error)
{
    fail(sql_error_text(error));
    busy_ = dialect_ == SqlDialect::Sqlite && lock_was_busy(error);
    return false;
}

bool RecordTable::create(const QString& extra_columns, Indexes indexes)
{
    error_.clear();
    const QString statement = create_statement(dialect_, table_, extra_columns);
    return dialect_ == SqlDialect::Postgres ? createInPostgres(statement, indexes)
                                            : createInSqlite(statement, indexes);
}

bool RecordTable::createInSqlite(const QString& statement, Indexes indexes)
{
    QSqlQuery query(db_);
    if (!query.exec(statement))
        return fail(query.lastError());
    return addMissingColumns(query) && columnsHaveTheirTypes(query) && addIndexes(query, indexes);
}

// A user who may only write and read a table that is there, with every column, needs no right
// to create or alter one.
bool RecordTable::createInPostgres(const QString& statement, Indexes indexes)
{
    if (!db_.transaction())
        return fail(db_.lastError());
    QSqlQuery query(db_);
    const bool done = query.exec(QString("SELECT pg_advisory_xact_lock(%1)").arg(kCreateLock)) &&
                      query.exec(QString("SELECT to_regclass('%1') IS NOT NULL").arg(table_)) &&
                      query.next() && (query.value(0).toBool() || query.exec(statement)) &&
                      addMissingColumns(query) && columnsHaveTheirTypes(query) &&
                      addIndexes(query, indexes);
    if (!done) {
        const QString error = error_.isEmpty() ? query.lastError().text() : error_;
        db_.rollback();
        return fail(error);
    }
    return db_.commit() || fail(db_.lastError());
}

namespace {

// The table's columns and their types as the database declares them.
std::optional<std::map<QString, QString>> columns_of(QSqlQuery& query, const QString& table,
                                                     SqlDialect dialect)
{
    if (dialect == SqlDialect::Postgres) {
        query.prepare("SELECT column_name, data_type FROM information_schema.columns WHERE "
                      "table_name = ? AND table_schema = current_schema()");
        query.addBindValue(table);
        if (!query.exec())
            return std::nullopt;
    } else if (!query.exec(QString("PRAGMA table_info(%1)").arg(table))) {
        return std::nullopt;
    }
    std::map<QString, QString> columns;
    const int name = dialect == SqlDialect::Postgres ? 0 : 1;
    while (query.next())
        columns[query.value(name).toString()] = query.value(name + 1).toString();
    return columns;
}

} // namespace

// Each column the table lacks is added where it can be (not id, which only the table's making
// gives). An earlier version's table lacks those that came later; ALTER TABLE is tried only for
// them, so a user without the right to alter works on a table that has every column.
bool RecordTable::addMissingColumns(QSqlQuery& query)
{
    const auto columns = columns_of(query, table_, dialect_);
    if (!columns)
        return fail(query.lastError());
    for (const ColumnType& column : kTableColumns) {
        if (columns->contains(column.name) || std::string_view(column.name) == "id")
            continue;
        const QString type = dialect_ == SqlDialect::Sqlite ? column.sqlite
                             : column.postgres_added        ? column.postgres_added
                                                            : column.postgres;
        const bool added =
            dialect_ == SqlDialect::Sqlite
                ? query.exec(QString("ALTER TABLE %1 ADD COLUMN %2 %3")
                                 .arg(table_, column_sql(column.name), type))
                : query.exec("SAVEPOINT add_column") &&
                      (query.exec(QString("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 %3")
                                      .arg(table_, column_sql(column.name), type)) ||
                       query.exec("ROLLBACK TO SAVEPOINT add_column"));
        if (!added)
            return fail(query.lastError());
    }
    if (dialect_ == SqlDialect::Sqlite &&
        !query.exec(QString("CREATE UNIQUE INDEX IF NOT EXISTS %1_record_key ON %1 (record_key)")
                        .arg(table_)))
        return fail(query.lastError());
    return true;
}

// Every column a record needs, with its type; the first that is missing or of another type is
// named.
bool RecordTable::columnsHaveTheirTypes(QSqlQuery& query)
{
    const auto columns = columns_of(query, table_, dialect_);
    if (!columns)
        return fail(query.lastError());
    for (const ColumnType& column : kTableColumns) {
        const auto found = columns->find(column.name);
        if (found == columns->end())
            return fail(QString("table %1 has no column %2; a station of this version adds it "
                                "when it may alter the table")
                            .arg(table_, column.name));
        const QString has =
            dialect_ == SqlDialect::Sqlite ? sqlite_affinity(found->second) : found->second;
        const QString needs = dialect_ == SqlDialect::Sqlite ? sqlite_affinity(column.sqlite)
                                                             : QString(column.postgres);
        if (has != needs)
            return fail(QString("column %1 of table %2 is %3; a record needs %4")
                            .arg(column.name, table_,
                                 found->second.isEmpty() ? "without a type" : found->second,
                                 needs));
    }
    return true;
}

// The indexes that make reading cost by what is read, not by the history: a station's last
// chained record (each record kept, and the station's start), and for those who read a period
// (the report, the exports, a station that keeps its records straight in its database) the
// records of a period and a unit's records by its serial. Each is made once, in the transaction
// that creates or completes the table; on a large table made by an earlier version that takes a
// while, once (about 1 s a million records here), while other writers of the table wait or keep
// their records in their spools. A spool's sender, whose attempts are cut short as a station ends,
// only keeps records: it never starts making an index it may not finish. A user without the right
// to make them keeps records all the same, only more slowly in a large table.
bool RecordTable::addIndexes(QSqlQuery& query, Indexes indexes)
{
    for (const auto& [suffix, columns] :
         {std::pair{"chain", "station, chain_seq"}, std::pair{"started", "started"},
          std::pair{"serial", "serial"}}) {
        if (indexes == Indexes::ForKeeping && std::string_view(suffix) != "chain")
            continue;
        const QString name = QString("%1_%2").arg(table_, suffix);
        const QString index =
            QString("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(name, table_, columns);
        if (dialect_ == SqlDialect::Sqlite) {
            if (!query.exec(index))
                return fail(query.lastError());
            continue;
        }
        if (!query.exec(QString("SELECT to_regclass('%1') IS NOT NULL").arg(name)) || !query.next())
            return fail(query.lastError());
        if (query.value(0).toBool())
            continue;
        // Made once, on a table that may hold years of records: longer than a statement may
        // take otherwise.
        if (!query.exec("SET LOCAL statement_timeout = 0") || !query.exec("SAVEPOINT make_index") ||
            (!query.exec(index) && !query.exec("ROLLBACK TO SAVEPOINT make_index")))
            return fail(query.lastError());
    }
    return true;
}

bool RecordTable::insert(const std::vector<FlashRecord>& records)
{
    if (!db_.transaction())
        return fail(db_.lastError());
    QSqlQuery query(db_);
    for (const FlashRecord& record : records)
        if (!write(query, record))
            return rollBack(query);
    return db_.commit() || fail(db_.lastError());
}

bool RecordTable::write(QSqlQuery& query, const FlashRecord& record)
{
    QStringList marks;
    for (int i = 0; i < kColumnCount; ++i)
        marks << "?";
    query.prepare(QString("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (record_key) DO NOTHING")
                      .arg(table_, kColumns, marks.join(", ")));
    for (const QVariant& value : values_of(record, dialect_))
        query.addBindValue(value);
    return query.exec();
}

// Fails with the statement's error, the transaction rolled back.
bool RecordTable::rollBack(QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    query.finish();
    if (dialect_ == SqlDialect::Sqlite)
        QSqlQuery(db_).exec("ROLLBACK");
    else
        db_.rollback();
    return fail(error);
}

std::optional<std::vector<FlashRecord>> RecordTable::keep(const std::vector<FlashRecord>& records)
{
    error_.clear();
    busy_ = false;
    QSqlQuery query(db_);
    std::vector<FlashRecord> kept = records;
    if (!begin(query, records))
        return std::nullopt;
    if (!keepEach(query, kept)) {
        rollBack(query);
        return std::nullopt;
    }
    query.finish();
    const bool committed = dialect_ == SqlDialect::Sqlite ? query.exec("COMMIT") : db_.commit();
    if (!committed) {
        fail(dialect_ == SqlDialect::Sqlite ? query.lastError() : db_.lastError());
        if (dialect_ == SqlDialect::Sqlite)
            QSqlQuery(db_).exec("ROLLBACK");
        return std::nullopt;
    }
    return kept;
}

// SQLite: the write lock from the start (BEGIN IMMEDIATE), so that the last link read is still
// the last when the record is written. PostgreSQL: the chain lock of each station, in the order
// of their names, so that two writers never wait for each other in a circle.
bool RecordTable::begin(QSqlQuery& query, const std::vector<FlashRecord>& records)
{
    if (dialect_ == SqlDialect::Sqlite)
        return query.exec("BEGIN IMMEDIATE") || fail(query.lastError());
    if (!db_.transaction())
        return fail(db_.lastError());
    std::set<QString> stations;
    for (const FlashRecord& record : records)
        stations.insert(record.station);
    for (const QString& station : stations) {
        query.prepare(QString("SELECT pg_advisory_xact_lock(%1, hashtext(?))").arg(kChainLock));
        query.addBindValue(station);
        if (!query.exec())
            return rollBack(query);
    }
    return true;
}

bool RecordTable::keepEach(QSqlQuery& query, std::vector<FlashRecord>& records)
{
    std::map<QString, ChainLink> kept_before;
    if (!findKept(query, records, kept_before))
        return false;
    std::map<QString, RecordChain> chains;
    for (FlashRecord& record : records) {
        if (const auto before = kept_before.find(record.key); before != kept_before.end()) {
            record.chain_seq = before->second.seq;
            record.chain = before->second.chain;
            continue;
        }
        auto chain = chains.find(record.station);
        if (chain == chains.end()) {
            std::optional<ChainLink> last;
            if (!lastChain(query, record.station, last))
                return false;
            chain = chains.emplace(record.station, RecordChain(record.station, last)).first;
        }
        record = chain->second.linked(std::move(record));
        if (!write(query, record))
            return fail(query.lastError());
        chain->second.kept(record);
    }
    return true;
}

// The links of those of the records whose keys the table holds already, by key.
bool RecordTable::findKept(QSqlQuery& query, const std::vector<FlashRecord>& records,
                           std::map<QString, ChainLink>& kept)
{
    QStringList marks;
    for (std::size_t i = 0; i < records.size(); ++i)
        marks << "?";
    query.prepare(QString("SELECT record_key, chain_seq, chain FROM %1 WHERE record_key IN (%2)")
                      .arg(table_, marks.join(", ")));
    for (const FlashRecord& record : records)
        query.addBindValue(record.key);
    if (!query.exec())
        return fail(query.lastError());
    while (query.next())
        kept[query.value(0).toString()] =
            ChainLink{query.value(1).toLongLong(), query.value(2).toString()};
    return true;
}

// The record with the station's highest chain number that has a chain; nothing before the
// station's first chained record.
bool RecordTable::lastChain(QSqlQuery& query, const QString& station,
                            std::optional<ChainLink>& last)
{
    query.prepare(QString("SELECT chain_seq, chain FROM %1 WHERE station = ? AND chain_seq IS NOT "
                          "NULL AND chain IS NOT NULL AND chain <> '' ORDER BY chain_seq DESC "
                          "LIMIT 1")
                      .arg(table_));
    query.addBindValue(station);
    if (!query.exec())
        return fail(query.lastError());
    if (query.next())
        last = ChainLink{query.value(0).toLongLong(), query.value(1).toString()};
    return true;
}

std::optional<bool> RecordTable::contains(const QString& key)
{
    QSqlQuery query(db_);
    std::map<QString, ChainLink> kept;
    if (!findKept(query, {FlashRecord{.key = key}}, kept))
        return std::nullopt;
    return !kept.empty();
}

std::optional<std::vector<FlashRecord>> RecordTable::select(const QString& condition, int limit)
{
    std::vector<FlashRecord> records;
    if (!each([&records](const FlashRecord& r) { records.push_back(r); }, condition, "id", limit))
        return std::nullopt;
    return records;
}

bool RecordTable::each(const std::function<void(const FlashRecord&)>& take,
                       const QString& condition, const QString& order, int limit,
                       const QVariantList& values)
{
    QString statement = QString("SELECT id, %1 FROM %2").arg(kColumns, table_);
    if (!condition.isEmpty())
        statement += " WHERE " + condition;
    statement += " ORDER BY " + order;
    if (limit > 0)
        statement += QString(" LIMIT %1").arg(limit);
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return fail(query.lastError());
    while (query.next())
        take(record_of(query));
    return true;
}
