/*
 * Takes an exclusive flock on the lock file without waiting and writes the holder's pid into it.
 * The StationLock owns the descriptor, and destroying it closes the descriptor, which lets go of
 * the lock.
 */
#include "station/file/station_lock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

StationLock::~StationLock()
{
    ::close(fd_); // lets go of the lock
}

std::unique_ptr<StationLock> StationLock::take(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // On failure the holder's pid is read from the start of the file, at most 31 bytes; an empty
    // or unreadable text leaves the pid out of the message.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        const ssize_t count = pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        const QString holder =
            QString::fromLatin1(pid, count > 0 ? static_cast<qsizetype>(count) : 0).trimmed();
        error = "another kestrin-station runs this station file" +
                (holder.isEmpty() ? QString() : " (pid " + holder + ")") + "; its lock is " + path;
        return nullptr;
    }
    const std::string own = std::to_string(getpid()) + "\n";
    // Truncating first keeps a shorter pid from leaving digits behind: 987 written over 12345
    // would otherwise read 98745.
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, own.data(), own.size(), 0) != static_cast<ssize_t>(own.size())) {
        error = path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<StationLock>(new StationLock(fd));
}
