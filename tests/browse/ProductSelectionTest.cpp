/*
 * Tests the product search. BuildProductCondition and ProductStatusText are checked as text.
 * ProductList is tested over a small Firebird catalogue for its search, its in-memory filters,
 * thumbnails, trade marks and group counts, re-reading, failed reads and the background read.
 * ProductTable is compared with the database's own statement on a catalogue built to be awkward,
 * covering selection and order, reading in halves, and bringing a table up to date with
 * ReadChanges against a whole read. Each fixture creates a fresh catalogue file in its own TestDir
 * in SetUp.
 */
#include "TestSupport.h"

#include "browse/GroupTree.h"
#include "browse/ProductSelection.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

TEST(ProductCondition, BuiltFromTextGroupsMakerAndNovelty)
{
    // The ProductSearch fields are: text, group code lists, maker, new only. The text is
    // lowercased into a LIKE on both Name and Code. The group list goes into IN as given, the
    // maker is compared with =, and newOnly adds IsNew = 1.
    EXPECT_EQ(BuildProductCondition({QStringLiteral("Болт"), {QStringLiteral("'12','15'")}, QStringLiteral("ACME"), true}),
              QStringLiteral("WHERE (Lower(Name) LIKE '%болт%' OR Lower(Code) LIKE '%болт%') AND ProductGroupCode IN ('12','15')"
                             " AND Maker = 'ACME' AND IsNew = 1 "));
    // The quote in the text is doubled to o''neil, and AllMakersText adds no maker condition.
    EXPECT_EQ(BuildProductCondition({QStringLiteral("O'Neil"), {}, AllMakersText, false}),
              QStringLiteral("WHERE (Lower(Name) LIKE '%o''neil%' OR Lower(Code) LIKE '%o''neil%')"));
    // An empty text still gives the LIKE clause with '%%'. The quote in the maker is doubled as
    // well.
    EXPECT_EQ(BuildProductCondition({QString(), {}, QStringLiteral("Д'Арт"), false}),
              QStringLiteral("WHERE (Lower(Name) LIKE '%%' OR Lower(Code) LIKE '%%') AND Maker = 'Д''Арт'"));
}

TEST(ProductCondition, StatusTextInItsOrder)
{
    // A set first argument gives "Под заказ" even with the third set. A second argument of 0 gives
    // "Временно отсутствует" before the novelty text is considered.
    EXPECT_EQ(ProductStatusText(1, 0, 1), QStringLiteral("Под заказ"));
    EXPECT_EQ(ProductStatusText(0, 0, 1), QStringLiteral("Временно отсутствует"));
    EXPECT_EQ(ProductStatusText(0, 5, 1), QStringLiteral("Новинка!"));
    EXPECT_EQ(ProductStatusText(0, 5, 0), QString());
    // A stock of -2 gives no text at all, so only zero counts as missing.
    EXPECT_EQ(ProductStatusText(0, -2, 0), QString());   // negative stock counts as in stock
}

namespace {

class ProductListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = dir.file(QStringLiteral("c.fdb"));
        // CreateCatalogue makes the schema in the temporary file, and dm is then connected to it.
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        // A 4x4 three-channel bitmap needs 48 bytes, all set to 100 here. The JPEG bytes are kept
        // so that SmallImage can be compared with them.
        Bitmap bitmap{4, 4, 3, std::vector<uint8_t>(48, 100)};
        thumbnail = EncodeJpeg(bitmap, 80);
        // The arguments are: code, name, price, rest, isOrder, maker, picture, group. A1 matches
        // "болт" by name in upper case and xболт-2 by code. D4 and E5 differ only in the character
        // after "50" and in the case of their maker.
        add(QStringLiteral("A1"), QStringLiteral("БОЛТ М6"), 10, 5, 0, QStringLiteral("ACME"), true, 7);
        add(QStringLiteral("xболт-2"), QStringLiteral("Шуруп"), 20, 0, 0, QStringLiteral("acme2"), false, 7);
        add(QStringLiteral("C3"), QStringLiteral("Кабель O'Neil"), 30, 0, 1, QString(), true, 8);
        add(QStringLiteral("D4"), QStringLiteral("Гайка 50%"), 40, 3, 0, QStringLiteral("Zeta"), false, 8);
        add(QStringLiteral("E5"), QStringLiteral("Гайка 50x"), 50, 3, 0, QStringLiteral("zeta"), false, 8);
        // The rows are committed so that the list's reads can see them.
        dm.CommitWrite();
    }

    void add(const QString &code, const QString &name, double price, double rest, qint16 isOrder, const QString &maker,
             bool picture, qint32 group)
    {
        ProductRow p;
        p.code = code;
        p.name = name;
        p.price = price;
        p.rest = rest;
        p.isOrder = isOrder;
        p.maker = maker;
        p.productGroupCode = group;
        // Only products with the flag get the thumbnail. The rest keep the default of ProductRow.
        if (picture)
            p.smallImage = thumbnail;
        dm.qryProduct.Insert(p);
    }

    // Maps the visible indexes into Rows to codes, in visible order.
    QStringList codes(const ProductList &list)
    {
        QStringList out;
        for (int i : list.Visible())
            out << list.Rows()[size_t(i)].code;
        return out;
    }

    // Declared before dm, so dm is destroyed first and the directory outlives the connection.
    TestDir dir;
    TDM dm;
    QByteArray thumbnail;
};

} // namespace

