#pragma once
// Room kept on the station's disk for the records of the runs in progress.
//
// A full disk must not cost a run that has already flashed its unit: its record, and the
// ledger's note of how it ended, still have to be written. So the station holds a reserve file
// (<station base name>.reserve in the station folder, mode 0600, its blocks allocated, not
// sparse) from its start. When a record or the ledger cannot be written, the station gives the
// reserve back to the disk and tries again at once; it then starts no further unit until the
// reserve can be made again, which start() tries.
//
//   DiskReserve::make(path, bytes, error)   the reserve, allocated; nothing and the message when
//                                           the disk has no room for it
//   release()                               gives its room back (removes the file); true when it
//                                           was held
//   restore(error)                          allocates it again after a release
//
// Only the folder's own file system is covered: records kept on another disk (records=/elsewhere)
// wait on theirs.

#include <QString>

#include <memory>

inline constexpr qint64 kDiskReserveBytes = 16 << 20;

class DiskReserve {
public:
    static std::unique_ptr<DiskReserve> make(const QString& path, qint64 bytes, QString& error);

    bool held() const { return held_; }
    bool release();
    bool restore(QString& error);
    const QString& path() const { return path_; }
    qint64 bytes() const { return bytes_; }

private:
    DiskReserve(QString path, qint64 bytes) : path_(std::move(path)), bytes_(bytes) {}

    QString path_;
    qint64 bytes_;
    bool held_ = false;
};
