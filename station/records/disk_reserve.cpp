/*
 * Keeps a file of a fixed size allocated on disk so that its space can be given back later. make()
 * builds a reserve and takes the space at once, release() deletes the file, and restore() takes
 * the space again. held_ records whether the file holds the blocks: release() returns false and
 * restore() returns true without doing any work when the reserve is already in the state asked
 * for.
 */
#include "station/records/disk_reserve.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Writes zeros where the file system cannot allocate blocks without writing them.
int write_zeros(int fd, qint64 bytes)
{
    const std::vector<char> zeros(1 << 16, 0);
    for (qint64 done = 0; done < bytes;) {
        const auto piece = static_cast<std::size_t>(
            std::min<qint64>(bytes - done, static_cast<qint64>(zeros.size())));
        const ssize_t written = ::pwrite(fd, zeros.data(), piece, done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as ENOSPC, so the loop cannot spin forever.
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        done += written;
    }
    return 0;
}

// The file's blocks taken from the disk and synced; 0, or the errno of the failure.
int allocate(int fd, qint64 bytes)
{
    int failed = ::posix_fallocate(fd, 0, bytes);
    // On file systems that do not support posix_fallocate, the blocks are taken by writing zeros
    // instead.
    if (failed == EOPNOTSUPP || failed == EINVAL)
        failed = write_zeros(fd, bytes);
    if (failed == 0 && ::fsync(fd) != 0)
        failed = errno;
    return failed;
}

} // namespace

std::unique_ptr<DiskReserve> DiskReserve::make(const QString& path, qint64 bytes, QString& error)
{
    auto reserve = std::unique_ptr<DiskReserve>(new DiskReserve(path, bytes));
    if (!reserve->restore(error))
        return nullptr;
    return reserve;
}

bool DiskReserve::release()
{
    if (!held_)
        return false;
    held_ = false;
    ::unlink(QFile::encodeName(path_).constData());
    return true;
}

bool DiskReserve::restore(QString& error)
{
    if (held_)
        return true;
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int failed = fd < 0 ? errno : allocate(fd, bytes_);
    if (fd >= 0)
        ::close(fd);
    // On failure, the partial file is unlinked so that no half-allocated reserve is left on disk.
    if (failed != 0) {
        ::unlink(QFile::encodeName(path_).constData());
        error = QString("%1: the station keeps %2 MiB of the disk in reserve for the records of "
                        "the runs in progress, and cannot: %3")
                    .arg(path_)
                    .arg(static_cast<double>(bytes_) / (1 << 20), 0, 'g', 3)
                    .arg(QString::fromLocal8Bit(std::strerror(failed)));
        return false;
    }
    held_ = true;
    return true;
}
