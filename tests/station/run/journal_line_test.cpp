// Journal lines as the station reads them: every kind, file names with blanks and colons, and
// lines that only look like one of the kinds.

#include "station/run/journal_line.h"
#include "station/run/run_journal.h"

#include <gtest/gtest.h>

#include <vector>

// Every kind is parsed with LF as the upload word.
TEST(JournalLine, EachKindAndItsFields)
{
    // expected lists only the fields its kind sets, but the loop compares all of them, so a field
    // the parser fills and the case leaves out fails.
    struct Case {
        std::string line;
        JournalEvent expected;
    };
    using K = JournalKind;
    // Progress takes the file up to the last blank, so "my image: v2" is kept whole. Upload splits
    // file from header at the ": " that is followed by a header of the word's form, so "a: b.bin"
    // and "x: LF" stay whole, while "odd: header" has no such header and splits at its only
    // separator. A skipped upload takes its reason from the last " -> skipped (", so "a -> skipped
    // (b)" is the file.
    const std::vector<Case> cases = {
        {"status: Uploading file(s). Please wait....",
         {.kind = K::Status, .text = "Uploading file(s). Please wait...."}},
        {"message: Error! x\\r\\ny", {.kind = K::Message, .text = "Error! x\\r\\ny"}},
        {"detail: /dev/ttyUSB0 is held by minicom (1234)",
         {.kind = K::Detail, .text = "/dev/ttyUSB0 is held by minicom (1234)"}},
        {"answer: ", {.kind = K::Answer, .text = ""}},
        {"answer: Version 2.03", {.kind = K::Answer, .text = "Version 2.03"}},
        {"question: Kestrin: Go on? -> ok", {.kind = K::Question, .text = "Kestrin: Go on? -> ok"}},
        {"open: /tmp -> cancel", {.kind = K::Open, .text = "/tmp -> cancel"}},
        {"font: cancel", {.kind = K::Font, .text = "cancel"}},
        {"qt: could not connect", {.kind = K::Qt, .text = "could not connect"}},
        {"progress: demo-image.bin 12288/32768",
         {.kind = K::Progress, .file = "demo-image.bin", .sent = 12288, .total = 32768}},
        {"progress: my image: v2 0/0",
         {.kind = K::Progress, .file = "my image: v2", .sent = 0, .total = 0}},
        {"progress: a 999999999999999/999999999999999",
         {.kind = K::Progress, .file = "a", .sent = 999999999999999, .total = 999999999999999}},
        {"upload: demo-image.bin: LF 0x10000 32768 2f1a V1 -> complete",
         {.kind = K::Upload,
          .file = "demo-image.bin",
          .header = "LF 0x10000 32768 2f1a V1",
          .complete = true}},
        {"upload: a: b.bin: LF 0x10000 5 1a 7/4/2003_9:05:08 -> incomplete",
         {.kind = K::Upload,
          .file = "a: b.bin",
          .header = "LF 0x10000 5 1a 7/4/2003_9:05:08",
          .complete = false}},
        {"upload: x: LF: LF 0x1 5 ffff v: 2 -> complete",
         {.kind = K::Upload, .file = "x: LF", .header = "LF 0x1 5 ffff v: 2", .complete = true}},
        {"upload: odd: header -> complete",
         {.kind = K::Upload, .file = "odd", .header = "header", .complete = true}},
        {"upload: a -> skipped (b) -> skipped (_LV did not follow _LA)",
         {.kind = K::Upload,
          .text = "_LV did not follow _LA",
          .file = "a -> skipped (b)",
          .skipped = true}},
        {"upload:  -> skipped (no complete _LF, _LA, _LV chain before it)",
         {.kind = K::Upload, .text = "no complete _LF, _LA, _LV chain before it", .skipped = true}},
        {"result: pass", {.kind = K::Result, .passed = true}},
        {"result: fail: Error! Unable to get response from unit(_WP)! Exiting script",
         {.kind = K::Result,
          .text = "Error! Unable to get response from unit(_WP)! Exiting script"}},
        {"result: fail", {.kind = K::Result}},
        {"value: SERIAL", {.kind = K::Value, .text = "SERIAL"}},
    };
    for (const Case& c : cases) {
        const JournalEvent e = parse_journal_line(c.line, "LF");
        EXPECT_EQ(e.kind, c.expected.kind) << c.line;
        EXPECT_EQ(e.text, c.expected.text) << c.line;
        EXPECT_EQ(e.file, c.expected.file) << c.line;
        EXPECT_EQ(e.sent, c.expected.sent) << c.line;
        EXPECT_EQ(e.total, c.expected.total) << c.line;
        EXPECT_EQ(e.header, c.expected.header) << c.line;
        EXPECT_EQ(e.complete, c.expected.complete) << c.line;
        EXPECT_EQ(e.skipped, c.expected.skipped) << c.line;
        EXPECT_EQ(e.passed, c.expected.passed) << c.line;
    }
}

