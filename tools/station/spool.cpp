/*
 * Keeps records waiting to be sent in a SQLite file: a RecordTable named spool, with an extra sent
 * column that stays NULL until the record is marked. open makes the connection, creates the table
 * and then a partial index over the waiting rows, which waiting, markSent and waitingCount all
 * select by.
 */
#include "tools/station/spool.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

std::unique_ptr<Spool> Spool::open(const QString& path, QString& error)
{
    auto connection = sqlite_connection(path, error);
    if (!connection)
        return nullptr;
    // new is used because the constructor is private.
    auto spool = std::unique_ptr<Spool>(new Spool(std::move(connection)));
    QSqlQuery query(spool->table_.db());
    if (!spool->table_.create(", sent TEXT") ||
        !query.exec("CREATE INDEX IF NOT EXISTS spool_waiting ON spool (id) WHERE sent IS NULL")) {
        // The table's own error is reported first; otherwise the index query's error is used.
        error =
            path + ": " + (spool->error().isEmpty() ? query.lastError().text() : spool->error());
        return nullptr;
    }
    return spool;
}

// connection_ is declared before table_, so it is already set when table_ takes its database.
Spool::Spool(std::unique_ptr<SqlConnection> connection)
    : connection_(std::move(connection)), table_(connection_->db(), SqlDialect::Sqlite, "spool")
{
}

bool Spool::markSent(qint64 last)
{
    QSqlQuery query(table_.db());
    // Rows already sent keep their first time; with last 7, waiting rows 3 to 7 are all marked.
    query.prepare("UPDATE spool SET sent = ? WHERE sent IS NULL AND id <= ?");
    query.addBindValue(iso_utc(QDateTime::currentDateTimeUtc()));
    query.addBindValue(last);
    return query.exec() || table_.fail(query.lastError().text());
}

std::optional<int> Spool::waitingCount()
{
    QSqlQuery query(table_.db());
    if (query.exec("SELECT COUNT(*) FROM spool WHERE sent IS NULL") && query.next())
        return query.value(0).toInt();
    table_.fail(query.lastError().text());
    return std::nullopt;
}
