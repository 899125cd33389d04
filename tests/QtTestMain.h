#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Like QTEST_MAIN, but the test gets a home folder of its own first, so settings,
// documents and application data never touch the real user's folders.
#define VITRELLA_QTEST_MAIN(TestClass)                                                   \
    int main(int argc, char **argv)                                                      \
    {                                                                                    \
        QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vitrella-test-XXXXXX"));  \
        const QByteArray path = QFile::encodeName(home.path());                          \
        qputenv("HOME", path);                                                           \
        qputenv("XDG_CONFIG_HOME", path + "/.config");                                   \
        qputenv("XDG_DATA_HOME", path + "/.local/share");                                \
        qputenv("XDG_CACHE_HOME", path + "/.cache");                                     \
        /* nor the user's keyring: a test that wants one starts its own */               \
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path + "/no-session-bus");    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                              \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                     \
        QApplication app(argc, argv);                                                    \
        TestClass test;                                                                  \
        return QTest::qExec(&test, argc, argv);                                          \
    }
