// vitrella-admin publish killed midway: the folder keeps the previous package whole.

#include "TestSupport.h"

#include "core/Checksum.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QProcess>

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
    ASSERT_EQ(previous.keys(), (QStringList{u"LARGE.jpg"_s, u"SMALL.jpg"_s, u"vitr.7z"_s}));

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
