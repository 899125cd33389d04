/*
 * Exercises the catalogue data module dm against a real database file made by the fixture. The
 * tests cover a new catalogue's company row, Connect and its afterConnect hook, the product-group
 * rows with their Find index and choice list, and product rows kept by code. They also cover how
 * empty values are stored, commits on Disconnect, read-only handling and the one-sentence errors
 * for files that are not catalogues. Each test calls dm.Connect before touching the queries.
 * Results are checked with committed() queries on the tables, so a change counts only once it has
 * reached the database.
 */
#include "CatalogueFixture.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Fills every field with a value that differs from an empty row. A 200000-byte image exercises
// large blobs, and the group code 77 has no matching group row.
ProductRow sampleProduct(const QString &code)
{
    ProductRow row;
    row.code = code;
    row.name = QStringLiteral("Болт М8x40 оцинкованный");
    row.description = QStringLiteral("Строка 1\nСтрока 2");
    row.image = QByteArray(200000, 'I');
    row.smallImage = QByteArrayLiteral("\xFF\xD8small");
    row.productGroupCode = 77;   // no such group: allowed
    row.price = 12.35;
    row.maker = QStringLiteral("ACME");
    row.isStock = 1;
    row.isOrder = 0;
    row.quantityPack = 50;
    row.checksum = QStringLiteral("-123456");
    row.updateDate = QDate(2026, 11, 30);
    row.rest = 1234.5;
    row.barcode = QStringLiteral("4600000000017");
    row.isNew = 1;
    return row;
}

// Compares field by field so that a failure names the field. Price and rest are compared exactly,
// so they must come back from the database unrounded.
void expectSameProduct(const ProductRow &a, const ProductRow &b)
{
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.smallImage, b.smallImage);
    EXPECT_EQ(a.productGroupCode, b.productGroupCode);
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.maker, b.maker);
    EXPECT_EQ(a.isStock, b.isStock);
    EXPECT_EQ(a.isOrder, b.isOrder);
    EXPECT_EQ(a.quantityPack, b.quantityPack);
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_EQ(a.updateDate, b.updateDate);
    EXPECT_EQ(a.rest, b.rest);
    EXPECT_EQ(a.barcode, b.barcode);
    EXPECT_EQ(a.isNew, b.isNew);
}

// Opens a separate connection and read transaction to ask the engine whether the file is in
// read-only mode, independent of dm.
bool engineReadOnly(const QString &path)
{
    FbDatabase db;
    db.connect(path);
    FbTransaction read(db, FbTransaction::Kind::Read);
    return IsDatabaseReadOnly(read);
}

} // namespace

TEST_F(CatalogueTest, NewCatalogueHasOneCompanyRowInEditingMode)
{
    // A new catalogue holds exactly one ENTERPRISE row, and its read-only and display flags all
    // start at zero.
    EXPECT_EQ(committed(QStringLiteral("SELECT COUNT(*), MIN(READONLY), MIN(FORMATORDER), MIN(SHOWCHILDGROUPPRODUCTS) FROM ENTERPRISE")),
              (QVariantList{1, 0, 0, 0}));
    // CreateCatalogue on an existing file throws and does not replace it.
    EXPECT_THROW(CreateCatalogue(path), AppError);   // never overwrites
}

TEST_F(CatalogueTest, ConnectReadsCompanyAndGroupsThenRunsHook)
{
    bool hookRan = false;
    // The hook checks that both the company and the group queries are already open when it runs.
    dm.afterConnect = [&] {
        hookRan = true;
        EXPECT_TRUE(dm.qryEnterprise.IsOpen());
        EXPECT_TRUE(dm.qryProductGroups.IsOpen());
    };
    dm.Connect();
    EXPECT_TRUE(hookRan);
    EXPECT_FALSE(dm.DatabaseFileReadOnly);
    EXPECT_TRUE(dm.IsEditable());
    // The caption is the company name followed by a fixed suffix, so an empty name leaves a
    // leading space.
    EXPECT_EQ(dm.MainCaption(), QStringLiteral(" - электронный каталог"));

    EnterpriseRow row = dm.qryEnterprise.Row();
    row.name = QStringLiteral("ООО «Норванта»");
    // Posting the company row changes the caption at once, with no reconnect.
    dm.qryEnterprise.Post(row);
    EXPECT_EQ(dm.MainCaption(), QStringLiteral("ООО «Норванта» - электронный каталог"));
}

