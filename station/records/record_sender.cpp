/*
 * Sends spooled records to PostgreSQL. sendWaiting() runs one attempt through sendAll(), which
 * opens the spool when needed, then takes up to kBatch waiting records at a time, has the flashes
 * table keep them, marks those kept as sent and reports an empty problem, until nothing waits or a
 * step fails. A failure closes the connection and starts the single-shot retry_ timer with the
 * backoff's wait.
 */
#include "station/records/record_sender.h"

#include <QSqlDriver>
#include <QSqlError>

#include <libpq-fe.h>

namespace {

constexpr int kBatch = 100;

// A failed attempt always has a problem to tell, even where Qt SQL gives no text (a connection
// that the server closed as it opened): an empty one would read as success.
SendProblem database_problem(const QString& text, const DatabaseAddress& database)
{
    if (text.trimmed().isEmpty())
        return {"the connection to the database was lost"};
    const QString reason = plain_database_reason(text, database);
    // The detail stays empty when the plain reason is the text itself, so it is never shown twice.
    return {reason, reason == text ? QString() : text.trimmed()};
}

// The socket of an open PostgreSQL connection of Qt SQL; -1 when there is none.
int socket_of(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    // Only a PostgreSQL driver's handle is named "PGconn*"; no handle or another driver gives -1.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return -1;
    return PQsocket(*static_cast<PGconn* const*>(handle.constData()));
}

} // namespace

SendProblem spool_problem(const QString& text)
{
    return {"the spool: " + text};
}

RecordSender::RecordSender(QString spool_path, DatabaseAddress database,
                           std::shared_ptr<SenderLine> line,
                           std::function<void(const SendProblem&)> report)
    : spool_path_(std::move(spool_path)), database_(std::move(database)), line_(std::move(line)),
      report_(std::move(report)), retry_(this)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &RecordSender::sendWaiting);
}

RecordSender::~RecordSender()
{
    closeDatabase();
}

void RecordSender::recordAdded()
{
    // While a retry is due the new record waits for it, so records do not bypass the backoff.
    if (!retry_.isActive())
        sendWaiting();
}

void RecordSender::sendWaiting()
{
    // Stopping the timer first means a call from outside, such as a drain, does not leave a second
    // attempt queued behind it.
    retry_.stop();
    const SendProblem problem = sendAll();
    if (!problem.failed()) {
        backoff_.succeeded();
    } else {
        closeDatabase(); // the next attempt starts from a new connection
        retry_.start(backoff_.failed());
    }
    report_(problem);
}

SendProblem RecordSender::sendAll()
{
    if (!spool_) {
        QString error;
        spool_ = Spool::open(spool_path_, error, kPatientBusyMs);
        if (!spool_)
            return spool_problem(error);
    }
    for (;;) {
        const auto batch = spool_->waiting(kBatch);
        if (!batch)
            return spool_problem(spool_->error());
        if (batch->empty())
            return {};
        // When the database could not be made ready, the message comes from the table once it
        // exists, otherwise from the connection that failed to open.
        const auto kept = databaseReady() ? flashes_->keep(*batch) : std::nullopt;
        if (!kept)
            return database_problem(
                flashes_ ? flashes_->error() : connection_->db().lastError().text(), database_);
        // Only the records the database confirmed are marked; the rest wait for the next batch or
        // attempt.
        if (!spool_->markSent(*kept))
            return spool_problem(spool_->error());
        report_({});
    }
}

bool RecordSender::databaseReady()
{
    if (flashes_)
        return true;
    // A failed table creation leaves flashes_ set, but the failed attempt's closeDatabase() clears
    // it, so the next attempt starts from a new connection.
    connection_ = database_connection(database_);
    if (!connection_->db().open())
        return false;
    // The socket is published before the table is created, so a hang inside creation can already
    // be cut.
    line_->connected(socket_of(connection_->db()));
    flashes_.emplace(connection_->db(), SqlDialect::Postgres, "flashes");
    return flashes_->create({}, RecordTable::Indexes::ForKeeping);
}

void RecordSender::closeDatabase()
{
    // The SenderLine hears of the close before the table and connection are destroyed.
    line_->closing();
    flashes_.reset();
    connection_.reset();
}
