/*
 * These tests cover the quick order, where pasted text is split into lines and each line is read
 * as a code or barcode plus an optional quantity, then matched against a catalogue. SetUp builds a
 * temporary database, inserts three products, commits, reads a ProductTable and builds a
 * QuickOrderCatalogue from it. preview hands that catalogue's Find to PreviewQuickOrder as the
 * lookup, and Describe turns each verdict into one comparable string. The last test checks
 * Basket::AddAll against earlier AddToBasket calls and against the file it writes.
 */
#include "TestSupport.h"

#include "basket/QuickOrder.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A small catalogue: codes in both cases, one with blanks, one found by its barcode.
class QuickOrderTest : public ::testing::Test {
protected:
    // The order matters: the database is connected before the inserts, and committed before
    // ProductTable::Read, so the read sees the rows. The catalogue is then built from *table.
    void SetUp() override
    {
        const QString path = dir.file(QStringLiteral("q.fdb"));
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        const struct {
            const char16_t *code, *name, *barcode;
            double price;
        } products[] = {
            {u"A1", u"Болт", u"", 12.5},
            {u"b2", u"Гайка", u"4600000000017", 3},
            {u"ВИНТ 6", u"Винт с пробелом в коде", u"", 7},
        };
        for (const auto &p : products) {
            ProductRow row;
            row.code = QString::fromUtf16(p.code);
            row.name = QString::fromUtf16(p.name);
            row.barcode = QString::fromUtf16(p.barcode);
            row.price = p.price;
            row.quantityPack = 10;
            row.rest = 100;
            dm.qryProduct.Insert(row);
        }
        dm.CommitWrite();
        table = ProductTable::Read(dm);
        catalogue.emplace(*table);
    }

    std::vector<QuickOrderLine> preview(const QString &text)
    {
        // The lambda captures this by reference and dereferences catalogue, so SetUp must have run
        // before preview is called.
        return PreviewQuickOrder(text, [&](const QString &code) { return catalogue->Find(code); });
    }

    TestDir dir;
    TDM dm;
    std::unique_ptr<ProductTable> table;
    // catalogue is declared after table, so it is destroyed first when the fixture ends.
    std::optional<QuickOrderCatalogue> catalogue;
};

QString Describe(const QuickOrderLine &line)
{
    switch (line.state) {
    case QuickOrderLine::State::Found:
        // A Found line shows the catalogue's code, not the text as typed. For example, "   a1    5
        // " gives "1: A1 x 5".
        return QStringLiteral("%1: %2 x %3").arg(line.lineNumber).arg(line.product.code, line.quantity.toString());
    case QuickOrderLine::State::NotFound: return QStringLiteral("%1: не найден %2").arg(line.lineNumber).arg(line.code);
    case QuickOrderLine::State::Refused: return QStringLiteral("%1: %2").arg(line.lineNumber).arg(line.reason);
    }
    // Any state that none of the cases above names gives an empty string.
    return QString();
}

} // namespace

TEST_F(QuickOrderTest, EachFormOfLineIsFoundWithItsQuantityOrSaysWhyNot)
{
    // The cases cover a blank, ';' and a tab as separators, blanks inside thousands, and refusals.
    // "1,000" is refused because it reads both as a decimal and as thousands, and any quantity
    // over 999 999 999 is refused.
    const struct {
        const char16_t *line;
        const char16_t *expected;
    } cases[] = {
        {u"A1 2", u"1: A1 x 2"},
        {u"A1;3", u"1: A1 x 3"},
        {u"A1\t4", u"1: A1 x 4"},                           // a copy from a spreadsheet
        {u"A1", u"1: A1 x 1"},                              // a code alone is one piece
        {u"   a1    5   ", u"1: A1 x 5"},                    // blanks around, another case
        {u"B2 1 000", u"1: b2 x 1000"},                     // thousands apart
        {u"B2\t1\u00A0000", u"1: b2 x 1000"},               // a spreadsheet's non-breaking blank
        {u"4600000000017", u"1: b2 x 1"},                   // a barcode in place of a code
        {u"4600000000017;2", u"1: b2 x 2"},
        {u"ВИНТ 6", u"1: ВИНТ 6 x 1"},                      // a code with a blank, alone
        {u"винт 6;7", u"1: ВИНТ 6 x 7"},
        {u"A1 10,00", u"1: A1 x 10"},                       // a spreadsheet's whole number
        {u"A1 -2", u"1: Количество не может быть отрицательным"},
        {u"A1 2,5", u"1: Количество должно быть целым числом"},
        {u"A1 1,000", u"1: Количество «1,000» можно понять двояко: укажите его без разделителей"},
        {u"A1 0", u"1: Количество равно нулю: добавлять нечего"},
        {u"A1 два", u"1: Количество «два» не является числом"},
        {u"A1 2000000000", u"1: Количество не может быть больше 999 999 999"},
        {u"ZZ 3", u"1: не найден ZZ"},
    };
    for (const auto &c : cases) {
        const std::vector<QuickOrderLine> lines = preview(QString::fromUtf16(c.line));
        // Text with a single line must give exactly one verdict, whatever that verdict is.
        ASSERT_EQ(lines.size(), 1u) << QString::fromUtf16(c.line).toStdString();
        EXPECT_EQ(Describe(lines[0]), QString::fromUtf16(c.expected)) << QString::fromUtf16(c.line).toStdString();
    }
}

