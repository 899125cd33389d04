#pragma once

// A real sshd on 127.0.0.1 run as the current user, with a host key and a login key
// made by ssh-keygen at test time, and SFTP.

#include "TestSupport.h"
#include "net/TlsTestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

class SshServer {
public:
    // Kills sshd and waits up to 10 s, so the server does not outlive the test that made it.
    ~SshServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Empty when it listens on port, else what went wrong.
    QString start(quint16 port)
    {
        // sshd insists on its privilege separation folder, which only its service makes.
        if (!QDir(QStringLiteral("/run/sshd")).exists() && !QDir().mkpath(QStringLiteral("/run/sshd")))
            return QStringLiteral("sshd needs /run/sshd, which cannot be made here");
        // The third key is never named in the config: knownHostsLine(false) uses it as a host key
        // the server does not have.
        for (const char *key : {"hostkey", "userkey", "otherkey"}) {
            // -N with an empty argument makes a key without a passphrase, so a test can log in
            // with it unattended.
            QString problem = run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                                 QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                                 file(QString::fromLatin1(key))});
            // The first key that fails stops start, and the message names ssh-keygen and includes
            // its stderr.
            if (!problem.isEmpty())
                return problem;
        }
        // Copying only the public half of userkey into the AuthorizedKeysFile makes userkey the
        // one login key sshd accepts.
        QFile::copy(file(QStringLiteral("userkey.pub")), file(QStringLiteral("authorized")));
        QDir().mkpath(folder());
        // internal-sftp serves SFTP inside sshd itself, and password and keyboard-interactive
        // logins are off, so only key logins work.
        WriteBytes(file(QStringLiteral("sshd_config")),
                   "ListenAddress 127.0.0.1\nHostKey " + file(QStringLiteral("hostkey")).toUtf8() +
                       "\nAuthorizedKeysFile " + file(QStringLiteral("authorized")).toUtf8() +
                       "\nPidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                       "Subsystem sftp internal-sftp\n");
        // The port is stored before sshd is known to listen, so the accessors report it even after
        // a failed start.
        m_port = port;
        // -e: the log on stderr, where it says when it listens.
        m_process.setReadChannel(QProcess::StandardError);
        QString problem;
        const QByteArray line = StartAndReadFirstLine(m_process, QStringLiteral("/usr/sbin/sshd"),
                                                      {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                                       file(QStringLiteral("sshd_config")), QStringLiteral("-p"),
                                                       QString::number(port)},
                                                      problem);
        // If any other line comes first, such as a warning, start fails and returns that line
        // along with the helper's problem text.
        if (!line.startsWith("Server listening"))
            return QStringLiteral("sshd did not start: ") + QString::fromUtf8(line) + problem;
        return {};
    }

    // A known_hosts line for this server with its own key, or with another.
    QByteArray knownHostsLine(bool ownKey) const
    {
        // A .pub file reads "type base64 comment". Splitting on spaces keeps the first two fields.
        // trimmed drops the newline when there is no comment, and value() yields empty rather than
        // failing on a short file.
        const QList<QByteArray> key = ReadBytes(file(ownKey ? QStringLiteral("hostkey.pub") : QStringLiteral("otherkey.pub"))).split(' ');
        return "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + key.value(0) + ' ' + key.value(1).trimmed() + '\n';
    }

    QString site() const { return QStringLiteral("sftp://127.0.0.1:") + QString::number(m_port); }
    QString loginKey() const { return file(QStringLiteral("userkey")); }
    QString folder(const QString &name = {}) const
    {
        // The upload folder, or a file under it when a name is given, for example folder("a.txt")
        // resolves to upload/a.txt inside the test folder.
        return name.isEmpty() ? file(QStringLiteral("upload")) : file(QStringLiteral("upload/") + name);
    }
    // The account sshd runs as, and so the only user that the authorized key logs in.
    static QString user() { return QString::fromLocal8Bit(getpwuid(getuid())->pw_name); }

private:
    QString file(const QString &name) const { return m_dir.file(name); }

    // Waits up to 60 s. A timeout or a non-zero exit returns the program name, Qt's error string
    // and the program's stderr, while success returns empty.
    static QString run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.start(program, args);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return program + QStringLiteral(": ") + process.errorString() + QString::fromUtf8(process.readAllStandardError());
        return {};
    }

    TestDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
