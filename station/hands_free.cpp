/*
 * Starts each unit when it is found on its fixture and re-arms the fixture once it is removed.
 * Each station row has a fixture holding a FixturePresence and its own PresenceProbe, indexed by
 * row like the station's units. A one-second timer and a watcher on the device folders both lead
 * to probe(). Probe answers and missing devices become changes in FixturePresence, which follow()
 * turns into a start or a removal on the station. The station's launching and runEnded signals
 * keep each presence in step with its run.
 */
#include "station/hands_free.h"

#include "station/station.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The device's folder, or the nearest folder above it that exists.
QString watched_folder_of(const QString& device)
{
    // Climbs until a folder exists, stopping at the root, so a device whose own folder is missing
    // is still seen when that folder appears.
    QString folder = QFileInfo(device).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

bool device_there(const QString& device)
{
    return QFileInfo::exists(device);
}

} // namespace

HandsFreeLine::HandsFreeLine(Station& station) : QObject(&station), station_(station)
{
    const StationSettings& settings = station.settings();
    for (int row = 0; row < station.unitCount(); ++row) {
        Fixture fixture{.presence = {},
                        .probe = std::make_unique<PresenceProbe>(settings.line, settings.prompts)};
        // The lambda captures the row, not the fixture, because later push_back calls may move the
        // fixtures to new storage.
        connect(fixture.probe.get(), &PresenceProbe::answered, this, [this, row](bool present) {
            follow(row, fixtures_[static_cast<std::size_t>(row)].presence.probed(present));
        });
        fixtures_.push_back(std::move(fixture));
    }
    interval_.setInterval(kPresenceProbeIntervalMs);
    connect(&interval_, &QTimer::timeout, this, &HandsFreeLine::probeDue);
    connect(&folders_, &QFileSystemWatcher::directoryChanged, this, &HandsFreeLine::devicesChanged);
    connect(&station, &Station::launching, this, &HandsFreeLine::launching);
    connect(&station, &Station::runEnded, this, &HandsFreeLine::runEnded);
}

HandsFreeLine::~HandsFreeLine() = default;

void HandsFreeLine::arm(const std::vector<int>& rows)
{
    armed_ = true;
    for (int row : rows)
        fixtures_[static_cast<std::size_t>(row)].presence.arm();
    watchDeviceFolders();
    interval_.start();
    probeDue();
}

void HandsFreeLine::disarm()
{
    armed_ = false;
    interval_.stop();
    for (Fixture& fixture : fixtures_) {
        fixture.probe->cancel();
        fixture.presence.disarm();
    }
}

void HandsFreeLine::probeDue()
{
    for (int row = 0; row < static_cast<int>(fixtures_.size()); ++row)
        probe(row);
}

void HandsFreeLine::probe(int row)
{
    Fixture& fixture = fixtures_[static_cast<std::size_t>(row)];
    // A fixture is not probed while a probe is pending or while the unit's run holds the port.
    if (!fixture.presence.wantsProbe() || fixture.probe->busy() || station_.unit(row).isActive())
        return;
    const QString& device = station_.unit(row).unit().device;
    // A missing device counts as gone without opening any port.
    if (!device_there(device)) {
        follow(row, fixture.presence.deviceGone());
        return;
    }
    fixture.probe->probe(device);
}

void HandsFreeLine::follow(int row, FixturePresence::Change change)
{
    if (change == FixturePresence::Change::None)
        return;
    emit presenceChanged(row, change);
    // Any change other than Came is treated as a removal.
    if (change == FixturePresence::Change::Came)
        station_.start({row});
    else
        station_.unitRemoved(row);
}

// A device came or went in a watched folder: the fixtures whose device appeared are probed now,
// those whose device is gone have lost their unit.
void HandsFreeLine::devicesChanged()
{
    // Watches are redone first, because a device folder that just appeared replaces the parent
    // folder being watched.
    watchDeviceFolders();
    for (int row = 0; row < static_cast<int>(fixtures_.size()); ++row) {
        Fixture& fixture = fixtures_[static_cast<std::size_t>(row)];
        if (device_there(station_.unit(row).unit().device))
            probe(row);
        else if (fixture.presence.wantsProbe())
            follow(row, fixture.presence.deviceGone());
    }
}

void HandsFreeLine::watchDeviceFolders()
{
    if (!folders_.directories().isEmpty())
        folders_.removePaths(folders_.directories());
    QStringList folders;
    for (int row = 0; row < station_.unitCount(); ++row)
        folders << watched_folder_of(station_.unit(row).unit().device);
    // Units sharing a folder add one watch for it.
    folders.removeDuplicates();
    folders_.addPaths(folders);
}

void HandsFreeLine::launching(int row)
{
    Fixture& fixture = fixtures_[static_cast<std::size_t>(row)];
    fixture.probe->cancel();
    fixture.presence.runStarted();
}

void HandsFreeLine::runEnded(int row)
{
    fixtures_[static_cast<std::size_t>(row)].presence.runEnded();
}
