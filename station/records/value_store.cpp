#include "station/records/value_store.h"

#include "station/file/database_url.h"
#include "station/records/record_sql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Held while a station makes the pools' tables, so that two stations that start together do not
// both make them.
constexpr qint64 kPoolTablesLock = 0x6b65737472696f;
// How long a run's start waits for another program's lock on the records' SQLite file.
constexpr int kTakeBusyMs = 1000;
// How many values a pool makes ready to give at a time.
constexpr qint64 kRefillValues = 64;

const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS value_pools (pool TEXT PRIMARY KEY, definition TEXT NOT NULL, "
    "next_index BIGINT NOT NULL, size BIGINT NOT NULL, refilled_from BIGINT NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS pool_values (pool TEXT NOT NULL, value TEXT NOT NULL, "
    "idx BIGINT NOT NULL, definition TEXT NOT NULL, state TEXT NOT NULL, record_key TEXT, "
    "station TEXT, unit TEXT, given TEXT, returns INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (pool, value))",
    "CREATE INDEX IF NOT EXISTS pool_values_by_run ON pool_values (record_key)",
    "CREATE INDEX IF NOT EXISTS pool_values_waiting ON pool_values (pool, state, idx)",
};

// Binds the values to the query's placeholders in order.
void bind(QSqlQuery& query, std::initializer_list<QVariant> values)
{
    int index = 0;
    for (const QVariant& value : values)
        query.bindValue(index++, value);
}

QString now_text()
{
    return iso_utc(QDateTime::currentDateTimeUtc());
}

QString used_up(const ValuePool& pool)
{
    return QString("pool %1 is used up (last %2)")
        .arg(QString::fromStdString(pool.name()), QString::fromStdString(pool.last()));
}

} // namespace

ValueStore::ValueStore(std::unique_ptr<SqlConnection> connection, bool postgres, QString station,
                       std::vector<ValuePool> pools)
    : connection_(std::move(connection)), postgres_(postgres), station_(std::move(station)),
      pools_(std::move(pools))
{
}

ValueStore::~ValueStore() = default;

std::unique_ptr<ValueStore> ValueStore::open(const StationSettings& settings, QString& error)
{
    std::vector<ValuePool> pools;
    std::copy_if(settings.values.begin(), settings.values.end(), std::back_inserter(pools),
                 [](const ValuePool& pool) { return pool.kind() != PoolKind::scan; });
    if (pools.empty())
        return nullptr;
    const bool postgres = names_database(settings.records);
    std::unique_ptr<SqlConnection> connection;
    if (postgres) {
        const auto address = std::get<DatabaseAddress>(parse_database_url(settings.records));
        connection = database_connection(address);
        if (!connection->db().open()) {
            error =
                "values: " + plain_database_reason(connection->db().lastError().text(), address);
            return nullptr;
        }
    } else {
        connection =
            sqlite_connection(QString::fromStdString(settings.records), error, kTakeBusyMs);
        if (!connection) {
            error = "values: " + error;
            return nullptr;
        }
    }
    std::unique_ptr<ValueStore> store(new ValueStore(
        std::move(connection), postgres, QString::fromStdString(settings.name), std::move(pools)));
    if (!store->prepare()) {
        error = "values: " + store->error();
        return nullptr;
    }
    return store;
}

bool ValueStore::fail(const QString& text)
{
    error_ = text;
    return false;
}

QString ValueStore::databaseFailed(const QSqlError& error)
{
    broken_ = true;
    return "values: " + sql_error_text(error);
}

// A database connection that failed is opened again before it is used: a server that went away
// and came back serves the next unit. An SQLite file's connection stays as it is.
bool ValueStore::connected()
{
    QSqlDatabase db = connection_->db();
    if (!broken_ || !postgres_)
        return true;
    db.close();
    if (!db.open())
        return fail(sql_error_text(db.lastError()));
    broken_ = false;
    return true;
}

bool ValueStore::prepare()
{
    QSqlDatabase db = connection_->db();
    if (!db.transaction())
        return fail(sql_error_text(db.lastError()));
    QSqlQuery query(db);
    bool made =
        !postgres_ || query.exec(QString("SELECT pg_advisory_xact_lock(%1)").arg(kPoolTablesLock));
    // In PostgreSQL tables made already are not made again: the server would note each on the
    // station's standard error.
    const bool there = postgres_ && made &&
                       query.exec("SELECT to_regclass('pool_values_waiting') IS NOT NULL") &&
                       query.next() && query.value(0).toBool();
    for (const char* statement : kTables)
        made = made && (there || query.exec(statement));
    if (!made || !db.commit()) {
        const QString why = sql_error_text(made ? db.lastError() : query.lastError());
        db.rollback();
        return fail(why);
    }
    return std::all_of(pools_.begin(), pools_.end(),
                       [this](const ValuePool& pool) { return adopt(pool); });
}

