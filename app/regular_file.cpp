/*
 * Reads a regular file in chunks capped so that at most limit + 1 bytes arrive: for limit 10 the
 * first fread asks for 11 bytes, and the loop then ends.
 */
#include "app/regular_file.h"

#include <algorithm>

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
