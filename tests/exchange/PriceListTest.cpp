#include "TestSupport.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/PriceListImport.h"
#include "exchange/SheetReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class PriceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        dm.qryProductGroups.Post({2, u"Инструмент"_s, 0, 2});
        ProductRow row;
        row.code = u"A-1"_s;
        row.name = u"Болт"_s;
        row.productGroupCode = 1;
        row.price = 10;
        row.rest = 5;
        row.maker = u"ACME"_s;
        row.quantityPack = 10;
        dm.qryProduct.Insert(row);
        row.code = u"A-2"_s;
        row.name = u"Гайка"_s;
        dm.qryProduct.Insert(row);
        dm.CommitWrite();
    }
    void TearDown() override { dm.Disconnect(); }

    static SheetTable Sheet(const QString &csv) { return ReadCsv(csv.toUtf8()); }

    TestDir dir;
    TDM dm;
};

TEST_F(PriceListTest, RowsAreReadAsTheWindowReadsThem)
{
    // code;name;group;price;pack;description;maker;rest;barcode
    const SheetTable sheet = Sheet(u"Код;Наименование;Группа;Цена;Упак;Описание;Марка;Склад;Штрихкод\n"
                                   u"A-1;Болт;9;12,50;10;;;3;\n"
                                   u";без кода;1;1;1;;;1;\n"
                                   u"A-3;;1;1;1;;;1;\n"
                                   u"ABCDEFGHIJKLMNOPQRSTUVWXY;Длинный код;2;1234.50;1;Описание;Марка;0;4600000000001\n"
                                   u"N-1;Новый;;7;1;;;2;\n"_s);
    PriceListColumns columns;
    columns.firstRow = 2;
    const PriceListPreview preview = ReadPriceList(sheet, columns, dm, 2);
    ASSERT_FALSE(preview.failed) << preview.failure.toStdString();
    ASSERT_EQ(preview.rows.size(), 3u);   // empty code or name: skipped
    const PriceListRow &existing = preview.rows[0];
    EXPECT_FALSE(existing.isAppend);
    EXPECT_EQ(existing.productGroupCode, 1);   // group 9 does not exist: the product's own
    EXPECT_EQ(existing.price->toString(), u"12.5"_s);
    EXPECT_EQ(ChangeOf(existing), RowChange::Changed);
    EXPECT_EQ(ChangeText(existing), u"цена 10.00 → 12.50; склад 5 → 3"_s);
    EXPECT_EQ(preview.rows[1].code, u"ABCDEFGHIJKLMNOPQRST"_s);   // cut to 20
    EXPECT_EQ(preview.rows[1].price->toString(), u"1234.5"_s);
    EXPECT_EQ(preview.rows[1].productGroupCode, 2);
    EXPECT_TRUE(preview.rows[2].isAppend);
    EXPECT_EQ(preview.rows[2].productGroupCode, 2);   // the group for new products
}

