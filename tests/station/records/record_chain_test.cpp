// The chain of a station's records: its documented bytes, and what the verifier names when a
// record was changed, removed or put in among the others.

#include "station/records/record_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

FlashRecord known_record()
{
    return FlashRecord{
        .station = "Line A",
        .unit = "A1",
        .port = "/dev/ttyUSB0",
        .started = QDateTime::fromString("2026-12-10T08:00:00.250Z", Qt::ISODateWithMs),
        .ended = QDateTime::fromString("2026-12-10T08:00:38.500Z", Qt::ISODateWithMs),
        .seconds = 38.25,
        .passed = true,
        .exit_status = 0,
        .uploads = "fw.bin=ok",
        .journal = "runs/A1.log",
        .key = "0b6f2d1e-0000-4000-8000-000000000001",
        .images = "fw.bin: 262144 ab",
        .script_sha256 = "cd",
        .kestrin_version = "1.0",
        .station_version = "1.0",
        .serial = QString("SN-") + QChar(0) + "7"};
}

// Records of two stations, chained as their stations kept them, interleaved as a shared
// database holds them: A, B, A, A, B, A.
std::vector<FlashRecord> two_stations_interleaved()
{
    // Each station keeps a chain of its own, so Line A's records get chain_seq 1, 2, 3, 4
    // (positions 0, 2, 3, 5) and Line B's get 1, 2 (positions 1, 4); the verdicts below quote
    // these numbers as "the station's record N".
    RecordChain a("Line A"), b("Line B");
    std::vector<FlashRecord> records;
    for (const char* station : {"Line A", "Line B", "Line A", "Line A", "Line B", "Line A"}) {
        // The record joins the chain of its station, picked by comparing the station name with
        // "Line A".
        RecordChain& chain = QString(station) == "Line A" ? a : b;
        // Units are named after their position, U0 to U5, so the verdicts' "Line A U2" is
        // records[2].
        FlashRecord record{.station = station,
                           .unit = "U" + QString::number(records.size()),
                           .passed = true,
                           .station_version = "2.00"};
        // Position n starts n minutes after 08:00, so records[3] starts at 08:03:00, the time its
        // verdict quotes.
        record.started = QDateTime::fromString("2026-12-10T08:00:00Z", Qt::ISODate)
                             .addSecs(60 * qint64(records.size()));
        // linked() sets the record's seq and chain without moving the chain on; kept() then moves
        // it on, and the next record is linked after this one.
        record = chain.linked(record);
        chain.kept(record);
        // The id is set after the chain is computed, and the chain still verifies, so the id is
        // not part of the chain; ids 1 to 6 follow the vector's order, so "record 3" is
        // records[2].
        record.id = qint64(records.size()) + 1;
        records.push_back(record);
    }
    return records;
}

// One verifier is fed the records in the vector's order, as a table read by id gives them, and the
// verdict covers all of them.
QString verdict_of(const std::vector<FlashRecord>& records)
{
    ChainVerifier verifier;
    for (const FlashRecord& record : records)
        verifier.take(record);
    return verifier.verdict();
}

} // namespace

