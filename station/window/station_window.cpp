/*
 * The window of one station: a table of its units fed by UnitTableModel, buttons that start, stop
 * and re-run them, a field that takes scanned serials, and a status bar of totals, warnings, rate,
 * keep, record and hook lines. setStation() hands a Station to the model and ties the station's
 * signals to the update methods, each of which reads the station afresh; the model's refreshed()
 * drives totals, buttons and rate. Closing while units are busy stops them and sets quitting_, and
 * quitWhenIdle(), run after each idle(), ends the program once nothing is busy, printing what was
 * not kept. Reports are written on a thread of their own.
 */
#include "station/window/station_window.h"

#include "station/file/private_files.h"
#include "station/report/report.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// What the window grows by for a station that gives its units values: about the width of a MAC
// address's line.
constexpr int kValuesColumnWidth = 220;

// A label whose one line of text gives way in its middle when the status bar is too narrow for it,
// so that both what a warning is about and what to do stay in sight; the tooltip holds it whole.
class ElidedLabel : public QLabel {
public:
    // Twelve average characters wide, so the status bar can squeeze the label far below its text's
    // width; paintEvent() then shows what fits.
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height()};
    }

protected:
    // Paints the text itself, elided in its middle to the contents width, instead of QLabel's own
    // painting; text() keeps the whole, which callers also put in the tooltip.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width()));
    }
};

} // namespace

// The widgets are built here with no station; setStation(nullptr) at the end puts every label and
// button in its empty state, and a station comes later through openStation() and make_station_.
StationWindow::StationWindow(StationMaker make_station, QWidget* parent)
    : QMainWindow(parent), make_station_(std::move(make_station)), model_(new UnitTableModel(this)),
      table_(new QTableView), totals_(new QLabel), records_(new QLabel), hook_(new ElidedLabel),
      keep_(new ElidedLabel), rate_(new QLabel), warnings_(new ElidedLabel),
      release_(new ElidedLabel), scan_(new QLineEdit), scan_message_(new QLabel)
{
    setWindowTitle("Kestrin station");
    buildMenu();
    table_->setModel(model_);
    // The delegate is a child of the table, so it lives as long as the view that uses it.
    table_->setItemDelegateForColumn(UnitTableModel::ProgressColumn, new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setTextElideMode(Qt::ElideMiddle); // a device path keeps its start and its end
    table_->setWordWrap(false);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::StateColumn,
                                                     QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::ProgressColumn,
                                                     QHeaderView::Fixed);
    // A fixed 220 px, so the bar does not jump as the text beside it changes.
    table_->setColumnWidth(UnitTableModel::ProgressColumn, 220);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::ResultColumn,
                                                     QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::SerialColumn,
                                                     QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::ValuesColumn,
                                                     QHeaderView::ResizeToContents);
    // Hidden until setStation() is given a station with [values] pools.
    table_->setColumnHidden(UnitTableModel::ValuesColumn, true);
    table_->horizontalHeader()->setSectionResizeMode(UnitTableModel::UnitColumn,
                                                     QHeaderView::ResizeToContents);
    table_->setColumnWidth(UnitTableModel::PortColumn, 200);
    table_->horizontalHeader()->setMinimumSectionSize(60);
    // Room for two lines of text: a font 16 px high gives rows of 40 px.
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() * 2 + 8);
    // showJournal() checks the row itself, so a click on an empty area with an invalid index does
    // nothing.
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { showJournal(index.row()); });

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(buildButtons());
    release_->setWordWrap(true); // a refusal is read whole: which file, and since when
    release_->setTextFormat(Qt::PlainText);
    layout->addWidget(release_);
    layout->addWidget(table_);
    setCentralWidget(central);
    statusBar()->addWidget(totals_);
    // With stretch 1 the warnings take the status bar's spare width, and it is this label that
    // elides when the window narrows.
    statusBar()->addWidget(warnings_, 1);
    statusBar()->addPermanentWidget(rate_);
    warnings_->setStyleSheet("color: #8a4b00; font-weight: bold");
    statusBar()->addPermanentWidget(keep_);
    statusBar()->addPermanentWidget(records_);
    statusBar()->addPermanentWidget(hook_);
    keep_->setStyleSheet("color: #b00000; font-weight: bold");
    // Each refresh of the model re-reads totals, buttons and rate from the station.
    connect(model_, &UnitTableModel::refreshed, this, [this] {
        updateTotals();
        updateButtons();
        updateRate();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StationWindow::updateButtons);
    resize(900, 560);
    // No station yet: the totals say how to open one and the buttons are disabled.
    setStation(nullptr);
}

