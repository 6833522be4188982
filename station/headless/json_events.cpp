/*
 * Writes the headless station's events as JSON objects, one per line, each flushed as soon as it
 * is written, one event for each HeadlessOutput callback. Every event starts from event(), which
 * adds the event name, the current UTC time and the station name, or from unitEvent(), which also
 * adds the unit's name; the callback then adds its own fields and hands the object to write().
 * unitChanged() can be called many times for one state, so it keeps, per row, the state, state
 * text and record key it last told, and uses ProgressPace to space out upload progress.
 * recordsChanged() keeps a similar memory of the records sender's backlog.
 */
#include "station/headless/json_events.h"

#include "station/records/record_sql.h"

namespace {

// Joins already quoted strings into a JSON array. A comma goes before every element except the
// first, which is detected by the buffer still holding only "[". For example, {a, b} gives
// ["a","b"], and an empty list gives [].
QByteArray json_texts(const std::vector<QString>& texts)
{
    QByteArray array = "[";
    for (const QString& text : texts)
        array += (array.size() > 1 ? "," : "") + json_string(text);
    return array + "]";
}

QByteArray json_texts(const QStringList& texts)
{
    return json_texts(std::vector<QString>(texts.begin(), texts.end()));
}

// {"SERIAL":"SN000123","MAC":"02:00:5E:10:00:7B"}: the run's values by their names.
QByteArray json_values(const GivenValues& values)
{
    JsonObject object;
    for (const GivenValue& value : values)
        object.text(value.name.c_str(), QString::fromStdString(value.value));
    return object.json();
}

// Builds a release object whose fields are always the same four.
QByteArray json_release(const CheckedRelease& release)
{
    JsonObject object;
    object.text("name", QString::fromStdString(release.manifest.name))
        .text("sha256", QString::fromStdString(release.sha256))
        .text("signer", QString::fromStdString(release.signer()));
    // A manifest without an expiry writes valid_until as null rather than leaving it out.
    if (release.manifest.valid_until)
        object.text("valid_until", QString::fromStdString(*release.manifest.valid_until));
    else
        object.null("valid_until");
    return object.json();
}

} // namespace

// Each row starts as Idle, for which unitChanged() writes nothing. This way the first real state
// of each unit is always told, while the texts and record keys start empty.
JsonEvents::JsonEvents(const Station& station, std::FILE* out)
    : station_(station), out_(out),
      told_(static_cast<std::size_t>(station.unitCount()), UnitState::Idle),
      told_text_(told_.size()), told_run_(told_.size()), pace_(station.unitCount())
{
}

JsonObject JsonEvents::event(const char* name) const
{
    JsonObject object;
    object.text("event", name)
        .text("time", iso_utc(QDateTime::currentDateTimeUtc()))
        .text("station", station_.name());
    return object;
}

JsonObject JsonEvents::unitEvent(const char* name, int row) const
{
    return event(name).text("unit", station_.unit(row).unit().name);
}

void JsonEvents::write(const JsonObject& object)
{
    // The newline lets a reader split the stream into objects. The flush after every object means
    // a follower sees it at once, not when the stdio buffer fills.
    const QByteArray line = object.json() + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out_);
    std::fflush(out_);
}

