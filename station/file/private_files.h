#pragma once
// The station's files are its own: records, spool, ledger, lock and journals are made readable
// and writable by their owner only (0600), and their folders by their owner only (0700). Files
// that are there already keep their mode; readable_by_others() tells which of them a warning should
// name.

#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>

// Makes the file at `path` (mode 0600) when it is missing; false when it cannot be made.
bool make_private_file(const QString& path);

// Makes the folder at `path` and every missing folder above it (mode 0700); true when it is
// there afterwards.
bool make_private_folders(const QString& path);

// "…/records.sqlite can be read by other users (mode 0644): chmod 600 keeps it to its owner" when
// the file or folder at `path` lets its group or others read it; nothing otherwise.
std::optional<QString> readable_by_others(const QString& path);

// Writes an output of the station's (an export, a report) whole or not at all: `write` fills a
// temporary file beside `path`, made with mode 0600 (the output holds every journal), which is
// renamed into place once all of it is written. A path that names a device or a pipe
// (/dev/null, /dev/stdout) is written directly. False and the message when it cannot be written.
bool write_private_output(const QString& path, const std::function<bool(QIODevice&)>& write,
                          QString& error);
