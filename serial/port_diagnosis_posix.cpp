/*
 * Explains on POSIX systems why a serial device would not open. why_open_failed gathers facts
 * about the path: where a symbolic link leads, the mode, the owner and group names, and, for the
 * busy errors only, the processes holding the device. open_failure_reason then turns the errno and
 * those facts into one sentence. Holders are found by running stat on every /proc/<pid>/fd entry
 * and comparing the result with the device, so the port itself is never opened here.
 */
#include "serial/port_diagnosis.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool is_one_of(int err, std::initializer_list<int> errors)
{
    for (int candidate : errors)
        if (err == candidate)
            return true;
    return false;
}

// As ls shows them: crw-rw----
std::string permissions(mode_t mode)
{
    // Only character devices and directories get a type letter; any other file type shows '-'.
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char letters[] = "rwx";
    // Bit 8 is the owner's read bit, and (8 - bit) % 3 cycles through r, w and x. For example,
    // mode 0660 on a character device gives crw-rw----.
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

std::string holder_list(const std::vector<DeviceHolder>& holders)
{
    std::string text;
    for (const DeviceHolder& holder : holders) {
        if (!text.empty())
            text += ", ";
        text += holder.program + " (process " + std::to_string(holder.pid) + ")";
    }
    return text;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    // Two character device nodes count as one device when their device numbers match, even if they
    // are different files; other files compare by device and inode.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Entries of a directory; an unreadable one (another user's process) has none.
std::vector<fs::path> entries_of(const fs::path& dir)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // The error_code form makes an unreadable or vanished directory end the loop instead of
    // throwing; entries read before the error are kept.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

bool has_open(const fs::path& fd_dir, const struct stat& device)
{
    for (const fs::path& fd : entries_of(fd_dir)) {
        struct stat opened {};
        // stat follows the fd link to the opened file; a descriptor that closes meanwhile, or
        // cannot be examined, is skipped.
        if (::stat(fd.c_str(), &opened) == 0 && same_file(opened, device))
            return true;
    }
    return false;
}

std::string program_of(const fs::path& process)
{
    std::string name;
    // A missing or unreadable comm file leaves the name empty, which is shown as "a program".
    std::getline(std::ifstream(process / "comm"), name);
    return name.empty() ? "a program" : name;
}

// The name of a user or group id (getpwuid_r, getgrgid_r); the number when it has none.
template <typename Entry, typename Id>
std::string name_of(Id id, int (*lookup)(Id, Entry*, char*, size_t, Entry**), char* Entry::*name)
{
    char buffer[4096];
    Entry entry{};
    Entry* found = nullptr;
    // Any failure of the lookup, including a buffer too small for the entry's strings, falls back
    // to the numeric id.
    if (lookup(id, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->*name;
    return std::to_string(id);
}

} // namespace

std::string open_failure_reason(int os_error, const DeviceFacts& facts)
{
    const std::string device =
        facts.target.empty() ? facts.path : facts.path + " (" + facts.target + ")";
    if (is_one_of(os_error, {EACCES, EPERM})) {
        // When the group may both read and write, joining the group would allow the open, so that
        // fix is suggested. If stat failed, mode is 0 and the second sentence follows, with owner
        // and group empty.
        if ((facts.mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            return "Permission denied: " + device + " belongs to group " + facts.group +
                   ", and only its members may open it. Fix: sudo usermod -aG " + facts.group +
                   " $USER, then log in again.";
        return "Permission denied: this user may not open " + device + " (owner " + facts.owner +
               ", group " + facts.group + ", " + permissions(facts.mode) + ").";
    }
    if (is_one_of(os_error, {EBUSY, EWOULDBLOCK})) {
        // An empty list means either that nobody has the device open or that its holders belong to
        // processes this user cannot look into.
        if (facts.holders.empty())
            return device + " is held by another program: an exclusive open or a lock on the "
                            "device holds it, "
                            "and no process that this user may look into has it open.";
        return device + " is in use by " + holder_list(facts.holders) + ".";
    }
    // ENOTTY is tested on its own; any errno outside the listed ones gets the strerror text.
    if (os_error == ENOTTY)
        return device + " is not a serial device.";
    if (is_one_of(os_error, {ENOENT, ENODEV, ENXIO, EIO}))
        return device + " is gone: unplugged, or removed by its driver.";
    return device + ": " + std::strerror(os_error) + ".";
}

std::vector<DeviceHolder> device_holders(const std::string& path, const fs::path& proc)
{
    struct stat device {};
    // Without the device's own stat result there is nothing to compare the descriptors with, so no
    // holders are reported.
    if (::stat(path.c_str(), &device) != 0)
        return {};
    std::vector<DeviceHolder> holders;
    for (const fs::path& process : entries_of(proc)) {
        const std::string pid = process.filename().string();
        // Only all-digit names of up to 9 digits are taken as process directories; the limit keeps
        // stol and the pid_t cast in range.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid.size() > 9)
            continue;
        if (has_open(process / "fd", device))
            holders.push_back({program_of(process), static_cast<pid_t>(std::stol(pid))});
    }
    return holders;
}

std::string why_open_failed(const std::string& path, int os_error)
{
    // With no path or no errno there is nothing to explain, so the result is empty.
    if (path.empty() || os_error == 0)
        return {};
    DeviceFacts facts;
    facts.path = path;
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        const fs::path target = fs::canonical(path, error);
        // canonical resolves the whole chain of links; when that fails, as for a link to nothing,
        // the link's own text is shown instead.
        facts.target = error ? fs::read_symlink(path, error).string() : target.string();
    }
    struct stat st {};
    // If stat fails, mode, owner and group keep their empty defaults.
    if (::stat(path.c_str(), &st) == 0) {
        facts.mode = st.st_mode;
        facts.owner = name_of(st.st_uid, ::getpwuid_r, &passwd::pw_name);
        facts.group = name_of(st.st_gid, ::getgrgid_r, &group::gr_name);
    }
    // The /proc scan runs only for the busy errors, the only case whose text names holders.
    if (is_one_of(os_error, {EBUSY, EWOULDBLOCK}))
        facts.holders = device_holders(path);
    return open_failure_reason(os_error, facts);
}
