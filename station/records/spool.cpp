/*
 * Keeps waiting records in an SQLite table `spool`, with a partial index over the rows still
 * unsent. add() inserts a record, markSent() stamps a batch in one transaction, and waitingCount()
 * counts what still waits.
 */
#include "station/records/spool.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

std::unique_ptr<Spool> Spool::open(const QString& path, QString& error, int busy_ms)
{
    auto connection = sqlite_connection(path, error, busy_ms);
    if (!connection)
        return nullptr;
    auto spool = std::unique_ptr<Spool>(new Spool(std::move(connection)));
    QSqlQuery query(spool->table_.db());
    // The error comes from the table when its creation failed, and otherwise from the index query.
    if (!spool->table_.create(", sent TEXT", RecordTable::Indexes::ForKeeping) ||
        !query.exec("CREATE INDEX IF NOT EXISTS spool_waiting ON spool (id) WHERE sent IS NULL")) {
        error =
            path + ": " + (spool->error().isEmpty() ? query.lastError().text() : spool->error());
        return nullptr;
    }
    return spool;
}

Spool::Spool(std::unique_ptr<SqlConnection> connection)
    : connection_(std::move(connection)), table_(connection_->db(), SqlDialect::Sqlite, "spool")
{
}

WriteResult Spool::add(const FlashRecord& record)
{
    if (table_.insert({record}))
        return WriteResult::kept;
    // A lock held elsewhere is reported as busy, apart from other failures.
    return table_.busy() ? WriteResult::busy : WriteResult::failed;
}

bool Spool::markSent(const std::vector<FlashRecord>& kept)
{
    QSqlDatabase db = table_.db();
    if (!db.transaction())
        return table_.fail(db.lastError());
    QSqlQuery query(db);
    query.prepare("UPDATE spool SET sent = ?, chain = ?, chain_seq = ? WHERE id = ?");
    // Every record in one batch gets the same sent time.
    const QString now = iso_utc(QDateTime::currentDateTimeUtc());
    for (const FlashRecord& record : kept) {
        for (const QVariant& value : {QVariant(now), QVariant(record.chain),
                                      QVariant(record.chain_seq), QVariant(record.id)})
            query.addBindValue(value);
        // One failed update rolls back the whole batch, so none of it is marked sent.
        if (!query.exec()) {
            const QSqlError error = query.lastError();
            db.rollback();
            return table_.fail(error);
        }
    }
    return db.commit() || table_.fail(db.lastError());
}

std::optional<int> Spool::waitingCount()
{
    QSqlQuery query(table_.db());
    // A failed query, or one that returns no row, gives nothing and records the message.
    if (query.exec("SELECT COUNT(*) FROM spool WHERE sent IS NULL") && query.next())
        return query.value(0).toInt();
    table_.fail(query.lastError());
    return std::nullopt;
}
