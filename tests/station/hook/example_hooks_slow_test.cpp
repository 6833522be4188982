// The example hooks as a station runs them: the record posted to a stub HTTP server on 127.0.0.1
// that fails, hangs and succeeds on command; the label handed to lp (a stand-in on PATH that keeps
// what it was given).

#include "kestrin_build_paths.h"
#include "station/hook/record_hook.h"
#include "station/records/run_ledger.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

namespace {

// An HTTP server on 127.0.0.1 that answers each request as it is told, in order: "fail" (500),
// "hang" (reads it and never answers), "ok" (200); and keeps the bodies of the requests it
// answered with 200.
class StubServer {
public:
    explicit StubServer(std::deque<std::string> answers) : answers_(std::move(answers))
    {
        // Listening with no port given lets the system pick a free one; url() reads it back, so a
        // hook's URL can only be built after construction.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // Drains every pending connection, since several can queue before the slot runs; each
            // socket gets its own readyRead handler that captures it.
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
        });
    }

    QString url() const { return QString("http://127.0.0.1:%1/units").arg(server_.serverPort()); }
    // bodies and headers grow together, one entry each per request answered "ok", so index n of
    // both describes the same request; headers are lowercased.
    std::vector<QByteArray> bodies;
    std::vector<QByteArray> headers;

private:
    void read(QTcpSocket* socket)
    {
        // A request can arrive over several reads; pending_ collects the bytes per socket until
        // the headers and the whole body are in.
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Lowercasing makes the header match case-insensitive; the head stops before the blank
        // line, so the last header has no trailing '\r', and splitting on '\r' handles both
        // places: "content-length: 42\r\nhost: x" and "content-length: 42" both give 42, and a
        // missing header gives 0.
        const QByteArray head = request.left(end).toLower();
        const qsizetype at = head.indexOf("content-length: ");
        const qsizetype length = at < 0 ? 0 : head.mid(at + 16).split('\r').front().toLongLong();
        // end + 4 skips the blank line: with end 100 and length 42, the server waits for 146
        // bytes.
        if (request.size() < end + 4 + length)
            return;
        // Once the scripted answers run out, every later request is answered "ok".
        const std::string answer = answers_.empty() ? "ok" : answers_.front();
        if (!answers_.empty())
            answers_.pop_front();
        // The socket stays open with no reply, so the hook waits until its time limit stops it.
        if (answer == "hang")
            return;
        // Only requests answered with 200 are kept, so the test sees just the delivery the server
        // took.
        if (answer == "ok") {
            bodies.push_back(request.mid(end + 4, length));
            headers.push_back(head);
        }
        socket->write(answer == "ok" ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                     : "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n");
        // Closing after a reply whose Content-Length is 0 marks the response as complete.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::deque<std::string> answers_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

// A station set up around one script from the source tree's examples/hooks folder, with its ledger
// in a temporary folder; keep() adds records that a RecordHook built afterwards finds waiting.
struct ExampleLine {
    TempWorkDir dir;
    StationSettings settings;
    std::unique_ptr<RunLedger> ledger;

    ExampleLine(const QString& hook, const QStringList& arguments, int limit_s)
    {
        settings.folder = dir.path();
        settings.ledger = dir.path("line.station.sqlite");
        // The hook's command line: the script's path followed by its arguments, such as the stub
        // server's URL.
        settings.on_record = QStringList{KESTRIN_SOURCE_DIR "/examples/hooks/" + hook} + arguments;
        settings.hook_time_limit_s = limit_s;
        QString error;
        ledger = RunLedger::open(QString::fromStdString(settings.ledger), error);
        EXPECT_NE(ledger, nullptr) << error.toStdString();
    }

    FlashRecord keep(const QString& unit, bool passed)
    {
        // The fixed end time lets the label's "Flashed" line be compared exactly.
        const FlashRecord record{.unit = unit,
                                 .ended = QDateTime(QDate(2026, 12, 14), QTime(8, 15), Qt::UTC),
                                 .passed = passed,
                                 .key = new_record_key(),
                                 .serial = "SN-" + unit,
                                 .release = "VPU 2.10",
                                 .values = "SERIAL=SN-" + unit + "\nMAC=02:00:5E:10:00:7B\n"};
        EXPECT_TRUE(ledger->enter(record, "runs/x/" + unit + ".log"));
        // strikeOff is given the hook input built from the record and this journal path; the post
        // test reads record_key and journal_file back from the body.
        EXPECT_TRUE(ledger->strikeOff(record.key, hook_input(record, "runs/x/" + unit + ".log")));
        return record;
    }
};

} // namespace

