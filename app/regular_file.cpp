#include "app/regular_file.h"

#include <algorithm>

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
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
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

std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit)
{
    const UniqueFile file = open_regular_file(path);
    if (!file)
        return std::nullopt;
    std::string bytes;
    char chunk[65536];
    std::size_t count;
    while (bytes.size() <= limit &&
           (count = std::fread(chunk, 1, std::min(sizeof chunk, limit + 1 - bytes.size()),
                               file.get())) > 0)
        bytes.append(chunk, count);
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}