void JsonEvents::started(const std::vector<int>& rows)
{
    const StationSettings& settings = station_.settings();
    // Builds the units array as raw JSON in row order, with a comma before every row after row 0.
    QByteArray units = "[";
    for (int row = 0; row < station_.unitCount(); ++row)
        units += (row > 0 ? "," : "") + JsonObject()
                                            .text("unit", station_.unit(row).unit().name)
                                            .text("port", station_.unit(row).unit().device)
                                            .json();
    QStringList pools;
    for (const ValuePool& pool : settings.values)
        pools << QString::fromStdString(pool.name());
    JsonObject object = event("station_started");
    object.number("schema", kEventsSchemaVersion)
        .text("version", KESTRIN_VERSION)
        .text("file", QString::fromStdString(settings.file))
        .text("start", settings.start_when_present ? "when_present" : "button")
        .number("parallel", settings.parallel)
        .number("time_limit", settings.time_limit_s)
        .text("records", QString::fromStdString(settings.records))
        .raw("units", units + "]")
        .raw("values", json_texts(pools))
        .boolean("require_serial", settings.require_serial);
    if (station_.release())
        object.raw("release", json_release(*station_.release()));
    else
        object.null("release");
    if (settings.on_record.isEmpty())
        object.null("hook");
    else
        object.text("hook", settings.on_record.join(' '));
    write(object.raw("warnings", json_texts(station_.warnings()))
              .number("recovered_runs", station_.recoveredRuns()));
    // fixture_armed is written only when the station starts on presence, and only for the rows the
    // caller passed.
    if (station_.startsWhenPresent())
        for (int row : rows)
            write(unitEvent("fixture_armed", row));
}

void JsonEvents::unitChanged(int row)
{
    const UnitRun& run = station_.unit(row);
    const auto at = static_cast<std::size_t>(row);
    const UnitState state = run.state();
    const QString text = station_.stateText(row);
    switch (state) {
    // Written again whenever the text changes, so a unit that goes from one waiting text to
    // another is told once for each.
    case UnitState::Waiting:
        if (text != told_text_[at])
            write(unitEvent("unit_waiting", row).text("state", text));
        break;
    case UnitState::Running:
        // Keyed on the record key rather than on the state. A run that comes back to Running after
        // an upload is not announced again, but a new run with a new key is.
        if (run.recordKey() != told_run_[at]) {
            told_run_[at] = run.recordKey();
            write(unitEvent("unit_started", row)
                      .text("port", run.unit().device)
                      .text("record_key", run.recordKey())
                      .text("serial", run.serial())
                      .raw("values", json_values(run.values())));
        }
        break;
    case UnitState::Uploading:
        // The second argument to due() is true when the last told text was an upload of this same
        // file, so ProgressPace can hold back repeats. The early return skips updating the told
        // state, so held-back progress is not counted as told and the next call compares against
        // the last progress actually written.
        if (text != told_text_[at] &&
            pace_.due(row, run, told_text_[at].startsWith("uploading " + run.progressFile() + " ")))
            write(unitEvent("upload", row)
                      .text("file", run.progressFile())
                      .number("sent", static_cast<qint64>(run.progressSent()))
                      .number("total", static_cast<qint64>(run.progressTotal())));
        else
            return; // told later, or told already
        break;
    case UnitState::Recording:
        if (told_[at] != state)
            write(unitEvent("unit_recording", row));
        break;
    case UnitState::NotStarted:
        if (told_[at] != state)
            write(unitEvent("unit_not_started", row).text("reason", run.reason()));
        break;
    // These states update the told state below without writing anything here.
    default: // Idle, and the ends, which runEnded() tells once the record is kept
        break;
    }
    // Remembered after telling, so the next call compares against what was last handled.
    told_[at] = state;
    told_text_[at] = text;
}

void JsonEvents::presenceChanged(int row, FixturePresence::Change change)
{
    // Any change other than Came is a removal; after it the fixture waits for a unit again, so
    // fixture_armed follows straight away.
    if (change == FixturePresence::Change::Came) {
        write(unitEvent("unit_present", row));
        return;
    }
    write(unitEvent("unit_removed", row));
    write(unitEvent("fixture_armed", row));
}

