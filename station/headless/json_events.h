#pragma once
// The headless station's events as JSON (kestrin-station --headless --json): one object a line on
// standard output, each flushed as it is written, for the factory's systems to follow the line.
//
// Every object has "event", "time" (ISO 8601 UTC with milliseconds, 2026-12-14T08:15:00.123Z) and
// "station" (its name), then the event's own fields. The first line is station_started and names
// the schema's version ("schema": 1). Later versions only add events and fields; a reader skips
// what it does not know. The events and their fields, in the order written:
//
//   station_started   schema, version, file, start ("button" or "when_present"), parallel,
//                     time_limit, records, units [{unit, port}], values [pool names],
//                     require_serial, release ({name, sha256, signer, valid_until} or null),
//                     hook (its command, or null), warnings [texts], recovered_runs
//   fixture_armed     unit                      (start=when_present: its fixture waits for a unit)
//   unit_present      unit                      a unit came onto its fixture
//   unit_removed      unit                      it was taken off
//   unit_waiting      unit, state               "waiting for a free slot", "about to start", ...
//   unit_started      unit, port, record_key, serial, values {NAME: VALUE}
//   upload            unit, file, sent, total   when it begins, at most once a second, at its end
//   unit_recording    unit                      ended; its record waits to be kept
//   unit_not_started  unit, reason
//   unit_ended        unit, port, record_key, result ("pass" or "fail"), reason, seconds,
//                     exit_status (null without one), serial, values {NAME: VALUE}
//   record_kept       unit, record_key
//   record_not_kept   unit, record_key, reason  (the journal file holds the run; see the reason)
//   records_waiting   waiting, problem, detail  records that could not reach their database yet
//   records_sent      (none)                    all of them are in the database again
//   hook_delivered    record_key, seconds
//   hook_failed       record_key, reason, retry_in_s, waiting
//   release_changed   release {name, sha256, signer, valid_until}
//   not_starting      reason, disarmed          the station starts no more units
//   station_stopping  reason (the signal, or --cycles N), already
//   station_ended     exit_status, passed, failed, records, journals, records_waiting,
//                     hook_waiting, not_recorded [texts]
//
// The installed kestrin-station-events.schema.json is the schema itself.

#include "station/headless/headless_output.h"
#include "station/records/json_object.h"

inline constexpr int kEventsSchemaVersion = 1;

class JsonEvents : public HeadlessOutput {
public:
    JsonEvents(const Station& station, std::FILE* out);

    void started(const std::vector<int>& rows) override;
    void unitChanged(int row) override;
    void presenceChanged(int row, FixturePresence::Change change) override;
    void runEnded(int row) override;
    void notStarting(const QString& why) override;
    void releaseChanged() override;
    void recordsChanged() override;
    void hookChanged() override {}
    void hookDelivered(const QString& key, double seconds) override;
    void hookFailed(const QString& key, const QString& reason, int retry_ms) override;
    void stopping(const QString& signal, bool already) override;
    void lastCycle(int runs) override;
    void ended(const HeadlessEnd& end) override;

private:
    // An event's object with its event, time and station; write() ends it.
    JsonObject event(const char* name) const;
    JsonObject unitEvent(const char* name, int row) const;
    void write(const JsonObject& object);

    const Station& station_;
    std::FILE* out_;
    std::vector<UnitState> told_;    // by row: the state last told
    std::vector<QString> told_text_; // by row: the waiting state or upload last told
    std::vector<QString> told_run_;  // by row: the record key of the run last started
    ProgressPace pace_;
    QString records_told_; // the waiting count and problem last told; empty while none
};
