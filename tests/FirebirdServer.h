#pragma once

#include "db/Firebird.h"
#include "db/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

// A private Firebird server on 127.0.0.1 (scripts/fbserver.sh), started by the
// constructor and stopped by the destructor, in a folder of its own that goes with it.
// Databases the server is to create belong under dataFolder(), which it may write.
class FirebirdServer {
public:
    // Whether Debian's firebird3.0-server is installed here (CI installs it).
    static bool installed() { return QFileInfo(QStringLiteral("/usr/sbin/firebird")).isExecutable(); }

    FirebirdServer()
    {
        m_folder.setAutoRemove(true);
        start();
    }

    ~FirebirdServer()
    {
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral(VITRELLA_FBSERVER), QStringLiteral("stop"), m_folder.path()});
    }

    FirebirdServer(const FirebirdServer &) = delete;
    FirebirdServer &operator=(const FirebirdServer &) = delete;

    // Kills the server as a crash or a power cut would (SIGKILL), and waits until it is gone.
    void crash()
    {
        QFile pidFile(QDir(m_folder.path()).filePath(QStringLiteral("firebird.pid")));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The script started it in the background: it is no child of ours to wait for, and
        // where nobody reaps orphans it stays a zombie, which counts as gone.
        while (::kill(pid, 0) == 0 && !isZombie(pid))
            ::usleep(10000);
    }

    // Starts the server again on the same port, with its users and databases.
    void restart()
    {
        const int port = m_port;
        start();
        EXPECT_EQ(m_port, port);
    }

    int port() const { return m_port; }
    QString dataFolder() const { return QDir(m_folder.path()).filePath(QStringLiteral("data")); }
    // "127.0.0.1/port:" and the database's path under dataFolder().
    QString address(const QString &fileName) const
    {
        return QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(QDir(dataFolder()).filePath(fileName));
    }
    FbLogin login() const { return {QStringLiteral("SYSDBA"), m_password}; }

private:
    static bool isZombie(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype afterName = line.lastIndexOf(')');
        return afterName >= 0 && line.mid(afterName + 2, 1) == "Z";
    }

    void start()
    {
        m_port = 0;
        QProcess script;
        script.start(QStringLiteral("bash"), {QStringLiteral(VITRELLA_FBSERVER), QStringLiteral("start"), m_folder.path()});
        // The script waits for the port itself, under its own deadline.
        script.waitForFinished(-1);
        const QString output = QString::fromUtf8(script.readAllStandardOutput());
        for (const QString &line : output.split(u'\n')) {
            if (line.startsWith(u"port="))
                m_port = line.mid(5).toInt();
            else if (line.startsWith(u"sysdba_password="))
                m_password = line.mid(16);
        }
        if (script.exitCode() != 0 || m_port == 0)
            ADD_FAILURE() << "fbserver.sh start failed: " << script.readAllStandardError().toStdString();
    }

    QTemporaryDir m_folder;
    int m_port = 0;
    QString m_password;
};

// A port of 127.0.0.1 where nothing listens: bound without listening, it refuses
// every connection, and nobody else can take it while this lives.
class ClosedPort {
public:
    ClosedPort() : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_socket); }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return m_port; }

private:
    int m_socket;
    int m_port = 0;
};

// Skips the test where no Firebird server can be run, saying why.
#define SKIP_WITHOUT_FIREBIRD_SERVER()                                                   \
    do {                                                                                 \
        if (!FirebirdServer::installed())                                                \
            GTEST_SKIP() << "firebird3.0-server is not installed (/usr/sbin/firebird)";  \
    } while (false)

// A test with a private server of its own, logged in to it as its SYSDBA; the process's
// server login goes back to the default afterwards. A derived SetUp calls this one first
// and returns when startedServer() is false (skipped, or the server did not start).
class PrivateServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_FIREBIRD_SERVER();
        server = std::make_unique<FirebirdServer>();
        ASSERT_NE(server->port(), 0);
        SetServerLogin(server->login());
    }

    void TearDown() override
    {
        SetServerLogin(FbLogin());
        server.reset();
    }

    bool startedServer() const { return !IsSkipped() && !HasFatalFailure(); }

    std::unique_ptr<FirebirdServer> server;
};

// A private server with a new catalogue on it, "catalogue.fdb" at address. A derived SetUp
// calls this one first and returns when startedServer() is false.
class ServerCatalogueTest : public PrivateServerTest {
protected:
    void SetUp() override
    {
        PrivateServerTest::SetUp();
        if (!startedServer())
            return;
        address = server->address(QStringLiteral("catalogue.fdb"));
        CreateCatalogue(address);
    }

    QString address;
};