// The model lets go of the station first: station_ is destroyed with the members, before the
// QObject base deletes the model as a child.
StationWindow::~StationWindow()
{
    model_->setStation(nullptr);
}

void StationWindow::buildMenu()
{
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Open station...", QKeySequence::Open, this, &StationWindow::openStation);
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);
    QMenu* records = menuBar()->addMenu("&Records");
    records->addAction("&Report", this, &StationWindow::showReport);
}

QWidget* StationWindow::buildButtons()
{
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    start_ = new QPushButton("&Start");
    stop_ = new QPushButton("S&top");
    start_failed_ = new QPushButton("Run &failed again");
    start_unit_ = new QPushButton("Start &unit");
    start_unit_->setToolTip(
        "Start the selected unit alone, for example after putting a new unit on its fixture");
    for (QPushButton* button : {start_, stop_, start_failed_, start_unit_})
        row->addWidget(button);
    row->addStretch();
    scan_->setPlaceholderText("Scan a serial");
    // Since setMaxLength() silently cuts longer input, this extra character lets assignSerial()
    // see and refuse an overlong scan.
    scan_->setMaxLength(kMaxSerialLength + 1); // one more, so that a longer one is refused, not cut
    scan_->setMinimumWidth(220);
    scan_message_->setStyleSheet("color: #b00000");
    row->addWidget(scan_message_);
    row->addWidget(scan_);
    // A scanner types the serial and then Enter; the field is cleared whether the serial was taken
    // or refused, ready for the next scan.
    connect(scan_, &QLineEdit::returnPressed, this, [this] {
        takeScannedSerial(scan_->text());
        scan_->clear();
    });
    // These handlers use station_ unchecked: updateButtons() enables the buttons only while there
    // is a station.
    connect(start_, &QPushButton::clicked, this, [this] {
        // With start=when_present, Start arms every fixture instead of starting the units;
        // updateButtons() then disables Start while armed.
        if (station_->startsWhenPresent())
            station_->armAll();
        else
            station_->startAll();
        updateButtons();
    });
    connect(stop_, &QPushButton::clicked, this, [this] { station_->stop(); });
    connect(start_failed_, &QPushButton::clicked, this, [this] { station_->startFailed(); });
    // Nothing happens when no row is selected.
    connect(start_unit_, &QPushButton::clicked, this, [this] {
        if (const int selected = selectedRow(); selected >= 0)
            station_->start({selected});
    });
    return buttons;
}

void StationWindow::takeScannedSerial(const QString& text)
{
    // Surrounding spaces are dropped; "  SN12 " with row 3 selected and accepted gives row 3 the
    // serial "SN12" and clears the message.
    const QString serial = text.trimmed();
    const int row = station_ ? station_->rowForScannedSerial(selectedRow()) : -1;
    // No station, or no fixture that takes a serial: the scan is refused with a message and the
    // serial is not kept.
    if (row < 0) {
        scan_message_->setText(serial + ": no fixture waits for a serial");
        return;
    }
    const auto problem = station_->assignSerial(row, serial);
    // A refusal is shown after the serial; success clears an earlier message.
    scan_message_->setText(problem ? serial + ": " + *problem : QString());
    model_->refresh();
}

