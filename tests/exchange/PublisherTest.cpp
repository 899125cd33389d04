#include "FtpServer.h"
#include "TestSupport.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/PackageSignature.h"
#include "exchange/Packer.h"
#include "exchange/Publisher.h"
#include "net/FtpUploader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Picture bytes with every byte value, CR LF and NUL among them, and past one blob
// segment, so any text-mode or truncating copy shows.
QByteArray PictureBytes(int seed)
{
    QByteArray bytes(100 * 1024, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    bytes.replace(0, 4, QByteArrayLiteral("\r\n\0\n"));
    return bytes;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// The sentence and the detail of the exception PublishPackage throws, or a note that it threw none.
QString PublishError(TDM &dm, const PublishOptions &options)
{
    try {
        PublishPackage(dm, options);
    } catch (const AppError &error) {
        return error.message() + u" | "_s + error.detail();
    }
    return u"(nothing thrown)"_s;
}

// Every entry of a folder and below, hidden ones too, with the bytes of each file:
// what a customer or a later run would find there.
QMap<QString, QByteArray> FolderContents(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(folder).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<folder>") : ReadBytes(path));
    }
    return contents;
}

// A catalogue with three groups and four products: one whose picture changed last
// month, one changed today (its code holds a character a file name may not), one
// without a picture and one with a picture but no update date.
class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file(u"c.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
    }

    // Stored neither in code nor in SORTNUMBER order.
    void addGroups()
    {
        dm.qryProductGroups.Post({2, u"Болты"_s, 1, 3});
        dm.qryProductGroups.Post({1, u"Крепёж; метизы"_s, 0, 1});
        dm.qryProductGroups.Post({3, u"Гайки"_s, 1, 2});
    }

    static ProductRow product(const QString &code)
    {
        ProductRow p;
        p.code = code;
        p.name = u"Товар "_s + code;
        p.productGroupCode = 2;
        p.price = 1;
        p.quantityPack = 1;
        return p;
    }

    void addProducts()
    {
        ProductRow old = product(u"OLD"_s);
        old.image = oldPicture;
        old.updateDate = lastMonth;
        dm.qryProduct.Insert(old);

        ProductRow fresh = product(u"NEW/1"_s);
        fresh.image = newPicture;
        fresh.updateDate = today;
        dm.qryProduct.Insert(fresh);

        ProductRow plain = product(u"PLAIN"_s);
        plain.productGroupCode = 3;
        plain.maker = u"Мастер"_s;
        plain.quantityPack = 10;
        plain.price = 12.5;
        plain.isStock = 1;
        plain.checksum = u"4321"_s;
        plain.description = u"первая строка\r\nвторая"_s;
        plain.name = u"A;B"_s;
        plain.rest = 5;
        plain.barcode = u"4600000000017"_s;
        plain.isNew = 1;
        plain.updateDate = today;
        dm.qryProduct.Insert(plain);

        ProductRow undated = product(u"NODATE"_s);
        undated.image = oldPicture;
        dm.qryProduct.Insert(undated);
        dm.CommitWrite();
    }

    PublishOptions options()
    {
        PublishOptions o;
        o.directory = out.path();
        o.since = FirstDayOfMonth(today);
        o.step = [this](const QString &step) { steps.append(step); };
        return o;
    }

    QStringList written() const { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // The exchange file inside the written archive, as bytes.
    QByteArray exchangeBytes()
    {
        TestDir unpacked;
        Extract7zMember(out.file(u"vitr.7z"_s), unpacked.path());
        return ReadBytes(unpacked.file(u"vitr.txt"_s));
    }

    // Its lines; the product lines come in no particular order, so they are sorted.
    QStringList exchangeLines()
    {
        const QByteArray bytes = exchangeBytes();
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "every line ends with CR LF";
        QStringList lines = DecodeWin1251(bytes).split(u"\r\n"_s);
        lines.removeLast();
        const qsizetype products = lines.indexOf(u"###"_s) + 1;
        if (products > 0)
            std::sort(lines.begin() + products, lines.end());
        return lines;
    }

    // Every table, all columns, as committed: what another program would see.
    QList<QVariantList> committedDump()
    {
        FbDatabase other;
        other.connect(path);
        FbTransaction read(other, FbTransaction::Kind::Read);
        QList<QVariantList> rows;
        for (const QString &sql : {u"SELECT * FROM PRODUCTS ORDER BY CODE"_s, u"SELECT * FROM PRODUCTGROUPS ORDER BY CODE"_s,
                                   u"SELECT * FROM ENTERPRISE"_s}) {
            FbStatement query(read, sql);
            query.open(read);
            while (query.fetch()) {
                QVariantList row;
                for (int i = 0; i < query.columnCount(); ++i)
                    row.append(query.value(i));
                rows.append(row);
            }
            query.close();
        }
        read.commit();
        return rows;
    }

    const QDate today = QDate::currentDate();
    const QDate lastMonth = FirstDayOfMonth(today).addDays(-1);
    const QByteArray oldPicture = PictureBytes(1);
    const QByteArray newPicture = PictureBytes(2);
    TestDir dir;
    TestDir out;
    QString path;
    TDM dm;
    QStringList steps;
};

const QString CreatingStep = u"Создание файла обновления"_s;
const QString ArchiveUploadStep = u"Выгрузка файла обновления на сервер FTP"_s;

const QStringList GroupLines = {u"1;0;1;Крепёж; метизы"_s, u"3;1;2;Гайки"_s, u"2;1;3;Болты"_s};
const QStringList ProductLines = Sorted({
    u"OLD;2;;1;1.00;0;0;;;Товар OLD;0;;0"_s,
    u"NEW/1;2;;1;1.00;0;0;;;Товар NEW/1;0;;0"_s,
    u"PLAIN;3;Мастер;10;12.50;0;1;4321;первая строка<BR>вторая;A<SEMICOLON>B;5;4600000000017;1"_s,
    u"NODATE;2;;1;1.00;0;0;;;Товар NODATE;0;;0"_s,
});

} // namespace