void JsonEvents::runEnded(int row)
{
    const UnitRun& run = station_.unit(row);
    JsonObject ended = unitEvent("unit_ended", row);
    // Only Passed reads as "pass"; every other state at the end of a run reads as "fail".
    ended.text("port", run.unit().device)
        .text("record_key", run.recordKey())
        .text("result", run.state() == UnitState::Passed ? "pass" : "fail")
        .text("reason", run.reason())
        .number("seconds", run.seconds(), 3);
    if (run.exitStatus())
        ended.number("exit_status", *run.exitStatus());
    else
        ended.null("exit_status");
    write(ended.text("serial", run.serial()).raw("values", json_values(run.values())));
    // An empty notKept() reason means the record was kept.
    if (run.notKept().isEmpty())
        write(unitEvent("record_kept", row).text("record_key", run.recordKey()));
    else
        write(unitEvent("record_not_kept", row)
                  .text("record_key", run.recordKey())
                  .text("reason", run.notKept()));
}

void JsonEvents::notStarting(const QString& why)
{
    write(event("not_starting")
              .text("reason", why)
              .boolean("disarmed", station_.startsWhenPresent()));
}

void JsonEvents::releaseChanged()
{
    // Writes nothing when there is no release or when the release has a problem.
    if (station_.release() && station_.releaseProblem().isEmpty())
        write(event("release_changed").raw("release", json_release(*station_.release())));
}

// While records cannot reach their database: each change of how many wait or why; then, once all
// are in the database again, records_sent.
void JsonEvents::recordsChanged()
{
    const std::optional<RecordsStatus> status = station_.records().status();
    // Without a status nothing is written and the remembered backlog stays as it was.
    if (!status)
        return;
    // Stays in the waiting phase while there is a problem, or while records still wait after one
    // was told. The told text always contains a space, so it is never empty once set. For example,
    // 3 records with the problem "timeout" give "3 timeout", and 2 waiting then tells again. If
    // the problem clears with 1 still waiting, the event is written with an empty problem. At 0
    // waiting, records_sent is written once.
    if (!status->problem.isEmpty() || (!records_told_.isEmpty() && status->waiting > 0)) {
        const QString told = QString::number(status->waiting) + " " + status->problem;
        if (told != records_told_)
            write(event("records_waiting")
                      .number("waiting", status->waiting)
                      .text("problem", status->problem.simplified())
                      .text("detail", status->detail.simplified()));
        records_told_ = told;
        return;
    }
    if (!records_told_.isEmpty())
        write(event("records_sent"));
    records_told_.clear();
}

void JsonEvents::hookDelivered(const QString& key, double seconds)
{
    write(event("hook_delivered").text("record_key", key).number("seconds", seconds, 3));
}

void JsonEvents::hookFailed(const QString& key, const QString& reason, int retry_ms)
{
    // The delay becomes seconds with one decimal, so 2500 ms gives 2.5.
    write(event("hook_failed")
              .text("record_key", key)
              .text("reason", reason)
              .number("retry_in_s", retry_ms / 1000.0, 1)
              .number("waiting", station_.hook()->status().waiting));
}

void JsonEvents::stopping(const QString& signal, bool already)
{
    write(event("station_stopping").text("reason", signal).boolean("already", already));
}

void JsonEvents::lastCycle(int runs)
{
    // The cycle limit is reported as station_stopping, with the reason "--cycles N" and already
    // false, so readers see one event kind for both ways of stopping.
    write(event("station_stopping")
              .text("reason", QString("--cycles %1").arg(runs))
              .boolean("already", false));
}

void JsonEvents::ended(const HeadlessEnd& end)
{
    const auto records = station_.records().status();
    // failed is derived as runs minus passed; for example, 5 runs with 3 passed gives 2. With no
    // records status or no hook, the matching waiting count is written as 0.
    write(event("station_ended")
              .number("exit_status", end.exit_status)
              .number("passed", end.passed)
              .number("failed", static_cast<qint64>(end.runs.size()) - end.passed)
              .text("records", QString::fromStdString(station_.settings().records))
              .text("journals", station_.batchFolder())
              .number("records_waiting", records ? records->waiting : 0)
              .number("hook_waiting", station_.hook() ? station_.hook()->status().waiting : 0)
              .raw("not_recorded", json_texts(unkept_lines(station_.unkept()))));
}