TEST_F(ProductListTest, SearchMatchesNamesAndCodesWithoutRegardToCase)
{
    ProductList list(dm);
    list.Open(ProductSearch{QStringLiteral("Болт"), {}, AllMakersText, false});
    // Both rows match, one by name and one by code. xболт-2 at price 20 comes before A1 at 10.
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("xболт-2"), QStringLiteral("A1")}));   // price descending

    list.Open(ProductSearch{QStringLiteral("o'neil"), {}, AllMakersText, false});
    EXPECT_EQ(codes(list), QStringList{QStringLiteral("C3")});

    // "%" and "_" are wildcards of the comparison.
    list.Open(ProductSearch{QStringLiteral("гайка 50_"), {}, AllMakersText, false});
    // The _ before the end matches both "%" and "x", so D4 and E5 are found.
    EXPECT_EQ(codes(list).size(), 2);

    list.Open(ProductSearch{QString(), {QStringLiteral("'8'")}, QStringLiteral("Zeta"), false});
    // E5's maker is "zeta", so the maker comparison keeps case and only D4 passes.
    EXPECT_EQ(codes(list), QStringList{QStringLiteral("D4")});
}

TEST_F(ProductListTest, FiltersApplyToFetchedRowsWithoutAQuery)
{
    ProductList list(dm);
    list.Open(ProductSearch{QString(), {}, AllMakersText, false});
    ASSERT_EQ(list.Rows().size(), 5u);
    // The current row is given as D4's index in Rows.
    list.SetCurrent(int(std::find_if(list.Rows().begin(), list.Rows().end(),
                                     [](const ProductListRow &r) { return r.code == QStringLiteral("D4"); })
                        - list.Rows().begin()));

    // Take the products away underneath: the filter must not look at the database.
    dm.ExecuteStatement(QStringLiteral("DELETE FROM PRODUCTS"));
    // The first flag hides xболт-2, which has rest 0 and is not made to order. The order stays by
    // price descending: 50, 40, 30, 10.
    list.SetFilter(true, false);
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("E5"), QStringLiteral("D4"), QStringLiteral("C3"), QStringLiteral("A1")}));
    EXPECT_EQ(list.CurrentRow()->code, QStringLiteral("D4"));   // the current product stays
    // The second flag keeps only rows with a thumbnail: C3 and A1.
    list.SetFilter(true, true);
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("C3"), QStringLiteral("A1")}));   // made to order passes
    // D4 has no thumbnail and is now hidden, so the current row moves to C3, the first visible
    // row.
    EXPECT_EQ(list.CurrentRow()->code, QStringLiteral("C3"));
    list.SetFilter(false, false);
    // With both flags off, all five rows come back from memory although the table is now empty.
    EXPECT_EQ(codes(list).size(), 5);
}

