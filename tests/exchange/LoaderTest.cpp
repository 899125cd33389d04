#include "TestSupport.h"
#include "db/CatalogueDump.h"

#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/Loader.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <limits>

namespace {

ExchangeProduct product(const QString &code, qint32 group, double price, const QString &checksum = QString())
{
    ExchangeProduct p;
    p.code = code;
    p.groupCode = group;
    p.name = QStringLiteral("Товар ") + code;
    p.price = Money::fromDouble(price);
    p.quantityPack = Money::fromInt(10);
    p.rest = Money::fromInt(5);
    p.isStock = 1;
    p.checksum = checksum;
    return p;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file(QStringLiteral("c.fdb"));
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        Bitmap bitmap{320, 240, 3, std::vector<uint8_t>(320 * 240 * 3, 120)};
        picture = EncodeJpeg(bitmap, 90);
    }

    // The catalogue a customer has before the load.
    void customerHas()
    {
        dm.qryProductGroups.Post({1, QStringLiteral("Крепёж"), 0, 1});
        dm.qryProductGroups.Post({9, QStringLiteral("Старая группа"), 0, 2});
        ProductRow kept;
        kept.code = QStringLiteral("A1");
        kept.name = QStringLiteral("Товар A1");
        kept.productGroupCode = 1;
        kept.price = 10;
        kept.quantityPack = 10;
        kept.rest = 5;
        kept.isStock = 1;
        kept.barcode = QStringLiteral("4600000000017");
        kept.checksum = QStringLiteral("777");
        dm.qryProduct.Insert(kept);
        ProductRow gone = kept;
        gone.code = QStringLiteral("OLD");
        dm.qryProduct.Insert(gone);
        dm.CommitWrite();
        dm.qryProductGroups.Open();
    }

    ExchangeData package()
    {
        ExchangeData data;
        data.groups = {{1, 0, 1, QStringLiteral("Крепёж и метизы"), 2}, {2, 1, 2, QStringLiteral("Болты"), 3}};
        data.products = {product(QStringLiteral("A1"), 2, 12.5, QStringLiteral("777")),
                         product(QStringLiteral("B2"), 2, 3, QStringLiteral("555"))};
        return data;
    }

    QVariantList row(const QString &sql) { return dm.qryCommand(sql); }

    TestDir dir;
    QString path;
    TDM dm;
    QByteArray picture;
    QStringList fetched;
};

} // namespace

TEST_F(LoaderTest, CompletedLoadUpdatesAddsDeletesAndDatesTheCatalogue)
{
    customerHas();
    std::vector<LoadProgress> steps;
    LoadOptions options;
    options.fetchPicture = [this](const QString &name) -> std::optional<QByteArray> {
        fetched << name;
        return picture;
    };
    options.progress = [&](const LoadProgress &p) {
        steps.push_back(p);
        return true;
    };
    const LoadSummary summary = LoadPackage(dm, package(), options);
    EXPECT_TRUE(summary.completed);
    EXPECT_EQ(summary.processed, 2);
    EXPECT_EQ(summary.added, 1);
    EXPECT_EQ(summary.pictures, 1);
    EXPECT_EQ(fetched, QStringList{QStringLiteral("B2.jpg")});   // A1's checksum is the stored one
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().position, steps.back().maximum);      // ends exactly at the maximum
    EXPECT_EQ(steps.back().maximum, 2 + 2 + 2);

    EXPECT_EQ(row(QStringLiteral("SELECT PRICE, PRODUCTGROUPCODE, BARCODE FROM PRODUCTS WHERE CODE = 'A1'")),
              (QVariantList{12.5, 2, QStringLiteral("4600000000017")}));   // an empty barcode keeps the old one
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE CODE = 'OLD'")), QVariantList{0});
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*), MIN(NAME) FROM PRODUCTGROUPS WHERE CODE IN (1, 9)")),
              (QVariantList{1, QStringLiteral("Крепёж и метизы")}));
    const QVariantList b2 = row(QStringLiteral("SELECT CHECKSUM, UPDATEDATE, BARCODE FROM PRODUCTS WHERE CODE = 'B2'"));
    EXPECT_EQ(b2[0].toString(), QString::number(ChecksumOfBytes(picture.constData(), picture.size())));
    EXPECT_EQ(b2[1].toDate(), QDate::currentDate());
    EXPECT_FALSE(b2[2].isValid());   // a new product gets no barcode
    const auto stored = dm.qryProduct.Read(QStringLiteral("B2"));
    EXPECT_EQ(JpegSize(stored->smallImage), QSize(133, 100));
    dm.qryEnterprise.Open();
    EXPECT_EQ(dm.qryEnterprise.Row().datePrices, QDate::currentDate());
}

