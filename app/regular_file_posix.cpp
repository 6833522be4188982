/*
 * Opens a path for reading only if it is a regular file both before and after the open, stamps an
 * open FILE with its device, inode, size and modification time, and fills local calendar fields
 * through localtime_r.
 */
#include "app/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_regular(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

} // namespace

UniqueFile open_regular_file(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !is_regular(info))
        return nullptr;
    // O_NONBLOCK keeps open from blocking if a FIFO or a device takes the path's place after the
    // stat; the flag is cleared again below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    // fstat checks the file that was really opened, since the path can change between stat and
    // open.
    if (fstat(fd, &info) != 0 || !is_regular(info) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    UniqueFile file(fdopen(fd, "rb"));
    if (!file)
        close(fd);
    return file;
}

std::optional<FileStamp> file_stamp(std::FILE* file)
{
    struct stat info {};
    if (!file || fstat(fileno(file), &info) != 0)
        return std::nullopt;
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                     static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

bool local_calendar_time(std::time_t time, std::tm& local)
{
    return localtime_r(&time, &local) != nullptr;
}