// A message taken from files and databases reads as typed, never as markup.
void StationWindow::warn(const QString& text)
{
    // A box of its own instead of QMessageBox::warning(), so that its text format can be set to
    // plain.
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void StationWindow::showReport()
{
    if (!station_)
        return;
    // The page holds every journal: it goes to a folder of its owner's alone, not to /tmp.
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("reports");
    if (!make_private_folders(folder)) {
        warn("The report could not be written: " + folder + " cannot be made");
        return;
    }
    // Named by the local time to the second; two reports in the same second would share a file.
    const QString path = QDir(folder).filePath(
        "kestrin-report-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".html");
    // What the writer found; read once it has finished, by a window that may have gone by then.
    auto error = std::make_shared<QString>();
    // The settings are copied into the lambda, so the thread never touches the station, which the
    // window may replace or lose while it writes.
    auto* writer = QThread::create([settings = station_->settings(), path, error] {
        bool unreadable = false;
        // A failure without a message still leaves error non-empty, so the finished handler warns
        // instead of opening a file that may not exist.
        if (!write_report(settings, {}, path, *error, unreadable) && error->isEmpty())
            *error = "unknown";
    });
    // The thread object deletes itself once run; the shared error outlives it and the window.
    connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    // With this as the context object, Qt drops the connection if the window is gone before the
    // writer finishes.
    connect(writer, &QThread::finished, this, [this, path, error] {
        if (error->isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        else
            warn("The report could not be written: " + *error);
    });
    writer->start();
}

void StationWindow::setStation(std::unique_ptr<Station> station)
{
    // The model switches first; the old station is destroyed below when station_ is reassigned,
    // and its connections with it.
    model_->setStation(station.get());
    const bool values = station && !station->settings().values.empty();
    // The values take room of their own: the State and Result columns keep theirs.
    if (values && table_->isColumnHidden(UnitTableModel::ValuesColumn))
        resize(width() + kValuesColumnWidth, height());
    table_->setColumnHidden(UnitTableModel::ValuesColumn, !values);
    station_ = std::move(station);
    if (station_) {
        setWindowTitle("Kestrin station - " + station_->name());
        connect(station_.get(), &Station::idle, this, &StationWindow::updateButtons);
        // Queued, so that quitWhenIdle() runs on a later turn of the event loop, after the station
        // has finished emitting idle().
        connect(station_.get(), &Station::idle, this, &StationWindow::quitWhenIdle,
                Qt::QueuedConnection);
        connect(&station_->records(), &RecordStore::statusChanged, this,
                &StationWindow::updateRecords);
        // A station without a hook leaves updateHook() showing nothing.
        if (station_->hook())
            connect(station_->hook(), &RecordHook::statusChanged, this, &StationWindow::updateHook);
        connect(station_.get(), &Station::releaseChanged, this, &StationWindow::updateRelease);
        connect(station_.get(), &Station::startsHalted, this, [this] {
            updateTotals();
            updateButtons();
        });
    }
    const QStringList warnings =
        station_ ? QStringList(station_->warnings().begin(), station_->warnings().end())
                 : QStringList();
    // Three warnings show as the first one followed by " (and 2 more)"; the tooltip lists all
    // three, one per line.
    warnings_->setText(warnings.isEmpty() ? QString()
                       : warnings.size() == 1
                           ? warnings.front()
                           : warnings.front() + QString(" (and %1 more)").arg(warnings.size() - 1));
    warnings_->setToolTip(warnings.join("\n"));
    updateTotals();
    updateRecords();
    updateHook();
    updateRelease();
    updateButtons();
}

// The release the units are flashed from, where the operator looks before pressing Start; a
// refused one in red, with what to do about it.
void StationWindow::updateRelease()
{
    // Shown only for a station that flashes a release.
    release_->setVisible(station_ && station_->flashesRelease());
    if (!station_ || !station_->flashesRelease())
        return;
    // Refused when the latest check gave a problem, or when no checked release is held at all.
    const bool refused = !station_->releaseProblem().isEmpty() || !station_->release();
    release_->setStyleSheet(refused ? "color: #b00000; font-weight: bold"
                                    : "color: #1a5e20; font-weight: bold");
    if (refused) {
        release_->setText("Release refused: " + station_->releaseProblem());
        release_->setToolTip(release_->text());
        return;
    }
    const CheckedRelease& release = *station_->release();
    // A manifest without an end of validity shows no "valid until" part.
    const QString valid_until =
        release.manifest.valid_until
            ? ", valid until " + QString::fromStdString(*release.manifest.valid_until)
            : QString();
    release_->setText(QString("Release %1, signed by %2%3")
                          .arg(QString::fromStdString(release.manifest.name),
                               QString::fromStdString(release.principals), valid_until));
    release_->setToolTip(
        QString("Release %1 of %2, made %3\nSigned by %4, key %5\nManifest %6\nSHA-256 %7")
            .arg(QString::fromStdString(release.manifest.name),
                 QString::fromStdString(release.manifest.product),
                 QString::fromStdString(release.manifest.made),
                 QString::fromStdString(release.principals),
                 QString::fromStdString(release.fingerprint),
                 QString::fromStdString(release.manifest_path),
                 QString::fromStdString(release.sha256)));
}

void StationWindow::openStation()
{
    // A busy station is kept: replacing it would destroy its runs.
    if (station_ && station_->busy()) {
        QMessageBox::information(this, windowTitle(),
                                 "Stop the running units before opening another station.");
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, "Open station", {},
                                                      "Station files (*.ini);;All files (*)");
    if (path.isEmpty())
        return;
    QString error;
    // On failure the station maker fills error with what is wrong, and the open station stays.
    std::unique_ptr<Station> station = make_station_(path.toStdString(), error);
    if (!station) {
        warn(error);
        return;
    }
    setStation(std::move(station));
}

void StationWindow::showJournal(int row)
{
    // Rows out of range, as from a double-click outside the rows, are ignored.
    if (!station_ || row < 0 || row >= station_->unitCount())
        return;
    const UnitRun& run = station_->unit(row);
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Journal of " + run.unit().name);
    // A copy of the journal as it stands when opened; the dialog does not follow a run still going
    // on.
    auto* text = new QPlainTextEdit(QString::fromStdString(run.journal()));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    dialog->resize(760, 480);
    dialog->show();
}

void StationWindow::closeEvent(QCloseEvent* event)
{
    // Nothing running: the unkept records are tried once more, what is still not kept is shown,
    // and the window closes.
    if (!station_ || !station_->busy()) {
        if (const QStringList unkept = keptLast(); !unkept.isEmpty())
            warn(unkept.join("\n"));
        event->accept();
        return;
    }
    // While units run the window stays; it ends later through QCoreApplication::exit() in
    // quitWhenIdle().
    event->ignore();
    // Once quitting, further closes are ignored without asking again.
    if (!quitting_ &&
        QMessageBox::question(this, windowTitle(),
                              "Units are still running. Stop them and quit?") == QMessageBox::Yes)
        stopAndQuit("stopped: the window was closed");
}

void StationWindow::stopAndQuit(const QString& reason)
{
    // A second call would stop the units again with another reason; quitting_ makes it happen
    // once.
    if (quitting_)
        return;
    quitting_ = true;
    if (station_)
        station_->stop(reason);
    // This text stays: updateTotals() does nothing while quitting_.
    totals_->setText("Stopping the units; the station ends once each is recorded");
    // Called at once for the case where nothing was busy and no idle() will come.
    quitWhenIdle();
}

void StationWindow::quitWhenIdle()
{
    // Runs after every idle(), but acts only once stopAndQuit() has set quitting_ and the station
    // is no longer busy.
    if (!quitting_ || (station_ && station_->busy()))
        return;
    // The window may already be gone from sight, so what was not kept goes to standard error.
    for (const QString& line : keptLast())
        std::fprintf(stderr, "kestrin-station: %s\n", qPrintable(line));
    // Exit code 1: the station ended with its units stopped.
    QCoreApplication::exit(1);
}

// The station's end: the records that could not be kept are tried once more; what is still not
// kept, and where its journal is.
QStringList StationWindow::keptLast()
{
    if (!station_)
        return {};
    // keepWhatWaits() first, so that only records that still cannot be kept are listed.
    station_->keepWhatWaits();
    return unkept_lines(station_->unkept());
}

void StationWindow::updateTotals()
{
    if (quitting_)
        return;
    totals_->setText(station_ ? totals_text(station_->totals())
                              : "No station: File > Open station");
    const int not_kept = station_ ? station_->keepFailures() : 0;
    const QString halted = station_ ? station_->halted() : QString();
    // A halted station takes precedence over the count of unkept runs; two unkept runs with the
    // error "disk full" read "2 not recorded: disk full".
    keep_->setText(!halted.isEmpty() ? "Not starting units: " + halted + " (Start tries again)"
                   : not_kept == 0
                       ? QString()
                       : QString("%1 not recorded: %2").arg(not_kept).arg(station_->keepError()));
    keep_->setToolTip(!halted.isEmpty() ? halted
                      : not_kept == 0   ? QString()
                                        : station_->keepError());
}

void StationWindow::updateRecords()
{
    const std::optional<RecordsStatus> status =
        station_ ? station_->records().status() : std::nullopt;
    records_->setText(status ? records_status_text(*status) : QString());
    // The tooltip adds the detail under the problem when there is one.
    records_->setToolTip(!status                    ? QString()
                         : status->detail.isEmpty() ? status->problem
                                                    : status->problem + "\n" + status->detail);
}

// What waits for the hook, while anything does or its last delivery failed, and why it failed;
// the failure whole and what the hook said of it in the tooltip.
void StationWindow::updateHook()
{
    const HookStatus status =
        station_ && station_->hook() ? station_->hook()->status() : HookStatus{};
    // Hidden while nothing waits and the last delivery did not fail.
    const bool shown = status.waiting > 0 || !status.problem.isEmpty();
    hook_->setText(!shown                     ? QString()
                   : status.problem.isEmpty() ? hook_status_text(status)
                                              : hook_status_text(status) + ": " + status.problem);
    hook_->setStyleSheet(status.problem.isEmpty() ? QString() : "color: #b00000");
    // The hook's standard error, trimmed, goes under the problem in the tooltip.
    hook_->setToolTip(status.stderr_text.isEmpty()
                          ? status.problem
                          : status.problem + "\n" + status.stderr_text.trimmed());
}

void StationWindow::updateButtons()
{
    const bool has = station_ != nullptr;
    const int row = selectedRow();
    // Start is disabled while armed, since arming again would change nothing until stop() disarms.
    start_->setEnabled(has && !station_->armed());
    stop_->setEnabled(has && (station_->busy() || station_->armed()));
    start_failed_->setEnabled(has && station_->totals().failed > 0);
    // A unit already running or waiting in the queue cannot be started on its own.
    start_unit_->setEnabled(has && row >= 0 && !station_->unit(row).isActive() &&
                            station_->unit(row).state() != UnitState::Waiting);
}

// Units an hour over the last hour (or the shift, while it is younger), and the pass share of
// the shift.
void StationWindow::updateRate()
{
    if (!station_)
        return rate_->clear();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime hour_ago = now.addSecs(-3600);
    const std::vector<ShiftRun>& shift = station_->shift();
    const auto last_hour = std::count_if(shift.begin(), shift.end(),
                                         [&](const ShiftRun& r) { return r.ended >= hour_ago; });
    // Counts the passes over the whole shift, while last_hour counts only runs that ended within
    // the hour.
    const auto passed =
        std::count_if(shift.begin(), shift.end(), [](const ShiftRun& r) { return r.passed; });
    // The span is the shift's age, at least a minute and at most an hour: 30 runs in a shift 20
    // minutes old give 30 * 3600 / 1200 = 90 units/h; a shift of 10 seconds counts as 60.
    const qint64 span_s = std::clamp<qint64>(station_->shiftStarted().secsTo(now), 60, 3600);
    const QString share =
        shift.empty() ? QString("no runs yet")
                      : QString("%1 % pass").arg(100 * passed / static_cast<qint64>(shift.size()));
    rate_->setText(QString("%1 units/h, %2").arg(last_hour * 3600 / span_s).arg(share));
}

int StationWindow::selectedRow() const
{
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Selection is single-row, so the first selected row is the only one.
    return rows.isEmpty() ? -1 : rows.front().row();
}