TEST_F(ProductListTest, TheChangedOnlyFilterNarrowsTheOtherFilters)
{
    ProductList list(dm);
    list.Open(ProductSearch{QString(), {}, AllMakersText, false});
    // The set limits the rows, and the order is still by price: 30, 20, 10.
    list.SetOnlyCodes(QSet<QString>{QStringLiteral("C3"), QStringLiteral("A1"), QStringLiteral("xболт-2")});
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("C3"), QStringLiteral("xболт-2"), QStringLiteral("A1")}));
    list.SetFilter(true, false);   // xболт-2 has no stock
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("C3"), QStringLiteral("A1")}));
    // Lifting the set leaves the stock filter in force, so xболт-2 is still hidden and four rows
    // remain.
    list.SetOnlyCodes(std::nullopt);
    EXPECT_EQ(codes(list).size(), 4);
}

TEST_F(ProductListTest, ThumbnailsAreReadOnDemand)
{
    ProductList list(dm);
    list.Open(ProductSearch{QStringLiteral("болт"), {}, AllMakersText, false});
    list.SetFilter(false, true);
    ASSERT_EQ(list.Visible().size(), 1u);
    const ProductListRow &row = list.Rows()[size_t(list.Visible().front())];
    // The bytes returned are those stored in setUp.
    EXPECT_EQ(list.SmallImage(row), thumbnail);

}

TEST_F(ProductListTest, MakersOnceEachWithoutRegardToCaseAndCountsInOneQuery)
{
    // C3 has no maker, so four spellings are left: ACME, acme2, Zeta and zeta. Zeta and zeta are
    // the same in upper case, which is why their order is not fixed.
    const QStringList makers = ReadMakers(dm);
    ASSERT_EQ(makers.size(), 4);
    EXPECT_EQ(makers.mid(0, 2), (QStringList{QStringLiteral("ACME"), QStringLiteral("acme2")}));
    EXPECT_EQ(makers.mid(2).join(u' ').toUpper(), QStringLiteral("ZETA ZETA"));   // same letters: either order
    const QHash<qint32, int> counts = ReadProductCounts(dm);
    // Group 7 holds A1 and xболт-2, and group 8 holds C3, D4 and E5.
    EXPECT_EQ(counts.value(7), 2);
    EXPECT_EQ(counts.value(8), 3);

    // The same from the products in memory.
    ProductList list(dm);
    // The list is never opened here, yet Makers and ProductCounts must equal the database's
    // answers.
    const QStringList inMemory = list.Makers();
    ASSERT_EQ(inMemory.size(), 4);
    EXPECT_EQ(inMemory.mid(0, 2), makers.mid(0, 2));
    EXPECT_EQ(inMemory.mid(2).join(u' ').toUpper(), QStringLiteral("ZETA ZETA"));
    EXPECT_EQ(list.ProductCounts(), counts);
}

TEST_F(ProductListTest, ACharacterTheCodePageCannotHoldFindsNothing)
{
    // The database would refuse the comparison; the search just finds no product.
    ProductList list(dm);
    list.Open(ProductSearch{QStringLiteral("Łódź"), {}, AllMakersText, false});
    EXPECT_TRUE(list.IsOpen());
    EXPECT_TRUE(list.Visible().empty());
    // The same character used as a maker also selects nothing.
    list.Open(ProductSearch{QString(), {}, QStringLiteral("Łódź"), false});
    EXPECT_TRUE(list.Visible().empty());
}

TEST_F(ProductListTest, ProductsAreReadAgainOnlyAfterAChangeAndAFailedReadLeavesTheListClosed)
{
    ProductList list(dm);
    list.Open(ProductSearch{QString(), {}, AllMakersText, false});
    ASSERT_EQ(list.Visible().size(), 5u);

    // Nothing written: the search runs over what was read, even if the file changed behind it.
    FbTransaction other(dm.dbMain, FbTransaction::Kind::Write);
    FbStatement remove(other, QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = 'A1'"));
    remove.execute(other);
    list.Reopen();
    EXPECT_EQ(list.Visible().size(), 5u);
    other.commit();   // a commit counts as a change
    list.Reopen();
    // Once committed, the deletion of A1 is seen and the rest stay in price order.
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("E5"), QStringLiteral("D4"), QStringLiteral("C3"), QStringLiteral("xболт-2")}));

    // Dropping REST makes the read fail. Reopen throws DbError, and the list is left closed with
    // nothing visible.
    ASSERT_TRUE(dm.ExecuteStatement(QStringLiteral("ALTER TABLE PRODUCTS DROP REST")));
    EXPECT_THROW(list.Reopen(), DbError);
    EXPECT_FALSE(list.IsOpen());
    EXPECT_TRUE(list.Visible().empty());
}