TEST(JournalLine, LinesThatOnlyLookLikeAKindChangeNothing)
{
    // Each line must parse as Unknown. A kind is case-sensitive, must open the line and needs ": "
    // after it. Progress needs a file, sent no greater than total, no sign and no blank before the
    // slash, and a total of 1000000000000000 is refused. Upload needs complete, incomplete or a
    // closed "skipped (". Result takes only pass or fail. Value refuses an empty name, a trailing
    // blank, a leading digit and a hyphen.
    for (const std::string& line : std::vector<std::string>{"",
                                                            "status:",
                                                            "Status: x",
                                                            " status: x",
                                                            "progress: a 5/4",
                                                            "progress: a 5/",
                                                            "progress: 5/6",
                                                            "progress: a -1/6",
                                                            "progress: a 1/1000000000000000",
                                                            "progress: a 1 /6",
                                                            "upload: a: LF 1 2 3 4 -> done",
                                                            "upload: no separator -> complete",
                                                            "upload: a -> skipped (x",
                                                            "upload: a (x)",
                                                            "result: passed",
                                                            "result: failed",
                                                            "result: ",
                                                            "station: stopped",
                                                            "value: ",
                                                            "value: SERIAL ",
                                                            "value: 1A",
                                                            "value: A-B",
                                                            std::string("message\0: x", 11)}) {
        // The last line is built with its length of 11 bytes so that its NUL stays inside the
        // string.
        EXPECT_EQ(parse_journal_line(line, "LF").kind, JournalKind::Unknown) << line;
    }
}

TEST(JournalLine, TheHeaderFormFollowsTheConfiguredUploadWord)
{
    // The form is the word, a blank, a 0x address, a decimal length, a lower-case hex checksum of
    // at most 16 bits and a version field, which may be empty after its blank as in the LOAD IT
    // case. An empty word matches nothing.
    EXPECT_TRUE(has_upload_header_form("XF 0x10000 32768 2f1a V1", "XF"));
    EXPECT_TRUE(has_upload_header_form("LOAD IT 0x10000 0 0 ", "LOAD IT"));
    EXPECT_FALSE(has_upload_header_form("LF 0x10000 32768 2f1a V1", "XF"));
    EXPECT_FALSE(has_upload_header_form("LF  32768 2f1a V1", "LF")); // no address
    EXPECT_FALSE(has_upload_header_form("LF 0x1 3x 2f1a V1", "LF")); // length not decimal
    EXPECT_FALSE(has_upload_header_form("LF 0x1 3 2F1A V1", "LF"));  // checksum in upper case
    EXPECT_FALSE(has_upload_header_form("LF 0x1 3 12345 V1", "LF")); // more than 16 bits
    EXPECT_FALSE(has_upload_header_form("LF 0x1 3 2f1a", "LF"));     // no version field
    EXPECT_FALSE(has_upload_header_form("LF 0x1 3 2f1a V1", ""));
    const JournalEvent e =
        parse_journal_line("upload: f: LF 1 2 3: XF 0x1 5 1a V -> complete", "XF");
    EXPECT_EQ(e.file, "f: LF 1 2 3");
    EXPECT_EQ(e.header, "XF 0x1 5 1a V");
}

// The journal names each value that may have left once, and keeps its first line whatever the
// bounds dropped before it, so that the journal on disk says it too.
TEST(RunJournal, ValueLinesAreKeptBeyondTheBoundsAndCounted)
{
    std::string sunk;
    // The sink gets each line the journal keeps, with its line feed added back.
    RunJournal journal("LF", [&sunk](std::string_view line) { sunk += std::string(line) + "\n"; });
    const std::string filler = "status: " + std::string(4000, 'x') + "\n";
    // Each filler is 4009 bytes, and the loop feeds one more than fits in kMaxJournalBytes, so the
    // bound is already passed.
    for (std::size_t bytes = 0; bytes <= kMaxJournalBytes; bytes += filler.size())
        journal.take(filler);
    for (int i = 0; i < 1000; ++i) // the room the large lines left
        journal.take("status: y\n");
    sunk.clear();
    // In one chunk, the status line is dropped by the bound, the second SERIAL is not written
    // again, and "result: pass" never reaches the sink but still sets resultSeen().
    journal.take("value: SERIAL\nstatus: dropped\nvalue: SERIAL\nvalue: MAC\nresult: pass\n");
    EXPECT_EQ(sunk, "value: SERIAL\nvalue: MAC\n");
    EXPECT_EQ(journal.sentValues(), (std::vector<std::string>{"SERIAL", "MAC"}));
    EXPECT_TRUE(journal.resultSeen());
    EXPECT_FALSE(journal.sentValuesOverflow());
    // kMaxSentValues new names on top of the two already held push the list past its cap, so it
    // stops at the cap and the overflow flag is set.
    for (std::size_t i = 0; i < kMaxSentValues; ++i)
        journal.take("value: V" + std::to_string(i) + "\n");
    EXPECT_EQ(journal.sentValues().size(), kMaxSentValues);
    EXPECT_TRUE(journal.sentValuesOverflow());
}
