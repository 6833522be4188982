#pragma once
// The program a unit runs and the environment it runs in: the unchanged kestrin, unattended on
// the offscreen platform, seeing exactly one port (its KESTRIN_COM<n>) and none of the records
// database's secrets.

#include <QProcessEnvironment>
#include <QString>

// kestrin beside this program, else on PATH; empty when there is none.
QString find_kestrin_program();

// The station's environment without what is the station's alone (every other KESTRIN_COM*,
// KESTRIN_RECORDS_PASSWORD and libpq's PG* variables), with KESTRIN_UNATTENDED=1,
// QT_QPA_PLATFORM=offscreen and KESTRIN_COM<com_number>=`device`.
QProcessEnvironment unit_environment(int com_number, const QString& device);