// The pool's definition in the store becomes the station file's, unless a value given under
// another one is one of its values.
bool ValueStore::adopt(const ValuePool& pool)
{
    QSqlQuery query(connection_->db());
    const QString name = QString::fromStdString(pool.name());
    const QString definition = QString::fromStdString(pool.definition());
    query.prepare(
        "INSERT INTO value_pools (pool, definition, next_index, size) VALUES (?, ?, 0, ?) "
        "ON CONFLICT (pool) DO NOTHING");
    bind(query, {name, definition, static_cast<qint64>(pool.size())});
    if (!query.exec())
        return fail(sql_error_text(query.lastError()));
    query.prepare("SELECT definition FROM value_pools WHERE pool = ?");
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return fail(sql_error_text(query.lastError()));
    const QString stored = query.value(0).toString();
    if (stored == definition)
        return true;
    if (const auto problem = overlap(pool))
        return fail(*problem);
    // What waits under the old definition never left the computer: it is simply no longer
    // waiting, and may be given again under the new one.
    QSqlDatabase db = connection_->db();
    const auto rolled_back = [&db, this](const QString& why) {
        db.rollback();
        return fail(why);
    };
    if (!db.transaction())
        return fail(sql_error_text(db.lastError()));
    query.prepare("UPDATE value_pools SET definition = ?, next_index = 0, size = ? WHERE pool = ? "
                  "AND definition = ?");
    bind(query, {definition, static_cast<qint64>(pool.size()), name, stored});
    if (!query.exec())
        return rolled_back(sql_error_text(query.lastError()));
    if (query.numRowsAffected() != 1)
        return rolled_back(QString("pool %1 changed while this station took its new definition: "
                                   "start the station again")
                               .arg(name));
    query.prepare("DELETE FROM pool_values WHERE pool = ? AND state IN ('free', 'returned')");
    bind(query, {name});
    if (!query.exec())
        return rolled_back(sql_error_text(query.lastError()));
    return db.commit() || rolled_back(sql_error_text(db.lastError()));
}

std::optional<QString> ValueStore::overlap(const ValuePool& pool)
{
    QSqlQuery query(connection_->db());
    query.setForwardOnly(true);
    query.prepare("SELECT value, definition, station FROM pool_values WHERE pool = ? AND "
                  "state IN ('given', 'spent') ORDER BY idx DESC");
    query.addBindValue(QString::fromStdString(pool.name()));
    if (!query.exec())
        return sql_error_text(query.lastError());
    while (query.next()) {
        const std::string value = query.value(0).toString().toStdString();
        if (pool.holds(value))
            return QString("pool %1: %2 holds %3, given already under %4 (by %5): give values "
                           "that were never given")
                .arg(QString::fromStdString(pool.name()), QString::fromStdString(pool.definition()),
                     QString::fromStdString(value), query.value(1).toString(),
                     query.value(2).toString());
    }
    return std::nullopt;
}

std::variant<GivenValues, QString> ValueStore::take(const QString& key, const QString& unit)
{
    QSqlDatabase db = connection_->db();
    if (!connected())
        return "values: " + error_;
    if (!db.transaction())
        return databaseFailed(db.lastError());
    GivenValues values;
    for (const ValuePool& pool : pools_) {
        auto taken = takeOne(pool, key, unit);
        if (const QString* problem = std::get_if<QString>(&taken)) {
            db.rollback();
            return *problem;
        }
        values.push_back(std::move(std::get<GivenValue>(taken)));
    }
    if (!db.commit()) {
        const QString why = databaseFailed(db.lastError());
        db.rollback();
        return why;
    }
    return values;
}

// The pool's first waiting value: one that went back before any never given. When none waits, the
// pool makes its next values ready and the value is taken from those.
std::variant<GivenValue, QString> ValueStore::takeOne(const ValuePool& pool, const QString& key,
                                                      const QString& unit)
{
    for (;;) {
        bool failed = false;
        if (auto value = takeWaiting(pool, key, unit, failed))
            return GivenValue{pool.name(), std::move(*value)};
        if (failed)
            return "values: " + error_;
        auto refilled = refill(pool);
        if (const QString* problem = std::get_if<QString>(&refilled))
            return *problem;
    }
}