TEST_F(PriceListTest, SheetsThatDoNotFitEndTheRead)
{
    const struct {
        const char *what;
        QString csv;
        int barcodeColumn;
        size_t rowsKept;
        bool failed;
    } cases[] = {
        {"a blank as thousands separator", u"A-1;Болт;1;1 234,50;1;;;1\n"_s, 0, 0, true},
        {"barcode column beyond the used area", u"A-1;Болт;1;1;1;;;1\n"_s, 9, 0, true},
        {"the same without the barcode column", u"A-1;Болт;1;1;1;;;1\n"_s, 0, 1, false},
        {"an empty price after a good row", u"A-1;Болт;1;1;1;;;1\nA-2;Гайка;1;;1;;;1\n"_s, 0, 1, true},
        {"a group code that is no number", u"A-1;Болт;x;1;1;;;1\n"_s, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PriceListColumns columns;
        columns.barcode = c.barcodeColumn;
        const PriceListPreview preview = ReadPriceList(Sheet(c.csv), columns, dm, 0);
        EXPECT_EQ(preview.failed, c.failed);
        EXPECT_EQ(preview.rows.size(), c.rowsKept);
    }
    PriceListColumns backwards;
    backwards.barcode = 0;
    backwards.firstRow = 3;
    backwards.lastRow = 2;
    const PriceListPreview none = ReadPriceList(Sheet(u"A-1;Болт;1;1;1;;;1\nA-2;Гайка;1;1;1;;;1\nA-3;Винт;1;1;1;;;1\n"_s), backwards, dm, 0);
    EXPECT_FALSE(none.failed);
    EXPECT_TRUE(none.rows.empty());
}

TEST_F(PriceListTest, ImportUpdatesAddsAndZeroesStockByTheRules)
{
    PriceListColumns columns;
    columns.rest = 0;   // no stock column: imported products get 0
    columns.quantityPack = 0;
    columns.barcode = 0;
    columns.description = 0;
    columns.maker = 0;
    std::vector<PriceListRow> rows = ReadPriceList(Sheet(u"A-1;Болт новый;1;11;;;;\nN-1;Новинка;;7;;;;\n"_s), columns, dm, 2).rows;
    ASSERT_EQ(rows.size(), 2u);
    for (PriceListRow &row : rows)
        row.isSelect = true;

    const PriceListImportSummary without = ImportPriceList(dm, rows, {false, 0, false});
    EXPECT_EQ(without.updated, 1);
    EXPECT_EQ(without.added, 0);
    EXPECT_EQ(without.skipped, QStringList{u"N-1: нет в каталоге"_s});
    const ProductRow updated = *dm.qryProduct.Read(u"A-1"_s);
    EXPECT_EQ(updated.name, u"Болт"_s);   // the name stays
    EXPECT_EQ(updated.price, 11.0);
    EXPECT_EQ(updated.rest, 0.0);
    EXPECT_EQ(updated.maker, u"ACME"_s);   // no maker in the row: kept
    EXPECT_EQ(updated.quantityPack, 10.0);   // no pack column: kept

    const PriceListImportSummary with = ImportPriceList(dm, rows, {true, 2, true});
    EXPECT_EQ(with.updated, 1);   // imported again: updated again
    EXPECT_EQ(with.added, 1);
    const ProductRow added = *dm.qryProduct.Read(u"N-1"_s);
    EXPECT_EQ(added.productGroupCode, 2);
    EXPECT_EQ(added.quantityPack, 1.0);
    EXPECT_EQ(added.isStock, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->isStock, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-2"_s)->rest, 0.0);   // not imported: out of stock
    EXPECT_TRUE(rows[0].isImport && rows[1].isImport && rows[1].isAppend);
}

TEST_F(PriceListTest, ACodeMetTwiceEndsAsItsLastRowSays)
{
    PriceListColumns columns;
    columns.group = 0;
    columns.quantityPack = columns.description = columns.maker = columns.rest = columns.barcode = 0;
    columns.price = 3;
    std::vector<PriceListRow> rows =
        ReadPriceList(Sheet(u"A-1;Болт;11\nA-1;Болт;10\nN-1;Новинка;5\nN-1;Новинка;6\nA-2;Гайка;10\n"_s), columns, dm, 2).rows;
    for (PriceListRow &row : rows)
        row.isSelect = true;
    const PriceListImportSummary summary = ImportPriceList(dm, rows, {true, 2, false});
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->price, 10.0);   // back to what it was, but written
    EXPECT_EQ(dm.qryProduct.Read(u"N-1"_s)->price, 6.0);
    EXPECT_EQ(summary.added, 1);
    EXPECT_EQ(summary.updated, 4);
    EXPECT_EQ(summary.unchanged, 0);   // A-2 loses its stock of 5: no stock column means 0
    EXPECT_EQ(dm.qryProduct.Read(u"A-2"_s)->rest, 0.0);

    // The same list again: A-1 and N-1 move away and back, so only A-2 needs no write.
    const PriceListImportSummary again = ImportPriceList(dm, rows, {true, 2, false});
    EXPECT_EQ(again.updated, 5);
    EXPECT_EQ(again.unchanged, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->price, 10.0);
}

TEST_F(PriceListTest, AnImportThatFailsMidwayKeepsExactlyTheMarkedRows)
{
    // A catalogue that refuses one product's change, as a broken or locked record would.
    dm.dbMain.executeImmediate(dm.trWrite, u"CREATE EXCEPTION E_REFUSED 'refused'"_s);
    dm.CommitWrite();
    dm.dbMain.executeImmediate(dm.trWrite, u"CREATE TRIGGER T_REFUSE FOR PRODUCTS BEFORE INSERT AS BEGIN "
                                           u"IF (NEW.CODE = 'BAD') THEN EXCEPTION E_REFUSED; END"_s);
    dm.CommitWrite();
    QString csv;
    for (int i = 0; i < 6000; ++i)   // more than one batch
        csv += u"P-%1;Товар %1;%2\n"_s.arg(i).arg(i + 1);
    csv += u"BAD;Плохой;1\n"_s;
    PriceListColumns columns;
    columns.group = 0;
    columns.quantityPack = columns.description = columns.maker = columns.rest = columns.barcode = 0;
    columns.price = 3;
    std::vector<PriceListRow> rows = ReadPriceList(Sheet(csv), columns, dm, 1).rows;
    for (PriceListRow &row : rows)
        row.isSelect = true;
    EXPECT_THROW(ImportPriceList(dm, rows, {true, 1, false}), AppError);

    int marked = 0;
    for (const PriceListRow &row : rows) {
        const bool stored = dm.qryProduct.Read(row.code).has_value();
        EXPECT_EQ(stored, row.isImport) << row.code.toStdString();
        marked += row.isImport ? 1 : 0;
    }
    EXPECT_GT(marked, 0);   // the batches before the failure stay
    EXPECT_FALSE(rows.back().isImport);
}

} // namespace

