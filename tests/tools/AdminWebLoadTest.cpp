// vitrella-admin load from the supplier's web folder, over HTTPS and plain HTTP, with the
// checks of a load from a folder: the certificate, the package's signature and number.

#include "TestSupport.h"
#include "net/TlsTestServers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Result of one vitrella-admin run; exitCode stays -1 when the process crashed, so a crash never
// passes for a real exit code.
struct AdminRun {
    int exitCode = -1;
    QString out, err;
};

// Runs vitrella-admin with the given arguments, waits at most two minutes and captures both
// streams as UTF-8. A non-empty caBundle is exported as CURL_CA_BUNDLE, the variable curl reads
// for trusted authorities, so only the runs given it trust the test certificates.
AdminRun Admin(const QStringList &arguments, const QString &caBundle = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!caBundle.isEmpty())
        environment.insert(u"CURL_CA_BUNDLE"_s, caBundle);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VITRELLA_ADMIN), arguments);
    process.waitForFinished(120000);
    AdminRun run;
    run.exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// SHA-256 of the whole file; the tests compare it before and after a refused load to show the
// catalogue was left byte for byte unchanged.
QByteArray FileDigest(const QString &path)
{
    return QCryptographicHash::hash(ReadBytes(path), QCryptographicHash::Sha256);
}

// python3's http.server without TLS, serving a folder.
class HttpServer {
public:
    ~HttpServer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // Returns an empty string on success, otherwise the problem text. The script binds port 0 so
    // the system picks a free port and prints it first; a line that is not a number converts to
    // port 0, and the problem is returned instead.
    QString start(const QString &root)
    {
        QString problem;
        m_port = StartAndReadFirstLine(m_process, u"python3"_s,
                                       {u"-c"_s,
                                        u"import functools, http.server, sys\n"
                                        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                                        "h.log_message = lambda *a: None\n"
                                        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                                        "print(s.server_address[1], flush=True)\n"
                                        "s.serve_forever()\n"_s,
                                        root},
                                       problem)
                     .toUShort();
        return m_port ? QString() : problem;
    }
    // The trailing slash makes the load fetch from the served folder's root, the same folder the
    // HTTPS server serves.
    QString url() const { return u"http://127.0.0.1:%1/"_s.arg(m_port); }

private:
    QProcess m_process;
    // Stays 0 until start reads a port, which is also how start tells failure.
    quint16 m_port = 0;
};

class AdminWebLoadTest : public ::testing::Test {
protected:
    // The certificates must exist before the HTTPS server starts with the good one; both servers
    // then serve the same web folder, so each published package is reachable both ways.
    void SetUp() override
    {
        ASSERT_EQ(certificates.make(), QString());
        supplier = dir.file(u"supplier.fdb"_s);
        customer = dir.file(u"customer.fdb"_s);
        web = dir.file(u"web"_s);
        // The customer's catalogue is one from before signed packages, without the pictures:
        // it learns the key on the way, and the pictures come from beside the archive.
        for (const auto &[catalogue, pictures] : {std::pair{supplier, u"5"_s}, std::pair{customer, u"0"_s}}) {
            // Supplier gets 5 pictures, customer 0, so every picture the customer ends with came
            // through the load.
            const AdminRun made = Admin({u"create"_s, catalogue, u"--demo"_s, u"--products"_s, u"30"_s, u"--pictures"_s, pictures});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
        ASSERT_EQ(https.start(web, certificates.good()), QString());
        ASSERT_EQ(http.start(web), QString());
    }

    void publish()
    {
        // Each call writes a package into web; a second call makes the newer package the later
        // test alters.
        const AdminRun published = Admin({u"publish"_s, supplier, web, u"--since"_s, u"2000-01-01"_s});
        ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
    }

    TestDir dir;
    TestCertificates certificates;
    HttpsServer https;
    HttpServer http;
    QString supplier, customer, web;
};

} // namespace

TEST_F(AdminWebLoadTest, LoadsASignedPackageOverHttpsAndRefusesWhatTheFolderLoadRefuses)
{
    publish();
    // Only this HTTPS run gets the test authority's bundle.
    const AdminRun first = Admin({u"load"_s, customer, https.url(u"/"_s)}, certificates.ca());
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(u"Каталог запомнил ключ подписи поставщика"_s)) << first.out.toStdString();
    // Every picture, from beside the archive.
    const qsizetype pictures = QDir(web).entryList({u"*.jpg"_s}, QDir::Files).size();
    EXPECT_GT(pictures, 0);
    EXPECT_TRUE(first.out.contains(u"Обновлено изображений: %1."_s.arg(pictures))) << first.out.toStdString();

    // The same package again, now over plain HTTP; then a newer one altered on the server.
    const QByteArray before = FileDigest(customer);
    const AdminRun replayed = Admin({u"load"_s, customer, http.url()});
    EXPECT_NE(replayed.exitCode, 0);
    EXPECT_TRUE(replayed.err.contains(u"Этот пакет уже загружен"_s)) << replayed.err.toStdString();
    publish();
    QByteArray archive = ReadBytes(web + u"/vitr.7z"_s);
    // XOR with 0x55 changes the middle byte whatever it held, keeping the archive's size, so only
    // the signature check can catch it.
    archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x55);
    WriteBytes(web + u"/vitr.7z"_s, archive);
    const AdminRun tampered = Admin({u"load"_s, customer, http.url()});
    EXPECT_NE(tampered.exitCode, 0);
    EXPECT_TRUE(tampered.err.contains(u"не подписан вашим поставщиком или изменён после подписи"_s))
        << tampered.err.toStdString();
    // Neither the replay nor the altered package may have touched the catalogue.
    EXPECT_EQ(FileDigest(customer), before);
}

TEST_F(AdminWebLoadTest, ACertificateThatFailsTheCheckIsRefusedNamingTheSite)
{
    publish();
    // Same folder and same trusted bundle as before; only the server's certificate differs, so the
    // refusal comes from it alone.
    HttpsServer untrusted;
    ASSERT_EQ(untrusted.start(web, certificates.untrusted()), QString());
    const QByteArray before = FileDigest(customer);
    const AdminRun refused = Admin({u"load"_s, customer, untrusted.url(u"/"_s)}, certificates.ca());
    EXPECT_NE(refused.exitCode, 0);
    // The site is named by the host of the URL, here 127.0.0.1.
    EXPECT_TRUE(refused.err.contains(u"Сертификат сайта «127.0.0.1» не прошёл проверку"_s)) << refused.err.toStdString();
    EXPECT_EQ(FileDigest(customer), before);
}
