#pragma once

// Certificates made by openssl at test time, and a real HTTPS server on 127.0.0.1.

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStringList>

// Starts program and waits, up to 30 s, for the first line it prints (a server says
// its port once it listens). Empty when it printed none: then problem says why.
inline QByteArray StartAndReadFirstLine(QProcess &process, const QString &program, const QStringList &args,
                                        QString &problem)
{
    // Keeps stderr apart so it cannot become the line that is read, and so it is still there for
    // the failure text.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    // One deadline covers the whole wait, so repeated wakeups never extend it. For example, at
    // 29.9 s the last waitForReadyRead waits at most 100 ms.
    const QDeadlineTimer deadline(30000);
    // The loop also stops when the process exits, but any line it printed before exiting can still
    // be read below.
    while (!process.canReadLine() && process.state() != QProcess::NotRunning && !deadline.hasExpired())
        process.waitForReadyRead(int(deadline.remainingTime()));
    // A partial line without a newline counts as no line.
    if (!process.canReadLine()) {
        problem = program + QStringLiteral(" printed no line: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    // trimmed removes the newline, so the caller compares or converts the bare text.
    return process.readLine().trimmed();
}

// A test CA, and server certificates for 127.0.0.1: one it signed, one signed by
// another CA that nobody trusts, and one it signed for another name only.
class TestCertificates {
public:
    // Paths of name.pem and name.key in the test folder.
    struct Pair {
        QString certificate;
        QString key;
    };

    // Empty when all are made, else what went wrong.
    QString make()
    {
        // Each step runs only if every earlier one succeeded, so the first problem is what make
        // returns.
        QString problem = makeCa(QStringLiteral("ca"), QStringLiteral("Vitrella test CA"));
        if (problem.isEmpty())
            problem = makeCa(QStringLiteral("other-ca"), QStringLiteral("Somebody else's CA"));
        if (problem.isEmpty())
            problem = makeServer(QStringLiteral("good"), QStringLiteral("ca"), QStringLiteral("IP:127.0.0.1,DNS:localhost"));
        if (problem.isEmpty())
            problem = makeServer(QStringLiteral("untrusted"), QStringLiteral("other-ca"), QStringLiteral("IP:127.0.0.1"));
        if (problem.isEmpty())
            problem = makeServer(QStringLiteral("wrong-name"), QStringLiteral("ca"), QStringLiteral("DNS:elsewhere.example"));
        return problem;
    }

    // The CA file to trust (CURL_CA_BUNDLE).
    QString ca() const { return m_dir.file(QStringLiteral("ca.pem")); }
    Pair good() const { return pair(QStringLiteral("good")); }
    Pair untrusted() const { return pair(QStringLiteral("untrusted")); }
    Pair wrongName() const { return pair(QStringLiteral("wrong-name")); }

private:
    // Only builds the two paths and does not check that the files exist.
    Pair pair(const QString &name) const { return {m_dir.file(name + QStringLiteral(".pem")), m_dir.file(name + QStringLiteral(".key"))}; }

    QString openssl(const QStringList &args) const
    {
        QProcess process;
        // The relative file names in every openssl call resolve inside the test folder.
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("openssl"), args);
        // A crash counts as a failure even though exitCode is not meaningful then.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("openssl ") + args.join(u' ') + QStringLiteral(": ") + process.errorString() + u' '
                + QString::fromUtf8(process.readAllStandardError());
        return {};
    }

    QString makeCa(const QString &name, const QString &commonName) const
    {
        // A self-signed P-256 certificate valid for 2 days. -nodes leaves the key unencrypted so
        // the server can load it without a passphrase.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    QString makeServer(const QString &name, const QString &ca, const QString &altNames) const
    {
        const QString extensions = name + QStringLiteral(".ext");
        // The extensions file gives the server certificate its names, marks it as not a CA and
        // limits it to server authentication.
        WriteBytes(m_dir.file(extensions), "subjectAltName=" + altNames.toUtf8() +
                                               "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // The request's common name is just the file name. The subjectAltName from the extensions
        // file is added only when signing.
        QString problem = openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                   QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=") + name});
        if (problem.isEmpty())
            problem = openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                               QStringLiteral("-CA"), ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                               QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), name + QStringLiteral(".pem")});
        return problem;
    }

    TestDir m_dir;
};

// python3's http.server inside TLS on 127.0.0.1, serving the files of a folder.
inline const char HttpsServerScript[] = R"PY(
import http.server, ssl, sys
root, certificate, key = sys.argv[1:4]

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
# A client that refuses the certificate fails the handshake in accept(); the server goes on.
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class HttpsServer {
public:
    ~HttpsServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Empty when it listens, else what went wrong.
    QString start(const QString &root, const TestCertificates::Pair &pair)
    {
        QString problem;
        // The script binds port 0 and prints the port the system gave it. toUShort turns "43817"
        // into 43817, and an empty or non-numeric line into 0.
        m_port = StartAndReadFirstLine(m_process, QStringLiteral("python3"),
                                       {QStringLiteral("-c"), QString::fromUtf8(HttpsServerScript), root,
                                        pair.certificate, pair.key},
                                       problem)
                     .toUShort();
        // A port of 0 means start failed.
        return m_port ? QString() : problem;
    }

    // "https://HOST:PORT" + path; HOST 127.0.0.1 unless named.
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("https://") + host + u':' + QString::number(m_port) + path;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};
