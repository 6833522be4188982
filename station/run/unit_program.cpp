/*
 * Finds the kestrin executable and builds the environment its process runs in. Variables the
 * station keeps for itself are removed first, then the unattended, offscreen, port, release and
 * values variables are set.
 */
#include "station/run/unit_program.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

QString find_kestrin_program()
{
    const QString beside = QCoreApplication::applicationDirPath() + "/kestrin";
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable("kestrin");
}

QProcessEnvironment unit_environment(int com_number, const QString& device,
                                     const RunRelease& release, const QString& values)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removal comes before insertion, so the single KESTRIN_COM<n> added below is the only one.
    // For example, com_number 3 with "/dev/ttyUSB0" gives KESTRIN_COM3=/dev/ttyUSB0.
    for (const QString& name : environment.keys())
        if (name.startsWith("KESTRIN_COM") || name == "KESTRIN_RECORDS_PASSWORD" ||
            name.startsWith("PG") || name.startsWith("KESTRIN_RELEASE") || name == "KESTRIN_VALUES")
            environment.remove(name);
    environment.insert("KESTRIN_UNATTENDED", "1");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert(QString("KESTRIN_COM%1").arg(com_number), device);
    // Both release variables are set together, and only when there is a manifest.
    if (!release.manifest.isEmpty()) {
        environment.insert("KESTRIN_RELEASE", release.manifest);
        environment.insert("KESTRIN_RELEASE_SHA256", release.sha256);
    }
    if (!values.isEmpty())
        environment.insert("KESTRIN_VALUES", values);
    return environment;
}