TEST_F(PublisherTest, WritesTheArchiveAndTheChangedPicturesAndReplacesAnOlderPackage)
{
    addGroups();
    addProducts();
    WriteBytes(out.file(u"vitr.7z"_s), "an earlier package");
    WriteBytes(out.file(u"NEW1.jpg"_s), "an earlier picture");
    // What a publish killed midway leaves behind.
    WriteBytes(out.file(u"vitr.txt"_s), "VITRELLA1.5\r\n");
    WriteBytes(out.file(u"OLD2.jpg.Xq3ZkA"_s), "half a picture");
    WriteBytes(out.file(u"vitr.7z.a1B2c3"_s), "half a package");
    WriteBytes(out.file(u"notes.txt"_s), "the supplier's own file");

    const PublishSummary summary = PublishPackage(dm, options());

    EXPECT_EQ(summary.products, 4);
    EXPECT_EQ(summary.pictures, 1);
    EXPECT_EQ(written(), (QStringList{u"NEW1.jpg"_s, u"notes.txt"_s, u"vitr.7z"_s, u"vitr.sig"_s}));   // the leftovers are gone
    EXPECT_EQ(FolderContents(out.path()).keys(), written());   // and no working folder stays
    EXPECT_EQ(ReadBytes(out.file(u"NEW1.jpg"_s)), newPicture);
    EXPECT_EQ(exchangeLines(), (QStringList{u"VITRELLA1.5"_s} + GroupLines + QStringList{u"###"_s} + ProductLines));
    // Windows-1251 itself, not whatever the writer's encoder makes of it.
    EXPECT_TRUE(exchangeBytes().contains("\r\n3;1;2;\xc3\xe0\xe9\xea\xe8\r\n"));
    EXPECT_EQ(steps, QStringList{CreatingStep});
    // The signature holds for this archive and names every product's picture, those of earlier
    // packages too: a customer may fetch any of them.
    const PackageVerdict verdict = CheckPackage(std::nullopt, ReadBytes(out.file(u"vitr.sig"_s)), out.file(u"vitr.7z"_s));
    ASSERT_TRUE(verdict.manifest);
    EXPECT_EQ(verdict.manifest->sequence, 1);
    const QHash<QString, QByteArray> pictures{
        {u"NEW1.jpg"_s, Sha256(newPicture)}, {u"OLD.jpg"_s, Sha256(oldPicture)}, {u"NODATE.jpg"_s, Sha256(oldPicture)}};
    EXPECT_EQ(verdict.manifest->pictures, pictures);
}