TEST_F(LoaderTest, PicturesFollowTheOptionsAndBadPicturesKeepTheOldThumbnail)
{
    ExchangeData data = package();
    data.products.push_back(product(QStringLiteral("NOCHK"), 2, 1));   // empty checksum: never fetched
    LoadOptions options;
    options.loadImages = false;
    options.fetchPicture = [this](const QString &name) -> std::optional<QByteArray> {
        fetched << name;
        return picture;
    };
    LoadPackage(dm, data, options);
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE CHECKSUM IS NULL")), QVariantList{3});

    options.loadImages = true;
    options.fetchPicture = [this](const QString &name) -> std::optional<QByteArray> {
        fetched << name;
        return name == QStringLiteral("A1.jpg") ? std::optional<QByteArray>(QByteArrayLiteral("not a jpeg")) : std::nullopt;
    };
    const LoadSummary summary = LoadPackage(dm, data, options);
    EXPECT_EQ(fetched, (QStringList{QStringLiteral("A1.jpg"), QStringLiteral("B2.jpg")}));
    EXPECT_EQ(summary.pictures, 1);   // the damaged one arrived; the missing one did not
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE SMALLIMAGE IS NOT NULL OR CHECKSUM IS NOT NULL")),
              QVariantList{0});
}

TEST_F(LoaderTest, StoppedLoadKeepsWhatItDidButDeletesNothing)
{
    customerHas();
    LoadOptions options;
    int products = 0;
    options.progress = [&](const LoadProgress &p) { return !(p.step == QStringLiteral("Обновление товара") && ++products >= 2); };
    const LoadSummary summary = LoadPackage(dm, package(), options);
    EXPECT_FALSE(summary.completed);
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE CODE = 'OLD'")), QVariantList{1});
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTGROUPS WHERE CODE = 9")), QVariantList{1});
    EXPECT_EQ(row(QStringLiteral("SELECT PRICE FROM PRODUCTS WHERE CODE = 'A1'")), QVariantList{12.5});
    dm.qryEnterprise.Open();
    EXPECT_EQ(dm.qryEnterprise.Row().datePrices, QDate::currentDate());
}

namespace {

// The groups of package(), then products on lines 5, 6, 7 (the given one) and 8.
ExchangeData PackageWithMiddleLine(const ExchangeProduct &middle)
{
    ExchangeData data;
    data.groups = {{1, 0, 1, QStringLiteral("Крепёж и метизы"), 2}, {2, 1, 2, QStringLiteral("Болты"), 3}};
    data.products = {product(QStringLiteral("A1"), 2, 12.5), product(QStringLiteral("B2"), 2, 3), middle,
                     product(QStringLiteral("C3"), 2, 4)};
    for (size_t i = 0; i < data.products.size(); ++i)
        data.products[i].line = int(i) + 5;
    return data;
}

} // namespace

