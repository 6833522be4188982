#pragma once
// Spool: the spooled store's SQLite file of its own, on a connection of its own: the table
// `spool` has the columns of a record table (record_sql.h) and `sent`, the UTC time at which the
// database confirmed the record, NULL while it waits. A record waits unlinked (no chain, chain_seq
// 0): the database links it as it takes it, and markSent() gives the spool's copy the chain it
// was kept with. The store writes to it on its thread, the sender reads and marks it on the
// sender's, each through its own Spool.

#include "station/records/record_sql.h"
#include "station/records/records.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Spool {
public:
    // The spool file `path`, made when it is missing, waiting `busy_ms` for another connection's
    // lock; nothing and the message when it cannot be opened or set up.
    static std::unique_ptr<Spool> open(const QString& path, QString& error, int busy_ms);

    WriteResult add(const FlashRecord& record);
    // The oldest records that wait, at most `limit`.
    std::optional<std::vector<FlashRecord>> waiting(int limit)
    {
        return table_.select("sent IS NULL", limit);
    }
    // Marks each record (by its id in the spool) sent, with the chain it was kept with.
    bool markSent(const std::vector<FlashRecord>& kept);
    std::optional<int> waitingCount();
    std::optional<bool> contains(const QString& key) { return table_.contains(key); }

    bool writable(QString& error) { return sqlite_writable(table_.db(), error); }
    void setBusyWait(int ms) { set_sqlite_busy_wait(table_.db(), ms); }

    const QString& error() const { return table_.error(); }

private:
    explicit Spool(std::unique_ptr<SqlConnection> connection);

    std::unique_ptr<SqlConnection> connection_;
    RecordTable table_;
};