// The chain's bytes as documented: the previous chain, then each field as its length, ':' and its
// UTF-8 bytes, a NUL read as U+FFFD. The values were computed apart from this code.
TEST(RecordChain, TheDocumentedBytesOfTheChain)
{
    RecordChain chain("Line A");
    FlashRecord first = chain.linked(known_record());
    // The first record of a new chain takes sequence number 1.
    EXPECT_EQ(first.chain_seq, 1);
    EXPECT_EQ(first.chain, "3b042c44c7f6b50ba59b62564bd3f9755321d6416ce52b6dafeae389371ba52e");

    // Until the first is kept, the next record still takes its place.
    EXPECT_EQ(chain.linked(known_record()).chain, first.chain);
    // Only now does the chain move on, so the next record gets seq 2 and is chained after the
    // first.
    chain.kept(first);
    FlashRecord second = known_record();
    // The second record differs in an empty optional field and a filled reason, so the documented
    // bytes cover both.
    second.passed = false;
    second.exit_status.reset();
    second.reason = "stopped: SIGTERM";
    second = chain.linked(second);
    EXPECT_EQ(second.chain_seq, 2);
    EXPECT_EQ(second.chain, "abe9d6428e670496b6e52d8ab0b66e5ef2621516313599dd7fca68ee2a1b4022");

    // A station that starts again goes on from its last record in the store.
    const RecordChain again("Line A", ChainLink{.seq = 1, .chain = first.chain});
    // A chain restored from the stored seq and chain of its last record gives the same chain as
    // the chain that kept running, so a station that restarts carries on where it stopped.
    EXPECT_EQ(again.linked(second).chain, second.chain);
}

// A record of a release chains its three fields after the serial; taking them away afterwards, or
// giving a release to a record made without one, breaks the chain.
TEST(RecordChain, ARecordOfAReleaseChainsItsRelease)
{
    FlashRecord released = known_record();
    released.release = "VPU 2.10";
    released.release_sha256 = QString("ef").repeated(32);
    released.release_signer = "release@factory SHA256:abc";
    // A fresh chain, so this is seq 1 of Line A with the three release fields chained after the
    // serial.
    released = RecordChain("Line A").linked(released);
    EXPECT_EQ(released.chain, "28a645f3f1723bcc3190b2e1455baf119c122ba61c8f3ec4d2cfa7c249287443");

    // The release is set after the record was chained, so its stored chain no longer matches and
    // the verifier names that record (id 3, Line A U2).
    std::vector<FlashRecord> records = two_stations_interleaved();
    records[2].release = "VPU 2.10";
    EXPECT_NE(verdict_of(records).indexOf("record 3 (Line A U2"), -1)
        << verdict_of(records).toStdString();
    // With id 1, the verdict's count and the record numbers match a one-record table.
    released.id = 1;
    FlashRecord stripped = released;
    stripped.release.clear();
    stripped.release_sha256.clear();
    stripped.release_signer.clear();
    EXPECT_EQ(verdict_of({released}), QString("1 record of 1 station: intact"));
    EXPECT_NE(verdict_of({stripped}), QString("1 record of 1 station: intact"));
}