TEST_F(CatalogueTest, NextGroupCodeAndChoiceListOnEmptyTable)
{
    dm.Connect();
    // With no groups, the next code is 1 and the choice list lacks even its "Нет" entry.
    EXPECT_EQ(dm.NextGroupCode(), 1);
    EXPECT_TRUE(dm.qryListProductGroups().empty());   // not even "Нет"
}

TEST_F(CatalogueTest, GroupsAreReadBySortNumberAndChangesCommitAtOnce)
{
    dm.Connect();
    int opened = 0;
    dm.qryProductGroups.afterOpen = [&] { ++opened; };
    // The fields are code, name, parent code and sort number. Codes 5 and 3 share sort number 2
    // until 3 is changed further down.
    dm.qryProductGroups.Post({5, QStringLiteral("Крепёж"), 0, 2});
    dm.qryProductGroups.Post({9, QStringLiteral("Инструмент"), 0, 1});
    dm.qryProductGroups.Post({3, QStringLiteral("Болты"), 5, 2});   // the same sort number for a moment
    EXPECT_EQ(committed(QStringLiteral("SELECT COUNT(*) FROM PRODUCTGROUPS")), QVariantList{3});
    // The next code is the largest code plus one, 9 + 1 = 10, and does not fill the gaps below it.
    EXPECT_EQ(dm.NextGroupCode(), 10);

    dm.qryProductGroups.Open();
    EXPECT_EQ(opened, 1);
    const auto &rows = dm.qryProductGroups.Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Group 9 has sort number 1, so it comes first although it was posted second.
    EXPECT_EQ(rows[0].code, 9);
    ASSERT_NE(dm.qryProductGroups.Find(3), nullptr);
    EXPECT_EQ(dm.qryProductGroups.Find(3)->parentCode, 5);
    EXPECT_EQ(dm.qryProductGroups.Find(4), nullptr);

    const auto list = dm.qryListProductGroups();
    // The choice list is the "Нет" entry with code 0, followed by every group in the same order as
    // Rows.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].code, 0);
    EXPECT_EQ(list[0].name, QStringLiteral("Нет"));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(list[i + 1].code, rows[i].code);
        EXPECT_EQ(list[i + 1].parentCode, rows[i].parentCode);
    }

    // The second argument is the code of the row to replace. Group 3 gets a new name, parent 9 and
    // sort number 3.
    dm.qryProductGroups.Post({3, QStringLiteral("Болты и винты"), 9, 3}, 3);
    dm.qryProductGroups.Delete(5);
    EXPECT_EQ(committed(QStringLiteral("SELECT COUNT(*), MAX(NAME), MAX(PARENTCODE) FROM PRODUCTGROUPS WHERE CODE <> 9")),
              (QVariantList{1, QStringLiteral("Болты и винты"), 9}));
}