// The server fails the first post and does not answer the second: the hook is tried again after
// each, and the third post is the record, once.
TEST(ExampleHooks, PostRecordIsTriedAgainUntilTheServerTakesTheRecord)
{
    // Three tries: the first gets a 500, the second no reply, and the third a 200.
    StubServer server({"fail", "hang", "ok"});
    // With a 2 s limit, the hung post is stopped by the hook, and the second failure names that
    // limit.
    ExampleLine line("post-record.sh", {server.url()}, 2);
    const FlashRecord record = line.keep("A1", true);
    RecordHook hook(line.settings, *line.ledger);
    QSignalSpy failed(&hook, &RecordHook::failed);
    QSignalSpy delivered(&hook, &RecordHook::delivered);
    ASSERT_TRUE(wait_until([&] { return delivered.size() == 1; }, 20000));
    // Index 1 of each failed signal is its message text.
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[0][1].toString().endsWith("ended with status 22"))
        << failed[0][1].toString().toStdString();
    EXPECT_TRUE(failed[1][1].toString().endsWith("was stopped at its time limit of 2 s"));
    EXPECT_EQ(hook.status().waiting, 0);
    ASSERT_EQ(server.bodies.size(), 1u);
    EXPECT_TRUE(server.headers[0].contains("content-type: application/json"));
    const QJsonObject body = QJsonDocument::fromJson(server.bodies[0]).object();
    EXPECT_EQ(body["record_key"].toString(), record.key);
    EXPECT_EQ(body["journal_file"].toString(), "runs/x/A1.log");
}

// A unit that passed gets a label with its serial, values, release and time; one that failed
// gets none.
TEST(ExampleHooks, PrintLabelHandsLpTheLabelOfAUnitThatPassed)
{
    // The argument is handed to lp; the expected output shows it after -d.
    ExampleLine line("print-label.sh", {"Label-1"}, 10);
    QDir().mkpath(QString::fromStdString(line.dir.path("bin")));
    line.dir.write("bin/lp", "#!/bin/sh\n{ echo \"args: $*\"; cat; } >> " +
                                 line.dir.path("printed.txt") + "\n");
    QFile::setPermissions(QString::fromStdString(line.dir.path("bin/lp")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(line.dir.path("bin")) + ":" + path);
    // The failed unit is kept first; only A2's label is expected, yet both records count as
    // delivered.
    line.keep("A1", false);
    line.keep("A2", true);
    RecordHook hook(line.settings, *line.ledger);
    QSignalSpy delivered(&hook, &RecordHook::delivered);
    const bool both = wait_until([&] { return delivered.size() == 2; }, 10000);
    // PATH is restored before the assertion, so a failure does not leave the changed PATH behind.
    qputenv("PATH", path);
    ASSERT_TRUE(both) << hook.status().problem.toStdString()
                      << hook.status().stderr_text.toStdString();
    std::ifstream printed(line.dir.path("printed.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}),
              "args: -d Label-1 -t SN-A2\n"
              "Serial: SN-A2\n"
              "SERIAL=SN-A2\n"
              "MAC=02:00:5E:10:00:7B\n"
              "Release: VPU 2.10\n"
              "Flashed: 2026-12-14T08:15:00.000Z\n");
}
