// vitrella-admin publish killed midway: the folder keeps the previous package whole;
// publish to an FTP site, plain and over TLS.

#include "FtpServer.h"
#include "TestSupport.h"
#include "net/TlsTestServers.h"

#include "core/Checksum.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 FileSizeLimit = 8 << 20;

QByteArray Bytes(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

// Two products with pictures dated today, one of them larger than FileSizeLimit.
void MakeSupplier(const QString &path)
{
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    const struct {
        const char16_t *code;
        qint64 pictureSize;
    } products[] = {{u"SMALL", 100 * 1024}, {u"LARGE", FileSizeLimit + (4 << 20)}, {u"PLAIN", 0}};
    for (const auto &p : products) {
        ProductRow row;
        row.code = QString::fromUtf16(p.code);
        row.name = u"Товар "_s + row.code;
        row.price = 1;
        if (p.pictureSize > 0) {
            row.image = Bytes(p.pictureSize, char(p.pictureSize));
            row.checksum = QString::number(ChecksumOfBytes(row.image.constData(), row.image.size()));
            row.updateDate = QDate::currentDate();
        }
        dm.qryProduct.Insert(row);
    }
    dm.CommitWrite();
    dm.Disconnect();
}

// The package a customer would find: the folder's files and their bytes, without
// the working folder of a run.
QMap<QString, QByteArray> Package(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, ReadBytes(QDir(folder).filePath(name)));
    return files;
}

struct PublishRun {
    bool killed = false;   // ended by a signal
    int exitCode = 0;
    QString err;
};

// Runs vitrella-admin publish; with a file size limit the kernel kills it (SIGXFSZ)
// at its first write past the limit: the large picture, a point fixed by the data.
PublishRun Publish(const QString &catalogue, const QString &folder, bool limited)
{
    QProcess process;
    if (limited)
        process.setChildProcessModifier([] {
            const rlimit limit{rlim_t(FileSizeLimit), rlim_t(FileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    process.start(QStringLiteral(VITRELLA_ADMIN), {u"publish"_s, catalogue, folder});
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::CrashExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(AdminPublishTest, AKilledPublishLeavesThePreviousPackageAndTheNextRunReplacesIt)
{
    TestDir dir;
    const QString supplier = dir.file(u"supplier.fdb"_s);
    const QString folder = dir.file(u"package"_s);
    MakeSupplier(supplier);
    PublishRun run = Publish(supplier, folder, false);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QMap<QString, QByteArray> previous = Package(folder);
    ASSERT_EQ(previous.keys(), (QStringList{u"LARGE.jpg"_s, u"SMALL.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));

    // The catalogue changes; the next publish is killed while writing the large picture.
    {
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        dm.ExecuteStatement(u"UPDATE PRODUCTS SET NAME = 'Новое имя', IMAGE = NULL WHERE CODE = 'SMALL'"_s);
        dm.CommitWrite();
        dm.Disconnect();
    }
    run = Publish(supplier, folder, true);
    EXPECT_TRUE(run.killed) << run.exitCode << " " << run.err.toStdString();
    EXPECT_EQ(Package(folder), previous);

    // The next run clears what the killed one left and puts its own package in place.
    run = Publish(supplier, folder, false);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QMap<QString, QByteArray> next = Package(folder);
    EXPECT_EQ(next.keys(), previous.keys());   // SMALL.jpg stays from before: pictures are never taken away
    EXPECT_NE(next.value(u"vitr.7z"_s), previous.value(u"vitr.7z"_s));
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

namespace {

struct SiteRun {
    int exitCode = 0;
    QString err;
};

// vitrella-admin publish CATALOGUE URL with the password in the environment, the test
// CA trusted, and no terminal to ask on.
SiteRun PublishToSite(const QString &catalogue, const QString &url, const QString &password, const QString &ca,
                      const QStringList &more = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VITRELLA_FTP_PASSWORD"_s, password);
    environment.insert(u"CURL_CA_BUNDLE"_s, ca);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VITRELLA_ADMIN), QStringList{u"publish"_s, catalogue, url} + more);
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// Every file under the folder that holds the text.
QStringList FilesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (ReadBytes(file).contains(text))
            found.append(file);
    }
    return found;
}

} // namespace

TEST(AdminPublishTest, PublishesToAnFtpSitePlainOrOverTls)
{
    TestDir dir;
    const QString supplier = dir.file(u"supplier.fdb"_s);
    MakeSupplier(supplier);
    TestCertificates certificates;
    const QString problem = certificates.make();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // The package's files, as a publish into a folder writes them.
    const QString folder = dir.file(u"package"_s);
    ASSERT_EQ(Publish(supplier, folder, false).exitCode, 0);
    QStringList expected;
    for (const QString &name : Package(folder).keys())
        expected.append(u"upload/"_s + name);
    // A password found nowhere else, so that a search for it means something.
    const QString password = u"Vt-7f3q-пароль"_s;
    qputenv("VITRELLA_TEST_FTP_PASSWORD", password.toUtf8());
    const QString ftpConnect = u"Невозможно подключиться к серверу FTP."_s;

    const struct {
        const char *name;
        bool tls;
        QString password;
        QStringList options;
        QString errorPart;   // empty: succeeds
    } cases[] = {
        {"plain", false, password, {}, {}},
        {"over TLS", true, password, {u"--secure-only"_s}, {}},
        {"wrong password", true, password + u"-wrong"_s, {}, ftpConnect},
        {"plain server, TLS required", false, password, {u"--secure-only"_s},
         ftpConnect + u"\r\nСервер не предлагает защищённого соединения"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        const QString started = c.tls ? server.start(certificates.good().certificate, certificates.good().key)
                                      : server.start();
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        const QString url = u"ftp://vitrella@"_s + server.site() + u"/upload"_s;
        const SiteRun run = PublishToSite(supplier, url, c.password, certificates.ca(), c.options);
        if (c.errorPart.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(server.files(), expected);
            const QByteArray archive = ReadBytes(server.home(u"upload/vitr.7z"_s));
            EXPECT_TRUE(archive.startsWith("7z\xBC\xAF\x27\x1C")) << archive.left(8).toHex().toStdString();
            // Over TLS the data connections are private too.
            EXPECT_EQ(server.commands().contains(u"PROT P"_s), c.tls) << server.commands().join(u' ').toStdString();
        } else {
            EXPECT_NE(run.exitCode, 0);
            EXPECT_TRUE(run.err.startsWith(u"vitrella-admin: "_s + c.errorPart)) << run.err.toStdString();
            EXPECT_EQ(server.files(), QStringList());
        }
        // The password went into the session only.
        EXPECT_FALSE(run.err.contains(c.password));
        EXPECT_EQ(FilesHolding(QDir::homePath(), password.toUtf8()), QStringList());
    }
    qunsetenv("VITRELLA_TEST_FTP_PASSWORD");
}