// Find answers from an index of the rows: every way the rows change must leave it
// pointing at the right row, or at none.
TEST_F(CatalogueTest, FindFollowsEveryChangeOfTheGroups)
{
    dm.Connect();
    ProductGroupsData &groups = dm.qryProductGroups;
    const auto name = [&groups](qint32 code) {
        const ProductGroupRow *row = groups.Find(code);
        return row ? row->name : QStringLiteral("-");
    };
    groups.Post({1, QStringLiteral("Крепёж"), 0, 1});
    groups.Post({2, QStringLiteral("Болты"), 1, 2});
    groups.Post({3, QStringLiteral("Инструмент"), 0, 3});
    EXPECT_EQ(name(2), QStringLiteral("Болты"));

    // Posting with old code 2 gives that row code 7, so Find must drop 2 and answer 7.
    groups.Post({7, QStringLiteral("Винты"), 1, 2}, 2);   // a new code for 2
    EXPECT_EQ(name(2), QStringLiteral("-"));
    EXPECT_EQ(name(7), QStringLiteral("Винты"));

    // Deleting shifts the later rows down in the list, so any index kept by position must be
    // rebuilt.
    groups.Delete(1);   // the rows after it move up one place
    EXPECT_EQ(name(1), QStringLiteral("-"));
    EXPECT_EQ(name(7), QStringLiteral("Винты"));
    EXPECT_EQ(name(3), QStringLiteral("Инструмент"));

    // The statement changes the table behind the cached rows. Sort 2 of group 7 becomes 2 and sort
    // 3 of group 3 becomes 1, so after the commit and Reread group 3 comes first.
    ASSERT_TRUE(dm.ExecuteStatement(QStringLiteral("UPDATE PRODUCTGROUPS SET SORTNUMBER = 4 - SORTNUMBER")));
    dm.CommitWrite();
    groups.Reread();   // the same codes in the other order
    ASSERT_EQ(groups.Rows().front().code, 3);
    EXPECT_EQ(groups.Find(3), &groups.Rows().front());
    EXPECT_EQ(groups.Find(7), &groups.Rows().back());

    // Closing leaves no rows, and Find answers null until Open reads them again.
    groups.Close();
    EXPECT_EQ(groups.Find(3), nullptr);
    groups.Open();
    EXPECT_EQ(name(3), QStringLiteral("Инструмент"));
}

TEST_F(CatalogueTest, MissingParentAndEmptyTextsAreStoredAsZeroAndNull)
{
    dm.Connect();
    // A missing parent (nullopt) is stored as 0, and an empty name is stored as NULL.
    dm.qryProductGroups.Post({1, QString(), std::nullopt, 1});
    EXPECT_EQ(committed(QStringLiteral("SELECT PARENTCODE, NAME IS NULL FROM PRODUCTGROUPS")), (QVariantList{0, true}));

    ProductRow product;
    product.code = QStringLiteral("E1");
    // A product with only a code stores NULL in every text, blob and date column, and reads back
    // as empty values.
    dm.qryProduct.Insert(product);
    dm.CommitWrite();
    EXPECT_EQ(committed(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE NAME IS NULL AND DESCRIPTION IS NULL"
                                       " AND MAKER IS NULL AND CHECKSUM IS NULL AND BARCODE IS NULL"
                                       " AND IMAGE IS NULL AND SMALLIMAGE IS NULL AND UPDATEDATE IS NULL")),
              QVariantList{1});
    const auto back = dm.qryProduct.Read(QStringLiteral("E1"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->name.isEmpty());
    EXPECT_TRUE(back->smallImage.isEmpty());

    EnterpriseRow company = dm.qryEnterprise.Row();
    company.name = QStringLiteral("Имя");
    // The cleared email and the address that was never set both end up as NULL.
    company.email = QString();
    dm.qryEnterprise.Post(company);
    dm.CommitWrite();
    EXPECT_EQ(committed(QStringLiteral("SELECT NAME, EMAIL IS NULL, ADDRESS IS NULL FROM ENTERPRISE")),
              (QVariantList{QStringLiteral("Имя"), true, true}));
}

