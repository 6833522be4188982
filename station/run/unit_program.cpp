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

QProcessEnvironment unit_environment(int com_number, const QString& device)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (name.startsWith("KESTRIN_COM") || name == "KESTRIN_RECORDS_PASSWORD" ||
            name.startsWith("PG"))
            environment.remove(name);
    environment.insert("KESTRIN_UNATTENDED", "1");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert(QString("KESTRIN_COM%1").arg(com_number), device);
    return environment;
}
