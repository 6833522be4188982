/*
 * report_records() turns a table of 21 runs, timed in minutes from report_period_start(), into
 * flash records, and report_period() spans three hours from that start. read_report_page() walks a
 * page once with QXmlStreamReader and collects the text of each element with an id and the data
 * rows of each table. expect_known_report() reads a page that way and compares every figure with
 * the values these records imply. A caller writes report_records() to a store, asks it for figures
 * over report_period() and renders them before calling expect_known_report().
 */
#pragma once
// A set of records with known answers for the report, and the report page read back with an XML
// reader (never by matching strings), for the tests of the report in SQLite and in PostgreSQL.
//
// Two stations. Line A: F1 a good fixture, F2 whose unit SN3 fails twice, F3 a bad fixture (three
// failures in four runs: 75 % against its station's 33.3 %). Unit SN1 fails on F1, passes on its
// retest there, and passes again at Line B. Reasons that differ only in numbers and file names;
// one holding markup. Two image versions. One record just before the period and one after it.

#include "station/records/records.h"
#include "station/records/report_figures.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The page must show this reason as text. expect_known_report() looks for its escaped form in the
// raw bytes and for the reason itself in the example read back, and its digit becomes N in the
// reason's form.
inline const QString kMarkupReason = "<script>alert(1)</script> & co";

inline QString image_line(const char* content)
{
    // Each record names one file, app.bin, of 1000 bytes with the SHA-256 hex of the given word,
    // so expect_known_report() recomputes the same hash to find the rows of the images table.
    return QString("image: app.bin: 1000 ") +
           QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "\n";
}

// The start of the period: 2026-12-01T08:00, local time.
inline QDateTime report_period_start()
{
    QString error;
    // The error text is dropped because this fixed form parses, as ReasonFormsAndPeriodDates also
    // checks.
    return parse_report_time("2026-12-01T08:00", error).value();
}

inline std::vector<FlashRecord> report_records()
{
    // In each run, minute is its start counted from the period start, seconds is its length, and
    // image is the word whose hash names the flashed file.
    struct Run {
        const char* station;
        const char* unit;
        const char* serial;
        int minute;
        bool passed;
        QString reason;
        double seconds;
        const char* image;
    };
    // read_a and read_b differ only in a byte count and a file name, so they share one form: 3 of
    // the 6 failures in the period, 50.0 %.
    const QString read_a = "Error! Unable to read all 2000 bytes of file a.bin. Cancel upload.";
    const QString read_b = "Error! Unable to read all 4000 bytes of file b.bin. Cancel upload.";
    // Two F3 failures carry this reason, so the second form brings the cumulative share to (3 + 2)
    // / 6 = 83.3 %.
    const QString limit = "time limit of 900 s reached";
    // In the period Line A has 18 runs with 6 failures (F1 1 of 10, F2 2 of 4, F3 3 of 4), and
    // Line B has one pass. Minutes -1 and 200 fall outside it, which leaves 19 records.
    const std::vector<Run> runs = {
        {"Line A", "F1", "SN1", 0, false, read_a, 10, "one"},
        {"Line A", "F1", "SN1", 10, true, "", 11, "one"},
        {"Line A", "F1", "SN2", 20, true, "", 12, "one"},
        {"Line A", "F1", "", 25, true, "", 13, "one"},
        {"Line A", "F1", "", 35, true, "", 14, "one"},
        {"Line A", "F1", "", 45, true, "", 15, "one"},
        {"Line A", "F1", "", 65, true, "", 20, "two"},
        {"Line A", "F1", "", 75, true, "", 21, "two"},
        {"Line A", "F1", "", 85, true, "", 22, "two"},
        {"Line A", "F1", "", 95, true, "", 23, "two"},
        {"Line A", "F2", "SN3", 30, false, read_b, 9, "one"},
        {"Line A", "F2", "SN3", 40, false, read_b, 9.5, "one"},
        {"Line A", "F2", "", 50, true, "", 16, "one"},
        {"Line A", "F2", "", 70, true, "", 24, "two"},
        {"Line A", "F3", "", 80, false, limit, 900, "two"},
        {"Line A", "F3", "", 90, false, limit, 900, "two"},
        {"Line A", "F3", "", 100, false, kMarkupReason, 5, "two"},
        {"Line A", "F3", "", 110, true, "", 25, "two"},
        {"Line B", "G1", "SN1", 120, true, "", 30, "two"},
        {"Line A", "F1", "SN9", -1, false, "Error! before the period", 10, "one"},
        {"Line B", "G1", "", 200, false, "Error! after the period", 10, "two"},
    };
    const QDateTime start = report_period_start();
    std::vector<FlashRecord> records;
    for (const Run& run : runs) {
        // Minute -1 gives 07:59 and minute 200 gives 11:20, both outside 08:00 to 11:00. The
        // records hold UTC times.
        const QDateTime started = start.addSecs(60 * run.minute).toUTC();
        // The end time is the start plus seconds in milliseconds, so 9.5 gives 9500 ms. Every
        // record gets a key of its own from new_record_key().
        records.push_back(
            FlashRecord{.station = run.station,
                        .unit = run.unit,
                        .started = started,
                        .ended = started.addMSecs(static_cast<qint64>(run.seconds * 1000)),
                        .seconds = run.seconds,
                        .passed = run.passed,
                        .exit_status = run.passed ? 0 : 1,
                        .reason = run.reason,
                        .journal = "result: pass\n",
                        .key = new_record_key(),
                        .images = image_line(run.image),
                        .serial = run.serial});
        // The second image came with a signed release; the first was flashed without one.
        if (std::string_view(run.image) == "two") {
            // The release is set on each run of image two, ten of them in the period, and seven of
            // those pass, which gives the 70.0 % expected for VPU 2.10.
            records.back().release = "VPU 2.10";
            records.back().release_sha256 = QString("ab").repeated(32);
            records.back().release_signer = "anna SHA256:x";
        }
    }
    return records;
}