TEST(RecordChain, TheVerifierNamesTheFirstBreak)
{
    // Each case changes a fresh copy of the interleaved records and expects the verifier's whole
    // verdict text.
    const struct {
        const char* what;
        std::function<void(std::vector<FlashRecord>&)> change;
        QString verdict;
    } cases[] = {
        {"intact", [](auto&) {}, "6 records of 2 stations: intact"},
        {"a field edited", [](auto& r) { r[2].reason = "passed"; },
         "the chain of Line A's records breaks: record 3 (Line A U2, started "
         "2026-12-10T08:02:00.000Z): a field of it, or "
         "of the station's record before it, was changed after it was recorded"},
        {"a chain rewritten with the field",
         [](auto& r) {
             // The chain is recomputed over the changed field from r[0], the record of Line A
             // before it, so r[2] itself checks; the break shows at record 4, whose chain was made
             // over r[2]'s old chain.
             r[2].unit = "X";
             r[2].chain = chain_of(r[0].chain, r[2]);
         },
         "the chain of Line A's records breaks: record 4 (Line A U3, started "
         "2026-12-10T08:03:00.000Z): a field of it, or "
         "of the station's record before it, was changed after it was recorded"},
        {"a record removed", [](auto& r) { r.erase(r.begin() + 2); },
         "the chain of Line A's records breaks: the station's records 2 to 2, before record 4 "
         "(Line A U3, started "
         "2026-12-10T08:03:00.000Z), were removed"},
        {"a copy inserted later",
         [](auto& r) {
             // The copy keeps seq 2 and its chain, but with id 7 it stands after the station's
             // later records.
             r.push_back(r[2]);
             r.back().id = 7;
         },
         "the chain of Line A's records breaks: record 7 (Line A U2, started "
         "2026-12-10T08:02:00.000Z) is out of "
         "order: it is the station's record 2, but stands after record 4"},
        {"an unchained record among chained ones",
         [](auto& r) {
             // Without a chain, a seq or a station version, the record looks like one made before
             // records were chained, yet it stands among Line A's chained records.
             r[3].chain.clear();
             r[3].chain_seq = 0;
             r[3].station_version.clear();
         },
         "the chain of Line A's records breaks: record 4 (Line A U3, started "
         "2026-12-10T08:03:00.000Z) has no chain: "
         "it was inserted among the station's chained records"},
        {"the other station's break", [](auto& r) { r[4].serial = "S"; },
         "the chain of Line B's records breaks: record 5 (Line B U4, started "
         "2026-12-10T08:04:00.000Z): a field of it, or "
         "of the station's record before it, was changed after it was recorded"},
        {"records from before chains",
         [](auto& r) {
             // Id 0 and version 1.4 with no chain: the verifier counts it as made before chaining
             // and still calls the set intact.
             FlashRecord old{.id = 0, .station = "Line A", .unit = "old", .station_version = "1.4"};
             r.insert(r.begin(), old);
         },
         "7 records of 2 stations: intact (1 of them from before records were chained)"},
        {"a chain emptied", [](auto& r) { r[3].chain.clear(); },
         "the chain of Line A's records breaks: record 4 (Line A U3, started "
         "2026-12-10T08:03:00.000Z) has no chain, but is the station's record 3: its chain was "
         "removed after it was recorded"},
        {"every chain of a station emptied, numbers and all",
         [](auto& r) {
             // Clearing the seq as well hides the sequence number, so only the record's
             // station_version 2.00 shows it should have been chained.
             for (FlashRecord& record : r)
                 if (record.station == "Line B") {
                     record.chain.clear();
                     record.chain_seq = 0;
                 }
         },
         "the chain of Line B's records breaks: record 2 (Line B U1, started "
         "2026-12-10T08:01:00.000Z) has no chain, but station 2.00 made it, which chains every "
         "record: its chain was removed after it was recorded"},
        {"two records swapped", [](auto& r) { std::swap(r[2].id, r[3].id), std::swap(r[2], r[3]); },
         "the chain of Line A's records breaks: record 3 (Line A U3, started "
         "2026-12-10T08:03:00.000Z) is out of order: it is the station's record 3, but stands "
         "before its record 2 (record 4)"},
        {"the first record moved to the end",
         [](auto& r) {
             // The copy of Line A's seq 1 gets id 7, and the original is erased, so seq 2 (record
             // 3) now comes first.
             r.push_back(r[0]);
             r.back().id = 7;
             r.erase(r.begin());
         },
         "the chain of Line A's records breaks: record 3 (Line A U2, started "
         "2026-12-10T08:02:00.000Z) is out of order: it is the station's record 2, but stands "
         "before its record 1 (record 7)"},
    };
    // Each case starts from a fresh copy, so no case's change leaks into the next.
    for (const auto& c : cases) {
        std::vector<FlashRecord> records = two_stations_interleaved();
        c.change(records);
        EXPECT_EQ(verdict_of(records), c.verdict) << c.what;
    }
}

TEST(RecordChain, OneRecordOfOneStation)
{
    std::vector<FlashRecord> records = two_stations_interleaved();
    // A single record of Line A, seq 1, checks on its own; an empty set is intact with zero
    // counts.
    records.resize(1);
    EXPECT_EQ(verdict_of(records), "1 record of 1 station: intact");
    EXPECT_EQ(verdict_of({}), "0 records of 0 stations: intact");
}
