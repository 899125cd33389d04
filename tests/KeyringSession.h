#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <map>
#include <memory>
#include <sys/prctl.h>

// A session bus of the test's own, with or without a keyring on it, so that no test ever
// reaches the user's own keyring. The bus (dbus-daemon) starts no service by itself; the
// keyring is gnome-keyring-daemon, its login keyring made and unlocked with a password
// given on its input, its files in the session's folder, outside the test's home.
//
// Each kind is started once per process and its daemons end with the process (a
// parent-death signal), never before: libsecret, inside QtKeychain, keeps the first
// session bus it used for the whole process and ends the process when that bus goes away.
class KeyringSession {
public:
    enum Kind { WithKeyring, WithoutKeyring };

    // The process's session of that kind, started at the first call; null when it could
    // not be started, with the reason in problem.
    static const KeyringSession *Shared(Kind kind, QString &problem)
    {
        static std::map<Kind, std::unique_ptr<KeyringSession>> sessions;
        static std::map<Kind, QString> problems;
        if (!sessions.count(kind)) {
            sessions[kind].reset(new KeyringSession);
            problems[kind] = sessions[kind]->start(kind);
        }
        problem = problems[kind];
        return problem.isEmpty() ? sessions[kind].get() : nullptr;
    }

    // From now on the program sees this bus as its session bus. QtKeychain would take
    // KWallet on a KDE desktop; the test's keyring is the Secret Service.
    void use() const
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        for (const char *desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION"})
            qunsetenv(desktop);
    }

    // A session bus address that leads nowhere: no bus at all.
    static void useNone() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vitrella-no-bus"); }

    static constexpr int DeadlineMs = 30000;

private:
    KeyringSession() = default;

    QString start(Kind kind)
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder for the session");
        QString problem = startBus();
        if (problem.isEmpty() && kind == WithKeyring)
            problem = startKeyring();
        return problem;
    }

    // A bus that only knows the test's own names: no service folder to start one from.
    QString startBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
                   + QFile::encodeName(m_dir.path())
                   + "</listen>\n  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n</busconfig>\n");
        file.close();
        QProcess &bus = daemon();
        bus.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log"))); // the address comes on standard output
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!bus.waitForStarted(DeadlineMs))
            return QStringLiteral("dbus-daemon could not be started (package dbus-daemon): ") + bus.errorString();
        while (!bus.canReadLine())
            if (!bus.waitForReadyRead(DeadlineMs))
                return QStringLiteral("dbus-daemon printed no address within %1 s: %2").arg(DeadlineMs / 1000).arg(log(QStringLiteral("bus.log")));
        m_address = bus.readLine().trimmed();
        return QString();
    }

    // gnome-keyring-daemon with the Secret Service only; ready when it owns its name.
    QString startKeyring()
    {
        const QString name = QStringLiteral("org.freedesktop.secrets");
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));

        const QString watcherName = QStringLiteral("keyring-session-watch");
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(m_address), watcherName);
        if (!bus.isConnected())
            return QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message();
        QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);

        QProcess &keyring = daemon();
        keyring.setProcessChannelMode(QProcess::MergedChannels);
        keyring.setStandardOutputFile(m_dir.filePath(QStringLiteral("keyring.log")));
        QObject::connect(&keyring, &QProcess::finished, &loop, &QEventLoop::quit);
        keyring.setProcessEnvironment(environment);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(DeadlineMs))
            return QStringLiteral("gnome-keyring-daemon could not be started (package gnome-keyring): ") + keyring.errorString();
        keyring.write("login-keyring-password");
        keyring.closeWriteChannel();

        QTimer::singleShot(DeadlineMs, &loop, &QEventLoop::quit);
        if (!bus.interface()->isServiceRegistered(name).value())
            loop.exec();
        const bool ready = bus.interface()->isServiceRegistered(name).value();
        QDBusConnection::disconnectFromBus(watcherName);
        if (!ready)
            return QStringLiteral("gnome-keyring-daemon did not take %1 within %2 s: %3")
                .arg(name).arg(DeadlineMs / 1000).arg(log(QStringLiteral("keyring.log")));
        return QString();
    }

    // A daemon that ends with this process, not before (see above): never deleted.
    static QProcess &daemon()
    {
        auto *process = new QProcess;
        process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        return *process;
    }

    QString log(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vitrella-keyring-XXXXXX")};
    QByteArray m_address;
};

// The files under folder whose bytes hold text.
inline QStringList FilesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << file.fileName();
    }
    return found;
}
