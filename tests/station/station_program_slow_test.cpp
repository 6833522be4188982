// The real kestrin-station, headless, running the real kestrin against simulated units on
// pseudo-terminals.
//
// One line of six units and a missing device: one refuses loader mode, one is silent, one drops
// its link in the middle of the image. Then --only on the failed ones after they are fixed. And a
// station of one unit that never ends (time_limit), a bad station file and configuration, the
// CSV export and the command line.

#include "tests/station/station_program.h"

#include "station/records/record_sql.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

// The upload: line that the unit's header event describes.
std::string upload_line_of(SimProcess& sim)
{
    // Waits up to five seconds for the simulated unit's header event. Without one, the returned
    // "(no header)" can never equal a recorded uploads line, so the comparison fails with a
    // readable value.
    const auto header = sim.waitForEvent("header", std::chrono::seconds(5));
    if (!header)
        return "(no header)";
    std::string fields;
    // Skips the event's first seven characters and reads the rest as whitespace-separated fields.
    std::istringstream in(header->substr(7));
    for (std::string field; in >> field;)
        fields += (fields.empty() ? "" : " ") + field.substr(field.find('=') + 1);
    // The result is the exact uploads line the station is expected to record for a complete upload
    // of image.bin.
    return "upload: image.bin: " + fields + " -> complete\n";
}

// Runs the statements, separated by "; ", one after another.
bool sqlite_exec(const std::string& path, const QString& statements)
{
    // Returns true only if the database opened and every statement succeeded.
    bool done = false;
    {
        // A named connection leaves Qt's default connection alone. The inner scope destroys this
        // handle before removeDatabase runs, because Qt warns when a connection is removed while a
        // QSqlDatabase still refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tampering");
        db.setDatabaseName(QString::fromStdString(path));
        done = db.open();
        // Splitting on "; " means no statement may itself contain that sequence. Once one
        // statement fails, the && short-circuit skips every later one.
        for (const QString& statement : statements.split("; "))
            done = done && QSqlQuery(db).exec(statement);
    }
    QSqlDatabase::removeDatabase("tampering");
    return done;
}

} // namespace