namespace {

// A catalogue made to trip an in-memory search: equal prices, NULL columns,
// Cyrillic letters in both cases, wildcard characters in names, blanks after trade marks.
class SearchAgainstTheDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = dir.file(QStringLiteral("diff.fdb"));
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        FbTransaction write(dm.dbMain, FbTransaction::Kind::Write);
        // The parameters are set by position from 0. A default QVariant is passed for the columns
        // meant to be NULL.
        FbStatement insert(write, QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE, MAKER, PRODUCTGROUPCODE, ISNEW) "
                                                 "VALUES (?, ?, ?, ?, ?, ?)"));
        const QVariant none;
        const struct {
            const char16_t *code;
            QVariant name;
            QVariant price;
            QVariant maker;
            QVariant group;
            QVariant isNew;
        } products[] = {
            {u"b-2", QStringLiteral("Ёлка искусственная"), 100.0, QStringLiteral("ACME"), 1, 1},
            {u"B-1", QStringLiteral("ёлка живая"), 100.0, QStringLiteral("acme"), 1, 0},
            {u"A-3", QStringLiteral("Елка-палка"), 100.0, QStringLiteral("ACME  "), 2, none},
            {u"Ё-1", QStringLiteral("ҐРУНТ для рассады"), 55.5, QStringLiteral("Д'Арт"), 2, 1},
            {u"ё-2", QStringLiteral("ґрунт"), 55.5, none, none, 0},
            {u"I-1", QStringLiteral("ІНДИГО краска"), none, QStringLiteral("ACME"), 3, 1},
            {u"i-2", QStringLiteral("Їжак, ЎЗБЕК, Ђ"), none, none, 3, none},
            {u"X_1", QStringLiteral("Скидка 50% на всё"), 0.0, QStringLiteral("Zeta"), 1, 1},
            {u"X%2", QStringLiteral("A_B деталь"), -5.0, QStringLiteral("Zeta"), 2, 0},
            {u"X-3", QStringLiteral("A-B деталь"), 12.25, QStringLiteral("zeta"), 2, 0},
            {u"Z9", none, 12.25, QStringLiteral("Zeta"), 1, 1},
            {u"z10", QStringLiteral("O'Neil кабель"), 1e9, QStringLiteral("Д'Арт"), 3, 0},
            {u"NV-0001", QStringLiteral("Болт М6 оцинкованный длинный"), 7.0, QStringLiteral("ACME"), 1, 0},
        };
        // One prepared statement inserts every row, and all rows are committed together.
        for (const auto &p : products) {
            insert.setText(0, QString::fromUtf16(p.code));
            insert.setValue(1, p.name);
            insert.setValue(2, p.price);
            insert.setValue(3, p.maker);
            insert.setValue(4, p.group);
            insert.setValue(5, p.isNew);
            insert.execute(write);
        }
        write.commit();
    }

    // What the database's own statement selects, ordered the same way; a statement it
    // refuses selects nothing.
    QStringList databaseCodes(const ProductSearch &search)
    {
        QStringList codes;
        try {
            // Column 1 of the statement is taken as the code.
            FbStatement query(dm.trRead, ProductListStatement(BuildProductCondition(search)));
            query.open(dm.trRead);
            while (query.fetch())
                codes << query.getText(1);
            query.close();
        } catch (const DbError &) {
            // A refused statement can fail after some rows were fetched, so the partial list is
            // dropped.
            codes.clear();
        }
        return codes;
    }

    TestDir dir;
    TDM dm;
};

} // namespace

