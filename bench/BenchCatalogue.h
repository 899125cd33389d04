#pragma once

// The demo catalogues the benchmarks run on, made with vitrella-admin when missing.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The catalogue at the path given on the command line, or the temporary folder's
// "bench-<products>.fdb"; made with that many products, groups and pictures when
// missing. Empty when it could not be made.
inline QString BenchCatalogue(int argc, char **argv, int products, int groups, int pictures)
{
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::tempPath() + QStringLiteral("/bench-%1.fdb").arg(products);
    if (QFile::exists(path))
        return path;
    const int code = QProcess::execute(QStringLiteral(VITRELLA_ADMIN),
                                       {QStringLiteral("create"), path, QStringLiteral("--demo"),
                                        QStringLiteral("--products"), QString::number(products), QStringLiteral("--groups"),
                                        QString::number(groups), QStringLiteral("--pictures"), QString::number(pictures)});
    return code == 0 ? path : QString();
}