TEST_F(PublisherTest, APictureGoesAlongWhenItChangedOnOrAfterTheDate)
{
    addGroups();
    addProducts();
    const struct {
        const char *name;
        QDate since;
        QStringList pictures;
    } cases[] = {
        {"first day of this month", FirstDayOfMonth(today), {u"NEW1.jpg"_s}},
        {"the day the older picture changed", lastMonth, {u"NEW1.jpg"_s, u"OLD.jpg"_s}},
        {"tomorrow", today.addDays(1), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &file : written())
            QFile::remove(out.file(file));
        PublishOptions o = options();
        o.since = c.since;
        const PublishSummary summary = PublishPackage(dm, o);
        EXPECT_EQ(summary.pictures, c.pictures.size());
        EXPECT_EQ(written(), c.pictures + QStringList({u"vitr.7z"_s, u"vitr.sig"_s}));
        if (c.pictures.contains(u"OLD.jpg"_s)) {
            EXPECT_EQ(ReadBytes(out.file(u"OLD.jpg"_s)), oldPicture);
        }
        // Every product is in the package whether or not its picture is.
        EXPECT_EQ(exchangeLines().mid(GroupLines.size() + 2), ProductLines);
    }
}

TEST_F(PublisherTest, ACatalogueWithoutGroupsHasAnEmptyGroupSection)
{
    addProducts();
    PublishPackage(dm, options());
    EXPECT_EQ(exchangeLines(), (QStringList{u"VITRELLA1.5"_s, u"###"_s} + ProductLines));
}

TEST_F(PublisherTest, ACatalogueWithoutProductsIsRefusedAndNothingIsWritten)
{
    addGroups();
    EXPECT_FALSE(CatalogueHasProducts(dm));
    EXPECT_EQ(PublishError(dm, options()), u"Нет данных для выгрузки | "_s);
    EXPECT_EQ(written(), QStringList());

    dm.qryProduct.Insert(product(u"ONE"_s));
    dm.CommitWrite();
    EXPECT_TRUE(CatalogueHasProducts(dm));
}

// The publishing window offers the day of the last whole package as the date of the next
// one; a run that fails leaves the day before it.
TEST_F(PublisherTest, AWholePackageIsRememberedAsTheDateOfTheNextOne)
{
    PrepareAppStorage(dir.path(), dir.path(), dir.path(), std::make_unique<TAppIni>(dir.file(u"settings.ini"_s)));
    const auto release = qScopeGuard(ReleaseAppStorage);
    EXPECT_EQ(DefaultPublishSince(), FirstDayOfMonth(today));   // none yet
    AppIni().WriteString(u"LastPublishDate"_s, u"2020-03-04"_s);
    EXPECT_EQ(DefaultPublishSince(), QDate(2020, 3, 4));

    addGroups();
    EXPECT_EQ(PublishError(dm, options()), u"Нет данных для выгрузки | "_s);
    EXPECT_EQ(DefaultPublishSince(), QDate(2020, 3, 4));

    addProducts();
    PublishPackage(dm, options());
    EXPECT_EQ(DefaultPublishSince(), today);
}

// A run that does not get to its end leaves the previous package exactly as it was:
// at every point where it reports, a kill would find the old package, and an error
// thrown there (a stop) leaves nothing of the new one behind.
TEST_F(PublisherTest, UntilItsEndARunLeavesThePreviousPackageWhole)
{
    addGroups();
    addProducts();
    WriteBytes(out.file(u"vitr.7z"_s), "the previous package");
    WriteBytes(out.file(u"NEW1.jpg"_s), "the previous picture");
    WriteBytes(out.file(u"notes.txt"_s), "the supplier's own file");
    const QMap<QString, QByteArray> before = FolderContents(out.path());

    // The upload is asked for every file, so it marks each point of the run.
    int points = 0;
    PublishOptions o = options();
    o.since = lastMonth;
    const auto previousPackageWhole = [&] {
        ++points;
        QMap<QString, QByteArray> now = FolderContents(out.path());
        now.removeIf([](const auto &entry) { return entry.key().startsWith(u".vitrella-publish"_s); });
        EXPECT_EQ(now, before) << "at point " << points;
    };
    o.step = [&](const QString &) { previousPackageWhole(); };
    o.keepAlive = previousPackageWhole;
    o.upload = [&](const QString &) {
        previousPackageWhole();
        return UploadResult{true, UploadFailure::None, {}, {}};
    };
    PublishPackage(dm, o);
    EXPECT_GE(points, 5);
    EXPECT_EQ(written(), (QStringList{u"NEW1.jpg"_s, u"OLD.jpg"_s, u"notes.txt"_s, u"vitr.7z"_s, u"vitr.sig"_s}));
    EXPECT_EQ(ReadBytes(out.file(u"NEW1.jpg"_s)), newPicture);

    // Stopped at each point in turn: nothing of the new package stays.
    for (int stopAt = 1; stopAt <= points; ++stopAt) {
        SCOPED_TRACE(stopAt);
        for (const QString &file : written())
            QFile::remove(out.file(file));
        for (auto it = before.begin(); it != before.end(); ++it)
            WriteBytes(out.file(it.key()), it.value());
        int point = 0;
        const auto stopHere = [&] {
            if (++point == stopAt)
                throw AppError(u"Выгрузка остановлена"_s);
        };
        o.step = [&](const QString &) { stopHere(); };
        o.keepAlive = stopHere;
        o.upload = [&](const QString &) {
            stopHere();
            return UploadResult{true, UploadFailure::None, {}, {}};
        };
        EXPECT_THROW(PublishPackage(dm, o), AppError);
        EXPECT_EQ(FolderContents(out.path()), before);
    }
}

