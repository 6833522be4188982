// The station window on the offscreen platform: the table's rows, colours and totals after a
// run, Run failed again, and a unit's journal on double-click.

#include "station/records/record_chain.h"
#include "station/window/station_window.h"
#include "tests/station/fake_station.h"
#include "tests/station/release/release_keys.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

QString cell(const StationWindow& window, int row, int column, int role = Qt::DisplayRole)
{
    return window.model()->index(row, column).data(role).toString();
}

QPushButton* button(const StationWindow& window, const QString& text)
{
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(StationWindow, RowsColoursAndTotalsFollowTheRuns)
{
    FakeStation fake;
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    auto made = fake.make({{"A1", "pass"}, {"A2", "fail"}, {"A3", ""}}, 16, 60);
    made->setWarnings({"records: the connection to db is not encrypted",
                       "records: runs can be read by other users"});
    window.setStation(std::move(made));
    window.show();
    EXPECT_EQ(window.warningText(), "records: the connection to db is not encrypted (and 1 more)");
    Station& station = *window.station();
    ASSERT_TRUE(run_until_idle(
        station, [&] { QTest::mouseClick(button(window, "&Start"), Qt::LeftButton); }));
    window.model()->refresh();

    using M = UnitTableModel;
    EXPECT_EQ(window.model()->rowCount(), 3);
    EXPECT_EQ(cell(window, 0, M::UnitColumn), "A1");
    EXPECT_EQ(cell(window, 0, M::PortColumn).toStdString(), fake.device("A1"));
    EXPECT_EQ(cell(window, 0, M::ProgressColumn), "4000/4000");
    EXPECT_EQ(window.model()->index(0, M::ProgressColumn).data(M::ProgressRole).toDouble(), 1.0);
    EXPECT_EQ(cell(window, 0, M::ResultColumn), "PASS");
    EXPECT_EQ(cell(window, 1, M::StateColumn), "Error! Unit \"A\" refused, twice");
    EXPECT_EQ(cell(window, 1, M::ResultColumn), "FAIL");
    EXPECT_EQ(cell(window, 2, M::StateColumn).toStdString(),
              "no such device: " + fake.device("A3"));
    EXPECT_FALSE(window.model()->index(2, M::ProgressColumn).data(M::ProgressRole).isValid());
    const QColor green =
        window.model()->index(0, M::UnitColumn).data(Qt::BackgroundRole).value<QColor>();
    const QColor red =
        window.model()->index(1, M::TimeColumn).data(Qt::BackgroundRole).value<QColor>();
    EXPECT_GT(green.green(), green.red());
    EXPECT_GT(red.red(), red.green());
    EXPECT_EQ(window.model()->index(2, M::PortColumn).data(Qt::BackgroundRole).value<QColor>(),
              red);
    const QFont result_font =
        window.model()->index(0, M::ResultColumn).data(Qt::FontRole).value<QFont>();
    EXPECT_TRUE(result_font.bold());
    EXPECT_GE(result_font.pointSizeF(), 2 * QApplication::font().pointSizeF());
    EXPECT_EQ(window.totalsText(), "1 passed, 2 failed, 0 running");

    fake.setMode("A2", "pass");
    ASSERT_TRUE(run_until_idle(
        station, [&] { QTest::mouseClick(button(window, "Run &failed again"), Qt::LeftButton); }));
    window.model()->refresh();
    EXPECT_EQ(cell(window, 1, M::ResultColumn), "PASS");
    EXPECT_EQ(cell(window, 2, M::ResultColumn), "FAIL");
    EXPECT_EQ(window.totalsText(), "2 passed, 1 failed, 0 running");

    const QRect a2 = window.table()->visualRect(window.model()->index(1, M::UnitColumn));
    QTest::mouseClick(window.table()->viewport(), Qt::LeftButton, {}, a2.center());
    QTest::mouseDClick(window.table()->viewport(), Qt::LeftButton, {}, a2.center());
    QDialog* journal = window.findChild<QDialog*>();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->windowTitle(), "Journal of A2");
    EXPECT_EQ(journal->findChild<QPlainTextEdit*>()->toPlainText().toStdString(),
              station.unit(1).journal());
    EXPECT_TRUE(station.unit(1).journal().ends_with("result: pass\n"));
}