TEST_F(CatalogueTest, ProductRowsRoundTripByCode)
{
    dm.Connect();
    const ProductRow product = sampleProduct(QStringLiteral("Б-100"));
    dm.qryProduct.Insert(product);
    dm.CommitWrite();
    const auto back = dm.qryProduct.Read(QStringLiteral("Б-100"));
    ASSERT_TRUE(back);
    expectSameProduct(*back, product);
    // The lowercase Cyrillic letter does not match, so codes are compared with case.
    EXPECT_FALSE(dm.qryProduct.Read(QStringLiteral("б-100")));   // codes compare exactly

    ProductRow changed = product;
    changed.code = QStringLiteral("Б-101");
    changed.price = 99.99;
    changed.maker.clear();
    // The first argument is the current code, so Update can change the code of the row itself.
    dm.qryProduct.Update(QStringLiteral("Б-100"), changed);
    dm.CommitWrite();
    EXPECT_FALSE(dm.qryProduct.Read(QStringLiteral("Б-100")));
    expectSameProduct(*dm.qryProduct.Read(QStringLiteral("Б-101")), changed);

    dm.qryProduct.Delete(QStringLiteral("Б-101"));
    dm.CommitWrite();
    EXPECT_EQ(committed(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS")), QVariantList{0});
}

TEST_F(CatalogueTest, DatabaseRefusesDuplicateCodesAndForeignCharacters)
{
    dm.Connect();
    dm.qryProduct.Insert(sampleProduct(QStringLiteral("A1")));
    try {
        dm.qryProduct.Insert(sampleProduct(QStringLiteral("A1")));
        FAIL() << "a duplicate code was accepted";
    } catch (const DbError &e) {
        // The second insert with the same code fails in the database with a unique-key violation.
        EXPECT_TRUE(e.isUniqueViolation()) << e.message().toStdString();
    }
    ProductRow foreign = sampleProduct(QStringLiteral("A2"));
    foreign.name = QStringLiteral("Łódź");   // not in Windows-1251
    // A name outside Windows-1251 and a 21-character code are both refused by the database as a
    // DbError.
    EXPECT_THROW(dm.qryProduct.Insert(foreign), DbError);
    ProductRow tooLong = sampleProduct(QStringLiteral("123456789012345678901"));
    EXPECT_THROW(dm.qryProduct.Insert(tooLong), DbError);
}

TEST_F(CatalogueTest, DisconnectCommitsPendingChanges)
{
    dm.Connect();
    EnterpriseRow company = dm.qryEnterprise.Row();
    company.readOnly = 1;
    dm.qryEnterprise.Post(company);   // posted, not committed
    dm.qryProduct.Insert(sampleProduct(QStringLiteral("P1")));
    // Disconnect commits both the posted company row and the inserted product, so the next Connect
    // sees them.
    dm.Disconnect();

    dm.Connect();
    EXPECT_EQ(dm.qryEnterprise.Row().readOnly, 1);
    // Once the company row is marked read-only, the catalogue is no longer editable.
    EXPECT_FALSE(dm.IsEditable());
    EXPECT_TRUE(dm.qryProduct.Read(QStringLiteral("P1")));
}

TEST_F(CatalogueTest, ServiceSwitchesWritableFileBetweenModes)
{
    dm.Connect();
    // While dm is connected, the file is in the engine's writable mode, and engineReadOnly shows
    // it read-only again after Disconnect.
    EXPECT_FALSE(IsDatabaseReadOnly(dm.trRead));
    dm.Disconnect();
    EXPECT_TRUE(engineReadOnly(path));   // read-only between runs
    dm.Connect();
    EXPECT_FALSE(IsDatabaseReadOnly(dm.trRead));
}

TEST_F(CatalogueTest, ReadOnlyFileIsOpenedWithoutTheService)
{
    dm.Connect();
    dm.Disconnect();   // leaves the engine's read-only mode on the file
    // With the file itself made read-only, Connect must not try to switch the engine's mode and
    // must open the file as it is.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);

    dm.Connect();
    EXPECT_TRUE(dm.DatabaseFileReadOnly);
    EXPECT_TRUE(IsDatabaseReadOnly(dm.trRead));   // nobody switched it
    // Writes fail here: ExecuteStatement reports false, and Post throws.
    EXPECT_FALSE(dm.ExecuteStatement(QStringLiteral("UPDATE ENTERPRISE SET NAME = 'x'")));
    EXPECT_THROW(dm.qryProductGroups.Post({1, QStringLiteral("g"), 0, 1}), DbError);
    dm.Disconnect();

    ::chmod(QFile::encodeName(path).constData(), 0644);
    // After the file's permissions are restored, the engine mode is still the read-only one that
    // the earlier Disconnect left.
    EXPECT_TRUE(engineReadOnly(path));
}

// What cannot be opened is said in one sentence; the engine's text stays for the details.
TEST_F(CatalogueTest, WhatIsNoOpenableCatalogueIsSaidPlainly)
{
    const QString damaged = dir.file(QStringLiteral("damaged.fdb"));
    // A missing file, filler bytes, an empty file, a folder and a database without the catalogue
    // tables each give one of two fixed sentences. The engine's own text is kept beside the
    // sentence.
    WriteBytes(damaged, QByteArray(40000, '\x5A'));
    WriteBytes(dir.file(QStringLiteral("empty.fdb")), QByteArray());
    QDir().mkpath(dir.file(QStringLiteral("folder.fdb")));
    {
        FbDatabase other;
        other.create(dir.file(QStringLiteral("other.fdb")));   // a database, but not a catalogue
        other.disconnect();
    }
    const struct {
        const char *file;
        QString sentence;
    } cases[] = {
        {"missing.fdb", QStringLiteral("Файл каталога %1 не найден")},
        {"damaged.fdb", QStringLiteral("Файл %1 не является каталогом")},
        {"empty.fdb", QStringLiteral("Файл %1 не является каталогом")},
        {"folder.fdb", QStringLiteral("Файл %1 не является каталогом")},
        {"other.fdb", QStringLiteral("Файл %1 не является каталогом")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        dm.DatabaseName = dir.file(QString::fromLatin1(c.file));
        try {
            dm.Connect();
            ADD_FAILURE() << "connected";
        } catch (const CatalogueOpenError &e) {
            EXPECT_EQ(e.message(), c.sentence.arg(dm.DatabaseName));
            EXPECT_FALSE(e.engineText().isEmpty());
        }
        // A failed Connect leaves dm disconnected each time, so the next case starts clean.
        EXPECT_FALSE(dm.IsConnected());
    }
    // The failed attempt did not change the damaged file's bytes.
    EXPECT_EQ(ReadBytes(damaged), QByteArray(40000, '\x5A'));   // left as it was
}

TEST_F(CatalogueTest, ExecuteStatementReportsOnlyAFlag)
{
    dm.Connect();
    EXPECT_TRUE(dm.ExecuteStatement(QStringLiteral("UPDATE ENTERPRISE SET INN = '7700'")));
    EXPECT_EQ(committed(QStringLiteral("SELECT INN FROM ENTERPRISE")), QVariantList{QStringLiteral("7700")});
    // A failing statement returns false instead of throwing.
    EXPECT_FALSE(dm.ExecuteStatement(QStringLiteral("UPDATE NO_SUCH_TABLE SET X = 1")));
    // A query with no rows gives an empty list.
    EXPECT_EQ(dm.qryCommand(QStringLiteral("SELECT CODE FROM PRODUCTS")), QVariantList{});
}

TEST_F(CatalogueTest, PartnerTextsLiveInMemoryOnly)
{
    dm.Connect();
    dm.qryEnterprise.SetPartner(QStringLiteral("ИП Петров"), QStringLiteral("Пётр"), QStringLiteral("+7 900"));
    EXPECT_EQ(dm.qryEnterprise.PartnerFullName(), QStringLiteral("ИП Петров"));
    EXPECT_EQ(dm.qryEnterprise.PartnerPhone(), QStringLiteral("+7 900"));
    // Reopening the company query keeps the partner texts set before.
    dm.qryEnterprise.Open();
    EXPECT_EQ(dm.qryEnterprise.PartnerTouch(), QStringLiteral("Пётр"));
}
