// The real kestrin-station talking to the factory's systems: its JSON events over a line with a
// pass, a fail and a stop, checked against the installed schema; and its hook, given each kept
// record, or leaving them waiting for the next start when it cannot be run.

#include "tests/station/station_program.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>

#include <map>
#include <set>

namespace {

// The events of the schema: for each, the fields it must have and those it may have.
struct EventFields {
    std::set<QString> required, known;
};

std::map<QString, EventFields> schema_events()
{
    QFile file(KESTRIN_SOURCE_DIR "/station/headless/kestrin-station-events.schema.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject defs = QJsonDocument::fromJson(file.readAll()).object()["$defs"].toObject();
    std::map<QString, EventFields> events;
    for (const QString& name : defs.keys()) {
        const QJsonObject event = defs[name].toObject();
        EventFields& fields = events[name];
        for (const QJsonValue& field : event["required"].toArray())
            fields.required.insert(field.toString());
        for (const QString& field : event["properties"].toObject().keys())
            fields.known.insert(field);
    }
    return events;
}

void write_hook(const TempWorkDir& dir, const std::string& script, bool executable)
{
    dir.write("hook.sh", "#!/bin/sh\n" + script);
    QFile::setPermissions(QString::fromStdString(dir.path("hook.sh")),
                          QFile::ReadOwner | QFile::WriteOwner |
                              (executable ? QFile::ExeOwner : QFile::Permissions()));
}

// The record keys that the hook was given, in order.
std::vector<std::string> delivered_keys(const TempWorkDir& dir)
{
    std::vector<std::string> keys;
    for (const std::string& line : lines_of(file_text(dir.path("delivered.jsonl"))))
        if (!line.empty())
            keys.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line))
                               .object()["record_key"]
                               .toString()
                               .toStdString());
    return keys;
}

} // namespace

