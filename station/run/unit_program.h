#pragma once
// The program a unit runs and the environment it runs in: the unchanged kestrin, unattended on
// the offscreen platform, seeing exactly one port (its KESTRIN_COM<n>) and none of the records
// database's secrets.

#include <QProcessEnvironment>
#include <QString>

// kestrin beside this program, else on PATH; empty when there is none.
QString find_kestrin_program();

// The release a run flashes: its manifest, whose SHA-256 the station checked (kestrin then flashes
// none but its files), and what the record names it by. Empty for a station without a release.
struct RunRelease {
    QString manifest{}, sha256{}, name{}, signer{};
};

// The station's environment without what is the station's alone (every other KESTRIN_COM*,
// KESTRIN_RECORDS_PASSWORD, libpq's PG* variables and any KESTRIN_RELEASE* or KESTRIN_VALUES of
// its own), with KESTRIN_UNATTENDED=1, QT_QPA_PLATFORM=offscreen, KESTRIN_COM<com_number>=`device`,
// with a release KESTRIN_RELEASE=MANIFEST and KESTRIN_RELEASE_SHA256=its SHA-256, and with values
// KESTRIN_VALUES=their NAME=VALUE lines (script/script_values.h).
QProcessEnvironment unit_environment(int com_number, const QString& device,
                                     const RunRelease& release = {}, const QString& values = {});