inline ReportPeriod report_period()
{
    const QDateTime start = report_period_start();
    // An end at 11:00 keeps G1's pass at minute 120 (10:00) inside, and that pass alone fills the
    // third hour.
    return {.since = start, .until = start.addSecs(3 * 3600)};
}

// What the page says: rows by the attribute that names them, their cells by class.
struct PageRow {
    // Every attribute of the tr, such as data-station, data-fixture, data-sha256 or class.
    std::map<QString, QString> attributes;
    // The text of each td, keyed by its class with "num " removed, so class "num runs" is read as
    // "runs".
    std::map<QString, QString> cells;
};

struct ReportPageRead {
    // When two elements share an id, the text of the one that closes later wins.
    std::map<QString, QString> by_id;             // the text of each element with an id
    std::map<QString, std::vector<PageRow>> rows; // by the id of their table
    bool script = false;                          // a <script> element
    bool fetches = false;                         // an element with src or href
    // False when the reader stopped on an error, in which case the other fields hold only what
    // came before it.
    bool well_formed = false;
};

inline ReportPageRead read_report_page(const QByteArray& page)
{
    ReportPageRead read;
    QXmlStreamReader xml(page);
    std::vector<QString> ids;   // the open elements' ids ("" without one)
    std::vector<QString> texts; // their text so far
    QString table;
    PageRow row;
    QString cell_class;
    // One pass over the tokens, pushing an id and an empty text at each start and popping them at
    // the matching end, so the two stacks always stay as deep as the open elements.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // Once a script element, or any src or href attribute, has appeared, the flag stays
            // set for the rest of the page.
            read.script = read.script || xml.name() == u"script";
            read.fetches =
                read.fetches || attributes.hasAttribute("src") || attributes.hasAttribute("href");
            ids.push_back(attributes.value("id").toString());
            texts.emplace_back();
            // A row is filed under the table opened last.
            if (xml.name() == u"table")
                table = attributes.value("id").toString();
            if (xml.name() == u"tr") {
                // Cleared at each tr so that cells of the previous row are not carried into this
                // one.
                row = {};
                for (const QXmlStreamAttribute& attribute : attributes)
                    row.attributes[attribute.name().toString()] = attribute.value().toString();
            }
            if (xml.name() == u"td")
                cell_class = attributes.value("class").toString().remove("num ").trimmed();
        } else if (xml.isCharacters()) {
            // Text goes to every open element, so the text of a td is also part of its row's, its
            // table's and that of any ancestor with an id.
            for (QString& text : texts)
                text += xml.text();
        } else if (xml.isEndElement()) {
            const QString text = texts.back().trimmed();
            if (!ids.back().isEmpty())
                read.by_id[ids.back()] = text;
            // A td without a class leaves cell_class empty and is not stored.
            if (xml.name() == u"td" && !cell_class.isEmpty())
                row.cells[cell_class] = text;
            // Rows with no classed td, such as a header row of th cells, are not stored.
            if (xml.name() == u"tr" && !row.cells.empty())
                read.rows[table].push_back(row);
            ids.pop_back();
            texts.pop_back();
        }
    }
    read.well_formed = !xml.hasError();
    return read;
}