// A run whose record could not be kept is never shown as a plain PASS: it is tried again as the
// next run ends and at the station's end, and reads as kept once it is; one that never is, is
// kept by the station's next start with what it ended as.
TEST(StationWindow, ARecordThatCouldNotBeKeptReadsNotRecordedUntilItIsKept)
{
    FakeStation fake;
    QString error;
    auto disk = std::make_unique<FullDisk>(open_record_store(fake.file("records.sqlite"), error));
    FullDisk& records = *disk;
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"A1", "pass"}, {"A2", "pass"}}, 1, 60, std::move(disk)));
    Station& station = *window.station();
    QObject::connect(&station, &Station::runEnded, [&](int row) { records.full = row == 0; });
    ASSERT_TRUE(run_until_idle(station, [&] { station.startAll(); }));
    window.model()->refresh();

    // A1 was kept; A2's record found the disk full, and A1's end had come before it.
    using M = UnitTableModel;
    EXPECT_EQ(cell(window, 0, M::ResultColumn), "PASS");
    EXPECT_EQ(cell(window, 1, M::ResultColumn), "PASS, not recorded");
    EXPECT_EQ(cell(window, 1, M::ResultColumn, Qt::ToolTipRole),
              "the record: database or disk is full");
    EXPECT_NE(window.model()->index(1, M::UnitColumn).data(Qt::BackgroundRole),
              window.model()->index(0, M::UnitColumn).data(Qt::BackgroundRole));
    EXPECT_EQ(window.keepText(), "1 not recorded: the record: database or disk is full");
    ASSERT_EQ(station.unkept().size(), 1u);
    EXPECT_TRUE(station.unkept().front().in_ledger);
    EXPECT_EQ(unkept_lines(station.unkept()).front().toStdString(),
              "not recorded yet: A2 pass (journal " + station.unit(1).journalPath().toStdString() +
                  "): the ledger keeps what it ended as, and the station records it when it next "
                  "starts");

    // The disk has room again when the station ends: the record is kept, and the row says so.
    records.full = false;
    station.keepWhatWaits();
    window.model()->refresh();
    EXPECT_EQ(cell(window, 1, M::ResultColumn), "PASS");
    EXPECT_EQ(window.keepText(), "");
    EXPECT_TRUE(station.unkept().empty());

    // Full to the end: the ledger keeps both runs' outcomes for the next start.
    records.full = true;
    ASSERT_TRUE(run_until_idle(station, [&] { station.startAll(); }));
    const std::string journal = station.unit(1).journal();
    const QString key = station.unit(1).recordKey();
    window.setStation(nullptr);
    const auto ledger =
        RunLedger::open(QString::fromStdString(fake.file("bench.station.sqlite")), error);
    const auto store = open_record_store(fake.file("records.sqlite"), error);
    ASSERT_TRUE(ledger && store) << error.toStdString();
    EXPECT_EQ(record_leftover_runs(*ledger, *store, nullptr, false, "9.99", "LF", error), 2)
        << error.toStdString();
    const auto all = store->readAll().value();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back().unit, "A2");
    EXPECT_EQ(all.back().key, key);
    EXPECT_TRUE(all.back().passed);
    EXPECT_EQ(all.back().exit_status, 0);
    EXPECT_EQ(all.back().reason, "");
    EXPECT_EQ(all.back().journal.toStdString(), journal);
    EXPECT_EQ(all.back().station_version, "9.99");
    EXPECT_EQ(record_leftover_runs(*ledger, *store, nullptr, false, "9.99", "LF", error), 0);
    ChainVerifier verifier;
    for (const FlashRecord& record : all)
        verifier.take(record);
    EXPECT_EQ(verifier.verdict(), "4 records of 1 station: intact");
}

// A stop signal, or the window closed while units run: the units stop, each is recorded with what
// stopped it, and only then does the program end, with status 1.
TEST(StationWindow, StopAndQuitEndsTheProgramOnceEveryUnitIsRecorded)
{
    FakeStation fake;
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"H1", "hang"}, {"H2", "hang"}, {"W1", "pass"}}, 2, 600));
    Station& station = *window.station();
    station.startAll();
    while (!station.unit(1).isActive()) // the units start one by one, each from the event loop
        QCoreApplication::processEvents();
    ASSERT_TRUE(station.unit(0).isActive());
    // The program's own event loop, as main() runs it: the application's exit ends it, and later
    // tests' loops run again once it has returned.
    QTimer::singleShot(0, &window, [&] { window.stopAndQuit("stopped: the window was closed"); });
    EXPECT_EQ(QCoreApplication::exec(), 1);
    EXPECT_FALSE(station.busy());
    QString error;
    const auto records =
        open_record_store(fake.folder() + "/records.sqlite", error)->readAll().value();
    ASSERT_EQ(records.size(), 2u); // W1 was waiting for its turn and never started
    for (const FlashRecord& r : records)
        EXPECT_EQ(r.reason, "stopped: the window was closed") << r.unit.toStdString();
    EXPECT_EQ(station.unit(2).state(), UnitState::Idle);
}

