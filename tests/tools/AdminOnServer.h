#pragma once

// vitrella-admin run against a catalogue on a private Firebird server, with the login
// in ISC_USER and ISC_PASSWORD as Firebird's own tools take it.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct AdminRun {
    int exitCode;   // -1 when it crashed
    QString out, err;
};

inline AdminRun RunAdminAs(const QString &user, const QString &password, const QStringList &arguments,
                           const QByteArray &input = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), user);
    environment.insert(QStringLiteral("ISC_PASSWORD"), password);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VITRELLA_ADMIN), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

inline AdminRun RunAdminAsSysdba(const QStringList &arguments, const QString &password, const QByteArray &input = {})
{
    return RunAdminAs(QStringLiteral("SYSDBA"), password, arguments, input);
}
