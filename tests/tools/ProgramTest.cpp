// The program itself, run as a user would run it.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>


// The end of the session closes the program even while another of its windows (here
// the splash of the first start) is still open, and its settings are kept.
TEST(ProgramTest, EndOfSessionEndsTheProgramWithItsSplashStillOpen)
{
    TestDir dir;
    const QString program = dir.file(QStringLiteral("Vitrella"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VITRELLA_PROGRAM), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    QProcess create;
    create.start(QStringLiteral(VITRELLA_ADMIN), {QStringLiteral("create"), dir.file(QStringLiteral("Vitrella.fdb")),
                                                   QStringLiteral("--demo")});
    ASSERT_TRUE(create.waitForFinished(120000));
    ASSERT_EQ(create.exitCode(), 0);

    const QString home = dir.file(QStringLiteral("home"));
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess vitrella;
    vitrella.setProcessEnvironment(environment);
    vitrella.start(program);
    ASSERT_TRUE(vitrella.waitForStarted());
    // The settings file appears once the program runs its own code, which takes the
    // signal first of all; from then on the signal may come at any moment of the start.
    const QString settingsFile = home + QStringLiteral("/.config/Norvanta/Vitrella.conf");
    while (!QFile::exists(settingsFile) && !vitrella.waitForFinished(10)) {
    }
    ASSERT_EQ(vitrella.state(), QProcess::Running) << vitrella.readAllStandardError().toStdString();
    vitrella.terminate();
    ASSERT_TRUE(vitrella.waitForFinished(60000));
    EXPECT_EQ(vitrella.exitStatus(), QProcess::NormalExit) << vitrella.readAllStandardError().toStdString();
    EXPECT_EQ(vitrella.exitCode(), 0);
    const QByteArray settings = ReadBytes(settingsFile);
    EXPECT_TRUE(settings.contains("IsShowSplash=0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("TMainFormWidth=")) << settings.toStdString();
}
