/*
 * Decides whether an output path would overwrite one of the station's own files or land in its
 * journals folder. own_files() lists the files named by the settings, the images the script names,
 * and each database file with its -wal, -shm and -journal companions. own_file_problem() compares
 * files by device and inode, so another spelling of the same file still matches. It then checks
 * whether the output's resolved folder is runs or lies beneath it.
 */
#include "station/file/own_files.h"

#include "script/script_lines.h"
#include "station/file/database_url.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace {

struct OwnFile {
    QString path;
    QString what;
};

// A file's identity; nothing when it is not there.
std::optional<std::pair<dev_t, ino_t>> identity_of(const QString& path)
{
    struct stat info {};
    // stat() follows symbolic links, so a link to a station file has that file's identity.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

void add_database(std::vector<OwnFile>& files, const std::string& path, const QString& what)
{
    const QString file = QString::fromStdString(path);
    files.push_back({file, what});
    for (const char* beside : {"-wal", "-shm", "-journal"})
        files.push_back({file + beside, what});
}

std::vector<OwnFile> own_files(const StationSettings& settings)
{
    const QDir folder(QString::fromStdString(settings.folder));
    std::vector<OwnFile> files{
        {QString::fromStdString(settings.file), "the station file"},
        {folder.filePath("LoaderDefault.ini"), "the station's configuration"},
        {folder.filePath(QString::fromStdString(settings.script)), "the station's script"},
        {QString::fromStdString(settings.lock), "the station's lock"},
        {QString::fromStdString(settings.reserve), "the station's reserve of disk space"}};
    QFile script(folder.filePath(QString::fromStdString(settings.script)));
    // A script that cannot be read adds no images, and the rest of the list still stands.
    if (script.open(QIODevice::ReadOnly))
        for (const std::string& image : image_names(script.readAll().toStdString()))
            files.push_back({folder.filePath(QString::fromStdString(image)),
                             "an image the station's script names"});
    if (!settings.release.empty())
        files.push_back({QString::fromStdString(settings.release + ".sig"),
                         "the signature of the station's release"});
    if (!settings.release_signers.empty())
        files.push_back({QString::fromStdString(settings.release_signers),
                         "the list of who may sign the station's release"});
    // A records setting holding "://" names a database, not a file, so only a file path is added
    // with its companions.
    if (!names_database(settings.records))
        add_database(files, settings.records, "the station's records database");
    if (!settings.spool.empty())
        add_database(files, settings.spool, "the station's spool of records");
    add_database(files, settings.ledger, "the station's ledger of running units");
    return files;
}

// The folder a file would be written in, its links resolved; empty when it is not there.
QString real_folder_of(const QString& path)
{
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

} // namespace

std::optional<QString> own_file_problem(const StationSettings& settings, const QString& output)
{
    // An output that does not exist yet has no identity, so only the folder check applies to it.
    if (const auto target = identity_of(output))
        for (const OwnFile& file : own_files(settings))
            if (identity_of(file.path) == target)
                return output + " is " + file.what + " (" + file.path + ")";
    const QString runs = QFileInfo(QDir(QString::fromStdString(settings.folder)).filePath("runs"))
                             .canonicalFilePath();
    const QString folder = real_folder_of(output);
    // Both paths are canonical, so links cannot hide the journals folder, and the added '/' keeps
    // a sibling such as runs2 from matching. An empty path, for a folder that does not exist,
    // skips the check.
    if (!runs.isEmpty() && !folder.isEmpty() && (folder == runs || folder.startsWith(runs + "/")))
        return output + " is in the station's journals folder " + runs;
    return std::nullopt;
}
