/*
 * Tests reading a price-list sheet into a preview matched against the catalogue, and importing the
 * ticked preview rows into it. The fixture builds a fresh catalogue file for each test. Each test
 * turns CSV text or a file into a sheet and calls ReadPriceList or ReadPriceListApart with a
 * column mapping and a group code for new products. The preview rows then go to ChangeOf,
 * ChangeText, RowReport, BlockOf and ImportPriceList, and the results are checked against products
 * read back through qryProduct. Rows must have isSelect set before ImportPriceList will take them,
 * and the import marks each row it stored with isImport.
 */
#include "TestSupport.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/PriceListImport.h"
#include "exchange/SheetReadProcess.h"
#include "exchange/SheetReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Fixture giving each test its own catalogue file in a temporary directory and a connected TDM
// holding two groups and two products.
class PriceListTest : public ::testing::Test {
protected:
    // Groups 1 and 2, and products A-1 and A-2, both in group 1 with price 10, stock 5 and pack
    // 10. The change texts the tests expect, such as "цена 10.00 → 12.50; склад 5 → 3", start from
    // these values.
    void SetUp() override
    {
        const QString path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        dm.qryProductGroups.Post({2, u"Инструмент"_s, 0, 2});
        // One ProductRow is inserted twice, so A-2 differs from A-1 only in code and name.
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
        // Commits the setup so the reads and imports in the tests see these rows.
        dm.CommitWrite();
    }
    // Disconnects before the members are destroyed. dm is destroyed before dir, so the database
    // file is released before its directory goes.
    void TearDown() override { dm.Disconnect(); }

    // Encodes the CSV text as UTF-8 bytes and parses them with ReadCsv, the same route the
    // raw-byte tests use.
    static SheetTable Sheet(const QString &csv) { return ReadCsv(csv.toUtf8()); }

    // Declared before dm, so it outlives the connection to the file inside it.
    TestDir dir;
    TDM dm;
};

// Default columns run 1 to 9 in the order of the header comment below. The header line is skipped
// only because firstRow is 2, not through header detection.
TEST_F(PriceListTest, RowsAreReadAsTheWindowReadsThem)
{
    // code;name;group;price;pack;description;maker;rest;barcode
    const SheetTable sheet = Sheet(u"Код;Наименование;Группа;Цена;Упак;Описание;Марка;Склад;Штрихкод\n"
                                   u"A-1;Болт;9;12,50;10;;;3;\n"
                                   u";без кода;1;1;1;;;1;\n"
                                   u"A-3;;1;1;1;;;1;\n"
                                   u"ABCDEFGHIJKLMNOPQRSTUVWXY;Длинный код;2;1234.50;1;Описание;Марка;0;4600000000001\n"
                                   u"N-1;Новый;;7;1;;;2;\n"_s);
    // Row numbers stay sheet lines, so the first data row reports sheetRow 2, not 1.
    PriceListColumns columns;
    columns.firstRow = 2;
    // The last argument, 2, is the group code that new products get.
    const PriceListPreview preview = ReadPriceList(sheet, columns, dm, 2);
    ASSERT_FALSE(preview.failed) << preview.failure.toStdString();
    // Five data lines: the one with an empty code and the one with an empty name are dropped,
    // leaving A-1, the long code and N-1.
    ASSERT_EQ(preview.rows.size(), 3u);   // empty code or name: skipped
    const PriceListRow &existing = preview.rows[0];
    EXPECT_FALSE(existing.isAppend);
    EXPECT_EQ(existing.productGroupCode, 1);   // group 9 does not exist: the product's own
    EXPECT_EQ(existing.unknownGroup, u"9"_s);
    EXPECT_EQ(existing.sheetRow, 2);
    // "12,50" reads as 12.5, so a comma is taken as the decimal separator. The long-code row shows
    // that "1234.50" with a dot reads as well.
    EXPECT_EQ(existing.price->toString(), u"12.5"_s);
    EXPECT_EQ(ChangeOf(existing), RowChange::Changed);
    // Prices print with two decimals and stock without: 10 → 12.50, and 5 → 3.
    EXPECT_EQ(ChangeText(existing), u"цена 10.00 → 12.50; склад 5 → 3"_s);
    EXPECT_EQ(preview.rows[1].code, u"ABCDEFGHIJKLMNOPQRST"_s);   // cut to 20
    EXPECT_TRUE(preview.rows[1].codeCut);
    EXPECT_TRUE(preview.rows[1].codeRefusal.isEmpty());
    EXPECT_EQ(preview.rows[1].price->toString(), u"1234.5"_s);
    EXPECT_EQ(preview.rows[1].productGroupCode, 2);
    EXPECT_TRUE(preview.rows[2].isAppend);
    EXPECT_EQ(preview.rows[2].productGroupCode, 2);   // the group for new products
}

