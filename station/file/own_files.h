#pragma once
// The station's own files, and the rule that no output of the station is written over one: an
// export or a report named by a typo must never replace the records it was made from.
//
// The station's own files are the station file, LoaderDefault.ini, the script it names and every
// image that script can name (script_lines.h), the records database when it is a file, the spool
// and the ledger (each with the -wal, -shm and -journal files SQLite keeps beside it), the lock,
// the disk reserve, and every file in runs/. A file is compared by its identity (device and inode,
// symbolic links followed), so another name of the same file (a link, a hard link, a path through
// ..) is found as well; a file in runs/ by the folder it would be written in.
//
//   own_file_problem(settings, output)   "records.sqlite is the station's records database", or
//                                        nothing when the output is none of its files

#include "station/file/station_file.h"

#include <QString>

#include <optional>

std::optional<QString> own_file_problem(const StationSettings& settings, const QString& output);