// Every figure of the page of report_records() over report_period() against the known answers.
inline void expect_known_report(const QByteArray& page)
{
    // The at() calls below throw std::out_of_range when the page lacks an id, a table or a cell
    // class, and that fails the test.
    const ReportPageRead read = read_report_page(page);
    ASSERT_TRUE(read.well_formed) << page.toStdString();
    EXPECT_FALSE(read.script);
    EXPECT_FALSE(read.fetches);
    EXPECT_TRUE(read.by_id.at("period").contains("Records: 19,"))
        << read.by_id.at("period").toStdString();
    EXPECT_EQ(read.by_id.at("stations"), "Stations: Line A, Line B");

    // Line A has 16 units: SN1, SN2, SN3 and the 13 runs without a serial. Of these, 11 pass their
    // first run (68.8 %) and 12 pass in the end (75.0 %). In the "*" row SN1 at Line B stays the
    // same unit, so its three runs give two of the three retests.
    struct Yield {
        const char* station;
        const char *units, *first, *final, *retests, *runs;
    };
    // All stations: SN1 is one unit, of three runs.
    for (const Yield& y : {Yield{"Line A", "16", "68.8 %", "75.0 %", "2", "18"},
                           Yield{"Line B", "1", "100.0 %", "100.0 %", "0", "1"},
                           Yield{"*", "16", "68.8 %", "75.0 %", "3", "19"}}) {
        const auto& rows = read.rows.at("yield");
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const PageRow& r) {
            return r.attributes.at("data-station") == y.station;
        });
        ASSERT_NE(row, rows.end()) << y.station;
        EXPECT_EQ(row->cells.at("units"), y.units) << y.station;
        EXPECT_EQ(row->cells.at("first-pass"), y.first) << y.station;
        EXPECT_EQ(row->cells.at("final"), y.final) << y.station;
        EXPECT_EQ(row->cells.at("retests"), y.retests) << y.station;
        EXPECT_EQ(row->cells.at("runs"), y.runs) << y.station;
    }
    EXPECT_TRUE(read.by_id.at("first-pass-yield").startsWith("68.8 %"));

    const auto& reasons = read.rows.at("reasons");
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[0].cells.at("form"),
              "Error! Unable to read all N bytes of file FILE. Cancel upload.");
    EXPECT_EQ(reasons[0].cells.at("count"), "3");
    EXPECT_EQ(reasons[0].cells.at("cumulative"), "50.0 %");
    // SN3 failed at 08:30 and 08:40, and the example shown is the later of the two.
    EXPECT_TRUE(reasons[0].cells.at("example").startsWith(
        "Line A F2, serial SN3, 2026-12-01 08:40: Error! Unable to "
        "read all 4000 bytes of file b.bin."))
        << reasons[0].cells.at("example").toStdString();
    EXPECT_EQ(reasons[1].cells.at("form"), "time limit of N s reached");
    EXPECT_EQ(reasons[1].cells.at("cumulative"), "83.3 %");
    // F3 hit the time limit at 09:20 and 09:30, and the example is again the later one.
    EXPECT_TRUE(
        reasons[1].cells.at("example").startsWith("Line A F3, serial none, 2026-12-01 09:30"));
    EXPECT_EQ(reasons[2].cells.at("form"),
              "<script>alert(N)</script> & co"); // text, read back unescaped
    EXPECT_TRUE(reasons[2].cells.at("example").endsWith(kMarkupReason));
    // The raw bytes must hold the entities, so the reason appears in the page as text rather than
    // as a script element.
    EXPECT_TRUE(page.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"));

    std::map<QString, std::vector<QString>> fixtures;
    // The class comes from the tr and is "" when absent, so only a marked row differs in its
    // fourth field.
    for (const PageRow& r : read.rows.at("fixtures"))
        fixtures[r.attributes.at("data-station") + "/" + r.attributes.at("data-fixture")] = {
            r.cells.at("runs"), r.cells.at("failures"), r.cells.at("share"),
            r.attributes.contains("class") ? r.attributes.at("class") : ""};
    EXPECT_EQ(fixtures, (std::map<QString, std::vector<QString>>{
                            {"Line A/F1", {"10", "1", "10.0 %", ""}},
                            {"Line A/F2", {"4", "2", "50.0 %", ""}},
                            {"Line A/F3", {"4", "3", "75.0 %", "marked"}},
                            {"Line B/G1", {"1", "0", "0.0 %", ""}}}));

    // Passed runs by hour: 6, 6 and 1.
    EXPECT_EQ(read.by_id.at("best-hour"), "6");
    // The median of 1, 6 and 6 is the middle value, printed with one decimal.
    EXPECT_EQ(read.by_id.at("median-hour"), "6.0");

    // Seven passed runs of image two take 20 to 25 and 30 s, and six of image one take 11 to 16 s.
    // The expected 13.0 s is the third of the six times, not the mean of the middle two.
    const auto& times = read.rows.at("run-times");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].cells.at("runs"), "7");
    EXPECT_EQ(times[0].cells.at("median"), "23.0 s");
    EXPECT_EQ(times[0].cells.at("p95"), "30.0 s");
    EXPECT_EQ(times[1].cells.at("runs"), "6");
    EXPECT_EQ(times[1].cells.at("median"), "13.0 s");
    EXPECT_EQ(times[1].cells.at("p95"), "16.0 s");

    std::map<QString, QString> images;
    // Image one has 9 runs in the period (F1 6, F2 3), and image two has 10.
    for (const PageRow& r : read.rows.at("images"))
        images[r.attributes.at("data-sha256")] = r.cells.at("runs");
    EXPECT_EQ(images,
              (std::map<QString, QString>{
                  {QCryptographicHash::hash("one", QCryptographicHash::Sha256).toHex(), "9"},
                  {QCryptographicHash::hash("two", QCryptographicHash::Sha256).toHex(), "10"}}));
    std::map<QString, std::vector<QString>> releases;
    // Under "no release", image one covers 7 units (SN1, SN2, SN3 and four without a serial). Five
    // of them pass their first run: 5 / 7 = 71.4 %.
    for (const PageRow& r : read.rows.at("releases"))
        releases[r.cells.at("release")] = {r.attributes.at("data-sha256"), r.cells.at("signer"),
                                           r.cells.at("runs"), r.cells.at("first-pass")};
    EXPECT_EQ(releases,
              (std::map<QString, std::vector<QString>>{
                  {"VPU 2.10", {QString("ab").repeated(32), "anna SHA256:x", "10", "70.0 %"}},
                  {"no release", {"", "", "9", "71.4 %"}}}));
}