// A number column holding something else is most likely the wrong column: the read ends
// there, saying where and why, and keeps the rows before.
TEST_F(PriceListTest, ReadApartTheRowsComeIntoThePreviewAsTheTableWouldGiveThem)
{
    // A title above the header, a header that moves the columns, a refused row, a cut code.
    const QString csv = u"Прайс от 1 мая\n\n"
                        u"Наименование;Код;Цена;Группа\n"
                        u"Болт;A-1;12,50;1\n"
                        u"Гайка;A-2;3;7\n"
                        u"Новый;ABCDEFGHIJKLMNOPQRSTUVWXY;5;\n"
                        u"Винт;B-\x01;1;2\n"_s;
    // Written to disk so ReadPriceListApart and ReadSheetFile both read the same UTF-8 bytes from
    // the same path.
    const QString path = dir.file(u"прайс.csv"_s);
    WriteBytes(path, csv.toUtf8());
    PriceListColumns columns;
    // Reading the file apart must give the same preview as reading the whole sheet first. The loop
    // below compares them field by field.
    const PriceListPreview apart = ReadPriceListApart(path, columns, dm, 2);
    const PriceListPreview whole = ReadPriceList(ReadSheetFile(path), columns, dm, 2);
    EXPECT_EQ(apart.headerRow, 3);
    EXPECT_EQ(apart.headerNote, whole.headerNote);
    EXPECT_EQ(apart.columns.code, 2);
    EXPECT_EQ(apart.failed, whole.failed);
    // None of the four data rows is dropped. The unknown group, the cut code and the refused code
    // are all kept as rows, each with its mark.
    ASSERT_EQ(apart.rows.size(), 4u);
    ASSERT_EQ(apart.rows.size(), whole.rows.size());
    for (size_t i = 0; i < apart.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(apart.rows[i].sheetRow, whole.rows[i].sheetRow);
        EXPECT_EQ(apart.rows[i].code, whole.rows[i].code);
        EXPECT_EQ(apart.rows[i].name, whole.rows[i].name);
        EXPECT_EQ(apart.rows[i].price, whole.rows[i].price);
        EXPECT_EQ(apart.rows[i].productGroupCode, whole.rows[i].productGroupCode);
        EXPECT_EQ(apart.rows[i].unknownGroup, whole.rows[i].unknownGroup);
        EXPECT_EQ(apart.rows[i].codeRefusal, whole.rows[i].codeRefusal);
        EXPECT_EQ(apart.rows[i].stored.has_value(), whole.rows[i].stored.has_value());
        EXPECT_EQ(ChangeText(apart.rows[i]), ChangeText(whole.rows[i]));
    }
    EXPECT_EQ(apart.rows[0].sheetRow, 4);
    EXPECT_TRUE(apart.rows[0].stored.has_value());
    EXPECT_EQ(apart.rows[1].unknownGroup, u"7"_s);
    EXPECT_TRUE(apart.rows[2].codeCut);
    // The code "B-" followed by U+0001 holds a control character, so the row carries a refusal
    // text instead of being dropped.
    EXPECT_FALSE(apart.rows[3].codeRefusal.isEmpty());
}

