/*
 * Opens a path for binary reading only when it names a file on disk. Stamps an open FILE with its
 * volume, file index, size and last-write time counted from the Unix epoch. Turns a time_t into
 * local calendar fields through the time zone's rules. On open, the Win32 handle becomes a C
 * runtime descriptor and then a FILE, each step taking ownership of the one before, so a failure
 * closes only what was last made.
 */
#include "app/regular_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

std::wstring wide_of(const std::string& utf8)
{
    // The first call, with no output buffer, returns the number of wide characters needed, and the
    // second fills a string of that size. An empty path gives a length of 0 and an empty string.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// 100-nanosecond intervals between 1601-01-01 (a FILETIME's start) and 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;
// 10,000,000 ticks of 100 ns make one second.
constexpr int64_t kFileTimeTicksPerSecond = 10000000;

bool is_file_on_disk(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK turns away pipes, consoles and character devices, and the attribute check
    // turns away directories.
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t file_time_ticks(const FILETIME& time)
{
    return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

} // namespace

// The name is UTF-8, as every text of the program; the system's wide-character call takes it
// whatever the code page.
UniqueFile open_regular_file(const std::string& path)
{
    const std::wstring name = wide_of(path);
    // FILE_SHARE_WRITE lets another process keep the file open for writing while it is read here.
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!is_file_on_disk(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    // On success the descriptor owns the handle. On failure it does not, so the handle is closed
    // here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    UniqueFile file(_fdopen(fd, "rb"));
    // A failed _fdopen leaves the descriptor open, and _close on it also releases the handle.
    if (!file)
        _close(fd);
    return file;
}

std::optional<FileStamp> file_stamp(std::FILE* file)
{
    if (!file)
        return std::nullopt;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // Removing the offset leaves ticks since the Unix epoch. The block below floors the division:
    // for since_epoch = -5, seconds becomes -1 and ticks 9999995, which gives 999999500 ns and not
    // a negative fraction.
    const int64_t since_epoch = file_time_ticks(info.ftLastWriteTime) - kFileTimeEpochOffset;
    int64_t seconds = since_epoch / kFileTimeTicksPerSecond;
    int64_t ticks = since_epoch % kFileTimeTicksPerSecond;
    if (ticks < 0) {
        --seconds;
        ticks += kFileTimeTicksPerSecond;
    }
    // The volume serial number and the 64-bit file index stand where device and inode stand on
    // POSIX. The tick remainder times 100 gives nanoseconds.
    return FileStamp{info.dwVolumeSerialNumber,
                     (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                     static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
                     seconds, ticks * 100};
}

// Through the time zone's own rules, so a file written in summer shows its summer time in winter.
bool local_calendar_time(std::time_t time, std::tm& local)
{
    // Moments before 1970 come out as the earliest date text anyway; FILETIME ends in 30828.
    if (time < 0 || time > (INT64_MAX - kFileTimeEpochOffset) / kFileTimeTicksPerSecond)
        return false;
    // A time of 0 becomes exactly kFileTimeEpochOffset ticks. The range check above keeps both the
    // product and the sum within int64_t.
    const int64_t ticks =
        static_cast<int64_t>(time) * kFileTimeTicksPerSecond + kFileTimeEpochOffset;
    FILETIME file_time{static_cast<DWORD>(ticks), static_cast<DWORD>(uint64_t(ticks) >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME here{};
    // A null zone means the current time-zone settings. If either call fails, the conversion
    // fails.
    if (!FileTimeToSystemTime(&file_time, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &here))
        return false;
    // Zeroing first leaves tm_yday and tm_isdst at 0, since SYSTEMTIME has no fields for them.
    local = {};
    // tm_year counts from 1900 and tm_mon from 0, while wYear is the full year and wMonth runs
    // from 1 to 12.
    local.tm_year = here.wYear - 1900;
    local.tm_mon = here.wMonth - 1;
    local.tm_mday = here.wDay;
    local.tm_hour = here.wHour;
    local.tm_min = here.wMinute;
    local.tm_sec = here.wSecond;
    local.tm_wday = here.wDayOfWeek;
    return true;
}
