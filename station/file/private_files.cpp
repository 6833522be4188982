/*
 * Creates the station's files and folders with owner-only modes, reports an existing path that its
 * group or others can read, and writes outputs through a temporary file that replaces the target
 * only once it is complete. Each function works on its own, and they share no state.
 */
#include "station/file/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool make_private_file(const QString& path)
{
    // O_EXCL makes the call fail with EEXIST instead of opening a file that is already there, so
    // such a file keeps its mode and contents, and that case counts as success.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return ::close(fd) == 0;
    return errno == EEXIST;
}

bool make_private_folders(const QString& path)
{
    const QFileInfo folder(path);
    if (folder.isDir())
        return true;
    const QString parent = folder.absolutePath();
    // Parents are made first, by recursion that stops at the root, because the root's absolute
    // path is its own parent.
    if (parent != folder.absoluteFilePath() && !make_private_folders(parent))
        return false;
    // EEXIST is accepted only when the path is a folder afterwards, so a folder made meanwhile by
    // another process still counts.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 ||
           (errno == EEXIST && QFileInfo(path).isDir());
}

std::optional<QString> readable_by_others(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return std::nullopt;
    const bool folder = S_ISDIR(info.st_mode);
    return QString("%1 can be read by other users (mode %2): chmod %3 keeps it to its owner")
        .arg(path)
        .arg(info.st_mode & 07777, 4, 8, QChar('0'))
        .arg(folder ? "700" : "600");
}

bool write_private_output(const QString& path, const std::function<bool(QIODevice&)>& write,
                          QString& error)
{
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        QFile direct(path);
        if (direct.open(QIODevice::WriteOnly) && write(direct) && direct.flush())
            return true;
        error = path + ": " + direct.errorString();
        return false;
    }
    QSaveFile out(path);
    // With the direct-write fallback off, a folder where no temporary file can be made fails the
    // write instead of truncating the target in place.
    out.setDirectWriteFallback(false);
    if (out.open(QIODevice::WriteOnly) &&
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && write(out) &&
        out.commit())
        return true;
    error = path + ": " + out.errorString();
    return false;
}