TEST_F(PriceListTest, ANumberCellThatIsNoNumberEndsTheRead)
{
    // rowsKept counts the rows before the failing one, which the preview still holds.
    const struct {
        const char *what;
        QString csv;
        size_t rowsKept;
        QString failure;   // empty: the read does not fail
    } cases[] = {
        {"a blank as thousands separator", u"A-1;Болт;1;1 234,50;1;;;1\n"_s, 0,
         u"в строке 1 в колонке 4 (цена) стоит «1 234,50», а не число"_s},
        {"a dash after a good row", u"A-1;Болт;1;1;1;;;1\nA-2;Гайка;1;—;1;;;1\n"_s, 1,
         u"в строке 2 в колонке 4 (цена) стоит «—», а не число"_s},
        {"a price out of range", u"A-1;Болт;1;1e308;1;;;1\n"_s, 0,
         u"в строке 1 в колонке 4 (цена) число «1e308» вне допустимого диапазона"_s},
        {"a pack out of range", u"A-1;Болт;1;1;1E15;;;1\n"_s, 0,
         u"в строке 1 в колонке 5 (в упаковке) число «1E15» вне допустимого диапазона"_s},
        {"a stock out of range", u"A-1;Болт;1;1;1;;;-1,5e300\n"_s, 0,
         u"в строке 1 в колонке 8 (на складе) число «-1,5e300» вне допустимого диапазона"_s},
        {"the largest price there is", u"A-1;Болт;1;922337203685477,5807;1;;;1\n"_s, 1, {}},
        {"empty number cells are no values", u"A-1;Болт;1;;;;;\nA-2;Гайка;1;;;;;1\n"_s, 2, {}},
    };
    // Default columns put price in 4, pack in 5 and stock in 8. The failure text names the sheet
    // line, the column number and that column's title.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PriceListPreview preview = ReadPriceList(Sheet(c.csv), PriceListColumns{}, dm, 0);
        // failed is set exactly when a failure text is given. The empty-cell case shows that empty
        // number cells are no failure.
        EXPECT_EQ(preview.failed, !c.failure.isEmpty());
        EXPECT_EQ(preview.failure, c.failure);
        EXPECT_EQ(preview.rows.size(), c.rowsKept);
    }
    // A firstRow after lastRow gives an empty preview, not a failure.
    PriceListColumns backwards;
    backwards.firstRow = 3;
    backwards.lastRow = 2;
    const PriceListPreview none = ReadPriceList(Sheet(u"A-1;Болт;1;1;1;;;1\nA-2;Гайка;1;1;1;;;1\nA-3;Винт;1;1;1;;;1\n"_s), backwards, dm, 0);
    EXPECT_FALSE(none.failed);
    EXPECT_TRUE(none.rows.empty());
}

// A price list that ends before the mapped columns (no barcodes, no stock at all) reads
// them as empty cells.
TEST_F(PriceListTest, ColumnsBeyondTheSheetAreEmpty)
{
    // Each case has two rows, A-1 in the catalogue and N-1 not. The price and group must read
    // while the cells from stock onward are absent or empty.
    const struct {
        const char *what;
        QString csv;
    } cases[] = {
        {"four columns of nine mapped", u"A-1;Болт;1;12\nN-1;Новинка;2;7\n"_s},
        {"the stock and barcode columns empty everywhere", u"A-1;Болт;1;12;10;;;;\nN-1;Новинка;2;7;1;;;;\n"_s},
        {"only the barcode column empty", u"A-1;Болт;1;12;10;;;3;\nN-1;Новинка;2;7;1;;;4;\n"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PriceListPreview preview = ReadPriceList(Sheet(c.csv), PriceListColumns{}, dm, 0);
        EXPECT_FALSE(preview.failed) << preview.failure.toStdString();
        ASSERT_EQ(preview.rows.size(), 2u);
        EXPECT_EQ(preview.rows[0].price->toString(), u"12"_s);
        EXPECT_TRUE(preview.rows[0].barcode.isEmpty());
        EXPECT_EQ(preview.rows[1].productGroupCode, 2);
    }
    // Imported, the empty stock is no stock, as without the column.
    std::vector<PriceListRow> rows = ReadPriceList(Sheet(cases[0].csv), PriceListColumns{}, dm, 0).rows;
    // Only A-1 is ticked, so the default options only update it.
    rows[0].isSelect = true;
    ImportPriceList(dm, rows, {});
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->price, 12.0);
    // The empty stock cell stores 0, while the empty pack keeps the stored 10.
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->rest, 0.0);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->quantityPack, 10.0);   // no pack: kept
}