TEST_F(PublisherTest, AMissingFolderIsMadeAndOneThatCannotBeIsNamed)
{
    addProducts();
    PublishOptions o = options();
    o.directory = out.file(u"обновления/май"_s);
    PublishPackage(dm, o);
    EXPECT_EQ(QDir(o.directory).entryList(QDir::Files), (QStringList{u"NEW1.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));

    WriteBytes(out.file(u"plain"_s), "a file, not a folder");
    o.directory = out.file(u"plain/sub"_s);
    const QString underAFile = PublishError(dm, o);
    EXPECT_TRUE(underAFile.startsWith(u"Папка «%1» не существует, и создать её не удалось | "_s.arg(o.directory)))
        << underAFile.toStdString();
    EXPECT_GT(underAFile.size(), underAFile.indexOf(u" | "_s) + 3) << "the system's reason follows";
    o.directory = out.file(u"plain"_s);
    EXPECT_EQ(PublishError(dm, o), u"«%1» — это файл, а не папка | "_s.arg(o.directory));
    EXPECT_EQ(ReadBytes(out.file(u"plain"_s)), QByteArray("a file, not a folder"));
}

// What a killed run leaves: its working folder without the list of moves is thrown
// away; with it, the package was whole and its moves are finished first.
TEST_F(PublisherTest, TheNextRunTidiesUpAfterAKilledOne)
{
    addProducts();
    const QString staging = out.file(u".vitrella-publish"_s);
    QDir().mkpath(staging);
    WriteBytes(staging + u"/HALF.jpg"_s, "a picture of a run killed while writing");

    const QString killedWhileMoving = out.file(u"killed"_s);
    QDir().mkpath(killedWhileMoving + u"/.vitrella-publish"_s);
    WriteBytes(killedWhileMoving + u"/.vitrella-publish/OLD.jpg"_s, "staged, not yet moved");
    WriteBytes(killedWhileMoving + u"/.vitrella-publish/move-list"_s, "MOVED.jpg\r\nOLD.jpg\r\nvitr.7z\r\n");
    WriteBytes(killedWhileMoving + u"/MOVED.jpg"_s, "moved before the kill");

    PublishPackage(dm, options());
    EXPECT_EQ(FolderContents(out.path()).keys(), (QStringList{u"NEW1.jpg"_s, u"killed"_s, u"killed/.vitrella-publish"_s,
                                                              u"killed/.vitrella-publish/OLD.jpg"_s,
                                                              u"killed/.vitrella-publish/move-list"_s,
                                                              u"killed/MOVED.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));

    PublishOptions o = options();
    o.directory = killedWhileMoving;
    o.since = today.addDays(1);   // this run writes no picture: OLD.jpg can only come from the killed one
    PublishPackage(dm, o);
    EXPECT_EQ(FolderContents(killedWhileMoving).keys(),
              (QStringList{u"MOVED.jpg"_s, u"OLD.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));
    EXPECT_EQ(ReadBytes(killedWhileMoving + u"/OLD.jpg"_s), QByteArray("staged, not yet moved"));
}

// A move into place that fails puts back what the moves before it replaced.
TEST_F(PublisherTest, AFailedMoveIntoPlaceLeavesThePreviousPackage)
{
    addProducts();
    WriteBytes(out.file(u"NEW1.jpg"_s), "the previous picture");
    // A folder where the archive should go: the pictures move first, the archive cannot.
    QDir().mkpath(out.file(u"vitr.7z/inside"_s));
    const QMap<QString, QByteArray> before = FolderContents(out.path());
    PublishOptions o = options();
    o.since = lastMonth;

    const QString error = PublishError(dm, o);
    EXPECT_TRUE(error.startsWith(u"Файл «vitr.7z» не удалось поместить в папку выгрузки | "_s)) << error.toStdString();
    EXPECT_EQ(FolderContents(out.path()), before);
}

TEST_F(PublisherTest, PublishingChangesNothingInTheCatalogue)
{
    addGroups();
    addProducts();
    const QList<QVariantList> before = committedDump();
    ASSERT_EQ(before.size(), 4 + 3 + 1);

    PublishOptions o = options();
    o.since = lastMonth;
    PublishPackage(dm, o);
    dm.CommitWrite();   // anything publishing left pending would be committed here

    EXPECT_EQ(committedDump(), before);
}

namespace {

// Publishing with a real FTP session on a pyftpdlib server.
class PublisherUploadTest : public PublisherTest {
protected:
    void SetUp() override
    {
        PublisherTest::SetUp();
        const QString problem = server.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        addGroups();
        addProducts();
        FtpSettings settings;
        settings.site = server.site();
        settings.folder = u"upload"_s;
        settings.user = u"vitrella"_s;
        settings.password = u"secret"_s;
        settings.passive = true;
        const UploadResult connected = curl.Connect(settings);
        ASSERT_TRUE(connected.ok) << connected.detail.toStdString();
    }

    void TearDown() override { curl.Disconnect(); }

    PublishOptions uploading()
    {
        PublishOptions o = options();
        o.upload = [this](const QString &file) { return curl.Put(file); };
        return o;
    }

    FtpServer server;
    CurlFtpUploader curl;
};

} // namespace

TEST_F(PublisherUploadTest, UploadsEveryWrittenFileUnchanged)
{
    PublishOptions o = uploading();
    o.since = lastMonth;
    PublishPackage(dm, o);

    EXPECT_EQ(written(), (QStringList{u"NEW1.jpg"_s, u"OLD.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));
    EXPECT_EQ(server.files(), (QStringList{u"upload/NEW1.jpg"_s, u"upload/OLD.jpg"_s, u"upload/vitr.7z"_s,
                                           u"upload/vitr.sig"_s}));
    for (const QString &file : written())
        EXPECT_EQ(ReadBytes(server.home(u"upload/"_s + file)), ReadBytes(out.file(file))) << file.toStdString();

    // The pictures in the order the products came, the package last.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps.first(), CreatingStep);
    EXPECT_EQ(Sorted(steps.mid(1, 2)), (QStringList{u"Выгрузка рисунка товара NEW/1 на сервер FTP"_s,
                                                     u"Выгрузка рисунка товара OLD на сервер FTP"_s}));
    EXPECT_EQ(steps.last(), ArchiveUploadStep);
}

// The server refuses one file, as a folder without write access would: the run stops
// and the folder keeps the previous package.
TEST_F(PublisherUploadTest, AFailedUploadStopsPublishingAndKeepsThePreviousPackage)
{
    const struct {
        const char *name;
        QString refused;
        QStringList onServer;
        QStringList steps;
    } cases[] = {
        {"the package", u"vitr.7z"_s, {u"upload/NEW1.jpg"_s},
         {CreatingStep, u"Выгрузка рисунка товара NEW/1 на сервер FTP"_s, ArchiveUploadStep}},
        {"a picture", u"NEW1.jpg"_s, {}, {CreatingStep, u"Выгрузка рисунка товара NEW/1 на сервер FTP"_s}},
    };
    WriteBytes(out.file(u"vitr.7z"_s), "the previous package");
    const QMap<QString, QByteArray> before = FolderContents(out.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFiles();
        steps.clear();
        server.refuseUploads({c.refused});

        const QString error = PublishError(dm, uploading());
        EXPECT_TRUE(error.startsWith(u"Файл «%1» не выгружен на сервер FTP | "_s.arg(c.refused))) << error.toStdString();
        // The server's own reply is behind it.
        EXPECT_TRUE(error.contains(u"550"_s)) << error.toStdString();
        EXPECT_EQ(FolderContents(out.path()), before);
        EXPECT_EQ(server.files(), c.onServer);
        EXPECT_EQ(steps, c.steps);
    }
}
