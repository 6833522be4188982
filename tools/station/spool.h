#pragma once
// Spool: the spooled store's SQLite file of its own, on a connection of its own: the table
// `spool` has the columns of a record table (record_sql.h) and `sent`, the UTC time at which the
// database confirmed the record, NULL while it waits. The store writes to it on its thread, the
// sender reads and marks it on the sender's, each through its own Spool.

#include "tools/station/record_sql.h"
#include "tools/station/records.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Spool {
public:
    // The spool file `path`, made when it is missing; nothing and the message when it cannot be
    // opened or set up.
    static std::unique_ptr<Spool> open(const QString& path, QString& error);

    bool add(const FlashRecord& record) { return table_.insert({record}); }
    // The oldest records that wait, at most `limit`.
    std::optional<std::vector<FlashRecord>> waiting(int limit)
    {
        return table_.select("sent IS NULL", limit);
    }
    // Marks sent every waiting record up to the one with id `last`.
    bool markSent(qint64 last);
    std::optional<int> waitingCount();

    bool writable(QString& error) { return sqlite_writable(table_.db(), error); }
    std::optional<ChainLink> lastChain(const QString& station) { return table_.lastChain(station); }

    const QString& error() const { return table_.error(); }

private:
    explicit Spool(std::unique_ptr<SqlConnection> connection);

    std::unique_ptr<SqlConnection> connection_;
    RecordTable table_;
};