namespace {

// The rows' stored products are used as the preview took them only while nothing was
// written since: a change made in between is read again, not overwritten unseen.
TEST_F(PriceListTest, AnImportReadsAgainWhatChangedSinceThePreview)
{
    PriceListColumns columns;
    columns.group = 0;
    columns.quantityPack = columns.description = columns.maker = columns.barcode = 0;
    columns.price = 3;
    columns.rest = 4;
    PriceListPreview preview = ReadPriceList(Sheet(u"A-1;Болт;10;5\nA-2;Гайка;12;5\n"_s), columns, dm, 0);
    for (PriceListRow &row : preview.rows)
        row.isSelect = true;
    ASSERT_EQ(ChangeOf(preview.rows[0]), RowChange::Unchanged);   // A-1 is as the sheet has it

    // Someone changes A-1 after the preview was read.
    ProductRow edited = *dm.qryProduct.Read(u"A-1"_s);
    edited.price = 99;
    dm.qryProduct.Update(u"A-1"_s, edited);
    dm.CommitWrite();

    const PriceListImportSummary summary = ImportPriceList(dm, preview.rows, {}, {}, preview.catalogueChanges);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->price, 10.0);   // the price list's price, written
    EXPECT_EQ(dm.qryProduct.Read(u"A-2"_s)->price, 12.0);
    EXPECT_EQ(summary.unchanged, 0);

    // Read at once before importing: the preview's picture is used and holds.
    PriceListPreview again = ReadPriceList(Sheet(u"A-1;Болт;11;5\nA-2;Гайка;12;5\n"_s), columns, dm, 0);
    for (PriceListRow &row : again.rows)
        row.isSelect = true;
    const PriceListImportSummary second = ImportPriceList(dm, again.rows, {}, {}, again.catalogueChanges);
    EXPECT_EQ(second.unchanged, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->price, 11.0);
}

} // namespace