TEST_F(SearchAgainstTheDatabase, SelectsWhatTheDatabaseSelectsInTheSameOrder)
{
    // The texts cover ё and Ё, Ukrainian, Belarusian and Serbian letters, the wildcards, a quote,
    // a blank, a backslash, a text longer than any name and a character the code page cannot hold.
    const QStringList texts = {
        QString(), QStringLiteral("ё"), QStringLiteral("Ё"), QStringLiteral("ЁЛКА"), QStringLiteral("елка"),
        QStringLiteral("ґрунт"), QStringLiteral("Ґ"), QStringLiteral("і"), QStringLiteral("ї"), QStringLiteral("ў"),
        QStringLiteral("ђ"), QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("50%"), QStringLiteral("a_b"),
        QStringLiteral("a%b"), QStringLiteral("__"), QStringLiteral("x_"), QStringLiteral("x%"), QStringLiteral("'"),
        QStringLiteral("o'neil"), QStringLiteral(" "), QStringLiteral("b-"), QStringLiteral("Б"),
        QStringLiteral("болт м6 оцинкованный длинный и ещё"), QStringLiteral("łódź"), QStringLiteral("%к%а%"),
        QStringLiteral("_-_"), QStringLiteral("\\"),
    };
    // No groups, one list of two codes, and two separate lists.
    const QList<QStringList> groupLists = {{}, {QStringLiteral("'1','2'")}, {QStringLiteral("'3'"), QStringLiteral("'2'")}};
    // The makers cover an exact match, other case, trailing blanks, a quote, a character the code
    // page cannot hold, and an empty maker.
    const QStringList makers = {AllMakersText, QStringLiteral("ACME"), QStringLiteral("acme"), QStringLiteral("ACME  "),
                                QStringLiteral("Д'Арт"), QStringLiteral("Łódź"), QString()};
    ProductList list(dm);
    int compared = 0;
    // 29 texts by 3 group lists by 7 makers by 2 flags gives 1218 searches over one list.
    for (const QString &text : texts)
        for (const QStringList &groups : groupLists)
            for (const QString &maker : makers)
                for (bool newOnly : {false, true}) {
                    const ProductSearch search{text, groups, maker, newOnly};
                    list.Open(search);
                    QStringList codes;
                    // Selected gives the matching row indexes in order. The joined codes must
                    // equal the database's, and the condition is printed on failure.
                    for (int i : list.Selected())
                        codes << list.Rows()[size_t(i)].code;
                    ASSERT_EQ(codes.join(u' '), databaseCodes(search).join(u' '))
                        << qPrintable(BuildProductCondition(search));
                    // Only searches that select at least one product are counted.
                    compared += codes.isEmpty() ? 0 : 1;
                }
    // The table of cases is worth something only if many of them select products.
    EXPECT_GT(compared, 300);
    // The trade marks in the database's order of their UPPER, each spelling once.
    QStringList makersRead = ReadMakers(dm);
    EXPECT_EQ(list.Makers(), makersRead);
}

// The products are read in two halves split at a middle code; any code, stored or not,
// below or above them all, or one the code page cannot hold (read then in one piece),
// must give every product once, in the database's order of codes.
TEST_F(SearchAgainstTheDatabase, ProductsReadInHalvesAreEveryProductOnceInCodeOrder)
{
    // Every stored code in the database's order: the reference for each split.
    QStringList stored;
    FbStatement query(dm.trRead, QStringLiteral("SELECT CODE FROM PRODUCTS ORDER BY CODE"));
    query.open(dm.trRead);
    while (query.fetch())
        stored << query.getText(0);
    query.close();
    // The middles are: empty, two stored codes, one below all, one above all, one not stored
    // between them, and one the code page cannot hold.
    for (const QString &middle : {QString(), QStringLiteral("A-3"), QStringLiteral("Ё-1"), QStringLiteral("0"),
                                  QStringLiteral("яяя"), QStringLiteral("Y"), QStringLiteral("Łódź")}) {
        const std::shared_ptr<const ProductTable> table = ProductTable::Read(dm, middle);
        QStringList codes;
        QString name;
        for (const ProductListRow &row : table->Rows()) {
            codes << row.code;
            // ё-2 must keep its name ґрунт whatever the split, so the other columns stay with
            // their row.
            if (row.code == QStringLiteral("ё-2"))
                name = row.name;
        }
        EXPECT_EQ(codes, stored) << qPrintable(middle);
        EXPECT_EQ(name, QStringLiteral("ґрунт")) << qPrintable(middle);
    }
}