// Whatever fails, a line the catalogue cannot hold or the engine refusing a group, a
// product or the record at the very end, every table stays as it was, the message
// names the line and what is wrong, and the same data module loads afterwards.
TEST_F(LoaderTest, AFailedLoadLeavesEveryTableAsItWas)
{
    customerHas();
    {
        FbTransaction ddl(dm.dbMain, FbTransaction::Kind::Write);
        for (const char16_t *statement : {
                 u"CREATE EXCEPTION REFUSED 'refused here'",
                 u"CREATE TRIGGER REFUSE_PRODUCT FOR PRODUCTS BEFORE INSERT OR UPDATE AS"
                 u" BEGIN IF (NEW.CODE = 'REFUSED') THEN EXCEPTION REFUSED; END",
                 u"CREATE TRIGGER REFUSE_GROUP FOR PRODUCTGROUPS BEFORE INSERT OR UPDATE AS"
                 u" BEGIN IF (NEW.NAME = 'REFUSED') THEN EXCEPTION REFUSED; END",
                 u"CREATE TRIGGER REFUSE_DATE FOR ENTERPRISE BEFORE UPDATE AS"
                 u" BEGIN IF (NEW.INET = 'REFUSE-DATE' AND NEW.DATEPRICES IS DISTINCT FROM OLD.DATEPRICES)"
                 u" THEN EXCEPTION REFUSED; END"})
            dm.dbMain.executeImmediate(ddl, QString::fromUtf16(statement));
        ddl.commit();
    }
    const auto withCode = [](const QString &code) {
        ExchangeProduct p = product(code, 2, 1);
        return p;
    };
    ExchangeProduct longName = withCode(QStringLiteral("LONG"));
    longName.name = QString(301, u'Я');
    const struct {
        const char *name;
        ExchangeProduct middle;
        bool refuseDate;
        bool refuseGroup;
        bool catalogueMadeBefore;   // without the table of load records
        int line;
        QString message;
        QString engine;   // in the detail
    } cases[] = {
        {"code longer than 20", withCode(QStringLiteral("ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ")), false, false, false, 7,
         QStringLiteral("Строка 7: поле 1 (код товара): «ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ» — длиннее 20 символов"), QString()},
        {"name longer than 300", longName, false, false, false, 7,
         QStringLiteral("Строка 7: поле 10 (наименование): «") + QString(60, u'Я') + QStringLiteral("…» — длиннее 300 символов"),
         QString()},
        {"empty code", withCode(QString()), false, false, false, 7, QStringLiteral("Строка 7: пустое поле 1 (код товара)"),
         QString()},
        {"product refused by the engine", withCode(QStringLiteral("REFUSED")), false, false, true, 7,
         QStringLiteral("Строка 7: товар «REFUSED» не записан в каталог из-за ошибки базы данных"),
         QStringLiteral("refused here")},
        {"group refused by the engine", withCode(QStringLiteral("D4")), false, true, false, 3,
         QStringLiteral("Строка 3: группа 2 не записана в каталог из-за ошибки базы данных"), QStringLiteral("refused here")},
        {"price date refused at the very end", withCode(QStringLiteral("D4")), true, false, true, 0,
         QStringLiteral("При записи загрузки в каталог произошла ошибка базы данных"), QStringLiteral("refused here")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseRow company = dm.qryEnterprise.Row();
        company.inet = c.refuseDate ? QStringLiteral("REFUSE-DATE") : QString();
        dm.qryEnterprise.Post(company);
        if (c.catalogueMadeBefore)
            DropLoadHistoryTable(dm);
        dm.CommitWrite();
        ExchangeData data = PackageWithMiddleLine(c.middle);
        if (c.refuseGroup)
            data.groups[1].name = QStringLiteral("REFUSED");
        const QStringList before = DumpCatalogue(path);
        try {
            LoadPackage(dm, data, LoadOptions());
            ADD_FAILURE() << "loaded";
        } catch (const LoadError &e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.detail().contains(c.engine), true) << e.detail().toStdString();
            EXPECT_EQ(e.detail().isEmpty(), c.engine.isEmpty()) << e.detail().toStdString();
        }
        dm.CommitWrite();   // a later, unrelated commit must not carry a part of the load
        EXPECT_EQ(DumpCatalogue(path), before);
        EXPECT_FALSE(dm.qryEnterprise.Row().datePrices.isValid());
        EnsureLoadHistoryTable(dm.dbMain);
    }
    EnterpriseRow company = dm.qryEnterprise.Row();
    company.inet.clear();
    dm.qryEnterprise.Post(company);
    const LoadSummary summary = LoadPackage(dm, package(), LoadOptions());
    EXPECT_TRUE(summary.completed);
    EXPECT_EQ(row(QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 1")), QVariantList{QStringLiteral("Крепёж и метизы")});
}

// Nothing of a load reaches the file before its end: another attachment sees the old
// groups while the products are being loaded.
TEST_F(LoaderTest, NothingIsCommittedBeforeTheLoadEnds)
{
    customerHas();
    QStringList seen;
    LoadOptions options;
    options.progress = [&](const LoadProgress &p) {
        if (p.step == QStringLiteral("Обновление товара")) {
            FbDatabase other;
            other.connect(path);
            FbTransaction read(other, FbTransaction::Kind::Read);
            FbStatement query(read, QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 1"));
            query.open(read);
            seen << (query.fetch() ? query.getText(0) : QString());
            query.close();
            read.commit();
            other.disconnect();
        }
        return true;
    };
    LoadPackage(dm, package(), options);
    EXPECT_EQ(seen, QStringList(3, QStringLiteral("Крепёж")));   // the "###" line and both products
    EXPECT_EQ(row(QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 1")), QVariantList{QStringLiteral("Крепёж и метизы")});
}

TEST_F(LoaderTest, EmptySectionsDeleteNothing)
{
    customerHas();
    LoadPackage(dm, ExchangeData(), LoadOptions());
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS")), QVariantList{2});
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) FROM PRODUCTGROUPS")), QVariantList{2});
}

// Only products whose values differ are written, whatever order the catalogue keeps
// them in: an unchanged product keeps its record version.
TEST_F(LoaderTest, OnlyChangedProductsAreWrittenInAnyStoredOrder)
{
    ExchangeData data;
    data.groups = {{1, 0, 1, QStringLiteral("Крепёж"), 2}};
    for (int i = 0; i < 40; ++i)
        data.products.push_back(product(QStringLiteral("P%1").arg(i, 2, 10, QChar(u'0')), 1, 10 + i));
    // The catalogue holds them in the opposite order, one of them with another name.
    for (int i = 39; i >= 0; --i) {
        const ExchangeProduct &p = data.products[size_t(i)];
        ProductRow row;
        row.code = p.code;
        row.name = i == 7 ? QStringLiteral("Старое имя") : p.name;
        row.productGroupCode = 1;
        row.price = p.price.toDouble();
        row.quantityPack = 10;
        row.rest = 5;
        row.isStock = 1;
        dm.qryProduct.Insert(row);
    }
    dm.CommitWrite();
    const auto versions = [&] {
        QStringList all;
        FbStatement query(dm.trRead, QStringLiteral("SELECT CODE, RDB$RECORD_VERSION FROM PRODUCTS ORDER BY CODE"));
        query.open(dm.trRead);
        while (query.fetch())
            all << query.getText(0) + u':' + QString::number(query.getInt(1));
        query.close();
        return all;
    };
    const QStringList before = versions();
    dm.trRead.commitRetaining();

    data.products[20].price = Money::fromDouble(99.99);
    const LoadSummary summary = LoadPackage(dm, data, LoadOptions());
    EXPECT_EQ(summary.added, 0);
    dm.trRead.commitRetaining();
    const QStringList after = versions();
    ASSERT_EQ(after.size(), before.size());
    QStringList written;
    for (qsizetype i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            written << after[i].section(u':', 0, 0);
    EXPECT_EQ(written, (QStringList{QStringLiteral("P07"), QStringLiteral("P20")}));
    EXPECT_EQ(row(QStringLiteral("SELECT NAME, PRICE FROM PRODUCTS WHERE CODE = 'P07'")),
              (QVariantList{QStringLiteral("Товар P07"), 17.0}));
}

// A catalogue file that cannot be written is said to be so before any statement runs.
TEST_F(LoaderTest, AReadOnlyCatalogueFileIsSaidToBeSo)
{
    customerHas();
    dm.Disconnect();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    dm.Connect();
    try {
        LoadPackage(dm, package(), LoadOptions());
        ADD_FAILURE() << "loaded into a read-only file";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл каталога ") + path +
                                   QStringLiteral(" открыт только для чтения, обновление загрузить нельзя"));
    }
    EXPECT_EQ(row(QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 1")), QVariantList{QStringLiteral("Крепёж")});
    dm.Disconnect();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A catalogue marked by an earlier version's load that was cut off stays marked through
// loads that fail or are stopped, and a load that completes makes it whole and unmarked.
// A load of this version marks nothing, not even while it runs.
TEST_F(LoaderTest, AnEarlierInterruptedLoadIsForgottenOnlyByACompletedLoad)
{
    customerHas();
    WriteBytes(path + QStringLiteral(".loading"), "2026-12-13T05:00:00");
    ExchangeData bad = package();
    bad.products.push_back(product(QStringLiteral("ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ"), 2, 1));
    EXPECT_THROW(LoadPackage(dm, bad, LoadOptions()), LoadError);
    EXPECT_TRUE(LoadWasInterrupted(path));
    LoadOptions stopping;
    stopping.progress = [](const LoadProgress &) { return false; };
    EXPECT_FALSE(LoadPackage(dm, package(), stopping).completed);
    EXPECT_TRUE(LoadWasInterrupted(path));
    LoadPackage(dm, package(), LoadOptions());
    EXPECT_FALSE(LoadWasInterrupted(path));

    bool markedMidway = false;
    LoadOptions watching;
    watching.progress = [&](const LoadProgress &) {
        markedMidway = markedMidway || LoadWasInterrupted(path);
        return true;
    };
    LoadPackage(dm, package(), watching);
    EXPECT_FALSE(markedMidway);
}

// A large package has the stored products below and above its middle code compared
// at once, each half by an attachment of its own: the verdicts must be those of one walk.
TEST_F(LoaderTest, ALargeCatalogueComparedInTwoHalvesWritesExactlyWhatChanged)
{
    ExchangeData data;
    data.groups = {{1, 0, 1, QStringLiteral("Крепёж"), 2}};
    const int count = 12000;
    for (int i = 0; i < count; ++i) {
        ExchangeProduct p = product(QStringLiteral("K%1").arg(i, 5, 10, QChar(u'0')), 1, 10 + i % 97);
        p.description = QStringLiteral("Ёмкость %1, сталь").arg(i);
        data.products.push_back(p);
    }
    FbStatement insert(dm.trWrite, QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, DESCRIPTION, PRODUCTGROUPCODE, PRICE,"
                                                  " QUANTITYPACK, REST, ISSTOCK, BARCODE) VALUES (?, ?, ?, 1, ?, 10, 5, 1, ?)"));
    const auto store = [&](const QString &code, const QString &name, const QString &description, double price) {
        insert.setText(0, code);
        insert.setText(1, name);
        insert.setText(2, description);
        insert.setDouble(3, price);
        insert.setText(4, QStringLiteral("BC-") + code);
        insert.execute(dm.trWrite);
    };
    // Stored in the opposite order, with a few differences on either side of the middle.
    const QSet<int> renamed = {3, 5998, 6001, 11990}, redescribed = {17, 9000}, repriced = {42, 8000};
    for (int i = count - 1; i >= 0; --i) {
        const ExchangeProduct &p = data.products[size_t(i)];
        store(p.code, renamed.contains(i) ? QStringLiteral("Товар К") + p.code.mid(1) : p.name,
              redescribed.contains(i) ? QStringLiteral("Емкость %1, сталь").arg(i) : p.description,
              p.price.toDouble() + (repriced.contains(i) ? 1 : 0));
    }
    store(QStringLiteral("A-GONE"), QStringLiteral("Лишний"), QString(), 1);
    store(QStringLiteral("Z-GONE"), QStringLiteral("Лишний"), QString(), 1);
    dm.CommitWrite();
    const auto versions = [&] {
        QHash<QString, qint64> all;
        FbStatement query(dm.trRead, QStringLiteral("SELECT CODE, RDB$RECORD_VERSION FROM PRODUCTS"));
        query.open(dm.trRead);
        while (query.fetch())
            all.insert(query.getText(0), query.getInt(1));
        query.close();
        return all;
    };
    const QHash<QString, qint64> before = versions();
    dm.trRead.commitRetaining();

    const LoadSummary summary = LoadPackage(dm, data, LoadOptions());
    EXPECT_TRUE(summary.completed);
    EXPECT_EQ(summary.added, 0);
    dm.trRead.commitRetaining();
    const QHash<QString, qint64> after = versions();
    EXPECT_EQ(after.size(), count);   // both absent products went
    QStringList written;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            written << it.key();
    written.sort();
    EXPECT_EQ(written.join(u' '), QStringLiteral("K00003 K00017 K00042 K05998 K06001 K08000 K09000 K11990"));
    // The package names no barcode: a written product keeps its own.
    EXPECT_EQ(row(QStringLiteral("SELECT NAME, DESCRIPTION, BARCODE FROM PRODUCTS WHERE CODE = 'K09000'")),
              (QVariantList{QStringLiteral("Товар K09000"), QStringLiteral("Ёмкость 9000, сталь"),
                            QStringLiteral("BC-K09000")}));
}

// The comparison reads the catalogue's bytes unconverted: each character of the code
// page must read back as itself, or an unchanged product would be written again.
TEST_F(LoaderTest, EveryCharacterOfTheCodePageReadsBackAsItself)
{
    QByteArray bytes;
    for (int byte = 0x20; byte < 0x100; ++byte)
        if (byte != 0x98)   // undefined in the code page
            bytes += char(byte);
    const QString all = DecodeWin1251(bytes);
    ExchangeData data;
    data.groups = {{1, 0, 1, QStringLiteral("Крепёж"), 2}};
    ExchangeProduct p = product(QStringLiteral("ALL"), 1, 10);
    p.name = all;
    p.description = all;
    p.maker = all.right(30);
    data.products = {p};
    LoadPackage(dm, data, LoadOptions());
    const QVariantList first = row(QStringLiteral("SELECT NAME, RDB$RECORD_VERSION FROM PRODUCTS WHERE CODE = 'ALL'"));
    ASSERT_EQ(first.value(0).toString(), all);
    dm.trRead.commitRetaining();
    LoadPackage(dm, data, LoadOptions());
    dm.trRead.commitRetaining();
    EXPECT_EQ(row(QStringLiteral("SELECT RDB$RECORD_VERSION FROM PRODUCTS WHERE CODE = 'ALL'")).value(0), first.value(1));
}

namespace {

QString ChangeList(const std::vector<ProductChange> &changes)
{
    QStringList lines;
    for (const ProductChange &c : changes)
        lines << QStringLiteral("%1 %2 %3 %4 %5").arg(int(c.kind)).arg(c.code, c.name).arg(c.oldValue).arg(c.newValue);
    return lines.join(u'\n');
}

} // namespace

TEST_F(LoaderTest, ALoadRecordsWhatItAddedDeletedRepricedAndRestocked)
{
    customerHas();
    ProductRow row;
    row.code = QStringLiteral("C3");
    row.name = QStringLiteral("Товар C3");
    row.productGroupCode = 2;
    row.price = 20;
    row.quantityPack = 10;
    row.isStock = 1;
    dm.qryProduct.Insert(row);   // out of stock
    row.code = QStringLiteral("D4");
    row.name = QStringLiteral("Товар D4");
    row.price = 3;
    row.rest = 4;
    dm.qryProduct.Insert(row);
    dm.CommitWrite();
    EXPECT_FALSE(ReadLastLoadChanges(dm));   // no load yet

    ExchangeData data = package();                    // A1 dearer, B2 new, OLD gone
    data.products.push_back(product(QStringLiteral("C3"), 2, 15));   // cheaper, back in stock
    ExchangeProduct d4 = product(QStringLiteral("D4"), 2, 3);
    d4.rest = Money::fromInt(0);                      // out of stock, same price
    data.products.push_back(d4);
    const LoadSummary summary = LoadPackage(dm, data, LoadOptions());
    EXPECT_EQ(ChangeCountsText(summary.changes),
              QStringLiteral("новых 1, удалено 1, подорожало 1, подешевело 1, снова в наличии 1, закончилось 1"));
    const QString expected = QStringLiteral("3 A1 Товар A1 10 12.5\n1 B2 Товар B2 0 3\n4 C3 Товар C3 20 15\n"
                                            "5 C3 Товар C3 0 5\n6 D4 Товар D4 4 0\n2 OLD Товар A1 10 0");
    EXPECT_EQ(ChangeList(summary.changes.changes), expected);
    const std::optional<LoadChanges> recorded = ReadLastLoadChanges(dm);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->number, 1);
    EXPECT_EQ(ChangeList(recorded->changes), expected);
    EXPECT_LE(qAbs(recorded->loaded.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(recorded->ChangedCodes(), (QSet<QString>{QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3"),
                                                       QStringLiteral("D4")}));

    // The same package again changes nothing, and says so.
    const LoadSummary again = LoadPackage(dm, data, LoadOptions());
    EXPECT_EQ(ChangeCountsText(again.changes), QStringLiteral("изменений нет"));
    EXPECT_EQ(ReadLastLoadChanges(dm)->number, 2);
    EXPECT_TRUE(ReadLastLoadChanges(dm)->changes.empty());
}

TEST_F(LoaderTest, AStoppedLoadRecordsWhatItDidAndAFailedOneNothing)
{
    customerHas();
    LoadOptions options;
    int products = 0;
    options.progress = [&](const LoadProgress &p) { return !(p.step == QStringLiteral("Обновление товара") && ++products >= 2); };
    LoadPackage(dm, package(), options);
    const std::optional<LoadChanges> stopped = ReadLastLoadChanges(dm);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(ChangeList(stopped->changes), QStringLiteral("3 A1 Товар A1 10 12.5"));   // B2 not reached, OLD stays

    ExchangeData data = package();
    data.products[0].price = Money::fromInt(99);
    data.products.push_back(product(QStringLiteral("CODE-LONGER-THAN-TWENTY"), 2, 1));   // the catalogue cannot hold it
    EXPECT_THROW(LoadPackage(dm, data, LoadOptions()), LoadError);
    dm.CommitWrite();
    EXPECT_EQ(ReadLastLoadChanges(dm)->number, stopped->number);
}

TEST_F(LoaderTest, ACatalogueMadeBeforeGainsTheHistoryTableAndNothingElse)
{
    DropLoadHistoryTable(dm);   // catalogues made before had none
    const auto columns = [&] {
        QStringList all;
        FbStatement query(dm.trRead, QStringLiteral(
            "SELECT TRIM(R.RDB$RELATION_NAME) || '.' || TRIM(F.RDB$FIELD_NAME) || ':' || F.RDB$FIELD_POSITION || ':' ||"
            " TRIM(F.RDB$FIELD_SOURCE) FROM RDB$RELATION_FIELDS F JOIN RDB$RELATIONS R"
            " ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"));
        query.open(dm.trRead);
        while (query.fetch())
            all << query.getText(0);
        query.close();
        return all;
    };
    const QStringList before = columns();
    LoadPackage(dm, package(), LoadOptions());
    dm.trRead.commitRetaining();
    QStringList after = columns();
    const QStringList added = QStringList(after).filter(QStringLiteral("LOADHISTORY."));
    EXPECT_EQ(added.size(), 3);
    // The catalogue's lock, which every long work takes, comes with the first of them.
    const QStringList lock = QStringList(after).filter(QStringLiteral("CATALOGUELOCK."));
    EXPECT_EQ(lock.size(), 4);
    for (const QString &column : added + lock)
        after.removeOne(column);
    EXPECT_EQ(after, before);
}

// The record keeps every text and amount exactly: quotes, backslashes, control
// characters and letters of any script in codes and names, fractions and large sums.
TEST_F(LoaderTest, ARecordedChangeReadsBackExactly)
{
    EnsureLoadHistoryTable(dm.dbMain);
    const std::vector<ProductChange> changes = {
        {ChangeKind::Dearer, QStringLiteral("A\"1\\"), QStringLiteral("Имя «в кавычках» \"x\"\t\n\x01; [,] \\u0041 Łódź 𝄞"),
         0.1, 1e12 + 0.25},
        {ChangeKind::Removed, QStringLiteral("Ё-2"), QString(), -3.3333, 0},
        {ChangeKind::BackInStock, QStringLiteral(" "), QStringLiteral("\\"), 0, 1e-4},
    };
    RecordLoadChanges(dm, QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30)), changes);
    dm.CommitWrite();
    const std::optional<LoadChanges> read = ReadLastLoadChanges(dm);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->loaded, QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30)));
    ASSERT_EQ(read->changes.size(), changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(read->changes[i].kind, changes[i].kind) << i;
        EXPECT_EQ(read->changes[i].code, changes[i].code) << i;
        EXPECT_EQ(read->changes[i].name, changes[i].name) << i;
        EXPECT_EQ(read->changes[i].oldValue, changes[i].oldValue) << i;
        EXPECT_EQ(read->changes[i].newValue, changes[i].newValue) << i;
    }
}

TEST_F(LoaderTest, OnlyTheLastLoadsAreKept)
{
    for (int i = 0; i < KeptLoads + 2; ++i)
        LoadPackage(dm, package(), LoadOptions());
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*), MIN(LOADNO), MAX(LOADNO) FROM LOADHISTORY")),
              (QVariantList{KeptLoads, 3, KeptLoads + 2}));
}

