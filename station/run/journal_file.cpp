/*
 * Keeps a run's journal behind a raw file descriptor. openWith makes the private folders, then
 * opens the file write-only with mode 0600, either as a new file or for appending. Each line and
 * its line feed go out in one write(2) call; the first failure is kept in error_, and no later
 * line is tried. A failing close is recorded only when no error came before it. Free functions
 * pick an unused name, push a finished file and its folders to disk, and read the file back up to
 * a limit.
 */
#include "station/run/journal_file.h"

#include "station/file/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString system_error(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes`, through interrupted and short writes; false with errno on a failure.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without making
        // progress.
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool sync_folder(const QString& folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

QString unique_journal_path(const QString& folder, const QString& unit)
{
    const QDir dir(folder);
    QString path = dir.filePath(unit + ".log");
    // Tries unit.log, then unit-2.log, unit-3.log and so on. A name taken after this check is
    // refused by open()'s O_EXCL.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QString("%1-%2.log").arg(unit).arg(n));
    return path;
}

JournalFile::~JournalFile()
{
    close();
}

bool JournalFile::open(const QString& path)
{
    return openWith(path, O_EXCL);
}

bool JournalFile::openToAppend(const QString& path)
{
    return openWith(path, O_APPEND);
}

bool JournalFile::openWith(const QString& path, int flags)
{
    // Closing first keeps a reopen from holding the earlier descriptor, and clearing the error
    // gives the new file a clean start.
    close();
    path_ = path;
    error_.clear();
    if (!make_private_folders(QFileInfo(path).path())) {
        error_ = QFileInfo(path).path() + ": the folder cannot be made";
        return false;
    }
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd_ < 0)
        error_ = path + ": " + system_error(errno);
    return fd_ >= 0;
}

void JournalFile::write(std::string_view line)
{
    if (fd_ < 0 || !error_.isEmpty())
        return;
    // The line and its line feed are joined so they reach the file in a single write(2) call.
    std::string bytes(line);
    bytes += '\n';
    if (!write_all(fd_, bytes))
        error_ = path_ + ": " + system_error(errno);
}

void JournalFile::abandon(const QString& why)
{
    if (fd_ >= 0 && error_.isEmpty())
        error_ = why;
}

void JournalFile::close()
{
    // The descriptor is reset whether or not close succeeds; a close error is kept only when it is
    // the first error.
    if (fd_ >= 0 && ::close(fd_) != 0 && error_.isEmpty())
        error_ = path_ + ": " + system_error(errno);
    fd_ = -1;
}

// The file's bytes, and its name in its folder (and the folder's in the one above, where a run's
// folder was made with it), reach the disk: a record never names a journal that a power cut took.
bool sync_journal_file(const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // Syncs the file's data, then its folder's entries, then the parent folder's; it stops at the
    // first step that fails.
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0 && sync_folder(QFileInfo(path).path()) &&
                        sync_folder(QFileInfo(QFileInfo(path).path()).path());
    if (!synced)
        error = path + ": " + system_error(errno);
    if (fd >= 0)
        ::close(fd);
    return synced;
}

std::string read_journal_file(const QString& path, std::size_t limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that cannot be opened reads as empty. A read cut at `limit` may end mid-line, and
    // that line then gets a line feed.
    std::string text = file.read(static_cast<qint64>(limit)).toStdString();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return text;
}