// The scan field's rule: a serial goes to the selected fixture, else to the first one without a
// serial; one that is no serial, or is another fixture's already, is refused with the reason; a
// run takes its fixture's serial into its record, and the fixture has none after it.
TEST(StationWindow, AScannedSerialGoesToItsFixtureAndIntoTheRecord)
{
    FakeStation fake;
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"A1", "pass"}, {"A2", "pass"}, {"A3", "pass"}}, 16, 60));
    window.show();
    Station& station = *window.station();
    QLineEdit* scan = window.findChild<QLineEdit*>();
    ASSERT_NE(scan, nullptr);
    const auto scanned = [&](const QString& text) {
        QTest::keyClicks(scan, text);
        QTest::keyClick(scan, Qt::Key_Return);
        return window.scanMessage();
    };
    using M = UnitTableModel;
    EXPECT_EQ(scanned("SN-0001"), "");
    EXPECT_EQ(cell(window, 0, M::SerialColumn), "SN-0001");
    EXPECT_EQ(scan->text(), "");
    window.table()->selectRow(2);
    EXPECT_EQ(scanned("SN-0003"), "");
    EXPECT_EQ(cell(window, 2, M::SerialColumn), "SN-0003");
    window.table()->clearSelection();
    EXPECT_EQ(scanned("SN-0003"), "SN-0003: SN-0003 is the serial of the unit on A3 already");
    EXPECT_EQ(scanned(QString(65, 'x')),
              QString(65, 'x') + ": a serial has at most 64 characters; this one has 65");
    EXPECT_EQ(serial_problem("SN\t1"),
              "a serial holds printable ASCII characters only; character 3 is not one");
    EXPECT_EQ(serial_problem(QString(64, 'x')), std::nullopt);
    EXPECT_EQ(scanned("SN-0002"), "");
    EXPECT_EQ(cell(window, 1, M::SerialColumn), "SN-0002");
    EXPECT_EQ(scanned("SN-0004"), "SN-0004: no fixture waits for a serial");

    ASSERT_TRUE(run_until_idle(station, [&] { station.startAll(); }));
    window.model()->refresh();
    EXPECT_EQ(station.serialOf(0), "");
    EXPECT_EQ(cell(window, 0, M::SerialColumn), "SN-0001"); // the last run's
    QString error;
    std::map<QString, QString> serials;
    const auto records =
        open_record_store(fake.folder() + "/records.sqlite", error)->readAll().value();
    for (const FlashRecord& r : records)
        serials[r.unit] = r.serial;
    EXPECT_EQ(serials, (std::map<QString, QString>{
                           {"A1", "SN-0001"}, {"A2", "SN-0002"}, {"A3", "SN-0003"}}));
}

// An armed fixture says what it does from the moment it is armed, before any probe has answered,
// so that no row reads blank while the line starts up.
TEST(StationWindow, AnArmedFixtureIsLookingForAUnitAtOnce)
{
    FakeStation fake;
    fake.start_when_present = true;
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"A1", "pass"}, {"A2", "pass"}}, 16, 60));
    window.model()->refresh();
    EXPECT_EQ(cell(window, 1, UnitTableModel::StateColumn), "");
    QSignalSpy shown(window.model(), &QAbstractItemModel::dataChanged);
    QTest::mouseClick(button(window, "&Start"), Qt::LeftButton);
    window.model()->refresh();
    ASSERT_GE(shown.count(), 1);
    EXPECT_EQ(shown.back().at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(shown.back().at(1).value<QModelIndex>().row(), 1);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(cell(window, row, UnitTableModel::StateColumn), "looking for a unit");
    window.station()->stop();
}