// A code on several lines is loaded line after line: each later line finds the product
// or group as the line before left it, so the last line's values stand.
TEST_F(LoaderTest, ACodeOnSeveralLinesEndsAsItsLastLineSays)
{
    customerHas();
    ExchangeData data = package();
    data.groups.push_back({2, 1, 2, QStringLiteral("Болты и гайки"), 4});   // new, on two lines
    data.groups.push_back({1, 0, 1, QStringLiteral("Крепёж"), 5});          // stored, back to its name
    ExchangeProduct again = data.products[1];   // B2, new, on two lines
    again.price = Money::fromDouble(4);
    again.barcode = QStringLiteral("4600000000024");
    ExchangeProduct kept = data.products[0];     // A1, stored, on two lines
    kept.price = Money::fromDouble(10);          // back to what it was stored with
    data.products.push_back(again);
    data.products.push_back(kept);
    const LoadSummary summary = LoadPackage(dm, data, LoadOptions());
    EXPECT_EQ(summary.added, 1);
    EXPECT_EQ(summary.processed, 4);
    EXPECT_EQ(row(QStringLiteral("SELECT PRICE, BARCODE FROM PRODUCTS WHERE CODE = 'B2'")),
              (QVariantList{4.0, QStringLiteral("4600000000024")}));
    EXPECT_EQ(row(QStringLiteral("SELECT PRICE, BARCODE FROM PRODUCTS WHERE CODE = 'A1'")),
              (QVariantList{10.0, QStringLiteral("4600000000017")}));
    EXPECT_EQ(row(QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 1")), QVariantList{QStringLiteral("Крепёж")});
    EXPECT_EQ(row(QStringLiteral("SELECT NAME FROM PRODUCTGROUPS WHERE CODE = 2")), QVariantList{QStringLiteral("Болты и гайки")});
}

// ---------------------------------------------------------------- two halves and one walk

namespace {

// Counts the attachments that carry the catalogue's Windows-1251 bytes, which only the
// walks of a package's two halves open, in the sequence HALF_ATTACHMENTS, and has the
// engine refuse every n-th of them, n being the sequence REFUSE_HALF_EVERY (0: none).
// The engine refuses a product with the code REFUSED.
void WatchHalfAttachments(FbDatabase &database)
{
    FbTransaction ddl(database, FbTransaction::Kind::Write);
    for (const char16_t *statement : {
             u"CREATE SEQUENCE HALF_ATTACHMENTS",
             u"CREATE SEQUENCE REFUSE_HALF_EVERY",
             u"CREATE EXCEPTION REFUSED 'refused here'",
             u"CREATE TRIGGER WATCH_HALVES ON CONNECT AS"
             u" DECLARE n BIGINT;"
             u" BEGIN"
             u"  IF (EXISTS(SELECT 1 FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C"
             u"             ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID"
             u"             WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION AND C.RDB$CHARACTER_SET_NAME = 'WIN1251')) THEN"
             u"  BEGIN"
             u"   n = GEN_ID(HALF_ATTACHMENTS, 1);"
             u"   IF (GEN_ID(REFUSE_HALF_EVERY, 0) > 0 AND MOD(n, GEN_ID(REFUSE_HALF_EVERY, 0)) = 0) THEN EXCEPTION REFUSED;"
             u"  END"
             u" END",
             u"CREATE TRIGGER REFUSE_PRODUCT FOR PRODUCTS BEFORE INSERT OR UPDATE AS"
             u" BEGIN IF (NEW.CODE = 'REFUSED') THEN EXCEPTION REFUSED; END"})
        database.executeImmediate(ddl, QString::fromUtf16(statement));
    ddl.commit();
}

// Runs statements on the catalogue at path, each in a transaction of its own.
void Execute(const QString &path, const QStringList &statements)
{
    SetDatabaseAccessMode(path, false);   // as the program leaves a catalogue it closed: read-only
    FbDatabase database;
    database.connect(path);
    for (const QString &statement : statements) {
        FbTransaction transaction(database, FbTransaction::Kind::Write);
        database.executeImmediate(transaction, statement);
        transaction.commit();
    }
    database.disconnect();
}

qint64 HalfAttachments(const QString &path)
{
    FbDatabase database;
    database.connect(path);
    FbTransaction read(database, FbTransaction::Kind::Read);
    FbStatement query(read, QStringLiteral("SELECT GEN_ID(HALF_ATTACHMENTS, 0) FROM RDB$DATABASE"));
    query.open(read);
    const qint64 count = query.fetch() ? query.getInt(0) : -1;
    query.close();
    read.commit();
    database.disconnect();
    return count;
}

// What a load left: what it said (its summary, or its error with the engine's words),
// the pictures it asked for and the whole catalogue, the time of its record aside.
struct LoadOutcome {
    QString said;
    QStringList fetched;
    QStringList catalogue;
};

// The stored products of the two-halves catalogue: three blocks of a hundred codes
// (Cyrillic on both sides of the package's middle, which falls in the second block),
// stored in the opposite order of the package, with a few changed.
QString BlockCode(int i)
{
    static const char16_t *const blocks[] = {u"Б-%1", u"Ж-%1", u"Я-%1"};
    return QString::fromUtf16(blocks[i / 100]).arg(i % 100, 3, 10, QChar(u'0'));
}

} // namespace

class TwoHalvesTest : public LoaderTest {
protected:
    static constexpr int Stored = 300;

    // The catalogue both loads start from, at path, closed.
    void storeCatalogue()
    {
        pictureChecksum = QString::number(ChecksumOfBytes(picture.constData(), picture.size()));
        dm.qryProductGroups.Post({1, QStringLiteral("Крепёж"), 0, 1});
        dm.qryProductGroups.Post({9, QStringLiteral("Старая группа"), 0, 2});
        const auto store = [&](const QString &code, int i) {
            ProductRow row;
            row.code = code;
            row.name = i % 37 == 5 ? QStringLiteral("Старое имя") : QStringLiteral("Товар ") + code;
            row.productGroupCode = 2;
            row.price = 10 + i % 13 + (i % 41 == 7 ? 1 : 0);
            row.quantityPack = 10;
            row.rest = i % 43 == 9 ? 0 : 5;
            row.isStock = 1;
            row.barcode = QStringLiteral("BC-%1").arg(i);
            if (i % 3 == 0)
                row.checksum = pictureChecksum;
            dm.qryProduct.Insert(row);
        };
        store(QStringLiteral("Я-GONE"), 1);
        for (int i = Stored - 1; i >= 0; --i)
            if (i % 50 != 25)   // new in the package
                store(BlockCode(i), i);
        store(QStringLiteral("A-GONE"), 1);
        dm.CommitWrite();
        WatchHalfAttachments(dm.dbMain);
        dm.Disconnect();
    }

    ExchangeData largePackage() const
    {
        ExchangeData data;
        data.groups = {{1, 0, 1, QStringLiteral("Крепёж и метизы"), 2}, {2, 1, 2, QStringLiteral("Болты"), 3}};
        for (int i = 0; i < Stored; ++i) {
            ExchangeProduct line = product(BlockCode(i), 2, 10 + i % 13, i % 7 == 0 ? QString() : pictureChecksum);
            line.line = int(data.products.size()) + 5;
            data.products.push_back(line);
        }
        return data;
    }

    // The package loaded into a copy of the catalogue after the statements, in two
    // halves or in one walk.
    LoadOutcome load(const QString &name, const ExchangeData &data, bool inTwoHalves, const QStringList &statements,
                     int stopAt)
    {
        const QString copy = dir.file(name);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(path, copy));
        Execute(copy, statements);
        LoadOutcome outcome;
        LoadOptions options;
        options.twoHalvesFrom = inTwoHalves ? 100 : std::numeric_limits<size_t>::max();
        options.fetchPicture = [this, &outcome](const QString &pictureName) -> std::optional<QByteArray> {
            outcome.fetched << pictureName;
            return picture;
        };
        options.progress = [stopAt](const LoadProgress &p) { return p.position != stopAt; };
        TDM customer;
        customer.DatabaseName = copy;
        customer.Connect();
        try {
            const LoadSummary summary = LoadPackage(customer, data, options);
            outcome.said = QStringLiteral("completed %1, processed %2, added %3, pictures %4\n")
                               .arg(summary.completed).arg(summary.processed).arg(summary.added).arg(summary.pictures) +
                           ChangeList(summary.changes.changes);
        } catch (const AppError &e) {
            outcome.said = e.message() + u'\n' + e.detail();
        }
        customer.Disconnect();   // commits whatever the load may have left behind
        for (const QString &line : DumpCatalogue(copy))
            outcome.catalogue << (line.startsWith(QStringLiteral("LOADHISTORY|")) ? line.section(u'|', 0, 1) + QStringLiteral("|<time>|") + line.section(u'|', 3)
                                                                                  : line);
        EXPECT_EQ(HalfAttachments(copy), inTwoHalves ? 2 : 0) << name.toStdString();
        return outcome;
    }

    QString pictureChecksum;
};

// The fixture's own check: the engine refuses a half's attachment when asked to.
TEST_F(TwoHalvesTest, TheEngineRefusesAHalfsAttachmentWhenAsked)
{
    storeCatalogue();
    Execute(path, {QStringLiteral("ALTER SEQUENCE REFUSE_HALF_EVERY RESTART WITH 2")});
    FbDatabase first, second;
    first.connect(path, FbLogin(), FbCharset::Win1251);
    EXPECT_THROW(second.connect(path, FbLogin(), FbCharset::Win1251), DbError);
    first.disconnect();
    EXPECT_EQ(HalfAttachments(path), 2);
}

// A large package has the stored products below and above its middle code compared at
// once, each half on an attachment of its own. Whatever becomes of the halves (both
// walked, a middle code their statement cannot take, an attachment refused) and however
// the load ends (completed, stopped, failed), it ends exactly as the same load in one walk.
TEST_F(TwoHalvesTest, ALoadInTwoHalvesEndsExactlyAsOneWalk)
{
    storeCatalogue();
    const ExchangeData plain = largePackage();
    ExchangeData greekMiddle = plain;   // a letter Windows-1251 lacks in every code of the middle block
    for (size_t i = 100; i < 200; ++i)
        greekMiddle.products[i].code.insert(2, u'Ω');
    ExchangeData refusedLine = plain;
    refusedLine.products[250].code = QStringLiteral("REFUSED");
    const int products = 2 + 1 + 1;   // the progress position of the first product line, after the groups and "###"
    const struct {
        const char *what;
        const ExchangeData &package;
        QStringList statements;
        int stopAt;   // the progress position the user stops at; 0: none
        QString said;   // the beginning of what both say
    } cases[] = {
        {"both halves walked", plain, {}, 0, QStringLiteral("completed 1, processed 300, added 6, pictures")},
        {"a middle code the halves' statement cannot take", greekMiddle, {}, 0,
         QStringLiteral("Строка 105: товар «Ж-Ω000» не записан в каталог из-за ошибки базы данных")},
        {"both half attachments refused", plain, {QStringLiteral("ALTER SEQUENCE REFUSE_HALF_EVERY RESTART WITH 1")}, 0,
         QStringLiteral("completed 1, processed 300, added 6")},
        {"the second half attachment refused", plain, {QStringLiteral("ALTER SEQUENCE REFUSE_HALF_EVERY RESTART WITH 2")}, 0,
         QStringLiteral("completed 1, processed 300, added 6")},
        {"stopped among the groups", plain, {}, 1, QStringLiteral("completed 0, processed 0, added 0")},
        {"stopped in the upper half", plain, {}, products + 249, QStringLiteral("completed 0, processed 250, added 5")},
        {"a product the engine refuses", refusedLine, {}, 0,
         QStringLiteral("Строка 255: товар «REFUSED» не записан в каталог из-за ошибки базы данных")},
        {"a stored price beyond the money range in the upper half", plain,
         {QStringLiteral("UPDATE PRODUCTS SET PRICE = 1e16 WHERE CODE = 'Я-070'")}, 0,
         QStringLiteral("Число 1e+16 вне допустимого диапазона денежных сумм")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LoadOutcome halves = load(QStringLiteral("halves.fdb"), c.package, true, c.statements, c.stopAt);
        const LoadOutcome oneWalk = load(QStringLiteral("one-walk.fdb"), c.package, false, c.statements, c.stopAt);
        EXPECT_TRUE(halves.said.startsWith(c.said)) << halves.said.toStdString();
        EXPECT_EQ(halves.said, oneWalk.said);
        EXPECT_EQ(halves.fetched, oneWalk.fetched);
        EXPECT_EQ(halves.catalogue, oneWalk.catalogue);
    }
}