// The first row read with two cells filled is a header when it names two columns and
// holds no number; it is skipped, and the columns it names are taken from it.
TEST_F(PriceListTest, AHeaderRowIsSkippedAndSetsTheColumnsItNames)
{
    PriceListColumns mapped;   // the window's defaults: 1 to 9
    PriceListColumns fromRow3;
    fromRow3.firstRow = 3;
    const struct {
        const char *what;
        QString csv;
        PriceListColumns given;
        // headerRow 0 means no header was found. A 0 in the columns vector means the field is not
        // read.
        int headerRow;
        // A title the header does not know leaves its field at the given column, unless a known
        // title takes that column. In the partly recognised case the stock title takes 4, so the
        // price drops to 0 while the group keeps 3.
        std::vector<int> columns;   // code, name, group, price, rest as read
        QStringList codes;          // the rows read
        QString note;
    } cases[] = {
        {"the preview's own titles", u"Код;Наименование;Группа;Цена;Кол-во в упак.;Описание;Торговая марка;На складе;Штрихкод\n"
                                     u"A-1;Болт;1;12;10;;;3;\n"_s,
         mapped, 1, {1, 2, 3, 4, 8}, {u"A-1"_s},
         u"Строка 1 — заголовок; номера колонок взяты из него: код — 1, наименование — 2, группа — 3, цена — 4, "
         u"в упаковке — 5, описание — 6, торговая марка — 7, на складе — 8, штрихкод — 9"_s},
        {"other titles in another order, any case and blanks", u" НАИМЕНОВАНИЕ ;артикул;Цена;Остаток:\nБолт;A-1;12;3\n"_s,
         mapped, 1, {2, 1, 0, 3, 4}, {u"A-1"_s},
         u"Строка 1 — заголовок; номера колонок взяты из него: код — 2, наименование — 1, цена — 3, на складе — 4; "
         u"не читается: группа"_s},
        {"a title above the table", u"Прайс-лист ООО «Ромашка»\n\nКод;Товар;Цена;Бренд;Штрих-код\nA-1;Болт;12;ACME;460\n"_s,
         mapped, 3, {1, 2, 0, 3, 8}, {u"A-1"_s}, {}},
        {"partly recognised: the titles it knows", u"Код;Наименование товара;Цена опт.;Склад\nA-1;Болт;12;3\n"_s,
         mapped, 1, {1, 2, 3, 0, 4}, {u"A-1"_s}, {}},   // the price's 4 is the stock's now
        {"titles in a data row with numbers: data", u"Марка;Товар;1;12;1;;;3\nA-1;Болт;1;12;1;;;3\n"_s,
         mapped, 0, {1, 2, 3, 4, 8}, {u"Марка"_s, u"A-1"_s}, {}},
        {"one title alone: data", u"Артикул;Название товара\n"_s, mapped, 0, {1, 2, 3, 4, 8}, {u"Артикул"_s}, {}},
        {"a header above the first row read is not looked at", u"Код;Наименование\nA-1;Болт;1;12\nA-2;Гайка;1;13\n"_s,
         fromRow3, 0, {1, 2, 3, 4, 8}, {u"A-2"_s}, {}},
    };
    // Each case checks the header line found, the columns used, the codes of the rows read and,
    // where given, the note.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PriceListPreview preview = ReadPriceList(Sheet(c.csv), c.given, dm, 0);
        EXPECT_FALSE(preview.failed) << preview.failure.toStdString();
        EXPECT_EQ(preview.headerRow, c.headerRow);
        const PriceListColumns &used = preview.columns;
        EXPECT_EQ((std::vector<int>{used.code, used.name, used.group, used.price, used.rest}), c.columns);
        QStringList codes;
        for (const PriceListRow &row : preview.rows)
            codes << row.code;
        EXPECT_EQ(codes, c.codes);
        if (!c.note.isEmpty()) {
            EXPECT_EQ(preview.headerNote, c.note);
        }
        // The note is present exactly when a header row was found.
        EXPECT_EQ(preview.headerNote.isEmpty(), c.headerRow == 0);
    }
    // The price list as the header read it.
    const PriceListPreview preview = ReadPriceList(Sheet(cases[1].csv), mapped, dm, 0);
    ASSERT_EQ(preview.rows.size(), 1u);
    EXPECT_EQ(preview.rows[0].name, u"Болт"_s);
    EXPECT_EQ(preview.rows[0].price->toString(), u"12"_s);
    EXPECT_EQ(preview.rows[0].rest, 3.0);
}

