/*
 * Reads the runs of a Station it does not own and turns each row's run and fixture presence into
 * text, colours, fonts and a progress fraction for the table's views. setStation resets the model
 * and links the station's unitChanged to noteChanged, which only widens a range of changed rows. A
 * 100 ms timer calls refresh, which sends one dataChanged over that range and clears it, and while
 * the station is busy also redraws the Time cell of each active run. data sends display text
 * through display and stateText, and ProgressDelegate draws the Progress column as a style
 * progress bar from the ProgressRole fraction.
 */
#include "station/window/unit_table.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionProgressBar>

namespace {

// Row fills are pale, and the Result text takes a darker shade of the same hue, so a result reads
// both from the row's fill and from its large text.
const QColor kPassedRow(200, 240, 200);
const QColor kFailedRow(245, 195, 195);
const QColor kPassedText(0, 120, 0);
const QColor kFailedText(190, 0, 0);
// A run that is not on record wants attention whatever its result: amber, not green.
const QColor kNotKeptRow(255, 215, 140);
const QColor kNotKeptText(150, 70, 0);
// A fixture that waits for the operator's hands before its run (its serial), as a highlighter.
const QColor kAttentionRow(255, 245, 160);

QString seconds_text(double seconds)
{
    // One decimal place, so 12.34 seconds shows as "12.3 s".
    return QString::number(seconds, 'f', 1) + " s";
}

} // namespace

UnitTableModel::UnitTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Only setStation starts the timer, so nothing refreshes until a station is set; after that it
    // keeps ticking even with no station, and refresh then returns at once.
    refresh_timer_.setInterval(kRefreshMs);
    connect(&refresh_timer_, &QTimer::timeout, this, &UnitTableModel::refresh);
}

void UnitTableModel::setStation(const Station* station)
{
    beginResetModel();
    // Drops the link to the previous station before the pointer changes, so the old station's
    // unitChanged can no longer mark rows of the one now shown.
    disconnect(station_connection_);
    station_ = station;
    // Rows noted for the old station mean nothing after the reset, which already redraws every
    // row.
    first_changed_ = last_changed_ = -1;
    if (station_)
        station_connection_ =
            connect(station_, &Station::unitChanged, this, &UnitTableModel::noteChanged);
    endResetModel();
    // Calling start on a running QTimer restarts it, so each setStation puts the next refresh a
    // full interval away.
    refresh_timer_.start();
}

int UnitTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invalid root index has rows, one per unit, and none without a
    // station.
    return parent.isValid() || !station_ ? 0 : station_->unitCount();
}

int UnitTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void UnitTableModel::noteChanged(int row)
{
    // Keeps one range rather than a set: changes to rows 2 and 9 mark rows 2 to 9, and the next
    // refresh sends them as a single dataChanged, unchanged rows between them included.
    first_changed_ = first_changed_ < 0 ? row : std::min(first_changed_, row);
    last_changed_ = std::max(last_changed_, row);
}

void UnitTableModel::refresh()
{
    if (!station_)
        return;
    // Elapsed time grows without any unitChanged, so while the station is busy each active run's
    // Time cell is redrawn on every tick, about ten times a second.
    if (station_->busy()) {
        for (int row = 0; row < station_->unitCount(); ++row)
            if (station_->unit(row).isActive())
                emit dataChanged(index(row, TimeColumn), index(row, TimeColumn));
    }
    // No row changed since the last tick, so nothing more is sent and refreshed is not emitted.
    if (first_changed_ < 0)
        return;
    // Covers every column of the noted rows, since a change to a run can alter any of its cells.
    emit dataChanged(index(first_changed_, 0), index(last_changed_, ColumnCount - 1));
    // Cleared only after the emit, so a row noted during the next interval starts a new range.
    first_changed_ = last_changed_ = -1;
    emit refreshed();
}

// What the fixture wants, in the words of the operator's view.
QString UnitTableModel::stateText(int row) const
{
    const UnitRun& run = station_->unit(row);
    const Presence presence = station_->presence(row);
    // The checks run in order: an upload names its file, a unit not started shows its reason, a
    // busy run takes the station's own words, and only then does the fixture's presence decide,
    // with a failure's reason on the line below.
    if (run.state() == UnitState::Uploading)
        return "uploading " + run.progressFile();
    if (run.state() == UnitState::NotStarted) // "not started", and why under it
        return QString(run.reason()).replace(QRegularExpression("^not started: "), "not started\n");
    if (run.isBusy())
        return station_->stateText(row);
    const QString failure = run.state() == UnitState::Failed ? "\n" + run.reason() : "";
    if (presence == Presence::Empty)
        return "looking for a unit" + failure;
    if (presence == Presence::Done)
        return "take the unit off" + failure;
    // A unit on its fixture and not busy: a failure shows its reason alone, and anything else
    // shows the run's own state text.
    return run.state() == UnitState::Failed ? run.reason() : state_text(run);
}

// The unit waits for the operator's hands: to be taken off, or for its serial.
bool UnitTableModel::wantsTheOperator(int row) const
{
    // True when the unit is done and must be taken off, or when its run waits and the station
    // still waits for its serial; both drive the highlight and the bold State text.
    return station_->presence(row) == Presence::Done ||
           (station_->unit(row).state() == UnitState::Waiting && station_->waitsForSerial(row));
}

