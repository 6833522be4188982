#pragma once
// RecordSender: sends what waits in the spool to the PostgreSQL database, on a thread of its own.
//
// Each attempt sends every waiting record, oldest first, up to 100 per transaction, and marks a
// transaction's records sent as soon as the database has confirmed it; it ends when none waits
// or when one fails. `report` gets the problem of each attempt, and an empty one after each batch
// the database confirmed. A failed attempt closes the database connection and tries again after
// the RetryBackoff's wait; a new record goes at once unless such a retry is due. The sender opens
// its own spool and database connections, on its own thread, and publishes the database
// connection's socket on the SenderLine so that the store can cut a connection that hangs.

#include "station/file/database_url.h"
#include "station/records/record_sql.h"
#include "station/records/retry_backoff.h"
#include "station/records/sender_line.h"
#include "station/records/spool.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Why an attempt to send failed: in a technician's words, and what libpq itself said (empty when
// the two are the same). An empty reason is an attempt that succeeded.
struct SendProblem {
    QString reason{}, detail{};
    bool failed() const { return !reason.isEmpty(); }
};

SendProblem spool_problem(const QString& text);

class RecordSender : public QObject {
public:
    RecordSender(QString spool_path, DatabaseAddress database, std::shared_ptr<SenderLine> line,
                 std::function<void(const SendProblem&)> report);
    ~RecordSender() override;

    // A new record waits: it goes now, unless the database failed and a retry is due.
    void recordAdded();
    // One attempt: sends every waiting record, batch by batch, until none waits or one fails.
    void sendWaiting();

private:
    SendProblem sendAll();
    bool databaseReady();
    void closeDatabase();

    QString spool_path_;
    DatabaseAddress database_;
    std::shared_ptr<SenderLine> line_;
    std::function<void(const SendProblem&)> report_;
    std::unique_ptr<Spool> spool_;
    std::unique_ptr<SqlConnection> connection_;
    std::optional<RecordTable> flashes_;
    QTimer retry_;
    RetryBackoff backoff_;
};