namespace {

// Every column of every row of a table, with the facts the searches see, one line a product.
QStringList Dump(const ProductTable &table)
{
    QStringList lines;
    const std::vector<ProductListRow> &rows = table.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const ProductListRow &r = rows[i];
        // One '|'-joined line per row: every column, the two numbers of smallImage, and the
        // barcode looked up by index.
        lines << QStringList{r.code, r.name, QString::number(r.productGroupCode), QString::number(r.price), r.maker,
                             QString::number(r.isStock), QString::number(r.isOrder), QString::number(r.quantityPack),
                             QString::number(r.rest), QString::number(r.isNew), r.comment(),
                             QString::number(r.smallImage.high) + u'.' + QString::number(r.smallImage.low),
                             table.Barcode(int(i))}
                     .join(u'|');
    }
    // The NULL columns: what the searches select and the groups counted.
    const QStringList searches = {QString(), QStringLiteral("ёлка"), QStringLiteral("_"), QStringLiteral("новый")};
    // 4 texts by 3 makers give 12 lines. Each line lists the codes selected with all three groups,
    // then those selected without a group condition.
    for (const QString &text : searches)
        for (const QString &maker : {AllMakersText, QStringLiteral("ACME"), QStringLiteral("Zeta")}) {
            QStringList codes;
            for (int i : table.Select(ProductSearch{text, {QStringLiteral("'1','2','3'")}, maker, false}))
                codes << rows[size_t(i)].code;
            for (int i : table.Select(ProductSearch{text, {}, maker, false}))
                codes << rows[size_t(i)].code;
            lines << text + u':' + maker + u'=' + codes.join(u' ');
        }
    const QHash<qint32, int> counts = table.ProductCounts();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        lines << QStringLiteral("group %1: %2").arg(it.key()).arg(it.value());
    // QHash order is not fixed, so only the group lines at the end are sorted, which makes two
    // dumps comparable.
    std::sort(lines.end() - counts.size(), lines.end());
    return lines;
}

void Execute(FbDatabase &database, const QString &sql)
{
    // Each statement runs in its own write transaction and is committed before the next one.
    FbTransaction write(database, FbTransaction::Kind::Write);
    database.executeImmediate(write, sql);
    write.commit();
}

} // namespace

// After products are changed, added (before, between and after the others) and deleted,
// by this program or by another attachment, the table brought up to date reading only
// what changed equals a table read whole.
TEST_F(SearchAgainstTheDatabase, ReadingOnlyWhatChangedGivesWhatAWholeReadGives)
{
    // Read once, then kept up to date by ReadChanges after each round.
    std::unique_ptr<ProductTable> table = ProductTable::Read(dm);
    FbDatabase other;
    // A second attachment to the same file, for changes made by another attachment.
    other.connect(dm.DatabaseName, FbLogin(), FbCharset::Win1251);
    const QStringList rounds[] = {
        {},   // nothing changed
        {QStringLiteral("UPDATE PRODUCTS SET PRICE = 3, NAME = 'Новый болт', BARCODE = '4600000000017' WHERE CODE = 'NV-0001'"),
         QStringLiteral("UPDATE PRODUCTS SET PRODUCTGROUPCODE = NULL, MAKER = NULL, PRICE = NULL WHERE CODE = 'b-2'"),
         QStringLiteral("UPDATE PRODUCTS SET ISORDER = 1, REST = 0, ISNEW = 1 WHERE CODE = 'Ё-1'")},
        {QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE, MAKER, PRODUCTGROUPCODE) VALUES ('0-first', 'новый первый', 100, 'ACME', 1)"),
         QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE) VALUES ('яяя', 'новый последний', 100)"),
         QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE, PRODUCTGROUPCODE) VALUES ('B-10', NULL, 100, 2)"),
         QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, BARCODE) VALUES ('ё-1', 'Ёлка новая', '123')"),
         QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME) VALUES ('B', 'без номера')")},
        {QStringLiteral("DELETE FROM PRODUCTS WHERE CODE IN ('A-3', 'яяя', '0-first')")},
        {QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = 'X-3'"),
         QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE, MAKER) VALUES ('X-4', 'новый вместо', 12.25, 'Zeta')"),
         QStringLiteral("UPDATE PRODUCTS SET CODE = 'A-0' WHERE CODE = 'Z9'")},
        {QStringLiteral("DELETE FROM PRODUCTS")},
        {QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRICE) VALUES ('K1', 'новый в пустом', 1)")},
    };
    // round % 2 alternates the writer. Round 0 changes nothing. Rounds 1, 3 and 5 (updates,
    // deletes, delete all) go through the other attachment. Rounds 2, 4 and 6 go through dm.
    int round = 0;
    for (const QStringList &statements : rounds) {
        for (const QString &sql : statements)
            Execute(round % 2 ? other : dm.dbMain, sql);
        // ReadChanges must succeed every round, including the round with nothing changed.
        ASSERT_TRUE(table->ReadChanges(dm)) << round;
        EXPECT_EQ(Dump(*table), Dump(*ProductTable::Read(dm))) << round;
        ++round;
    }
}