// P passes, F's unit does not know loader mode, S's unit never answers and is still waited for
// when SIGTERM comes. Every line is an
// event of the schema with exactly its documented fields; each unit's events come in order; the
// hook is given every kept record, in the order they were kept, before the station ends.
TEST(StationEvents, ALineWithAPassAFailAndAStopAsJsonEventsAndItsRecordsHooked)
{
    TempWorkDir dir;
    station_folder(dir, kFlashScript);
    const auto good = sim_at(dir, "P", {"--no-echo"});
    const auto normal_only = sim_at(dir, "F", {"--no-echo", "--normal-only"});
    const auto silent = sim_at(dir, "S", {"--silent"});
    write_hook(dir, "cat >> delivered.jsonl; echo >> delivered.jsonl\n", true);
    dir.write("line.ini",
              "[station]\nname=Line J\non_record=./hook.sh\n[units]\nP=" + dir.path("P.tty") +
                  "\nF=" + dir.path("F.tty") + "\nS=" + dir.path("S.tty") + "\n");
    QProcess station;
    start_station(station, dir.path(), {"--headless", "--json", "line.ini"});
    std::string out;
    const auto seen = [&out](const std::string& text) {
        return out.find(text) != std::string::npos;
    };
    while (station.state() != QProcess::NotRunning &&
           !(seen("\"event\":\"unit_started\",") && seen("\"unit\":\"S\",\"port\"") &&
             seen("\"event\":\"record_kept\",") &&
             out.find("\"record_kept\"", out.find("\"record_kept\"") + 1) != std::string::npos)) {
        station.waitForReadyRead(200);
        out += station.readAllStandardOutput().toStdString();
    }
    ::kill(static_cast<pid_t>(station.processId()), SIGTERM);
    const StationResult result = finish_station(station);
    out += result.out;
    EXPECT_EQ(result.exit_code, 1) << result.err;

    const std::map<QString, EventFields> schema = schema_events();
    std::vector<QJsonObject> events;
    for (const std::string& line : lines_of(out)) {
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_TRUE(document.isObject()) << error.errorString().toStdString() << ": " << line;
        events.push_back(document.object());
        const QString name = events.back()["event"].toString();
        ASSERT_TRUE(schema.contains(name)) << line;
        std::set<QString> fields;
        for (const QString& field : events.back().keys())
            fields.insert(field);
        EXPECT_TRUE(std::includes(fields.begin(), fields.end(), schema.at(name).required.begin(),
                                  schema.at(name).required.end()) &&
                    std::includes(schema.at(name).known.begin(), schema.at(name).known.end(),
                                  fields.begin(), fields.end()))
            << line;
        EXPECT_EQ(events.back()["station"].toString(), "Line J");
        EXPECT_EQ(events.back()["time"].toString().size(), 24) << line;
    }
    ASSERT_GE(events.size(), 10u);
    EXPECT_EQ(events.front()["event"].toString(), "station_started");
    EXPECT_EQ(events.front()["schema"].toInt(), 1);
    EXPECT_EQ(events.front()["hook"].toString(), "./hook.sh");
    EXPECT_EQ(events.back()["event"].toString(), "station_ended");
    EXPECT_EQ(events.back()["exit_status"].toInt(), 1);
    EXPECT_EQ(events.back()["passed"].toInt(), 1);
    EXPECT_EQ(events.back()["failed"].toInt(), 2);
    EXPECT_EQ(events.back()["hook_waiting"].toInt(), 0);

    // Each unit: started, then ended with its result, then its record kept; the stop before S ends.
    std::map<QString, std::vector<QString>> of_unit;
    std::map<QString, QJsonObject> ended;
    std::vector<QString> kept, hooked;
    int stopping_at = -1;
    for (std::size_t n = 0; n < events.size(); ++n) {
        const QJsonObject& event = events[n];
        const QString name = event["event"].toString();
        if (name == "station_stopping") {
            EXPECT_EQ(event["reason"].toString(), "SIGTERM");
            EXPECT_FALSE(event["already"].toBool());
            stopping_at = static_cast<int>(n);
        }
        if (event.contains("unit") && name != "upload" && name != "unit_waiting")
            of_unit[event["unit"].toString()].push_back(name);
        if (name == "unit_ended") {
            ended[event["unit"].toString()] = event;
            ended[event["unit"].toString()]["at"] = static_cast<int>(n);
        }
        if (name == "record_kept")
            kept.push_back(event["record_key"].toString());
        if (name == "hook_delivered")
            hooked.push_back(event["record_key"].toString());
    }
    for (const QString unit : {"P", "F", "S"})
        EXPECT_EQ(of_unit[unit],
                  (std::vector<QString>{"unit_started", "unit_ended", "record_kept"}))
            << unit.toStdString();
    EXPECT_EQ(ended["P"]["result"].toString(), "pass");
    EXPECT_EQ(ended["P"]["exit_status"].toInt(), 0);
    EXPECT_EQ(ended["F"]["result"].toString(), "fail");
    EXPECT_EQ(ended["F"]["reason"].toString().toStdString(),
              "Error! Unit not in Loader Mode! Exiting script");
    EXPECT_EQ(ended["S"]["reason"].toString().toStdString(), "stopped: SIGTERM") << out;
    EXPECT_GT(ended["S"]["at"].toInt(), stopping_at);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(hooked, kept);
    std::vector<std::string> kept_keys;
    for (const QString& key : kept)
        kept_keys.push_back(key.toStdString());
    EXPECT_EQ(delivered_keys(dir), kept_keys);
}

// A hook that cannot be run leaves the records kept and the run's result as it was; the closing
// says how many records wait, and the next start delivers them, the oldest first.
TEST(StationEvents, AHookThatCannotRunLeavesItsRecordsForTheNextStart)
{
    TempWorkDir dir;
    station_folder(dir, kFlashScript);
    const auto unit = sim_at(dir, "P", {"--no-echo"});
    write_hook(dir, "cat >> delivered.jsonl; echo >> delivered.jsonl\n", false);
    dir.write("line.ini", "[station]\nname=Line H\non_record=./hook.sh\n[units]\nP=" +
                              dir.path("P.tty") + "\n");
    const StationResult first = run_station(dir.path(), {"--headless", "line.ini"});
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("\nhook: not delivered: the hook ./hook.sh could not be started: "
                             "execve: Permission denied\nhook: 1 records waiting\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("\nhook: 1 records waiting in " + dir.path("line.station.sqlite") +
                             "; the station delivers them when it next runs\n"),
              std::string::npos)
        << first.out;
    const std::vector<FlashRecord> records = all_records(dir.path("records.sqlite"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].passed);

    write_hook(dir, "cat >> delivered.jsonl; echo >> delivered.jsonl\n", true);
    const StationResult second = run_station(dir.path(), {"--headless", "line.ini"});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find("hook:"), std::string::npos) << second.out;
    const std::vector<FlashRecord> both = all_records(dir.path("records.sqlite"));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(delivered_keys(dir),
              (std::vector<std::string>{both[0].key.toStdString(), both[1].key.toStdString()}));
}
