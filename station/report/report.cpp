/*
 * Fetches report figures from a station file's records, renders them as a page titled by the
 * station or the database, and writes the page to the chosen file.
 */
#include "station/report/report.h"

#include "station/file/database_url.h"
#include "station/records/records.h"
#include "station/report/report_page.h"

#include "station/file/private_files.h"

namespace {

QString title_of(const StationSettings& settings)
{
    // A database URL holds every station's records, so the title names the database, or the whole
    // records setting when the URL does not parse.
    if (!names_database(settings.records))
        return QString::fromStdString(settings.name);
    const auto address = parse_database_url(settings.records);
    const auto* database = std::get_if<DatabaseAddress>(&address);
    return "every station in " +
           QString::fromStdString(database ? database->database : settings.records);
}

} // namespace

bool write_report(const StationSettings& settings, const ReportPeriod& period, const QString& path,
                  QString& error, bool& unreadable)
{
    // unreadable starts true so that every early return blames the records; it is cleared only
    // once figures exist, and any later failure is then in the writing.
    unreadable = true;
    QString problem;
    const auto records = open_record_store(settings.records, problem);
    const auto figures = records ? records->reportFigures(period) : std::nullopt;
    if (!figures) {
        error = "records: " + (records ? records->error() : problem);
        return false;
    }
    unreadable = false;
    const QByteArray page =
        report_page(*figures, period, title_of(settings), QDateTime::currentDateTime());
    // The page counts as written only when every byte of it was.
    return write_private_output(
        path, [&page](QIODevice& out) { return out.write(page) == page.size(); }, error);
}
