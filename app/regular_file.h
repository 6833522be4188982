#pragma once
// Opening a file that must be an ordinary file on disk: the configuration, a script, an image.
//
// A named pipe blocks an ordinary open until some writer comes, and a device never ends
// (/dev/zero) or blocks its reads (a terminal); neither can be a configuration, a script or an
// image. open_regular_file therefore looks at the kind of the file first (stat, following
// symbolic links), so that a device is never opened at all, and then opens it without blocking
// (O_NONBLOCK, O_NOCTTY) and checks the opened file once more with fstat, in case the name was
// pointed elsewhere in between. Only a regular file is handed over, for reading raw bytes, with
// O_NONBLOCK cleared again. Anything else (no such file, no permission, a directory, a pipe, a
// device, a socket) gives nothing, exactly like a file that cannot be opened, so each caller
// keeps the message and effect it has for that case.
//
// On Windows the same holds with the system's own means: the opened handle must be a file on
// disk (GetFileType) and no directory; a device name (NUL, COM1) or a pipe gives nothing.
//
// file_stamp tells whether an opened file is still the same version of the same file: its
// volume and file number, size and last-write time. local_calendar_time turns a moment into the
// local calendar time of the system's time zone, with the summer time rule of that moment.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

UniqueFile open_regular_file(const std::string& path);

// The bytes of the regular file, at most `limit` + 1 of them (so a caller that knows how long the
// file should be sees that it is longer); nothing when it does not open or a read fails.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit);

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t write_seconds = 0; // last-write time since the epoch
    int64_t write_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> file_stamp(std::FILE* file);

// False when the moment's year does not fit the calendar's fields.
bool local_calendar_time(std::time_t time, std::tm& local);
