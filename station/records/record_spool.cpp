#include "station/records/record_spool.h"

#include "station/records/record_sender.h"
#include "station/records/sender_line.h"
#include "station/records/spool.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>

namespace {

// How long a headless run's end or an export waits for an attempt to send, and the store's close
// for its sender to end, before the connection is cut; and how long then for the cut to take.
// The close outwaits a connection attempt (2 s at most); a drain and a close together stay
// within 5 s whatever the server does.
constexpr int kDrainMs = 1500;
constexpr int kShutdownMs = 2500;
constexpr int kCutMs = 500;

class SpooledRecordStore : public RecordStore {
public:
    SpooledRecordStore(std::unique_ptr<Spool> spool, const QString& spool_path, std::string url,
                       const DatabaseAddress& database)
        : spool_(std::move(spool)), url_(std::move(url)), line_(std::make_shared<SenderLine>(this)),
          thread_(new QThread)
    {
        sender_ = new RecordSender(
            spool_path, database, line_, [line = line_](const SendProblem& problem) {
                line->toStore([&problem](QObject* store) {
                    QMetaObject::invokeMethod(
                        store,
                        [store, problem] {
                            static_cast<SpooledRecordStore*>(store)->reported(problem);
                        },
                        Qt::QueuedConnection);
                });
            });
        sender_->moveToThread(thread_);
        connect(thread_, &QThread::finished, sender_, &QObject::deleteLater);
        thread_->start();
        QMetaObject::invokeMethod(sender_, &RecordSender::sendWaiting, Qt::QueuedConnection);
    }

    // The sender gets kShutdownMs to end its attempt; a connection that hangs is cut then. One
    // that is still being opened (where no socket can be cut yet) is left to end by itself.
    ~SpooledRecordStore() override
    {
        line_->storeGone();
        thread_->quit();
        if (!thread_->wait(kShutdownMs)) {
            line_->cut();
            if (!thread_->wait(kCutMs)) {
                qWarning("records: the sender is still connecting to the database; it is left to "
                         "end by itself");
                connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
                return;
            }
        }
        delete thread_;
    }

    WriteResult write(const FlashRecord& record) override
    {
        const WriteResult written = spool_->add(record);
        if (written != WriteResult::kept)
            return written;
        emit statusChanged();
        QMetaObject::invokeMethod(sender_, &RecordSender::recordAdded, Qt::QueuedConnection);
        return written;
    }

    std::optional<bool> contains(const QString& key) override { return spool_->contains(key); }

    bool checkWritable(QString& error) override { return spool_->writable(error); }
    void setBusyWait(int ms) override { spool_->setBusyWait(ms); }

    std::optional<std::vector<FlashRecord>> readAll() override
    {
        return fromDatabase([](RecordStore& database) { return database.readAll(); });
    }

    std::optional<ReportFigures> reportFigures(const ReportPeriod& period) override
    {
        return fromDatabase(
            [&period](RecordStore& database) { return database.reportFigures(period); });
    }

    bool eachRecordIn(const ReportPeriod& period,
                      const std::function<void(const FlashRecord&)>& take) override
    {
        return fromDatabase([&](RecordStore& database) {
                   return database.eachRecordIn(period, take) ? std::optional<bool>(true)
                                                              : std::nullopt;
               })
            .has_value();
    }

    bool eachRecord(const std::function<void(const FlashRecord&)>& take) override
    {
        return fromDatabase([&take](RecordStore& database) {
                   return database.eachRecord(take) ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }

    QString error() const override { return read_error_.isEmpty() ? spool_->error() : read_error_; }

    std::optional<RecordsStatus> status() const override
    {
        const std::optional<int> waiting = spool_->waitingCount();
        const SendProblem problem = waiting ? problem_ : spool_problem(spool_->error());
        return RecordsStatus{
            .waiting = waiting.value_or(0), .problem = problem.reason, .detail = problem.detail};
    }

    // One attempt, given kDrainMs before its connection is cut.
    void drain() override
    {
        auto attempt = std::make_shared<std::promise<void>>();
        std::future<void> ended = attempt->get_future();
        QMetaObject::invokeMethod(sender_, [sender = sender_, attempt] {
            sender->sendWaiting();
            attempt->set_value();
        });
        if (ended.wait_for(std::chrono::milliseconds(kDrainMs)) != std::future_status::ready) {
            line_->cut();
            ended.wait_for(std::chrono::milliseconds(kCutMs));
        }
        // What the sender reported on its way is here before this returns.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

private:
    // What the database itself gives, on a connection of the calling thread's own.
    template <typename Read>
    auto fromDatabase(Read read) -> decltype(read(std::declval<RecordStore&>()))
    {
        QString error;
        const auto database = open_record_store(url_, error);
        auto result = database ? read(*database) : std::nullopt;
        if (!result)
            read_error_ = database ? database->error() : error;
        return result;
    }

    void reported(const SendProblem& problem)
    {
        problem_ = problem;
        emit statusChanged();
    }

    std::unique_ptr<Spool> spool_;
    std::string url_;
    std::shared_ptr<SenderLine> line_;
    QThread* thread_;
    RecordSender* sender_;
    SendProblem problem_;
    QString read_error_;
};

} // namespace

std::unique_ptr<RecordStore> open_spooled_store(const QString& spool, const std::string& url,
                                                const DatabaseAddress& database, QString& error,
                                                int busy_ms)
{
    auto opened = Spool::open(spool, error, busy_ms);
    if (!opened)
        return nullptr;
    return std::make_unique<SpooledRecordStore>(std::move(opened), spool, url, database);
}