// Record ids run from 1 to 7 for the first run and from 8 to 11 for the second. The record-chain
// checks near the end depend on these ids when they edit the database directly.
TEST(StationProgram, ALineOfUnitsThenTheFailedOnesAgain)
{
    TempWorkDir dir;
    // The image's bytes are kept so they can be compared with the copy each passing unit saves as
    // image-1.bin.
    const std::string image = file_text(station_folder(dir, kFlashScript));
    std::map<std::string, std::unique_ptr<SimProcess>> sims;
    // Each unit gets a simulated device at <unit>.tty in the work folder; U1, U5 and U6 run with
    // the simulator's default behaviour.
    for (const std::string unit : {"U1", "U5", "U6"})
        sims[unit] = sim_at(dir, unit, {});
    sims["U2"] = sim_at(dir, "U2", {"--normal-only"});
    sims["U3"] = sim_at(dir, "U3", {"--silent"});
    sims["U4"] = sim_at(dir, "U4", {"--drop-after", "2500", "--baud", "115200"});
    // U7 is listed, but no simulator is started for it, so its device path does not exist during
    // the first run.
    std::string units = "[station]\nname=Line T\n[units]\n";
    for (const std::string unit : {"U1", "U2", "U3", "U4", "U5", "U6", "U7"})
        units += unit + "=" + dir.path(unit + ".tty") + "\n";
    dir.write("line.ini", units);
    setenv("KESTRIN_COM1", "/dev/null", 1); // the station's own mapping must not reach its units
    const StationResult first = run_station(dir.path(), {"--headless", "line.ini"});
    // Removed right after the run so the variable cannot reach the second run or later tests.
    unsetenv("KESTRIN_COM1");

    // Any failed unit makes the headless run end with status 1; the second run, where all units
    // pass, ends with 0.
    EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
    std::map<std::string, FlashRecord> records;
    // Keyed by unit name. One record per unit is expected, the missing U7 included, even though it
    // never ran a process.
    for (FlashRecord& r : all_records(dir.path("records.sqlite")))
        records[r.unit.toStdString()] = std::move(r);
    ASSERT_EQ(records.size(), 7u) << first.out;
    for (const std::string unit : {"U1", "U5", "U6"}) {
        const FlashRecord& r = records.at(unit);
        EXPECT_TRUE(r.passed) << unit << ": " << r.journal.toStdString();
        EXPECT_EQ(r.exit_status, 0);
        // The recorded uploads must match the line rebuilt from that same unit's header event.
        EXPECT_EQ(r.uploads.toStdString(), upload_line_of(*sims[unit])) << unit;
        // Each passing unit's simulator saved the image it received under <unit>-saved, and that
        // copy must equal the image byte for byte.
        EXPECT_EQ(file_text(dir.path(unit + "-saved/image-1.bin")), image) << unit;
        EXPECT_TRUE(r.journal.endsWith("result: pass\n")) << unit;
        // The unit's last line on stdout starts with "pass ", followed by whatever the station
        // adds.
        EXPECT_EQ(lines_of_unit(first.out, unit).back().substr(0, 5), "pass ");
    }
    // A unit that refuses loader mode, a silent one (its port opens, the script's first command
    // gets no answer) and one that drops its link fail their script; each reason is the one of
    // the journal's last line.
    for (const std::string unit : {"U2", "U3", "U4"}) {
        const FlashRecord& r = records.at(unit);
        EXPECT_FALSE(r.passed) << unit;
        EXPECT_EQ(r.exit_status, 1) << unit << ": " << r.journal.toStdString();
        EXPECT_FALSE(r.reason.isEmpty()) << unit;
        EXPECT_TRUE(r.journal.endsWith("result: fail: " + r.reason + "\n"))
            << unit << ": " << r.journal.toStdString();
        EXPECT_EQ(lines_of_unit(first.out, unit).back(), "fail: " + r.reason.toStdString());
    }
    // U2's reason is the script's message for a unit outside loader mode, and U3's is the one for
    // a first command that gets no answer.
    EXPECT_EQ(records.at("U2").reason, "Error! Unit not in Loader Mode! Exiting script");
    EXPECT_EQ(records.at("U3").reason,
              "Error! Unable to get response from unit(_TC)! Exiting script");
    // The missing device fails before any process starts, so its reason names the absolute path
    // and its exit status stays empty.
    EXPECT_EQ(records.at("U7").reason.toStdString(), "no such device: " + dir.path("U7.tty"));
    EXPECT_EQ(records.at("U7").exit_status, std::nullopt);
    // The summary counts 3 passed and 4 failed, U7 included, and is followed by the path of the
    // records database.
    EXPECT_NE(first.out.find(
                  "\n3 passed, 4 failed, 0 running\nrecords: " + dir.path("records.sqlite") + "\n"),
              std::string::npos)
        << first.out;
    // The run makes exactly one batch folder under runs. Each unit's <unit>.log in it holds
    // exactly that unit's recorded journal.
    const QStringList batches =
        QDir(QString::fromStdString(dir.path("runs"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(batches.size(), 1);
    for (const auto& [unit, record] : records)
        EXPECT_EQ(
            file_text(dir.path("runs/" + batches.front().toStdString() + "/" + unit + ".log")),
            record.journal.toStdString())
            << unit;

    // Fixed: the three units answer as they should, and the missing device is there.
    for (const std::string unit : {"U2", "U3", "U4"}) {
        // The old simulator is stopped before a new one, with default behaviour, takes the same
        // pseudo-terminal path.
        sims[unit]->stop();
        sims[unit] = sim_at(dir, unit, {});
    }
    sims["U7"] = sim_at(dir, "U7", {});
    const StationResult again =
        run_station(dir.path(), {"--headless", "line.ini", "--only", "U2,U3,U4,U7"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_TRUE(lines_of_unit(again.out, "U1").empty());
    const std::vector<FlashRecord> after = all_records(dir.path("records.sqlite"));
    // Records are appended: 7 from the first run plus 4 from this one make 11. Indices 7 to 10
    // hold this run's records, which must all pass.
    ASSERT_EQ(after.size(), 11u);
    for (std::size_t i = 7; i < after.size(); ++i) {
        EXPECT_TRUE(after[i].passed)
            << after[i].unit.toStdString() << ": " << after[i].journal.toStdString();
        EXPECT_EQ(file_text(dir.path(after[i].unit.toStdString() + "-saved/image-1.bin")), image);
    }
    // Only the four chosen units are counted in this run's summary.
    EXPECT_NE(again.out.find("\n4 passed, 0 failed, 0 running\n"), std::string::npos) << again.out;

    // Both runs are one chain of the station's records; each change made afterwards breaks it, and
    // the verifier names where and what it saw. Each change is undone before the next, but for
    // the removal, whose gap comes after the record the last change touches.
    const auto verified = [&] { return run_station(dir.path(), {"--verify-records", "line.ini"}); };
    // With nothing changed yet, the 11 records of both runs verify as one intact chain of one
    // station.
    const StationResult intact = verified();
    EXPECT_EQ(intact.exit_code, 0) << intact.err;
    EXPECT_EQ(intact.out, "11 records of 1 station: intact\n");
    // Ids start at 1, so the record with id n is after[n - 1]. The text matches how the verifier
    // names a record: station, unit and UTC start time.
    const auto record = [&](int id) {
        return "record " + std::to_string(id) + " (Line T " + after[id - 1].unit.toStdString() +
               ", started " + iso_utc(after[id - 1].started).toStdString() + ")";
    };
    const std::string breaks = "the chain of Line T's records breaks: ";
    // The first statement negates ids 10 and 11; the second adds 21, so -10 becomes 11 and -11
    // becomes 10 and the two rows trade ids. Running the same pair again trades them back, which
    // is why it serves as its own undo.
    const QString swap = "UPDATE flashes SET id = -id WHERE id IN (10, 11); "
                         "UPDATE flashes SET id = 21 + id WHERE id < 0";
    // Each entry holds an edit to the database, the one line the verifier must then print after
    // breaks, and an undo that runs when it is not empty. After the swap, id 10 holds what was
    // record 11, so that verdict names after[10].
    const struct {
        QString change, undo;
        std::string verdict;
    } changes[] = {
        {"UPDATE flashes SET port = port || 'x' WHERE id = 3",
         "UPDATE flashes SET port = substr(port, 1, length(port) - 1) WHERE id = 3",
         record(3) + ": a field of it, or of the station's record before it, was changed after "
                     "it was recorded"},
        {swap, swap,
         "record 10 (Line T " + after[10].unit.toStdString() + ", started " +
             iso_utc(after[10].started).toStdString() +
             ") is out of order: it is the station's record 11, but stands before its record 10 "
             "(record 11)"},
        {"DELETE FROM flashes WHERE id IN (8, 9)", "",
         "the station's records 8 to 9, before " + record(10) + ", were removed"},
        {"UPDATE flashes SET chain = '' WHERE id = 3", "",
         record(3) + " has no chain, but is the station's record 3: its chain was removed after "
                     "it was recorded"},
    };
    for (const auto& change : changes) {
        // ASSERT stops the test if the edit itself fails, since the verdict would otherwise be
        // compared against an unedited database.
        ASSERT_TRUE(sqlite_exec(dir.path("records.sqlite"), change.change)) << change.verdict;
        const StationResult verdict = verified();
        EXPECT_EQ(verdict.exit_code, 1);
        EXPECT_EQ(verdict.out, breaks + change.verdict + "\n");
        // A failed undo stops the test, because each later verdict assumes the database is back as
        // it was, apart from the deletion.
        ASSERT_TRUE(change.undo.isEmpty() || sqlite_exec(dir.path("records.sqlite"), change.undo));
    }

    // records=runs points the records setting at the journals folder, a directory, so opening the
    // records fails. The result is exit status 2, nothing on stdout and an error beginning with
    // "records: ".
    dir.write("unreadable.ini", "[station]\nrecords=runs\n[units]\nU1=/dev/null\n");
    const StationResult unreadable =
        run_station(dir.path(), {"--verify-records", "unreadable.ini"});
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_TRUE(unreadable.err.starts_with("kestrin-station: records: ")) << unreadable.err;
}

TEST(StationProgram, TimeLimitBadFilesExportAndCommandLine)
{
    TempWorkDir dir;
    station_folder(dir, "_WP\n_FI\n");
    const auto hung = sim_at(dir, "T1", {"--quiet-after", "1"}); // answers the start-up probe only
    // The station name holds a comma and double quotes, so the CSV export below must quote it and
    // double the quotes. time_limit is 2 seconds.
    dir.write("one.ini", "[station]\nname=Bench, \"T\"\ntime_limit=2\n[units]\nT1=" +
                             dir.path("T1.tty") + "\n");
    const StationResult limited = run_station(dir.path(), {"--headless", "one.ini"});
    EXPECT_EQ(limited.exit_code, 1) << limited.out << limited.err;
    // The simulator stops answering after the start-up probe, so the run ends only when the 2 s
    // limit is reached.
    EXPECT_EQ(lines_of_unit(limited.out, "T1").back(), "fail: time limit of 2 s reached");

    const StationResult exported = run_station(dir.path(), {"--export-csv", "out.csv", "one.ini"});
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.out, "1 records written to out.csv\n");
    const std::string csv = file_text(dir.path("out.csv"));
    const std::string header =
        "id,station,unit,port,adapter,started,ended,seconds,result,exit_status,reason,uploads,"
        "answers,journal,images,script_sha256,kestrin_version,station_version,serial,chain,chain_"
        "seq,release,release_sha256,release_signer,values,record_key\r\n";
    EXPECT_EQ(csv.substr(0, header.size()), header);
    // The name comes out as "Bench, ""T""" in quotes. The adapter is empty, hence the two commas
    // after the port.
    const std::string first_fields = "1,\"Bench, \"\"T\"\"\",T1," + dir.path("T1.tty") + ",,";
    EXPECT_EQ(csv.substr(header.size(), first_fields.size()), first_fields);
    // Told to stop at the time limit, kestrin ends its run as a failed one, with status 1.
    EXPECT_NE(csv.find(",fail,1,time limit of 2 s reached,,,\""), std::string::npos) << csv;
    // The journal ends with kestrin's own result for the SIGTERM and then the station's note;
    // after the closing quote comes an empty images field.
    EXPECT_NE(
        csv.find("\nresult: fail: stopped by SIGTERM\nstation: time limit of 2 s reached\n\",,"),
        std::string::npos)
        << csv;
    // Read from the end: the kestrin and station versions, both the build's KESTRIN_VERSION; an
    // empty serial; a chain of 64 hex digits; chain_seq 1; four empty release and values fields; a
    // 36-character record key; then CRLF.
    EXPECT_TRUE(QRegularExpression("," KESTRIN_VERSION "," KESTRIN_VERSION
                                   ",,[0-9a-f]{64},1,,,,,[0-9a-f-]{36}\r\n$")
                    .match(QString::fromStdString(csv))
                    .hasMatch())
        << csv;

    struct Refused {
        QStringList args;
        std::string message;
    };
    // parallel=lots is not a whole number, so bad.ini is refused at its second line.
    dir.write("bad.ini", "[station]\nparallel=lots\n[units]\nA1=/dev/null\n");
    QDir().mkpath(QString::fromStdString(dir.path("manual")));
    // This LoaderDefault.ini has no Mode=Automatic setting, which the station requires, so the
    // refusal names it as missing.
    dir.write("manual/LoaderDefault.ini", "Port=COM1\nBaud=115200\n");
    dir.write("manual/m.ini", "[units]\nA1=/dev/null\n");
    // Every refusal ends with status 2, a single stderr line after the program's name, and nothing
    // on stdout.
    for (const Refused& r : std::vector<Refused>{
             {{"--headless", "bad.ini"},
              "bad.ini line 2: parallel must be a whole number from 1 to 128"},
             {{"--headless", "manual/m.ini"},
              dir.path("manual/LoaderDefault.ini") +
                  " setting line 8 (missing): automatic mode is not selected; the station needs "
                  "Mode=Automatic"},
             {{"--headless", "one.ini", "--only", "T1,T9"}, "--only: no unit T9 in one.ini"},
             {{"--export-csv", "x.csv", "bad.ini"},
              "bad.ini line 2: parallel must be a whole number from 1 to 128"},
             {{"--headless"}, "which station file? (see kestrin-station --help)"},
             {{"--fast", "one.ini"}, "Unknown option 'fast'."},
             {{"--report", "r.html", "--since", "yesterday", "one.ini"},
              "--since: 'yesterday' is no time: write 2026-12-01 or 2026-12-01T08:00 (local time)"},
             {{"--until", "2026-12-01", "one.ini"},
              "--until goes with --report, --export-csv or --export-json"},
             {{"--json", "--export-csv", "x.csv", "one.ini"}, "--json goes with --headless"},
             {{"--export-json", "x.json", "--since", "12/01", "one.ini"},
              "--since: '12/01' is no time: write 2026-12-01 or 2026-12-01T08:00 (local time)"},
         }) {
        const StationResult refused = run_station(dir.path(), r.args);
        EXPECT_EQ(refused.exit_code, 2) << r.message;
        EXPECT_EQ(refused.err, "kestrin-station: " + r.message + "\n");
        EXPECT_EQ(refused.out, "");
    }
    // None of the refused invocations ran a unit, so the records still hold only the time-limited
    // run.
    EXPECT_EQ(all_records(dir.path("records.sqlite")).size(), 1u);

    // JSON Lines of the period: the one record as one object with the CSV's fields, or none.
    const StationResult json =
        run_station(dir.path(), {"--export-json", "out.jsonl", "--since", "2026-01-01", "one.ini"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "1 records written to out.jsonl\n");
    const std::string line = file_text(dir.path("out.jsonl"));
    // Exactly one newline, at the very end: one record gives one object on one line.
    ASSERT_TRUE(line.ends_with("}\n") && std::count(line.begin(), line.end(), '\n') == 1) << line;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    // 26 keys, one for each column of the CSV header above.
    EXPECT_EQ(object.keys().size(), 26);
    EXPECT_EQ(object["id"].toInt(), 1);
    EXPECT_EQ(object["reason"].toString(), "time limit of 2 s reached");
    EXPECT_EQ(object["exit_status"].toInt(), 1);
    EXPECT_EQ(object["record_key"].toString().size(), 36);
    // An --until earlier than the record selects nothing, yet the file still gets the CSV header
    // and nothing else.
    const StationResult none =
        run_station(dir.path(), {"--export-csv", "none.csv", "--until", "2026-01-01", "one.ini"});
    EXPECT_EQ(none.out, "0 records written to none.csv\n");
    EXPECT_EQ(file_text(dir.path("none.csv")), header);

    // The report of the one record; and of records that cannot be read at all.
    const StationResult reported =
        run_station(dir.path(), {"--report", "out.html", "--since", "2026-01-01", "one.ini"});
    EXPECT_EQ(reported.exit_code, 0) << reported.err;
    EXPECT_EQ(reported.out, "report written to out.html\n");
    // The report's units cell counts the one record's unit.
    EXPECT_NE(file_text(dir.path("out.html")).find("<td class=\"num units\">1</td>"),
              std::string::npos);
    // folder.sqlite is a directory, so the records cannot be opened, and the error names that
    // path.
    QDir().mkpath(QString::fromStdString(dir.path("folder.sqlite")));
    dir.write("broken.ini",
              "[station]\nrecords=folder.sqlite\n[units]\nT1=" + dir.path("T1.tty") + "\n");
    const StationResult broken = run_station(dir.path(), {"--report", "b.html", "broken.ini"});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_TRUE(
        broken.err.starts_with("kestrin-station: records: " + dir.path("folder.sqlite") + ": "))
        << broken.err;
}

// No export or report is ever written over one of the station's own files, by any name of it;
// what is written is its owner's alone, and a device takes it directly.
TEST(StationProgram, NoOutputIsWrittenOverTheStationsOwnFiles)
{
    TempWorkDir dir;
    station_folder(dir, kFlashScript);
    // none.tty does not exist, so A1 fails, but the run still leaves the records database and a
    // batch folder with A1's journal.
    dir.write("line.ini", "[station]\nname=Line O\n[units]\nA1=" + dir.path("none.tty") + "\n");
    const StationResult ran = run_station(dir.path(), {"--headless", "line.ini"});
    ASSERT_EQ(ran.exit_code, 1) << ran.out << ran.err; // its device is missing
    const QStringList batches =
        QDir(QString::fromStdString(dir.path("runs"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(batches.size(), 1);
    const std::string journal = "runs/" + batches.front().toStdString() + "/A1.log";
    // link.csv is a symbolic link to the records database and hard.csv a hard link to
    // line.station.sqlite. The refusals below must therefore recognise these files under names
    // that differ from their own.
    ASSERT_EQ(::symlink(dir.path("records.sqlite").c_str(), dir.path("link.csv").c_str()), 0);
    ASSERT_EQ(::link(dir.path("line.station.sqlite").c_str(), dir.path("hard.csv").c_str()), 0);

    // output is the name given on the command line, what is the description in the refusal, and
    // names is the file the message shows. An empty what means the refusal is for a path inside
    // the journals folder.
    const struct {
        std::string output, what, names;
    } own[] = {
        {"line.ini", "the station file", "line.ini"},
        {"LoaderDefault.ini", "the station's configuration", "LoaderDefault.ini"},
        {"flash.sld", "the station's script", "flash.sld"},
        {"image.bin", "an image the station's script names", "image.bin"},
        {"records.sqlite", "the station's records database", "records.sqlite"},
        {"link.csv", "the station's records database", "records.sqlite"},
        {"runs/../records.sqlite", "the station's records database", "records.sqlite"},
        {"hard.csv", "the station's ledger of running units", "line.station.sqlite"},
        {"line.lock", "the station's lock", "line.lock"},
        {"line.reserve", "the station's reserve of disk space", "line.reserve"},
        {journal, "", ""},
        {"runs/new.html", "", ""},
    };
    for (const auto& file : own) {
        // Kept to prove that a refused output leaves the file's content untouched.
        const std::string before = file_text(dir.path(file.output));
        for (const QString option : {"--export-csv", "--report"}) {
            SCOPED_TRACE(option.toStdString() + " " + file.output);
            const StationResult refused =
                run_station(dir.path(), {option, QString::fromStdString(file.output), "line.ini"});
            EXPECT_EQ(refused.exit_code, 2);
            EXPECT_EQ(refused.out, "");
            // line.ini is shown as given; every other file of the station is named by its absolute
            // path in the work folder.
            const std::string is = file.what.empty()
                                       ? " is in the station's journals folder " + dir.path("runs")
                                       : " is " + file.what + " (" +
                                             (file.names == "line.ini" ? std::string("line.ini")
                                                                       : dir.path(file.names)) +
                                             ")";
            EXPECT_EQ(refused.err, "kestrin-station: " + option.toStdString() + ": " + file.output +
                                       is + "; name another file\n");
            EXPECT_EQ(file_text(dir.path(file.output)), before);
        }
    }
    // The refused report into the journals folder must not create the file either.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path("runs/new.html"))));

    ::umask(022);
    const StationResult exported = run_station(dir.path(), {"--export-csv", "out.csv", "line.ini"});
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    struct stat info {};
    ASSERT_EQ(::stat(dir.path("out.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A device such as /dev/null is accepted as output, and its mode must stay as it was, so it is
    // still writable afterwards.
    const StationResult to_device =
        run_station(dir.path(), {"--export-csv", "/dev/null", "line.ini"});
    EXPECT_EQ(to_device.exit_code, 0) << to_device.err;
    EXPECT_TRUE(QFileInfo("/dev/null").isWritable());
}
