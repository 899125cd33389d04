#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// A real FTP server (pyftpdlib) on 127.0.0.1, user "vitrella", password "secret" (or
// that in VITRELLA_TEST_FTP_PASSWORD, for a test that looks for it in files).
// Beside it, on a port of its own, a minimal FTP firewall: it greets, takes
// "OPEN host:port", connects there and relays. The server logs every command it
// gets, the firewall every OPEN line. Like IIS, the server refuses to rename onto
// an existing file. While the file "hold" exists in the log folder, STOR waits;
// STOR of a file named in the file "refuse" there (one name a line; its ".part"
// counts too) is refused with 550, as a folder without write access would.
// Started with a certificate and its key, it is FTP over TLS (AUTH TLS) and refuses
// any login outside TLS; data connections are in TLS after "PROT P".
inline const char FtpServerScript[] = R"PY(
import os, socket, sys, threading, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

home, logs = sys.argv[1], sys.argv[2]
tls = sys.argv[3:5]
Base = FTPHandler
if tls:
    from pyftpdlib.handlers import TLS_FTPHandler as Base, TLS_DTPHandler

    # pyftpdlib before 1.5.8 drops a data connection whose TLS handshake is still running.
    class DataHandler(TLS_DTPHandler):
        def readable(self):
            return self._ssl_accepting or super().readable()
lock = threading.Lock()

def log(name, line):
    with lock, open(os.path.join(logs, name), 'a', encoding='utf-8') as f:
        f.write(line + '\n')

class Handler(Base):
    def pre_process_command(self, line, cmd, arg):
        log('commands.log', 'PASS ***' if cmd == 'PASS' else line)
        return super().pre_process_command(line, cmd, arg)

    def ftp_RNTO(self, path):
        if self._rnfr and os.path.exists(path):
            self._rnfr = None
            self.respond('550 Cannot create a file when that file already exists.')
            return
        return super().ftp_RNTO(path)

    def ftp_STOR(self, file, mode='w'):
        deadline = time.time() + 20
        while os.path.exists(os.path.join(logs, 'hold')) and time.time() < deadline:
            time.sleep(0.01)
        try:
            with open(os.path.join(logs, 'refuse'), encoding='utf-8') as f:
                refused = set(f.read().split('\n')) - {''}
        except OSError:
            refused = set()
        name = os.path.basename(file)
        if name in refused or (name.endswith('.part') and name[:-5] in refused):
            self.respond('550 Permission denied.')
            return
        return super().ftp_STOR(file, mode)

def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def firewall_client(client):
    client.sendall(b'220 Test firewall ready.\r\n')
    line = b''
    while not line.endswith(b'\n'):
        c = client.recv(1)
        if not c:
            return
        line += c
    line = line.decode('utf-8').strip()
    log('firewall.log', line)
    target = line[5:] if line.upper().startswith('OPEN ') else ''
    host, _, port = target.rpartition(':')
    try:
        server = socket.create_connection((host, int(port)), timeout=10)
        server.settimeout(None)
    except (OSError, ValueError):
        client.sendall(b'421 Cannot reach ' + target.encode('utf-8') + b'\r\n')
        client.close()
        return
    threading.Thread(target=pipe, args=(server, client), daemon=True).start()
    pipe(client, server)

def firewall_loop(listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=firewall_client, args=(client,), daemon=True).start()

authorizer = DummyAuthorizer()
authorizer.add_user('vitrella', os.environ.get('VITRELLA_TEST_FTP_PASSWORD', 'secret'), home, perm='elradfmwMT')
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0   # no pause after a wrong password
if tls:
    Handler.certfile, Handler.keyfile = tls
    Handler.dtp_handler = DataHandler
    Handler.tls_control_required = True
server = FTPServer(('127.0.0.1', 0), Handler)
firewall = socket.socket()
firewall.bind(('127.0.0.1', 0))
firewall.listen(8)
threading.Thread(target=firewall_loop, args=(firewall,), daemon=True).start()
print(server.address[1], firewall.getsockname()[1], flush=True)
server.serve_forever()
)PY";

// A Python that has pyftpdlib (Debian's python3-pyftpdlib goes with /usr/bin/python3,
// which another python3 on the PATH may hide).
inline QString PythonWithPyftpdlib()
{
    static const QString found = [] {
        for (const QString &candidate :
             {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
            if (!candidate.isEmpty() && QFileInfo(candidate).isExecutable() &&
                QProcess::execute(candidate, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}) == 0)
                return candidate;
        }
        return QString();
    }();
    return found;
}

class FtpServer {
public:
    FtpServer()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home/upload"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home/Обновления"));
        QDir(m_dir.path()).mkpath(QStringLiteral("logs"));
    }

    ~FtpServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Empty when running, else what went wrong. With a certificate and key: logins over TLS only.
    QString start(const QString &certificate = {}, const QString &key = {})
    {
        const QString python = PythonWithPyftpdlib();
        if (python.isEmpty())
            return QStringLiteral("no python3 with pyftpdlib (Debian: apt install python3-pyftpdlib)");
        m_process.setStandardErrorFile(logs(QStringLiteral("server.err")));
        QStringList args{QStringLiteral("-c"), QString::fromUtf8(FtpServerScript), home(), logs()};
        if (!certificate.isEmpty())
            args << certificate << key;
        m_process.start(python, args);
        // Generous: the ports line comes once both are listening.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        const QList<QByteArray> ports = m_process.readLine().trimmed().split(' ');
        if (ports.size() != 2)
            return QStringLiteral("the FTP server did not start: ")
                + QString::fromUtf8(ReadBytes(logs(QStringLiteral("server.err"))));
        m_port = ports[0].toUShort();
        m_firewallPort = ports[1].toUShort();
        return {};
    }

    quint16 port() const { return m_port; }
    quint16 firewallPort() const { return m_firewallPort; }
    QString site() const { return QStringLiteral("127.0.0.1:") + QString::number(m_port); }
    QString home(const QString &relative = {}) const
    {
        return relative.isEmpty() ? m_dir.file(QStringLiteral("home"))
                                  : m_dir.file(QStringLiteral("home/") + relative);
    }
    QString logs(const QString &name = {}) const
    {
        return name.isEmpty() ? m_dir.file(QStringLiteral("logs")) : m_dir.file(QStringLiteral("logs/") + name);
    }

    QStringList commands() const { return lines(QStringLiteral("commands.log")); }
    QStringList commandNames() const
    {
        QStringList names;
        for (const QString &line : commands())
            names.append(line.section(u' ', 0, 0).toUpper());
        return names;
    }
    QStringList firewallLog() const { return lines(QStringLiteral("firewall.log")); }
    void clearLogs() const
    {
        QFile::remove(logs(QStringLiteral("commands.log")));
        QFile::remove(logs(QStringLiteral("firewall.log")));
    }

    // Every file under home, as relative paths.
    QStringList files() const
    {
        QStringList found;
        QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(home()).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    void clearFiles() const
    {
        for (const QString &file : files())
            QFile::remove(home(file));
    }

    // Refuses uploads of these file names from now on (none: takes every upload again).
    void refuseUploads(const QStringList &names) const
    {
        WriteBytes(logs(QStringLiteral("refuse")), names.join(u'\n').toUtf8());
    }

private:
    QStringList lines(const QString &name) const
    {
        QFile file(logs(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};   // nothing logged yet
        const QString text = QString::fromUtf8(file.readAll());
        return text.split(u'\n', Qt::SkipEmptyParts);
    }

    TestDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_firewallPort = 0;
};
