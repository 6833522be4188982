/*
 * Builds the line report as one HTML page in a QByteArray. Page wraps a QXmlStreamWriter, and
 * every helper writes into that single writer's stack of open elements, so each open() must be
 * matched by a close() in the same helper. report_page writes the html, head, body and main shells
 * and the meta lines, then either one empty-period note or the sections in a fixed order: summary,
 * headline, releases, yield, failures, pools, fixtures, throughput and run times. Charts are
 * inline SVG drawn from rect, text and line calls, and their sizes are derived from the counts
 * they show.
 */
#include "station/report/report_page.h"

#include "station/records/counted.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// Inlined into the head's style element; the classes it names (num, marked, flag, good, bad,
// empty, headline, note, meta) are the ones the writers below set on cells, rows and tiles.
constexpr const char* kStyle = R"(
body { font-family: Liberation Sans, Arial, sans-serif; color: #1d2433; margin: 0; background: #f4f6f9; }
main { max-width: 1040px; margin: 0 auto; padding: 24px 32px 48px; background: #fff; }
h1 { font-size: 28px; margin: 0 0 4px; }
h2 { font-size: 20px; margin: 36px 0 8px; border-bottom: 2px solid #d8dde6; padding-bottom: 4px; }
p.meta { color: #5a6478; margin: 2px 0; }
p.note { color: #5a6478; font-size: 13px; margin: 4px 0 10px; }
p.empty { font-size: 22px; color: #8a4b00; margin: 40px 0; }
p.headline { font-size: 17px; margin: 6px 0; }
.tiles { display: flex; gap: 16px; margin: 20px 0 8px; flex-wrap: wrap; }
.tile { flex: 1 1 150px; border-radius: 8px; padding: 12px 16px; background: #eef2f8; }
.tile .value { font-size: 34px; font-weight: bold; }
.tile .label { color: #5a6478; font-size: 14px; }
.good .value { color: #137333; } .bad .value { color: #b3261e; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th { text-align: left; background: #eef2f8; padding: 6px 8px; }
td { padding: 5px 8px; border-bottom: 1px solid #e4e8ef; vertical-align: top; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.marked td { background: #fde7e4; } tr.marked td.flag { color: #b3261e; font-weight: bold; }
code { font-size: 12px; color: #5a6478; }
svg { display: block; margin: 8px 0 12px; }
svg text { font-family: Liberation Sans, Arial, sans-serif; font-size: 12px; fill: #1d2433; }
)";

// Chart colours: first-pass bars and legend, final-yield bars (also the throughput bars), Pareto
// failure bars, and the colour of the cumulative polyline and the dashed median line.
const QString kFirstPassColour = "#2f6fde";
const QString kFinalColour = "#137333";
const QString kFailureColour = "#d9534f";
const QString kLineColour = "#1d2433";

QString percent(int part, int whole)
{
    // A zero whole gives a dash instead of dividing by zero; 19 of 20 gives 100.0*19/20 = "95.0
    // %".
    return whole == 0 ? QString("–") : QString::number(100.0 * part / whole, 'f', 1) + " %";
}

QString local_time(const QDateTime& time)
{
    // An invalid time, such as an absent record time, shows as a dash instead of an empty or
    // garbled string.
    return time.isValid() ? time.toLocalTime().toString("yyyy-MM-dd HH:mm") : QString("–");
}

QString seconds_text(double seconds)
{
    // One decimal place, so 12.34 becomes "12.3 s".
    return QString::number(seconds, 'f', 1) + " s";
}

QString short_digest(const QString& sha256)
{
    // Shows the first 12 characters, or the whole string when it is shorter.
    return sha256.left(12);
}

// An image version's name: its files and the start of their digests.
QString images_label(const QString& image_lines)
{
    // For a line "image: app.bin: 1024 <digest>", the part after the prefix splits at its last
    // space and at the ": " before it, giving "app.bin" plus the digest's first 12 characters; the
    // middle field is dropped.
    QStringList parts;
    // Empty lines are skipped, so text that is empty or holds only line feeds ends as "no image".
    for (const QString& line : image_lines.split('\n', Qt::SkipEmptyParts)) {
        // Drops as many characters as the prefix has, without checking that the prefix is there.
        const QString rest = line.mid(QString("image: ").size());
        const qsizetype blank = rest.lastIndexOf(' ');
        // Searches back from the last space, so a ": " inside the file name still leaves the last
        // one before the digest.
        const qsizetype colon = rest.lastIndexOf(": ", blank);
        parts << (colon < 0 ? rest : rest.left(colon) + " " + short_digest(rest.mid(blank + 1)));
    }
    return parts.isEmpty() ? QString("no image") : parts.join(", ");
}

// Thin helper over QXmlStreamWriter that writes elements, table cells and SVG shapes; it keeps no
// nesting state of its own beyond the writer's open-element stack.
class Page {
public:
    // Keeps a pointer to `out`, so the caller's array must outlive the Page.
    explicit Page(QByteArray& out) : w_(&out) {}

    // Gives callers the raw writer for the DTD, for mixed text inside a paragraph, and for the
    // empty text that forces an end tag.
    QXmlStreamWriter& w() { return w_; }

    // <name attributes...>text</name>; never written empty, which HTML would take for an opening
    // tag.
    void element(const QString& name, const QString& text,
                 const QXmlStreamAttributes& attributes = {})
    {
        open(name, attributes);
        w_.writeCharacters(text);
        w_.writeEndElement();
    }
    // Leaves the element open; the caller closes it, and every later element nests inside it until
    // then.
    void open(const QString& name, const QXmlStreamAttributes& attributes = {})
    {
        w_.writeStartElement(name);
        w_.writeAttributes(attributes);
    }
    // Ends the innermost element still open.
    void close() { w_.writeEndElement(); }
    void cell(const QString& text, const QString& css_class = {})
    {
        // An empty class writes no attribute at all, rather than class="".
        element("td", text,
                css_class.isEmpty() ? QXmlStreamAttributes() : attributes({{"class", css_class}}));
    }
    // The column titles; those from `first_number` to `last_number` head numbers, right-aligned.
    void header(const QStringList& titles, qsizetype first_number, qsizetype last_number = 99)
    {
        // With the default last_number of 99, every column from first_number to the end is
        // right-aligned; header(..., 2, 3) right-aligns only the third and fourth columns.
        open("tr");
        for (qsizetype i = 0; i < titles.size(); ++i)
            element("th", titles[i],
                    i >= first_number && i <= last_number ? attributes({{"class", "num"}})
                                                          : QXmlStreamAttributes());
        close();
    }

    // Attributes keep the order given, so the output is stable for tests that read it back.
    static QXmlStreamAttributes attributes(std::initializer_list<std::pair<QString, QString>> pairs)
    {
        QXmlStreamAttributes list;
        for (const auto& [name, value] : pairs)
            list.append(name, value);
        return list;
    }

    // SVG shapes.
    void rect(double x, double y, double width, double height, const QString& fill,
              const QString& title = {})
    {
        // A negative width is clamped to zero; the height is passed through unchanged.
        open("rect", attributes({{"x", number(x)},
                                 {"y", number(y)},
                                 {"width", number(std::max(0.0, width))},
                                 {"height", number(height)},
                                 {"fill", fill}}));
        // A title child gives the shape a hover tooltip in browsers that render SVG.
        if (!title.isEmpty())
            element("title", title);
        else
            w_.writeCharacters("");
        close();
    }
    // `extra` becomes a font-weight attribute only when it is non-empty; the all-stations label
    // passes "bold".
    void text(double x, double y, const QString& content, const QString& anchor = "start",
              const QString& extra = {})
    {
        QXmlStreamAttributes list =
            attributes({{"x", number(x)}, {"y", number(y)}, {"text-anchor", anchor}});
        if (!extra.isEmpty())
            list.append("font-weight", extra);
        element("text", content, list);
    }
    void line(double x1, double y1, double x2, double y2, const QString& stroke,
              const QString& dash = {})
    {
        // Every line is 1.5 units wide; `dash` is a stroke-dasharray such as "6 4".
        QXmlStreamAttributes list = attributes({{"x1", number(x1)},
                                                {"y1", number(y1)},
                                                {"x2", number(x2)},
                                                {"y2", number(y2)},
                                                {"stroke", stroke},
                                                {"stroke-width", "1.5"}});
        if (!dash.isEmpty())
            list.append("stroke-dasharray", dash);
        open("line", list);
        // Forces an explicit end tag, as in rect.
        w_.writeCharacters("");
        close();
    }
    // Width, height and viewBox match, so one SVG unit is one pixel. The caller closes the svg
    // after drawing into it.
    void openSvg(double width, double height, const QString& label)
    {
        open("svg", attributes({{"xmlns", "http://www.w3.org/2000/svg"},
                                {"width", number(width)},
                                {"height", number(height)},
                                {"viewBox", "0 0 " + number(width) + " " + number(height)},
                                {"role", "img"},
                                {"aria-label", label}}));
    }

    // Always one decimal place, so 12 becomes "12.0"; every coordinate and size goes through this.
    static QString number(double value) { return QString::number(value, 'f', 1); }

private:
    QXmlStreamWriter w_;
};

void write_head(Page& page, const QString& title)
{
    page.open("head");
    // The charset meta is given empty text so that it, too, is closed with an end tag.
    page.open("meta", Page::attributes({{"charset", "utf-8"}}));
    page.w().writeCharacters("");
    page.close();
    page.element("title", title);
    // The CSS goes in as escaped character data.
    page.element("style", kStyle);
    page.close();
}

void write_tile(Page& page, const QString& value, const QString& label, const QString& mood,
                const QString& id)
{
    // `mood` is "", "good" or "bad" and picks the value colour from the style sheet; the id lets
    // tests find each tile.
    page.open("div", Page::attributes({{"class", "tile " + mood}, {"id", id}}));
    page.element("div", value, Page::attributes({{"class", "value"}}));
    page.element("div", label, Page::attributes({{"class", "label"}}));
    page.close();
}

QString mood_of(int part, int whole)
{
    // Integer cross-multiplication, with no rounding: 19 of 20 gives 1900 >= 1900, "good"; 18 of
    // 20 gives 1800 < 1900, "bad"; no units gives "", a neutral tile.
    return whole > 0 && part * 100 >= 95 * whole ? "good" : whole > 0 ? "bad" : "";
}

void write_summary(Page& page, const ReportFigures& f)
{
    const YieldFigures& all = f.all;
    page.open("div", Page::attributes({{"class", "tiles"}}));
    // Only the two yield tiles get a mood; the counts stay neutral.
    write_tile(page, QString::number(all.units), "units", "", "units");
    write_tile(page, percent(all.first_pass, all.units), "first-pass yield",
               mood_of(all.first_pass, all.units), "first-pass-yield");
    write_tile(page, percent(all.final_pass, all.units), "final yield",
               mood_of(all.final_pass, all.units), "final-yield");
    write_tile(page, QString::number(all.retests), "retests", "", "retests");
    write_tile(page, QString::number(f.best_hour), "passed in the best hour", "", "best-hour-tile");
    page.close();
}

// What costs most and where to look, in one line each, under the tiles.
void write_headline(Page& page, const ReportFigures& f)
{
    // Takes the reasons' front entry as the largest, the same entry the Pareto chart scales its
    // bars to; the paragraph is left out when nothing failed.
    if (!f.reasons.empty())
        page.element("p",
                     QString("Most failures: %1 (%2 of %3).")
                         .arg(f.reasons.front().form)
                         .arg(f.reasons.front().count)
                         .arg(counted(f.failures, "failed run", "failed runs")),
                     Page::attributes({{"class", "headline"}, {"id", "top-reason"}}));
    QStringList marked;
    // Lists each marked fixture as "<station> <unit> (<percent> failed)"; that paragraph is also
    // left out when none is marked.
    for (const FixtureFigures& fixture : f.fixtures)
        if (fixture.marked)
            marked << fixture.station + " " + fixture.unit + " (" +
                          percent(fixture.failures, fixture.runs) + " failed)";
    if (!marked.isEmpty())
        page.element("p", "Fixtures to check: " + marked.join(", ") + ".",
                     Page::attributes({{"class", "headline"}, {"id", "fixtures-to-check"}}));
}

QString release_label(const ReleaseFigures& release)
{
    // A release without a manifest digest is labelled "no release", whatever its name.
    return release.sha256.isEmpty() ? "no release" : release.name;
}

// Each release with its signer, runs and first-pass yield; then the images of each.
void write_releases(Page& page, const ReportFigures& f)
{
    page.element("h2", "Releases flashed");
    // With no releases the section still shows its heading and a note, and neither table is
    // written.
    if (f.releases.empty()) {
        page.element("p", "No run in this period.", Page::attributes({{"class", "note"}}));
        return;
    }
    page.open("table", Page::attributes({{"id", "releases"}}));
    // Columns from index 3 on, runs and first-pass yield, are right-aligned.
    page.header({"release", "signer", "manifest SHA-256", "runs", "first-pass yield"}, 3);
    for (const ReleaseFigures& release : f.releases) {
        // data-sha256 carries the full digest so the row can be found by it; the visible text sits
        // in a code element.
        page.open("tr", Page::attributes({{"class", "release"}, {"data-sha256", release.sha256}}));
        page.cell(release_label(release), "release");
        page.cell(release.signer, "signer");
        page.open("td");
        page.element("code", release.sha256);
        page.close();
        // The runs column counts runs, while the yield next to it divides first-pass units by
        // units.
        page.cell(QString::number(release.yield.runs), "num runs");
        page.cell(percent(release.yield.first_pass, release.yield.units), "num first-pass");
        page.close();
    }
    page.close();
    page.open("table", Page::attributes({{"id", "images"}}));
    // Only the last column, runs, is right-aligned in this table.
    page.header({"release", "image", "length", "SHA-256", "runs"}, 4);
    // One row per image per release, each tagged with its release's digest in data-release.
    for (const ReleaseFigures& release : f.releases) {
        for (const ImageVersion& image : release.images) {
            page.open("tr", Page::attributes({{"class", "image"},
                                              {"data-sha256", image.sha256},
                                              {"data-release", release.sha256}}));
            page.cell(release_label(release), "release");
            page.cell(image.file);
            page.cell(QString::number(image.length) + " bytes");
            page.open("td");
            page.element("code", image.sha256);
            page.close();
            page.cell(QString::number(image.runs), "num runs");
            page.close();
        }
    }
    page.close();
}

// A pair of bars a station: first-pass yield and final yield, 0 to 100 %.
void write_yield_chart(Page& page, const std::vector<YieldFigures>& rows)
{
    // A 170-pixel label column, a 520-pixel bar span for 0 to 100 %, and 44 pixels per station row
    // under a 24-pixel legend band; three rows give a chart 770 by 24 + 3*44 = 156.
    constexpr double kLabel = 170, kBar = 520, kRow = 44;
    const double height = 24 + kRow * static_cast<double>(rows.size());
    page.openSvg(kLabel + kBar + 80, height, "Yield per station");
    page.rect(kLabel, 4, 12, 12, kFirstPassColour);
    page.text(kLabel + 16, 14, "first-pass yield");
    page.rect(kLabel + 140, 4, 12, 12, kFinalColour);
    page.text(kLabel + 156, 14, "final yield");
    double y = 24;
    for (const YieldFigures& row : rows) {
        // A row with no units draws zero-width bars and a dash label, with no division by zero.
        const double first = row.units == 0 ? 0 : static_cast<double>(row.first_pass) / row.units;
        const double final = row.units == 0 ? 0 : static_cast<double>(row.final_pass) / row.units;
        // The empty station name marks the all-stations row, which is labelled in bold; labels end
        // 8 pixels left of the bars.
        page.text(kLabel - 8, y + 20, row.station.isEmpty() ? "all stations" : row.station, "end",
                  row.station.isEmpty() ? "bold" : "");
        // Two 16-pixel bars per row, at y+4 and y+22, each as long as 520 times its share: 19 of
        // 20 gives 494 pixels.
        page.rect(kLabel, y + 4, kBar * first, 16, kFirstPassColour,
                  percent(row.first_pass, row.units));
        // The percentage is placed 6 pixels past the end of its bar.
        page.text(kLabel + kBar * first + 6, y + 17, percent(row.first_pass, row.units));
        page.rect(kLabel, y + 22, kBar * final, 16, kFinalColour,
                  percent(row.final_pass, row.units));
        page.text(kLabel + kBar * final + 6, y + 35, percent(row.final_pass, row.units));
        y += kRow;
    }
    page.close();
}

void write_yield(Page& page, const ReportFigures& f)
{
    page.element("h2", "Yield");
    page.element(
        "p",
        "A unit is a serial number; a run without one is a unit of its own. First pass: units "
        "whose first "
        "run passed. Final: units whose last run passed. Retests: runs of a unit after its first.",
        Page::attributes({{"class", "note"}}));
    std::vector<YieldFigures> rows = f.stations;
    // The all-stations row is added only when there are several stations, so a lone station is
    // shown without a total row.
    if (rows.size() > 1)
        rows.push_back(f.all);
    write_yield_chart(page, rows);
    page.open("table", Page::attributes({{"id", "yield"}}));
    page.header({"station", "units", "first-pass yield", "final yield", "retests", "runs"}, 1);
    for (const YieldFigures& row : rows) {
        page.open("tr",
                  Page::attributes({{"data-station", row.station.isEmpty() ? "*" : row.station}}));
        page.cell(row.station.isEmpty() ? "all stations" : row.station);
        page.cell(QString::number(row.units), "num units");
        page.cell(percent(row.first_pass, row.units), "num first-pass");
        page.cell(percent(row.final_pass, row.units), "num final");
        page.cell(QString::number(row.retests), "num retests");
        page.cell(QString::number(row.runs), "num runs");
        page.close();
    }
    page.close();
}

// Bars of the counts, largest first, and the cumulative share as a line over them.
void write_pareto_chart(Page& page, const ReportFigures& f)
{
    constexpr double kLeft = 40, kHeight = 220, kTop = 16, kSlot = 76;
    // 76 pixels per reason; four reasons give a 304-pixel plot in a 394 by 266 SVG.
    const double kWidth = kSlot * static_cast<double>(f.reasons.size());
    const double slot = kSlot;
    // Requires at least one reason, which write_failures checks first. The first reason's count is
    // taken as the largest and sets the full bar height.
    const int most = f.reasons.front().count;
    page.openSvg(kLeft + kWidth + 50, kTop + kHeight + 30, "Failures by reason");
    page.line(kLeft, kTop + kHeight, kLeft + kWidth, kTop + kHeight, "#9aa3b2");
    // The top of the left scale shows the largest count, and the top of the right scale shows 100
    // % for the cumulative line.
    page.text(kLeft - 6, kTop + 10, QString::number(most), "end");
    page.text(kLeft + kWidth + 6, kTop + 10, "100 %");
    QString points;
    for (std::size_t i = 0; i < f.reasons.size(); ++i) {
        const ReasonGroup& reason = f.reasons[i];
        const double x = kLeft + slot * static_cast<double>(i);
        // Bars scale to the first count: 5 against 20 gives 220*5/20 = 55 pixels.
        const double bar = kHeight * reason.count / most;
        page.rect(x + 6, kTop + kHeight - bar, slot - 12, bar, kFailureColour,
                  QString("%1: %2").arg(reason.form).arg(reason.count));
        // Bars are numbered from 1 under their slot, matching the # column of the reasons table.
        page.text(x + slot / 2, kTop + kHeight + 16, QString::number(i + 1), "middle");
        // Each point sits over its bar's centre at the height of the running share in 0 to 1: 0.5
        // gives 16 + 220*0.5 = 126, halfway up the plot.
        points += Page::number(x + slot / 2) + "," +
                  Page::number(kTop + kHeight * (1 - reason.cumulative_share)) + " ";
    }
    page.open("polyline", Page::attributes({{"points", points.trimmed()},
                                            {"fill", "none"},
                                            {"stroke", kLineColour},
                                            {"stroke-width", "2"}}));
    // Forces an end tag for the polyline; the second close ends the svg.
    page.w().writeCharacters("");
    page.close();
    page.close();
}

void write_failures(Page& page, const ReportFigures& f)
{
    page.element("h2", "Failures by reason");
    // No reasons means no chart and no table, only a note; this guards the Pareto chart's use of
    // the first reason.
    if (f.reasons.empty()) {
        page.element("p", "No run failed.", Page::attributes({{"class", "note"}}));
        return;
    }
    page.element("p",
                 QString("%1 in %2, the largest first, with their cumulative share. %3")
                     .arg(counted(f.failures, "failed run", "failed runs"))
                     .arg(counted(f.reason_groups, "group", "groups"))
                     .arg(kReasonFormRule),
                 Page::attributes({{"class", "note"}, {"id", "reason-rule"}}));
    write_pareto_chart(page, f);
    page.open("table", Page::attributes({{"id", "reasons"}}));
    // Only runs and cumulative are right-aligned; the example column holds text.
    page.header({"#", "reason", "runs", "cumulative", "example (the newest)"}, 2, 3);
    for (std::size_t i = 0; i < f.reasons.size(); ++i) {
        const ReasonGroup& r = f.reasons[i];
        page.open("tr", Page::attributes({{"class", "reason"}}));
        page.cell(QString::number(i + 1));
        page.cell(r.form, "form");
        page.cell(QString::number(r.count), "num count");
        // The cumulative share is stored as 0 to 1 and shown as a percentage, so 0.625 shows as
        // "62.5 %".
        page.cell(QString::number(100 * r.cumulative_share, 'f', 1) + " %", "num cumulative");
        // Example values come one per line and are shown as a comma list; when there are none, the
        // parenthesis is left out.
        const QString values = r.example_values.trimmed().replace('\n', ", ");
        // The multi-argument arg fills %1 to %6 in one pass, so a % sign inside a station name, a
        // value or a reason is not replaced again.
        page.cell(QString("%1 %2, serial %3%4, %5: %6")
                      .arg(r.example_station, r.example_unit,
                           r.example_serial.isEmpty() ? "none" : r.example_serial,
                           values.isEmpty() ? QString() : " (" + values + ")",
                           local_time(r.example_time), r.example_reason),
                  "example");
        page.close();
    }
    page.close();
}

void write_pools(Page& page, const ReportFigures& f)
{
    // Unlike the other sections, this one is left out entirely, heading included, when there are
    // no pools.
    if (f.pools.empty())
        return;
    page.element("h2", "Value pools");
    page.element("p",
                 "Each pool over its whole life: values given to units, of those spent in runs "
                 "that failed, times a value went back unsent (to be given next), and values "
                 "left to give.",
                 Page::attributes({{"class", "note"}}));
    page.open("table", Page::attributes({{"id", "pools"}}));
    page.header({"pool", "definition", "given", "spent by failed runs", "returned", "left"}, 2);
    for (const PoolFigures& pool : f.pools) {
        page.open("tr", Page::attributes({{"data-pool", pool.pool}}));
        page.cell(pool.pool);
        page.cell(pool.definition, "definition");
        page.cell(QString::number(pool.given), "num given");
        page.cell(QString::number(pool.spent_by_failed), "num spent-by-failed");
        page.cell(QString::number(pool.returned), "num returned");
        page.cell(QString::number(pool.left), "num left");
        page.close();
    }
    page.close();
}

void write_fixtures(Page& page, const ReportFigures& f)
{
    page.element("h2", "By fixture");
    page.element("p",
                 "A fixture whose failure share is above twice its station's is marked: look at "
                 "its contacts.",
                 Page::attributes({{"class", "note"}}));
    page.open("table", Page::attributes({{"id", "fixtures"}}));
    // Runs, failures and failure share are right-aligned; the last column has no title and holds
    // the flag.
    page.header({"station", "fixture", "runs", "failures", "failure share", ""}, 2, 4);
    for (const FixtureFigures& fixture : f.fixtures) {
        QXmlStreamAttributes row =
            Page::attributes({{"data-station", fixture.station}, {"data-fixture", fixture.unit}});
        if (fixture.marked)
            row.append("class", "marked");
        page.open("tr", row);
        page.cell(fixture.station);
        page.cell(fixture.unit);
        page.cell(QString::number(fixture.runs), "num runs");
        page.cell(QString::number(fixture.failures), "num failures");
        page.cell(percent(fixture.failures, fixture.runs), "num share");
        // An unmarked row gets a single space, so its cell still has text.
        page.cell(fixture.marked ? "above twice the station's share" : " ", "flag");
        page.close();
    }
    page.close();
}

void write_throughput_chart(Page& page, const ReportFigures& f)
{
    constexpr double kLeft = 40, kHeight = 180, kTop = 12, kWidestSlot = 48;
    // Slots narrow so the plot never passes 900 pixels: 10 hours give 48-pixel slots, 480 wide; 30
    // hours give 30-pixel slots, 900 wide. The caller draws this chart only when there are hours,
    // so this never divides by zero.
    const double slot = std::min(kWidestSlot, 900.0 / static_cast<double>(f.hours.size()));
    const double kWidth = slot * static_cast<double>(f.hours.size());
    // At least 1, so a period with no passed unit still scales its bars without dividing by zero.
    const int most = std::max(1, f.best_hour);
    page.openSvg(kLeft + kWidth + 100, kTop + kHeight + 34, "Passed units per hour");
    page.line(kLeft, kTop + kHeight, kLeft + kWidth, kTop + kHeight, "#9aa3b2");
    page.text(kLeft - 6, kTop + 10, QString::number(most), "end");
    // About 12 hour labels at most: 30 hours label every second bar, while 10 hours label each
    // one.
    const std::size_t label_every = std::max<std::size_t>(1, f.hours.size() / 12);
    for (std::size_t i = 0; i < f.hours.size(); ++i) {
        const HourFigures& hour = f.hours[i];
        const double bar = kHeight * hour.passed / most;
        const double x = kLeft + slot * static_cast<double>(i);
        // Each bar is inset by up to 2 pixels a side, or a quarter of the slot when the slot is
        // narrow, so neighbouring bars stay apart.
        page.rect(x + std::min(2.0, slot / 4), kTop + kHeight - bar, slot - std::min(4.0, slot / 2),
                  bar, kFinalColour,
                  QString("%1: %2 passed").arg(local_time(hour.hour)).arg(hour.passed));
        if (i % label_every == 0)
            page.text(x + slot / 2, kTop + kHeight + 16, hour.hour.toLocalTime().toString("HH:00"),
                      "middle");
    }
    // The median is drawn as a height on the same scale: a median of 3 against a best hour of 6
    // gives y = 12 + 180*0.5 = 102.
    const double median_y = kTop + kHeight * (1 - f.median_hour / most);
    page.line(kLeft, median_y, kLeft + kWidth, median_y, kLineColour, "6 4");
    page.text(kLeft + kWidth + 6, median_y + 4, "median hour");
    page.close();
}

void write_throughput(Page& page, const ReportFigures& f)
{
    page.element("h2", "Throughput");
    // The note mixes text with strong elements that carry ids, so it is written in pieces inside
    // one open paragraph.
    page.open("p", Page::attributes({{"class", "note"}}));
    page.w().writeCharacters("Passed units per hour, from the hour of the first run to the hour of "
                             "the last. Best hour: ");
    page.element("strong", QString::number(f.best_hour), Page::attributes({{"id", "best-hour"}}));
    page.w().writeCharacters("; median of the hours with a passed unit: ");
    page.element("strong", QString::number(f.median_hour, 'f', 1),
                 Page::attributes({{"id", "median-hour"}}));
    page.w().writeCharacters(".");
    page.close();
    // With no hours, only the figures in the note are shown.
    if (!f.hours.empty())
        write_throughput_chart(page, f);
}

void write_run_times(Page& page, const ReportFigures& f)
{
    page.element("h2", "Run time of passed runs");
    page.open("table", Page::attributes({{"id", "run-times"}}));
    page.header({"image version", "passed runs", "median", "95th percentile"}, 1);
    for (const RunTimeFigures& row : f.run_times) {
        page.open("tr", Page::attributes({{"class", "run-time"}}));
        // The row is named by its image version, with each file and the start of its digest.
        page.cell(images_label(row.images), "version");
        page.cell(QString::number(row.runs), "num runs");
        page.cell(seconds_text(row.median_s), "num median");
        page.cell(seconds_text(row.p95_s), "num p95");
        page.close();
    }
    page.close();
}

QString period_text(const ReportPeriod& period)
{
    // A missing bound reads as the first or the last record instead of a time.
    return QString("%1 to %2")
        .arg(period.since ? local_time(*period.since) : QString("the first record"),
             period.until ? local_time(*period.until) : QString("the last record"));
}

} // namespace

QByteArray report_page(const ReportFigures& f, const ReportPeriod& period, const QString& title,
                       const QDateTime& generated)
{
    QByteArray out;
    Page page(out);
    // Auto-formatting adds line breaks and indentation between elements; these do not change what
    // the page shows.
    page.w().setAutoFormatting(true);
    // The HTML5 doctype goes before the root element.
    page.w().writeDTD("<!DOCTYPE html>");
    page.open("html", Page::attributes({{"lang", "en"}}));
    write_head(page, "Line report: " + title);
    page.open("body");
    page.open("main");
    // The title is used twice, in the head's title and in the h1.
    page.element("h1", "Line report: " + title);
    page.element("p",
                 "Period: " + period_text(period) +
                     " (local time). Records: " + QString::number(f.records) + ", " +
                     local_time(f.first) + " to " + local_time(f.last) + ".",
                 Page::attributes({{"class", "meta"}, {"id", "period"}}));
    QStringList stations;
    for (const YieldFigures& station : f.stations)
        stations << station.station;
    // Station names come from the per-station yield rows, in their order.
    page.element("p", "Stations: " + (stations.isEmpty() ? QString("none") : stations.join(", ")),
                 Page::attributes({{"class", "meta"}, {"id", "stations"}}));
    page.element("p", "Made " + local_time(generated) + " by kestrin-station.",
                 Page::attributes({{"class", "meta"}}));
    // With no records, the sections are replaced by a single note; the header lines above are
    // still written.
    if (f.records == 0) {
        page.element("p", "No flash was recorded in this period.",
                     Page::attributes({{"class", "empty"}, {"id", "empty"}}));
    } else {
        write_summary(page, f);
        write_headline(page, f);
        write_releases(page, f);
        write_yield(page, f);
        write_failures(page, f);
        write_pools(page, f);
        write_fixtures(page, f);
        write_throughput(page, f);
        write_run_times(page, f);
    }
    // These close main, body and html, in that order; writeEndDocument then finishes the document.
    page.close();
    page.close();
    page.close();
    page.w().writeEndDocument();
    return out;
}