// Another station's run may hold the lock of a waiting value; this one then takes the next, and
// never waits for it.
std::optional<std::string> ValueStore::takeWaiting(const ValuePool& pool, const QString& key,
                                                   const QString& unit, bool& failed)
{
    QSqlQuery query(connection_->db());
    query.prepare(QString("UPDATE pool_values SET state = 'given', record_key = ?, station = ?, "
                          "unit = ?, given = ? WHERE pool = ? AND state IN ('free', 'returned') "
                          "AND value = (SELECT value FROM pool_values WHERE pool = ? AND state IN "
                          "('free', 'returned') AND definition = ? ORDER BY state DESC, idx "
                          "LIMIT 1%1) RETURNING value")
                      .arg(postgres_ ? " FOR UPDATE SKIP LOCKED" : ""));
    const QString name = QString::fromStdString(pool.name());
    bind(query,
         {key, station_, unit, now_text(), name, name, QString::fromStdString(pool.definition())});
    if (!query.exec()) {
        broken_ = true;
        failed = !fail(sql_error_text(query.lastError()));
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString().toStdString();
}

// The pool's next kRefillValues indexes, counted on under the lock of its row, become values
// waiting to be given; a value that is in the table already (given under another definition) is
// passed over. True once any was made; nothing left is the pool used up.
std::variant<bool, QString> ValueStore::refill(const ValuePool& pool)
{
    const QString name = QString::fromStdString(pool.name());
    const QString definition = QString::fromStdString(pool.definition());
    QSqlQuery next(connection_->db()), insert(connection_->db());
    next.prepare("UPDATE value_pools SET refilled_from = next_index, next_index = CASE WHEN "
                 "size - next_index < ? THEN size ELSE next_index + ? END WHERE pool = ? AND "
                 "definition = ? AND next_index < size RETURNING refilled_from, next_index");
    bind(next, {kRefillValues, kRefillValues, name, definition});
    if (!next.exec())
        return databaseFailed(next.lastError());
    if (!next.next())
        return outOfValues(pool);
    const qint64 begin = next.value(0).toLongLong(), end = next.value(1).toLongLong();
    next.finish();
    QStringList rows;
    for (qint64 index = begin; index < end; ++index)
        rows << "(?, ?, ?, ?, 'free')";
    insert.prepare("INSERT INTO pool_values (pool, value, idx, definition, state) VALUES " +
                   rows.join(", ") + " ON CONFLICT (pool, value) DO NOTHING");
    int bound = 0;
    for (qint64 index = begin; index < end; ++index) {
        const QString value = QString::fromStdString(pool.at(static_cast<std::uint64_t>(index)));
        for (const QVariant& field :
             {QVariant(name), QVariant(value), QVariant(index), QVariant(definition)})
            insert.bindValue(bound++, field);
    }
    if (!insert.exec())
        return databaseFailed(insert.lastError());
    return true;
}

// No value is left under this station's definition: the pool is used up, or another station
// has given it a new one.
QString ValueStore::outOfValues(const ValuePool& pool)
{
    QSqlQuery query(connection_->db());
    query.prepare("SELECT definition FROM value_pools WHERE pool = ?");
    query.addBindValue(QString::fromStdString(pool.name()));
    if (query.exec() && query.next() &&
        query.value(0).toString().toStdString() != pool.definition())
        return QString("pool %1 is now %2, as another station defined it; this station's %3 is "
                       "out of date")
            .arg(QString::fromStdString(pool.name()), query.value(0).toString(),
                 QString::fromStdString(pool.definition()));
    return used_up(pool);
}

bool ValueStore::settle(const QString& key, const std::vector<std::string>& sent,
                        bool journal_whole)
{
    if (!connected())
        return false;
    QSqlQuery query(connection_->db());
    QString spent = "'spent'";
    if (journal_whole) {
        QStringList names;
        for (const std::string& name : sent)
            if (is_value_name(name))
                names << "'" + QString::fromStdString(name) + "'";
        spent = names.isEmpty() ? "'returned'"
                                : "CASE WHEN pool IN (" + names.join(", ") +
                                      ") THEN 'spent' ELSE 'returned' END";
    }
    query.prepare("UPDATE pool_values SET state = " + spent + ", returns = returns + CASE WHEN " +
                  spent +
                  " = 'returned' THEN 1 ELSE 0 END WHERE record_key = ? AND state = 'given'");
    query.addBindValue(key);
    if (query.exec())
        return true;
    broken_ = true;
    return fail(sql_error_text(query.lastError()));
}

bool ValueStore::settleLeftOver(RecordStore& records)
{
    QSqlQuery query(connection_->db());
    query.prepare(
        "SELECT DISTINCT record_key FROM pool_values WHERE station = ? AND state = 'given'");
    query.addBindValue(station_);
    if (!query.exec())
        return fail(sql_error_text(query.lastError()));
    QStringList keys;
    while (query.next())
        keys << query.value(0).toString();
    for (const QString& key : keys) {
        const std::optional<bool> ran = records.contains(key);
        if (!ran)
            return fail(records.error());
        if (!settle(key, {}, !*ran))
            return false;
    }
    return true;
}