// A group the catalogue lacks is said on its row; a new product goes to the group for new
// products only when one is chosen, and that group is needed only when a ticked new row
// has no group of its own.
TEST_F(PriceListTest, UnknownGroupsAreSaidAndTheGroupForNewOnesIsNeededOnlyWhenARowLacksOne)
{
    // Only code, name, group and price are read.
    PriceListColumns columns;
    columns.quantityPack = columns.description = columns.maker = columns.rest = columns.barcode = 0;
    // A-1 exists but names the unknown group 999, and N-1 is new with group 999. N-2 is new with
    // known group 2, and N-3 is new with no group.
    const QString csv = u"A-1;Болт;999;12\nN-1;Новинка;999;5\nN-2;С группой;2;5\nN-3;Без группы;;5\n"_s;
    const auto read = [&] { return ReadPriceList(Sheet(csv), columns, dm, 0).rows; };
    const std::vector<PriceListRow> rows = read();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].productGroupCode, 1);   // an existing product keeps its group
    // With no stock column the stock change reads 5 → 0. The unknown group is reported but leaves
    // A-1 in group 1.
    EXPECT_EQ(RowReport(rows[0], {}), u"цена 10.00 → 12.00; склад 5 → 0; группы «999» нет в каталоге, группа товара не меняется"_s);
    // The read passed 0 as the group for new products, so N-1 gets no group code.
    EXPECT_EQ(rows[1].productGroupCode, 0);
    EXPECT_EQ(rows[1].unknownGroup, u"999"_s);
    // Options appear in the order: add new products, the group for new products, then a third
    // flag. With adding on and group 2 chosen, the report says where N-1 will go.
    EXPECT_EQ(RowReport(rows[1], {true, 2, false}), u"новый товар; группы «999» нет в каталоге, товар пойдёт в группу для нового товара"_s);

    using B = RowBlock;
    const struct {
        const char *what;
        PriceListImportOptions options;
        std::vector<RowBlock> blocks;
        bool neededForAll, neededForN2;   // all rows ticked; A-1 and N-2 ticked
    } cases[] = {
        {"new products not added", {false, 0, false}, {B::None, B::NewNotAdded, B::NewNotAdded, B::NewNotAdded}, false, false},
        {"added, no group chosen", {true, 0, false}, {B::None, B::NoGroup, B::None, B::NoGroup}, true, false},
        {"added, a group chosen", {true, 1, false}, {B::None, B::None, B::None, B::None}, false, false},
    };
    // BlockOf gives NewNotAdded to every new row when adding is off. With adding on and no group
    // chosen, it gives NoGroup to N-1 and N-3 only. A chosen group clears every block.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PriceListRow> ticked = rows;
        std::vector<RowBlock> blocks;
        for (PriceListRow &row : ticked) {
            row.isSelect = true;
            blocks.push_back(BlockOf(row, c.options));
        }
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(NewProductGroupNeeded(ticked, c.options), c.neededForAll);
        // With N-1 and N-3 unticked, the ticked rows are A-1 and N-2, both with a group, so no
        // group for new products is needed.
        ticked[1].isSelect = ticked[3].isSelect = false;
        EXPECT_EQ(NewProductGroupNeeded(ticked, c.options), c.neededForN2);
    }

    // No group chosen: the rows that have one are imported, the others are reported.
    std::vector<PriceListRow> imported = read();
    for (PriceListRow &row : imported)
        row.isSelect = true;
    EXPECT_EQ(RowReport(imported[1], {true, 0, false}),
              u"не импортируется: новый товар без группы: группы «999» нет в каталоге, а группа для нового товара не выбрана"_s);
    const PriceListImportSummary summary = ImportPriceList(dm, imported, {true, 0, false});
    EXPECT_EQ(summary.updated, 1);
    EXPECT_EQ(summary.added, 1);
    ASSERT_EQ(summary.skipped.size(), 2u);
    EXPECT_EQ(summary.skipped[0].sheetRow, 2);
    EXPECT_EQ(summary.skipped[0].block, RowBlock::NoGroup);
    EXPECT_EQ(summary.skipped[1].sheetRow, 4);
    EXPECT_EQ(summary.skipped[1].reason, u"новый товар без группы: в строке её нет, а группа для нового товара не выбрана"_s);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->productGroupCode, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"N-2"_s)->productGroupCode, 2);
    EXPECT_FALSE(dm.qryProduct.Read(u"N-1"_s));

    // A group chosen: the rows without one of their own go there.
    const PriceListImportSummary chosen = ImportPriceList(dm, imported, {true, 1, false});
    EXPECT_TRUE(chosen.skipped.empty());
    EXPECT_EQ(dm.qryProduct.Read(u"N-1"_s)->productGroupCode, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"N-3"_s)->productGroupCode, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"N-2"_s)->productGroupCode, 2);
}