// A change written before a read began but committed after it is found by the next one.
TEST_F(SearchAgainstTheDatabase, AChangeCommittedAfterTheReadBeganIsFoundByTheNextRead)
{
    FbDatabase other;
    other.connect(dm.DatabaseName, FbLogin(), FbCharset::Win1251);
    // This write transaction stays open with its update and insert uncommitted while the table is
    // read.
    FbTransaction open(other, FbTransaction::Kind::Write);
    other.executeImmediate(open, QStringLiteral("UPDATE PRODUCTS SET PRICE = 999 WHERE CODE = 'I-1'"));
    other.executeImmediate(open, QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME) VALUES ('NEW', 'новый')"));
    std::unique_ptr<ProductTable> table = ProductTable::Read(dm);
    // Other transactions commit meanwhile, so that later ones are newer than the open one.
    Execute(dm.dbMain, QStringLiteral("UPDATE PRODUCTS SET PRICE = 1 WHERE CODE = 'z10'"));
    // The first ReadChanges runs while the other transaction is still uncommitted.
    ASSERT_TRUE(table->ReadChanges(dm));
    open.commit();
    // After the commit, the next ReadChanges must pick up both the price of 999 and the NEW row.
    ASSERT_TRUE(table->ReadChanges(dm));
    EXPECT_EQ(Dump(*table), Dump(*ProductTable::Read(dm)));
    // FindCode gives a row index, or a negative value when the code is absent.
    EXPECT_GE(table->FindCode(QStringLiteral("NEW")), 0);
    EXPECT_EQ(table->Rows()[size_t(table->FindCode(QStringLiteral("I-1")))].price, 999.0);
}

// The list takes another program's change when told of it, though its own change count stayed.
TEST_F(ProductListTest, AChangeElsewhereIsReadWhenNoted)
{
    ProductList list(dm);
    list.Open(ProductSearch{QString(), {}, AllMakersText, false});
    FbDatabase other;
    other.connect(dm.DatabaseName, FbLogin(), FbCharset::Win1251);
    // The other attachment commits the rename. The following Reopen still shows the old name,
    // until NoteChangedElsewhere is called.
    Execute(other, QStringLiteral("UPDATE PRODUCTS SET NAME = 'Другой' WHERE CODE = 'A1'"));
    list.Reopen();
    EXPECT_EQ(list.Rows()[size_t(list.Table()->FindCode(QStringLiteral("A1")))].name, QStringLiteral("БОЛТ М6"));
    list.NoteChangedElsewhere();
    list.Reopen();
    EXPECT_EQ(list.Rows()[size_t(list.Table()->FindCode(QStringLiteral("A1")))].name, QStringLiteral("Другой"));
}

// The read in the background gives what a read in the foreground gives, and the list waits for it.
TEST_F(ProductListTest, TheReadInTheBackgroundIsWaitedForByTheFirstSearch)
{
    // The atomic lets the callback set the flag from whichever thread runs it.
    std::atomic<bool> ready = false;
    ProductList list(dm);
    list.StartReading([&] { ready = true; });
    // Open must not return before the background read has finished and the callback has run.
    list.Open(ProductSearch{QStringLiteral("гайка"), {}, AllMakersText, false});
    EXPECT_TRUE(ready);
    EXPECT_FALSE(list.IsReading());
    // Both nuts match "гайка": E5 at 50 comes before D4 at 40.
    EXPECT_EQ(codes(list), (QStringList{QStringLiteral("E5"), QStringLiteral("D4")}));
    EXPECT_EQ(list.ProductCounts(), ReadProductCounts(dm));
    EXPECT_EQ(Dump(*list.Table()), Dump(*ProductTable::Read(dm)));
}