// The release the units are flashed from stands above the table; a file changed since it was
// signed holds the units with the reason in red, and each unit's kestrin is given the release.
TEST(StationWindow, TheReleaseStandsAboveTheTableAndARefusedOneSaysWhy)
{
    FakeStation fake;
    TempWorkDir keys;
    fake.setMode("A1", "pass");
    std::ofstream(fake.file("LoaderDefault.ini")) << "Port=COM7\nScript=flash.sld\n";
    std::ofstream(fake.file("flash.sld")) << "_LF image.bin\n";
    std::ofstream(fake.file("image.bin")) << "the image";
    const std::string key = make_key(keys, "key");
    std::ofstream(fake.file("signers")) << signer_line("release@factory", key);
    const ReleaseMade made = make_release(fake.folder(), "flash.sld",
                                          {"VPU 2.10", "VPU", "2999-12-31"}, std::time(nullptr));
    std::ofstream(fake.file("vpu.release")) << made.text.value_or("");
    sign_file(key, fake.file("vpu.release"));

    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"A1", "pass"}}, 16, 60, nullptr, nullptr,
                                std::make_unique<ReleaseChecker>(fake.folder(), "flash.sld",
                                                                 fake.file("vpu.release"),
                                                                 fake.file("signers"))));
    window.show();
    const auto banner = [&window]() -> QLabel* {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text().startsWith("Release"))
                return label;
        return nullptr;
    };
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->text(),
              "Release VPU 2.10, signed by release@factory, valid until 2999-12-31");

    std::ofstream(fake.file("image.bin")) << "another image";
    Station& station = *window.station();
    ASSERT_TRUE(run_until_idle(
        station, [&] { QTest::mouseClick(button(window, "&Start"), Qt::LeftButton); }));
    EXPECT_EQ(station.unit(0).state(), UnitState::NotStarted);
    EXPECT_TRUE(banner()->text().startsWith(
        "Release refused: image.bin differs from release VPU 2.10: it was changed "))
        << banner()->text().toStdString();
    EXPECT_TRUE(banner()->styleSheet().contains("#b00000"));

    std::ofstream(fake.file("image.bin")) << "the image";
    ASSERT_TRUE(run_until_idle(
        station, [&] { QTest::mouseClick(button(window, "&Start"), Qt::LeftButton); }));
    EXPECT_EQ(station.unit(0).state(), UnitState::Passed);
    EXPECT_EQ(banner()->text(),
              "Release VPU 2.10, signed by release@factory, valid until 2999-12-31");
    const QString journal = QString::fromStdString(station.unit(0).journal());
    EXPECT_TRUE(journal.contains(
        "status: KESTRIN_RELEASE=" + QString::fromStdString(fake.file("vpu.release")) + "\n"));
    EXPECT_TRUE(journal.contains("status: KESTRIN_RELEASE_SHA256=" +
                                 QString::fromStdString(station.release()->sha256) + "\n"));
}

// What waits for the hook shows in the status bar while any waits: in red with why the hook
// failed, the hook's standard error in the tooltip; nothing once the hook has taken every record.
TEST(StationWindow, TheStatusBarSaysWhatWaitsForTheHookAndWhy)
{
    FakeStation fake;
    std::ofstream(fake.file("hook.sh"))
        << "#!/bin/sh\ncat > /dev/null\necho 'printer offline' >&2\n"
           "exit 4\n";
    QFile::setPermissions(QString::fromStdString(fake.file("hook.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    fake.on_record = {"./hook.sh"};
    StationWindow window([](const std::string&, QString&) { return std::unique_ptr<Station>(); });
    window.setStation(fake.make({{"A1", "pass"}}, 16, 60));
    const auto hook_label = [&window]() -> QLabel* {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text().startsWith("hook:"))
                return label;
        return nullptr;
    };
    EXPECT_EQ(hook_label(), nullptr);
    Station& station = *window.station();
    QSignalSpy failed(station.hook(), &RecordHook::failed);
    ASSERT_TRUE(run_until_idle(station, [&] { station.startAll(); }));
    ASSERT_TRUE(failed.wait(10000));
    ASSERT_NE(hook_label(), nullptr);
    EXPECT_EQ(hook_label()->text(),
              "hook: 1 records waiting: the hook ./hook.sh ended with status 4");
    EXPECT_EQ(hook_label()->toolTip(), "the hook ./hook.sh ended with status 4\nprinter offline");

    std::ofstream(fake.file("hook.sh")) << "#!/bin/sh\ncat > /dev/null\n";
    QSignalSpy delivered(station.hook(), &RecordHook::delivered);
    ASSERT_TRUE(delivered.wait(10000)); // tried again after the backoff's first second
    EXPECT_EQ(hook_label(), nullptr);
}