// A code the catalogue must not hold is refused on its row, whatever is ticked: codes that
// the cut to 20 characters makes equal (each row naming the other), control characters,
// a character that Windows-1251 cannot store.
TEST_F(PriceListTest, RefusedCodesAreNeverStored)
{
    // The two codes match in their first 20 characters and differ only after them, so cutting to
    // 20 makes them equal.
    const QString long1 = u"ABCDEFGHIJKLMNOPQRSTUV-1"_s, long2 = u"ABCDEFGHIJKLMNOPQRSTUV-2"_s;
    const struct {
        const char *what;
        QByteArray csv;
        std::vector<QString> refusals;   // by row
        QString shownCode;               // of the first row
    } cases[] = {
        {"two codes equal after the cut", (long1 + u";Один;1;1\n"_s + long2 + u";Два;1;2\n"_s).toUtf8(),
         {u"код после обрезки до 20 символов совпадает с кодом строки 2"_s,
          u"код после обрезки до 20 символов совпадает с кодом строки 1"_s},
         u"ABCDEFGHIJKLMNOPQRST"_s},
        {"twenty characters and more", (long1.left(20) + u";Один;1;1\nX;Икс;1;1\n"_s + long1 + u";Два;1;2\n"_s + long2 +
                                        u";Три;1;3\n"_s).toUtf8(),
         {u"код после обрезки до 20 символов совпадает с кодами строк 3, 4"_s, {},
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 4"_s,
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 3"_s},
         u"ABCDEFGHIJKLMNOPQRST"_s},
        {"many codes equal after the cut", QStringLiteral("ABCDEFGHIJKLMNOPQRSTUV-1;Один;1;1\nABCDEFGHIJKLMNOPQRSTUV-2;Два;1;1\n"
                                                          "ABCDEFGHIJKLMNOPQRSTUV-3;Три;1;1\nABCDEFGHIJKLMNOPQRSTUV-4;Четыре;1;1\n"
                                                          "ABCDEFGHIJKLMNOPQRSTUV-5;Пять;1;1\n").toUtf8(),
         {u"код после обрезки до 20 символов совпадает с кодами строк 2, 3, 4 и других"_s,
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 3, 4 и других"_s,
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 2, 4 и других"_s,
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 2, 3 и других"_s,
          u"код после обрезки до 20 символов совпадает с кодами строк 1, 2, 3 и других"_s},
         u"ABCDEFGHIJKLMNOPQRST"_s},
        {"one long code twice is one product", (long1 + u";Один;1;1\n"_s + long1 + u";Один;1;2\n"_s).toUtf8(),
         {{}, {}}, u"ABCDEFGHIJKLMNOPQRST"_s},
        {"a NUL byte", QByteArray("A\0-1;Nul;1;1\n", 14), {u"код содержит управляющий символ U+0000"_s}, u"A\uFFFD-1"_s},
        {"a tab inside quotes", QByteArray("\"A\t1\";Tab;1;1\n"), {u"код содержит управляющий символ U+0009"_s},
         u"A\uFFFD1"_s},
        {"a line break inside quotes", QByteArray("\"A\n1\";Break;1;1\n"), {u"код содержит управляющий символ U+000A"_s},
         u"A\uFFFD1"_s},
        {"DEL", QByteArray("A\x7f" "1;Del;1;1\n"), {u"код содержит управляющий символ U+007F"_s}, u"A\uFFFD1"_s},
        {"a character beyond Windows-1251", u"A-\u4E00;Иероглиф;1;1\n"_s.toUtf8(),
         {u"в коде знак «\u4E00» (U+4E00), которого нет в кодировке каталога (Windows-1251)"_s}, u"A-\u4E00"_s},
    };
    // Only code, name, group and price are read.
    PriceListColumns columns;
    columns.quantityPack = columns.description = columns.maker = columns.rest = columns.barcode = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Group 1 goes to new products, so no row here is blocked by a missing group.
        std::vector<PriceListRow> rows = ReadPriceList(ReadCsv(c.csv), columns, dm, 1).rows;
        ASSERT_EQ(rows.size(), c.refusals.size());
        // VisibleCode shows a control character as U+FFFD, but leaves a character outside
        // Windows-1251 as it is.
        EXPECT_EQ(VisibleCode(rows[0].code), c.shownCode);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(RowRefusal(rows[i]), c.refusals[i]) << i;
            rows[i].isSelect = true;
            if (!c.refusals[i].isEmpty()) {
                // A refused row's report is its refusal text after "не импортируется: ", whatever
                // options are given.
                EXPECT_EQ(RowReport(rows[i], {}), u"не импортируется: "_s + c.refusals[i]);
            }
        }
        // Every row is ticked and adding is on, so only the refusals keep rows out.
        const PriceListImportSummary summary = ImportPriceList(dm, rows, {true, 1, false});
        size_t refused = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (!c.refusals[i].isEmpty()) {
                ++refused;
                EXPECT_FALSE(rows[i].isImport) << i;
            }
        ASSERT_EQ(summary.skipped.size(), refused);
        for (const SkippedRow &skipped : summary.skipped)
            EXPECT_EQ(skipped.reason, c.refusals[size_t(skipped.sheetRow - 1)]);
    }
    // Nothing of the refused codes reached the catalogue: only X and the long code read twice.
    EXPECT_EQ(dm.qryCommand(u"SELECT COUNT(*) FROM PRODUCTS"_s).value(0).toInt(), 4);
}