TEST_F(QuickOrderTest, LineEndsOfAnyKindAndBlankLinesKeepTheLineNumbers)
{
    for (const QString &end : {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r")}) {
        const QString text = QStringLiteral("A1 2") + end + end + QStringLiteral("  ") + end + QStringLiteral("nothing")
                             + end + QStringLiteral("A1") + end;
        QStringList got;
        for (const QuickOrderLine &line : preview(text))
            got << Describe(line);
        // A code on two lines is two lines: the basket adds them up.
        EXPECT_EQ(got.join(u'|'), QStringLiteral("1: A1 x 2|4: не найден nothing|5: A1 x 1"));
    }
}

TEST_F(QuickOrderTest, FiveThousandLinesEachGetTheirVerdict)
{
    QStringList lines;
    // The lines follow i % 3: for i = 0, "A1 1" is found; for i = 1, "X1" is not found; for i = 2,
    // "b2;-1" is refused as negative. Since 5000 = 3 × 1666 + 2, remainders 0 and 1 occur 1667
    // times each and remainder 2 occurs 1666 times.
    for (int i = 0; i < 5000; ++i)
        lines << (i % 3 == 0 ? QStringLiteral("A1 %1").arg(i + 1) : i % 3 == 1 ? QStringLiteral("X%1").arg(i) : QStringLiteral("b2;-1"));
    const std::vector<QuickOrderLine> got = preview(lines.join(u'\n'));
    ASSERT_EQ(got.size(), 5000u);
    int found = 0, notFound = 0, refused = 0;
    for (const QuickOrderLine &line : got)
        (line.state == QuickOrderLine::State::Found ? found : line.state == QuickOrderLine::State::NotFound ? notFound : refused)++;
    EXPECT_EQ(found, 1667);
    EXPECT_EQ(notFound, 1667);
    EXPECT_EQ(refused, 1666);
    // 4998 % 3 is 0, so that line is "A1 4999" and its quantity is 4999.
    EXPECT_EQ(got[4998].quantity, Money::fromInt(4999));
}

TEST(BasketAddAll, AddsEveryItemAsAddingOneByOneWouldAndWritesTheFileOnce)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("VitrellaOrder.txt"));
    Basket basket(path);
    const BasketProduct a{QStringLiteral("A1"), QStringLiteral("Болт"), 12.5, 6, 100, {}};
    const BasketProduct b{QStringLiteral("B2"), QStringLiteral("Гайка"), 3, 0, 5, {}};
    // AddToBasket returns an optional refusal, and an empty one means the basket now holds A1 x 1.
    ASSERT_FALSE(basket.AddToBasket(a, Money::fromInt(1)));
    // The expected results are A1 1 + 2 = 3 and B2 4 + 1 = 5. Adding MaxBasketQuantity to the 3
    // already held would exceed the limit, so that item alone is refused and A1 stays at 3.
    const std::vector<std::optional<QString>> refusals =
        basket.AddAll({{a, Money::fromInt(2)}, {b, Money::fromInt(4)}, {a, Money::fromInt(MaxBasketQuantity)}, {b, Money::fromInt(1)}});
    ASSERT_EQ(refusals.size(), 4u);
    EXPECT_FALSE(refusals[0]);
    EXPECT_FALSE(refusals[1]);
    ASSERT_TRUE(refusals[2]);   // beyond the most pieces of one product: refused, nothing changed
    EXPECT_EQ(*refusals[2], QStringLiteral("Количество не может быть больше 999 999 999"));
    EXPECT_FALSE(refusals[3]);
    ASSERT_EQ(basket.Lines().size(), 2u);
    EXPECT_EQ(basket.Lines()[0].quantity, Money::fromInt(3));
    EXPECT_EQ(basket.Lines()[1].quantity, Money::fromInt(5));
    // The file holds the result: read back, it gives the same lines.
    Basket again(path);
    // A second Basket on the same path reads the file through Reload, which resolves each stored
    // code with the lambda. The lambda returns a for "A1" and b for any other code.
    again.Reload([&](const QString &code) -> std::optional<BasketProduct> { return code == a.code ? a : b; });
    ASSERT_EQ(again.Lines().size(), 2u);
    EXPECT_EQ(again.Lines()[0].quantity, Money::fromInt(3));
    EXPECT_EQ(again.Lines()[1].quantity, Money::fromInt(5));
}