QVariant UnitTableModel::display(int row, int column) const
{
    const UnitRun& run = station_->unit(row);
    switch (column) {
    case UnitColumn:
        return run.unit().name;
    case PortColumn:
        return run.unit().device;
    case SerialColumn:
        // The station's serial for the row wins, and the run's own serial shows only while the
        // station has none.
        return station_->serialOf(row).isEmpty() ? run.serial() : station_->serialOf(row);
    case ValuesColumn: // one a line: the row has room for two, the tooltip shows them all
        // Blank for a run that neither runs nor has ended; each space becomes a line break, so
        // "A=1 B=2" shows on two lines.
        return run.isActive() || run.hasEnded() ? values_line(run).replace(' ', '\n') : QString();
    case StateColumn:
        return stateText(row);
    case ProgressColumn:
        // Shown as sent/total, such as "3/10", only while a total is known; a total of zero leaves
        // the cell empty.
        return run.progressTotal() > 0
                   ? QString("%1/%2").arg(run.progressSent()).arg(run.progressTotal())
                   : QString();
    case ResultColumn: {
        if (run.state() == UnitState::NotStarted)
            return "NOT STARTED";
        const QString result = run.state() == UnitState::Passed   ? "PASS"
                               : run.state() == UnitState::Failed ? "FAIL"
                                                                  : "";
        // The suffix is added only to a PASS or FAIL: a run without a result shows nothing,
        // whatever notKept holds.
        return result.isEmpty() || run.notKept().isEmpty() ? result : result + ", not recorded";
    }
    case TimeColumn:
        // No time for a run that is idle, waiting or was never started.
        return run.state() == UnitState::Idle || run.state() == UnitState::Waiting ||
                       run.state() == UnitState::NotStarted
                   ? QString()
                   : seconds_text(run.seconds());
    }
    return {};
}

QVariant UnitTableModel::data(const QModelIndex& index, int role) const
{
    // An index from a view may point past the current unit count, as around a station change; it
    // gets no data.
    if (!station_ || !index.isValid() || index.row() >= station_->unitCount())
        return {};
    const UnitRun& run = station_->unit(index.row());
    const bool passed = run.state() == UnitState::Passed, failed = run.state() == UnitState::Failed;
    // A run not on record, or a unit not started, wants attention whatever its result.
    const bool not_kept =
        (run.hasEnded() && !run.notKept().isEmpty()) || run.state() == UnitState::NotStarted;
    switch (role) {
    case Qt::DisplayRole:
        return display(index.row(), index.column());
    case Qt::ToolTipRole:
        if (index.column() == ResultColumn && not_kept)
            return run.notKept().isEmpty() ? run.reason() : run.notKept();
        if (index.column() == ResultColumn && failed)
            return run.reason();
        // State, Port and Values can be cut short in their cells, so their tooltip repeats the
        // full display text.
        return index.column() == StateColumn || index.column() == PortColumn ||
                       index.column() == ValuesColumn
                   ? display(index.row(), index.column())
                   : QVariant();
    case ProgressRole:
        // The share of the image sent, such as 250 of 1000 giving 0.25; the casts keep it from
        // integer division, which would give 0.
        return run.progressTotal() > 0 ? QVariant(static_cast<double>(run.progressSent()) /
                                                  static_cast<double>(run.progressTotal()))
                                       : QVariant();
    case Qt::BackgroundRole:
        // Amber wins over green and red, which win over the attention highlight; a row with none
        // of these keeps the view's default fill.
        if (not_kept)
            return kNotKeptRow;
        if (passed || failed)
            return passed ? kPassedRow : kFailedRow;
        return wantsTheOperator(index.row()) ? QVariant(kAttentionRow) : QVariant();
    case Qt::ForegroundRole:
        if (index.column() != ResultColumn || !(passed || failed || not_kept))
            return {};
        return not_kept ? QVariant(kNotKeptText) : QVariant(passed ? kPassedText : kFailedText);
    case Qt::FontRole:
        if (index.column() == ResultColumn || index.column() == UnitColumn) {
            // Unit and Result use twice the application font's point size, bold, so they read from
            // a distance.
            QFont font = QApplication::font();
            font.setPointSizeF(font.pointSizeF() * 2);
            font.setBold(true);
            return font;
        }
        if (index.column() == StateColumn && wantsTheOperator(index.row())) {
            QFont font = QApplication::font();
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == ResultColumn ? QVariant(Qt::AlignCenter) : QVariant();
    }
    return {};
}

QVariant UnitTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Titles in the order of the Column enum.
    static const char* const kTitles[ColumnCount] = {"Unit",  "Port",     "Serial", "Values",
                                                     "State", "Progress", "Result", "Time"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString(kTitles[section]);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    const QVariant fraction = index.data(UnitTableModel::ProgressRole);
    // No fraction while nothing streams, so the cell falls back to ordinary text painting.
    if (!fraction.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    // A 0..1000 range keeps three decimal places of the fraction in the bar's integer progress;
    // 0.4567 becomes 456, since the cast truncates.
    bar.maximum = 1000;
    bar.progress = static_cast<int>(fraction.toDouble() * 1000);
    // The bar carries the cell's sent/total display text.
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    // Keeps the item's selection and focus state, so the bar is drawn like the rest of the row.
    bar.state = option.state | QStyle::State_Horizontal;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}