TEST_F(PriceListTest, ImportUpdatesAddsAndZeroesStockByTheRules)
{
    PriceListColumns columns;
    // Every column after price is unmapped, and a missing stock column stores 0 for imported
    // products.
    columns.rest = 0;   // no stock column: imported products get 0
    columns.quantityPack = 0;
    columns.barcode = 0;
    columns.description = 0;
    columns.maker = 0;
    // A-1 comes with a new name and price 11. N-1 is new with no group, and the read gives it
    // group 2.
    std::vector<PriceListRow> rows = ReadPriceList(Sheet(u"A-1;Болт новый;1;11;;;;\nN-1;Новинка;;7;;;;\n"_s), columns, dm, 2).rows;
    ASSERT_EQ(rows.size(), 2u);
    for (PriceListRow &row : rows)
        row.isSelect = true;

    // Adding is off: only A-1 is written, and N-1 is reported as skipped with its sheet line,
    // code, block and reason.
    const PriceListImportSummary without = ImportPriceList(dm, rows, {false, 0, false});
    EXPECT_EQ(without.updated, 1);
    EXPECT_EQ(without.added, 0);
    ASSERT_EQ(without.skipped.size(), 1u);   // said, not silently left out
    EXPECT_EQ(without.skipped[0].sheetRow, 2);
    EXPECT_EQ(without.skipped[0].code, u"N-1"_s);
    EXPECT_EQ(without.skipped[0].block, RowBlock::NewNotAdded);
    EXPECT_EQ(without.skipped[0].reason, u"товара нет в каталоге, а добавление отсутствующих позиций не включено"_s);
    // The update takes the price and the zero stock. The stored name, maker and pack stay, because
    // the row offers no maker or pack and the name is not overwritten.
    const ProductRow updated = *dm.qryProduct.Read(u"A-1"_s);
    EXPECT_EQ(updated.name, u"Болт"_s);   // the name stays
    EXPECT_EQ(updated.price, 11.0);
    EXPECT_EQ(updated.rest, 0.0);
    EXPECT_EQ(updated.maker, u"ACME"_s);   // no maker in the row: kept
    EXPECT_EQ(updated.quantityPack, 10.0);   // no pack column: kept

    // Adding is on with group 2, and the third flag is set. N-1 is added with pack 1, and
    // afterwards the imported products hold isStock 1 while A-2, absent from the list, holds stock
    // 0.
    const PriceListImportSummary with = ImportPriceList(dm, rows, {true, 2, true});
    EXPECT_EQ(with.updated, 1);   // imported again: updated again
    EXPECT_EQ(with.added, 1);
    const ProductRow added = *dm.qryProduct.Read(u"N-1"_s);
    EXPECT_EQ(added.productGroupCode, 2);
    EXPECT_EQ(added.quantityPack, 1.0);
    EXPECT_EQ(added.isStock, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-1"_s)->isStock, 1);
    EXPECT_EQ(dm.qryProduct.Read(u"A-2"_s)->rest, 0.0);   // not imported: out of stock
    // The import marks both rows isImport, and N-1 keeps isAppend after being added.
    EXPECT_TRUE(rows[0].isImport && rows[1].isImport && rows[1].isAppend);
}

TEST_F(PriceListTest, ACodeMetTwiceEndsAsItsLastRowSays)
{
    PriceListColumns columns;
    columns.group = 0;
    columns.quantityPack = columns.description = columns.maker = columns.rest = columns.barcode = 0;
    // Only code, name and price, the price in column 3, are read.
    columns.price = 3;
    std::vector<PriceListRow> rows =
        ReadPriceList(Sheet(u"A-1;Болт;11\nA-1;Болт;10\nN-1;Новинка;5\nN-1;Новинка;6\nA-2;Гайка;10\n"_s), columns, dm, 2).rows;
    for (PriceListRow &row : rows)
        row.isSelect = true;
    // Rows with the same code are applied in sheet order, so the last one decides the stored
    // value.
    const PriceListImportSummary summary = ImportPriceList(dm, rows, {true, 2, false});
    // A-1 goes 10 → 11 → 10, and both writes count as updates even though the price ends where it
    // began.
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
    // 6000 new products, each with a price of its index plus one, and BAD last, so the failure
    // comes after earlier batches were written.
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
    // The import throws AppError when the catalogue refuses BAD.
    EXPECT_THROW(ImportPriceList(dm, rows, {true, 1, false}), AppError);

    int marked = 0;
    for (const PriceListRow &row : rows) {
        const bool stored = dm.qryProduct.Read(row.code).has_value();
        // For every row, being in the catalogue must match isImport: rows in batches written
        // before the failure are marked, and the rest are not.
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
    // The price is read from column 3 and the stock from column 4.
    columns.price = 3;
    columns.rest = 4;
    PriceListPreview preview = ReadPriceList(Sheet(u"A-1;Болт;10;5\nA-2;Гайка;12;5\n"_s), columns, dm, 0);
    for (PriceListRow &row : preview.rows)
        row.isSelect = true;
    // The sheet holds A-1 at price 10 and stock 5, as the catalogue has it, while A-2's price 12
    // differs.
    ASSERT_EQ(ChangeOf(preview.rows[0]), RowChange::Unchanged);   // A-1 is as the sheet has it

    // Someone changes A-1 after the preview was read.
    ProductRow edited = *dm.qryProduct.Read(u"A-1"_s);
    edited.price = 99;
    dm.qryProduct.Update(u"A-1"_s, edited);
    dm.CommitWrite();

    // Given the preview's catalogueChanges, the import notices the write since the preview. It
    // reads A-1 again instead of trusting the preview's Unchanged, writes 10, and counts no row
    // unchanged.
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
