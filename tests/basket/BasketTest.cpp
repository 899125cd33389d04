/*
 * GoogleTest checks of Basket, which keeps the order as lines in memory and writes it to a text
 * file of CODE=quantity entries ended by CRLF, with IsDelete after the quantity of a marked line.
 * BasketTest holds a small map of products, and lookup() turns it into the Basket::ProductLookup
 * that Reload uses to rebuild lines from the file. Tests change lines through Basket's methods and
 * then compare Lines, Withdrawn, Totals and the exact bytes of the file; an empty result from a
 * method that returns an error text means success. Other tests cover the quantity rules,
 * BasketReloadChangesText and ReadBasketProduct on a real catalogue file.
 */
#include "TestSupport.h"

#include "basket/Basket.h"
#include "basket/BasketProducts.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "core/AppError.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Whole pieces as Money, the type the basket keeps quantities and prices in.
Money pieces(qint64 n) { return Money::fromInt(n); }

// A small catalogue for the basket to look products up in.
class BasketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file(QStringLiteral("VitrellaOrder.txt"));
        // A1 sells in packs of 6 at 12.5, NP has pack size 0, HALF has packs of 0.5 and R5 has
        // packs of 4 at 2; the last field is the thumbnail.
        catalogue[QStringLiteral("A1")] = {QStringLiteral("A1"), QStringLiteral("Болт"), 12.5, 6, 100, {}};
        catalogue[QStringLiteral("NP")] = {QStringLiteral("NP"), QStringLiteral("Без упаковки"), 3, 0, 5, {}};
        catalogue[QStringLiteral("HALF")] = {QStringLiteral("HALF"), QStringLiteral("Полупак"), 1, 0.5, 5, {}};
        catalogue[QStringLiteral("R5")] = {QStringLiteral("R5"), QStringLiteral("Мало на складе"), 2, 4, 5, {}};
    }

    Basket::ProductLookup lookup()
    {
        return [this](const QString &code) -> std::optional<BasketProduct> {
            // A code outside the map gives no product, and Reload then treats the entry as a
            // product that is gone.
            if (!catalogue.contains(code))
                return std::nullopt;
            return catalogue.value(code);
        };
    }

    // A code that is not in the basket makes Find return -1, which size_t turns into a huge index
    // that at() rejects with std::out_of_range.
    const BasketLine &line(const Basket &basket, const QString &code) { return basket.Lines().at(size_t(basket.Find(code))); }

    TestDir dir;
    QString path;
    QMap<QString, BasketProduct> catalogue;
};

} // namespace

TEST(QuantityRule, RefusesNegativeAndFractionalValues)
{
    // 999 999 999 is allowed and one more is refused, and so are negative and fractional
    // quantities.
    EXPECT_EQ(QuantityRuleError(pieces(-1)), QStringLiteral("Количество не может быть отрицательным"));
    EXPECT_EQ(QuantityRuleError(Money::fromDouble(1.5)), QStringLiteral("Количество должно быть целым числом"));
    EXPECT_FALSE(QuantityRuleError(pieces(0)));
    EXPECT_FALSE(QuantityRuleError(pieces(12)));
    EXPECT_FALSE(QuantityRuleError(pieces(999'999'999)));
    EXPECT_EQ(QuantityRuleError(pieces(1'000'000'000)), QStringLiteral("Количество не может быть больше 999 999 999"));
}

TEST(QuantityRule, PacksAndTheBoldRule)
{
    // 10 pieces in packs of 4 give 2 packs with a partial pack left; a zero pack size counts each
    // piece as a pack; with packs of 0.5, 3 pieces make 6 packs. 12 pieces in packs of 6 leave no
    // partial pack, and neither does a quantity with no pack size.
    EXPECT_EQ(PacksOf(pieces(10), pieces(4)), 2);
    EXPECT_EQ(PacksOf(pieces(7), Money()), 7);
    EXPECT_EQ(PacksOf(pieces(3), Money::fromDouble(0.5)), 6);
    EXPECT_TRUE(IsPartialPack(pieces(10), pieces(4)));
    EXPECT_FALSE(IsPartialPack(pieces(12), pieces(6)));
    EXPECT_FALSE(IsPartialPack(pieces(5), Money()));
}

TEST_F(BasketTest, AddingMakesOneLinePerProductAndWritesTheFile)
{
    Basket basket(path);
    // 2 pieces and then one pack of 6 make one line of 8 pieces, which is 1 whole pack.
    EXPECT_FALSE(basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(2)));
    EXPECT_FALSE(basket.AddPack(catalogue[QStringLiteral("A1")]));
    EXPECT_TRUE(basket.LastEntryInPacks);
    ASSERT_EQ(basket.Lines().size(), 1u);
    EXPECT_EQ(line(basket, QStringLiteral("A1")).quantity, pieces(8));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).pack, 1);
    // Adding has already written the file: one entry for the one line.
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=8\r\n"));

    // A product without packs: one pack is one piece.
    EXPECT_FALSE(basket.AddPack(catalogue[QStringLiteral("NP")]));
    EXPECT_EQ(line(basket, QStringLiteral("NP")).quantityPack, pieces(1));
    EXPECT_EQ(line(basket, QStringLiteral("NP")).pack, 1);
    // 2 lines, 8 + 1 = 9 pieces, 1 + 1 = 2 packs, and 8 × 12.5 + 1 × 3 = 103.
    const BasketTotals totals = basket.Totals();
    EXPECT_EQ(totals.lineCount, 2);
    EXPECT_EQ(totals.quantityTotal, 9);
    EXPECT_EQ(totals.packTotal, 2);
    EXPECT_EQ(totals.amountTotal, Money::fromDouble(103));
}

TEST_F(BasketTest, RefusedQuantitiesChangeNothing)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("HALF")], pieces(1));
    const QByteArray file = ReadBytes(path);
    // 3 packs of 0.5 pieces are not whole pieces.
    EXPECT_EQ(basket.SetPacks(0, 3), QStringLiteral("Количество должно быть целым числом"));
    EXPECT_EQ(basket.SetQuantity(0, pieces(-2)), QStringLiteral("Количество не может быть отрицательным"));
    // One pack of 0.5 would make 1.5 pieces, so AddPack returns an error and leaves both the
    // quantity and the file as they were.
    EXPECT_TRUE(basket.AddPack(catalogue[QStringLiteral("HALF")]));   // adds 0.5 pieces
    EXPECT_EQ(basket.Lines()[0].quantity, pieces(1));
    EXPECT_EQ(ReadBytes(path), file);
    // 4 packs × 0.5 = 2 whole pieces, so this is accepted.
    EXPECT_EQ(basket.SetPacks(0, 4), std::nullopt);   // 4 packs are 2 pieces
    EXPECT_EQ(basket.Lines()[0].quantity, pieces(2));
    EXPECT_EQ(basket.Lines()[0].pack, 4);
}

TEST_F(BasketTest, PacksAndPiecesFollowEachOther)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1));
    // 2 packs of 6 make 12 pieces; 13 pieces then show 2 whole packs with a partial one left, and
    // the last entry counts as pieces.
    basket.SetPacks(0, 2);
    EXPECT_EQ(basket.Lines()[0].quantity, pieces(12));
    basket.SetQuantity(0, pieces(13));
    EXPECT_EQ(basket.Lines()[0].pack, 2);
    EXPECT_TRUE(IsPartialPack(basket.Lines()[0].quantity, basket.Lines()[0].quantityPack));
    EXPECT_FALSE(basket.LastEntryInPacks);
}

TEST_F(BasketTest, MarkedLinesCountNowhereAndAddingUnmarksThem)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(5));
    basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(2));
    basket.SetMarked(0, true);
    // The marked A1 line drops out of the totals, leaving NP's 2 × 3 = 6, and the list shows no
    // quantity for it; its entry stays in the file with IsDelete.
    EXPECT_EQ(basket.Totals().lineCount, 1);
    EXPECT_EQ(basket.Totals().amountTotal, pieces(6));
    EXPECT_FALSE(basket.ListQuantity(QStringLiteral("A1")));
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=5IsDelete\r\nNP=2\r\n"));

    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(3));   // the added quantity, not the sum
    EXPECT_EQ(basket.Lines()[0].quantity, pieces(3));
    EXPECT_FALSE(basket.Lines()[0].isDelete);
}

TEST_F(BasketTest, ZeroQuantityKeepsTheLine)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(5));
    // The line stays with quantity 0; it still counts as a line but adds nothing to the quantity
    // or the amount, and the list shows no quantity for it.
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("A1")], std::nullopt));   // an emptied list cell
    ASSERT_EQ(basket.Lines().size(), 1u);
    EXPECT_EQ(basket.Lines()[0].quantity, Money());
    const BasketTotals totals = basket.Totals();
    EXPECT_EQ(totals.lineCount, 1);
    EXPECT_EQ(totals.quantityTotal, 0);
    EXPECT_EQ(totals.amountTotal, Money());
    EXPECT_FALSE(basket.ListQuantity(QStringLiteral("A1")));
    // A 0 typed for a product not in the basket makes no line.
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("NP")], pieces(0)));
    EXPECT_EQ(basket.Lines().size(), 1u);
}

TEST_F(BasketTest, ListEntriesMakeAndChangeLines)
{
    Basket basket(path);
    // 7 pieces give 1 pack of 6; 3 packs from the list then make 18 pieces.
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("A1")], pieces(7)));
    EXPECT_EQ(basket.ListQuantity(QStringLiteral("A1")), pieces(7));
    EXPECT_EQ(basket.Lines()[0].pack, 1);
    EXPECT_FALSE(basket.SetPacksFromList(catalogue[QStringLiteral("A1")], 3));
    EXPECT_EQ(basket.Lines()[0].quantity, pieces(18));
    EXPECT_TRUE(basket.LastEntryInPacks);
    // The list keeps the product's own pack size 0: packs are pieces there.
    EXPECT_FALSE(basket.SetPacksFromList(catalogue[QStringLiteral("NP")], 4));
    EXPECT_EQ(line(basket, QStringLiteral("NP")).quantity, pieces(4));
}

// What a list cell shows comes back when its editor leaves it untouched: that changes nothing.
TEST_F(BasketTest, TheValueTheListShowsChangesNothing)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(4));   // 4 of a pack of 6: the list shows 0 packs
    basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(2));
    basket.SetMarked(1, true);                                         // the list shows nothing for it
    const QByteArray file = ReadBytes(path);
    // The list shows 0 packs for the 4 pieces of A1 and nothing at all for the marked NP.
    EXPECT_EQ(basket.ListPacks(QStringLiteral("A1")), 0);
    EXPECT_FALSE(basket.ListPacks(QStringLiteral("NP")));

    // Each call passes back exactly what the list shows, so none of them changes a quantity,
    // unmarks NP or counts as an entry in packs.
    EXPECT_FALSE(basket.SetPacksFromList(catalogue[QStringLiteral("A1")], 0));
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("A1")], pieces(4)));
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("NP")], std::nullopt));
    EXPECT_FALSE(basket.SetPacksFromList(catalogue[QStringLiteral("NP")], std::nullopt));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).quantity, pieces(4));
    EXPECT_TRUE(line(basket, QStringLiteral("NP")).isDelete);
    EXPECT_EQ(line(basket, QStringLiteral("NP")).quantity, pieces(2));
    EXPECT_FALSE(basket.LastEntryInPacks);
    EXPECT_EQ(ReadBytes(path), file);

    // Typed, the same values do change the line.
    EXPECT_FALSE(basket.SetFromList(catalogue[QStringLiteral("NP")], pieces(0)));
    EXPECT_FALSE(line(basket, QStringLiteral("NP")).isDelete);
    EXPECT_FALSE(basket.SetPacksFromList(catalogue[QStringLiteral("A1")], 1));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).quantity, pieces(6));
}

TEST_F(BasketTest, RestartRebuildsLinesFromTheCatalogueAndKeepsUnknownEntries)
{
    {
        // This basket goes out of scope before a new one reads the same file.
        Basket basket(path);
        basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(12));
        basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(2));
        basket.SetMarked(1, true);
    }
    catalogue[QStringLiteral("A1")].price = 20;   // prices changed meanwhile
    const BasketProduct removed = catalogue.take(QStringLiteral("NP"));

    Basket basket(path);
    // Reload returns no error; NP is no longer in the catalogue, so only A1 comes back, with the
    // new price and 12 / 6 = 2 packs.
    EXPECT_FALSE(basket.Reload(lookup()));
    ASSERT_EQ(basket.Lines().size(), 1u);
    EXPECT_EQ(basket.Lines()[0].price, pieces(20));
    EXPECT_EQ(basket.Lines()[0].pack, 2);
    // The removed product's entry survives later rewrites of the file.
    basket.AddToBasket(catalogue[QStringLiteral("R5")], pieces(1));
    // NP's entry is written back unchanged, between A1 and R5.
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=12\r\nNP=2IsDelete\r\nR5=1\r\n"));

    catalogue.insert(QStringLiteral("NP"), removed);   // an update brings it back
    Basket again(path);
    again.Reload(lookup());
    ASSERT_EQ(again.Lines().size(), 3u);
    // The mark comes back from the IsDelete in the file.
    EXPECT_TRUE(line(again, QStringLiteral("NP")).isDelete);
    EXPECT_EQ(line(again, QStringLiteral("NP")).quantity, pieces(2));
}

// An update deletes a product in the basket: its line stays, withdrawn, as the basket
// showed it, outside every total, and its entry stays in the file until removed.
TEST_F(BasketTest, AProductTheSupplierWithdrewStaysAsAWithdrawnLine)
{
    catalogue[QStringLiteral("A1")].smallImage = QByteArray("thumbnail");
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(12));
    basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(2));
    basket.SetMarked(1, true);
    basket.AddToBasket(catalogue[QStringLiteral("R5")], pieces(3));
    const QByteArray file = ReadBytes(path);
    catalogue.remove(QStringLiteral("A1"));
    catalogue.remove(QStringLiteral("NP"));

    EXPECT_FALSE(basket.Reload(lookup()));
    ASSERT_EQ(basket.Lines().size(), 1u);
    ASSERT_EQ(basket.Withdrawn().size(), 2u);
    // The withdrawn line keeps the name, price, quantity, packs and thumbnail the basket had
    // before the reload.
    const BasketLine &bolt = basket.Withdrawn()[0];
    EXPECT_EQ(bolt.code, QStringLiteral("A1"));
    EXPECT_TRUE(bolt.withdrawn);
    EXPECT_EQ(bolt.name, QStringLiteral("Болт"));
    EXPECT_EQ(bolt.price, Money::fromDouble(12.5));
    EXPECT_EQ(bolt.quantity, pieces(12));
    EXPECT_EQ(bolt.pack, 2);
    EXPECT_EQ(bolt.smallImage, QByteArray("thumbnail"));
    EXPECT_TRUE(basket.Withdrawn()[1].isDelete);   // marked by the customer before
    EXPECT_EQ(basket.LastReloadChanges().withdrawn, 2);
    EXPECT_EQ(basket.Find(QStringLiteral("A1")), -1);
    EXPECT_EQ(basket.Totals().lineCount, 1);
    // Only R5 counts: 1 line and 3 × 2 = 6.
    EXPECT_EQ(basket.Totals().amountTotal, pieces(6));
    // Reload leaves the file as it was.
    EXPECT_EQ(ReadBytes(path), file);

    // A later change of another line keeps the entries; a rebuild counts them as new no more.
    EXPECT_FALSE(basket.SetQuantity(0, pieces(4)));
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=12\r\nNP=2IsDelete\r\nR5=4\r\n"));
    // The withdrawn lines are still there, now counted as 0 new ones.
    EXPECT_FALSE(basket.Reload(lookup()));
    EXPECT_EQ(basket.Withdrawn().size(), 2u);
    EXPECT_EQ(basket.Withdrawn()[0].name, QStringLiteral("Болт"));
    EXPECT_EQ(basket.LastReloadChanges().withdrawn, 0);

    // Removing the withdrawn lines also drops their entries from the file.
    basket.RemoveWithdrawn();
    EXPECT_TRUE(basket.Withdrawn().empty());
    EXPECT_EQ(ReadBytes(path), QByteArray("R5=4\r\n"));
}

TEST_F(BasketTest, AWithdrawnLineShowsWhatIsKnownOfItAndComesBackWithItsProduct)
{
    // The file carries heading entries for the order, an OLD and a GONE entry that no catalogue
    // product matches, a NOTE whose value is no number, and A1.
    WriteBytes(path, "Partner=OOO\r\nDate=01.01.2026\r\nPhone=1234567\r\nOLD=5\r\nGONE=7\r\nNOTE=text\r\nA1=6\r\n");
    // The second lookup, for products deleted by the last load, knows only OLD.
    const Basket::ProductLookup lastLoadDeleted = [](const QString &code) -> std::optional<BasketProduct> {
        if (code != QStringLiteral("OLD"))
            return std::nullopt;
        return BasketProduct{code, QStringLiteral("Снятый товар"), 3, 0, 0, {}};
    };
    Basket basket(path);
    EXPECT_FALSE(basket.Reload(lookup(), lastLoadDeleted));
    // The order's heading and a value that is no quantity make no line.
    ASSERT_EQ(basket.Withdrawn().size(), 2u);
    // Withdrawn lines follow the order of the file: OLD takes its name and price from the second
    // lookup, while GONE keeps only its code and quantity.
    EXPECT_EQ(basket.Withdrawn()[0].name, QStringLiteral("Снятый товар"));
    EXPECT_EQ(basket.Withdrawn()[0].price, pieces(3));
    EXPECT_EQ(basket.Withdrawn()[1].code, QStringLiteral("GONE"));
    EXPECT_EQ(basket.Withdrawn()[1].name, QString());   // known by its code alone
    EXPECT_EQ(basket.Withdrawn()[1].quantity, pieces(7));
    EXPECT_EQ(basket.LastReloadChanges().withdrawn, 0);   // not in the basket before: nothing new to say
    EXPECT_FALSE(basket.IsEmpty());

    catalogue[QStringLiteral("OLD")] = {QStringLiteral("OLD"), QStringLiteral("Вернулся"), 4, 0, 9, {}};
    // Back in the catalogue, OLD becomes an ordinary line again with the file's quantity of 5.
    EXPECT_FALSE(basket.Reload(lookup(), lastLoadDeleted));
    EXPECT_EQ(basket.Withdrawn().size(), 1u);
    EXPECT_EQ(line(basket, QStringLiteral("OLD")).quantity, pieces(5));
    EXPECT_FALSE(line(basket, QStringLiteral("OLD")).withdrawn);

    basket.Clear();
    EXPECT_TRUE(basket.IsEmpty());
}

TEST_F(BasketTest, AChangedPackSizeMarksTheLineUntilItsQuantityIsSetAgain)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(12));   // 2 packs of 6
    basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(2));
    // Packs of 10 turn A1's 12 pieces into 1 pack, and the old size 6 is kept in packBefore.
    catalogue[QStringLiteral("A1")].quantityPack = 10;
    catalogue[QStringLiteral("NP")].price = 4;   // a price change is no pack change

    EXPECT_FALSE(basket.Reload(lookup()));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).packBefore, pieces(6));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).pack, 1);
    EXPECT_TRUE(line(basket, QStringLiteral("NP")).packBefore.isZero());
    EXPECT_EQ(basket.LastReloadChanges().packChanged, 1);
    // Not seen to yet: the next rebuild keeps the mark without counting it again.
    EXPECT_FALSE(basket.Reload(lookup()));
    EXPECT_EQ(line(basket, QStringLiteral("A1")).packBefore, pieces(6));
    EXPECT_EQ(basket.LastReloadChanges().packChanged, 0);

    // Setting the quantity again, as 2 packs of 10 = 20 pieces, clears the mark.
    EXPECT_FALSE(basket.SetPacks(basket.Find(QStringLiteral("A1")), 2));
    EXPECT_TRUE(line(basket, QStringLiteral("A1")).packBefore.isZero());
    EXPECT_EQ(line(basket, QStringLiteral("A1")).quantity, pieces(20));
}

TEST(BasketReloadChangesText, NamesWhatChanged)
{
    // No changes give no text; each count shown gets its own part starting with "; ", and a second
    // count of 0 adds no part.
    EXPECT_EQ(BasketReloadChangesText({}), QString());
    EXPECT_EQ(BasketReloadChangesText({1, 0}), QStringLiteral("; в корзине сняты с продажи: 1"));
    EXPECT_EQ(BasketReloadChangesText({2, 3}),
              QStringLiteral("; в корзине сняты с продажи: 2; в корзине изменилась упаковка: 3"));
}

TEST_F(BasketTest, CodesDifferingOnlyInCaseAreTwoProductsAndStayTwo)
{
    // a1 is a product of its own, apart from A1.
    catalogue[QStringLiteral("a1")] = {QStringLiteral("a1"), QStringLiteral("болт малый"), 1, 0, 1, {}};
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(6));
    basket.AddToBasket(catalogue[QStringLiteral("a1")], pieces(1));
    EXPECT_EQ(basket.Lines().size(), 2u);
    // Each code gets its own entry, in its own letter case.
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=6\r\na1=1\r\n"));
    Basket again(path);
    again.Reload(lookup());   // a restart keeps both
    EXPECT_EQ(again.Lines().size(), 2u);
    EXPECT_EQ(line(again, QStringLiteral("a1")).quantity, pieces(1));
}

TEST_F(BasketTest, NoLineOrTotalOfTheOrderCanOverflow)
{
    // X and Y cost 600 000 and Z costs 1 000 000, while T comes in packs of 0.1.
    catalogue[QStringLiteral("X")] = {QStringLiteral("X"), QStringLiteral("Дорогой"), 600'000, 0, 0, {}};
    catalogue[QStringLiteral("Y")] = {QStringLiteral("Y"), QStringLiteral("Тоже дорогой"), 600'000, 0, 0, {}};
    catalogue[QStringLiteral("Z")] = {QStringLiteral("Z"), QStringLiteral("Очень дорогой"), 1'000'000, 0, 0, {}};
    catalogue[QStringLiteral("T")] = {QStringLiteral("T"), QStringLiteral("Мелочь"), 1, 0.1, 0, {}};
    Basket basket(path);
    const QString tooMuch = QStringLiteral("Сумма заказа с таким количеством слишком велика");
    // Z's 999 999 999 × 1 000 000 ≈ 1e15 is refused for one line, while X's ≈ 6e14 is accepted;
    // Y's 900 000 000 × 600 000 = 5.4e14 would bring the total to ≈ 1.14e15 and is refused, so the
    // limit lies between 6e14 and 1e15 for a line and for the total.
    EXPECT_EQ(basket.AddToBasket(catalogue[QStringLiteral("Z")], pieces(999'999'999)), tooMuch);   // one line beyond
    EXPECT_FALSE(basket.AddToBasket(catalogue[QStringLiteral("X")], pieces(999'999'999)));       // 6e14 is a sum...
    EXPECT_EQ(basket.AddToBasket(catalogue[QStringLiteral("Y")], pieces(900'000'000)), tooMuch);   // ...but not two
    // 999 999 999 pieces in packs of 0.1 would be about 1e10 packs, so the quantity rule refuses
    // them.
    EXPECT_EQ(basket.AddToBasket(catalogue[QStringLiteral("T")], pieces(999'999'999)),
              QStringLiteral("Количество не может быть больше 999 999 999"));   // ten billion packs of 0.1
    EXPECT_EQ(basket.Lines().size(), 1u);
    EXPECT_GT(basket.Totals().amountTotal, Money());

    // A file with absurd quantities is a damaged file: the lines before stay, nothing wraps.
    WriteBytes(path, "A1=3\r\nX=900000000000000\r\nY=900000000000000\r\n");
    Basket read(path);
    // Reload stops at X, whose quantity breaks the limit, and keeps the A1 line before it: 3 ×
    // 12.5 = 37.5.
    EXPECT_EQ(read.Reload(lookup()), QStringLiteral("Количество не может быть больше 999 999 999"));
    ASSERT_EQ(read.Lines().size(), 1u);
    EXPECT_EQ(read.Totals().amountTotal, Money::fromDouble(37.5));
}

TEST_F(BasketTest, AnOlderFileNamingACodeInOtherCaseFindsItsProduct)
{
    // The lookup finds "A1" for "a1", as the catalogue does when no product has the exact code.
    WriteBytes(path, "a1=12\r\n");
    Basket basket(path);
    // The lookup upper-cases the code it is asked for, so a1 finds A1.
    EXPECT_FALSE(basket.Reload([this](const QString &code) { return lookup()(code.toUpper()); }));
    ASSERT_EQ(basket.Lines().size(), 1u);
    EXPECT_EQ(line(basket, QStringLiteral("A1")).quantity, pieces(12));
    EXPECT_EQ(ReadBytes(path), QByteArray("A1=12\r\n"));   // one entry, under the real code
}

TEST_F(BasketTest, DamagedFileLoadsWhatItCanAndLosesNothing)
{
    struct Case {
        QByteArray file;
        size_t lines;
        bool fails;
    };
    // A line without '=' is skipped with no error; abc, -3 and 1.5 make the reload fail, and R5
    // after them is not loaded; LF followed by CR still separates entries.
    const Case cases[] = {
        {"A1=2\r\nno equals sign\r\nNP=3\r\n", 2, false},
        {"A1=2\r\nNP=abc\r\nR5=1\r\n", 1, true},
        {"A1=2\r\nNP=-3\r\nR5=1\r\n", 1, true},
        {"A1=2\r\nNP=1.5\r\nR5=1\r\n", 1, true},
        {"Partner=OOO\r\nDate=01.01.2026\r\nA1=2\n\rR5=1", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.constData());
        WriteBytes(path, c.file);
        Basket basket(path);
        // A reload error converts to true, so bool() is compared with fails.
        EXPECT_EQ(bool(basket.Reload(lookup())), c.fails);
        EXPECT_EQ(basket.Lines().size(), c.lines);
        // Every entry, readable or not, is still there after the next change.
        basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1));
        const QString text = QString::fromUtf8(ReadBytes(path));
        // Splits the old file into entries at runs of CR and LF; every entry except A1's, whose
        // quantity the add has just changed, must be found in the new file.
        for (const QString &entry : QString::fromUtf8(c.file).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
            if (!entry.startsWith(QStringLiteral("A1="))) {
                EXPECT_TRUE(text.contains(entry)) << entry.toStdString();
            }
        }
    }
}

TEST_F(BasketTest, AMissingDocumentsFolderIsMade)
{
    // The Documents folder does not exist yet, and the first write makes it.
    Basket basket(dir.file(QStringLiteral("Documents/VitrellaOrder.txt")));
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1));
    EXPECT_EQ(ReadBytes(dir.file(QStringLiteral("Documents/VitrellaOrder.txt"))), QByteArray("A1=1\r\n"));
}

TEST_F(BasketTest, ClearDeletesTheFileAndDeleteMarkedOnlyTheMarked)
{
    Basket basket(path);
    basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1));
    basket.AddToBasket(catalogue[QStringLiteral("NP")], pieces(1));
    basket.SetMarked(0, true);
    // Only the marked A1 goes, both from the lines and from the file.
    basket.DeleteMarked();
    ASSERT_EQ(basket.Lines().size(), 1u);
    EXPECT_EQ(ReadBytes(path), QByteArray("NP=1\r\n"));
    basket.Clear();
    EXPECT_TRUE(basket.IsEmpty());
    // Clear removes the file itself.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(basket.Totals().amountTotal, Money());
}

TEST_F(BasketTest, AFileThatCannotBeWrittenKeepsTheChangeInMemory)
{
    // A plain file stands where the basket's folder should be made.
    WriteBytes(dir.file(QStringLiteral("blocker")), "x");
    Basket basket(dir.file(QStringLiteral("blocker/VitrellaOrder.txt")));
    // The write fails with AppError, but the added line stays in memory.
    EXPECT_THROW(basket.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1)), AppError);
    EXPECT_EQ(basket.Lines().size(), 1u);
}

namespace {

// On a real catalogue: the exact code first, another letter case only when no product has the exact code.
TEST(BasketProductsTest, ExactCodeFirstOtherCaseOnlyWhenThereIsNone)
{
    TestDir dir;
    TDM dm;
    dm.DatabaseName = dir.file(QStringLiteral("Vitrella.fdb"));
    CreateCatalogue(dm.DatabaseName);
    dm.Connect();
    // Codes that differ only in case, including a Cyrillic one.
    for (const char16_t *code : {u"AB-1", u"ab-1", u"ЖК-7"}) {
        ProductRow row;
        row.code = QString::fromUtf16(code);
        row.name = QStringLiteral("Товар ") + row.code;
        dm.qryProduct.Insert(row);
    }
    dm.CommitWrite();
    const struct {
        const char16_t *asked;
        const char16_t *found;   // nullptr: none
    } cases[] = {
        {u"AB-1", u"AB-1"}, {u"ab-1", u"ab-1"}, {u"Ab-1", u"AB-1"}, {u"жк-7", u"ЖК-7"}, {u"XX", nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<BasketProduct> product = ReadBasketProduct(dm, QString::fromUtf16(c.asked));
        EXPECT_EQ(product ? product->code : QString(), c.found ? QString::fromUtf16(c.found) : QString())
            << QString::fromUtf16(c.asked).toStdString();
    }
    dm.Disconnect();
}

} // namespace

// Find answers by hash what a search of the lines from the first answers: the first
// line whose code is exactly the one asked for, after every kind of change of the lines.
TEST_F(BasketTest, FindIsTheFirstLineOfExactlyThatCodeAfterEveryChange)
{
    catalogue[QStringLiteral("a1")] = {QStringLiteral("a1"), QStringLiteral("болт малый"), 1, 0, 1, {}};
    // Includes np, which no line has, and an empty code.
    const QStringList codes = {QStringLiteral("A1"), QStringLiteral("a1"), QStringLiteral("NP"), QStringLiteral("R5"),
                               QStringLiteral("HALF"), QStringLiteral("np"), QString()};
    // The reference answer: a straight search from the first line.
    const auto firstLine = [](const Basket &basket, const QString &code) {
        for (size_t i = 0; i < basket.Lines().size(); ++i)
            if (basket.Lines()[i].code == code)
                return int(i);
        return -1;
    };
    // An older file that names A1 in other case and then as it is: both lines take
    // the code A1, and the first of them is the one found.
    const auto upperLookup = [this](const QString &code) { return lookup()(code == QStringLiteral("a1x") ? QStringLiteral("A1") : code); };
    // The steps run in order on one basket; each changes it and then gives the Find result
    // expected for every code above.
    const struct {
        const char *what;
        std::function<void(Basket &)> change;
        std::vector<int> expected;   // Find of each code above
    } steps[] = {
        {"empty", [](Basket &) {}, {-1, -1, -1, -1, -1, -1, -1}},
        {"added", [&](Basket &b) { b.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1)); }, {0, -1, -1, -1, -1, -1, -1}},
        {"another case", [&](Basket &b) { b.AddToBasket(catalogue[QStringLiteral("a1")], pieces(2)); }, {0, 1, -1, -1, -1, -1, -1}},
        {"from the list", [&](Basket &b) { b.SetFromList(catalogue[QStringLiteral("NP")], pieces(3)); }, {0, 1, 2, -1, -1, -1, -1}},
        {"added again", [&](Basket &b) { b.AddToBasket(catalogue[QStringLiteral("A1")], pieces(1)); }, {0, 1, 2, -1, -1, -1, -1}},
        {"packs from the list", [&](Basket &b) { b.SetPacksFromList(catalogue[QStringLiteral("R5")], 2); }, {0, 1, 2, 3, -1, -1, -1}},
        {"first marked and deleted",
         [](Basket &b) {
             b.SetMarked(0, true);
             b.DeleteMarked();
         },
         {-1, 0, 1, 2, -1, -1, -1}},
        {"all marked and deleted",
         [](Basket &b) {
             // Marks every line by index, then deletes them all in one call.
             for (int i = 0; i < int(b.Lines().size()); ++i)
                 b.SetMarked(i, true);
             b.DeleteMarked();
         },
         {-1, -1, -1, -1, -1, -1, -1}},
        {"reloaded with two entries of one product",
         [&](Basket &b) {
             WriteBytes(path, "a1x=4\r\nHALF=2\r\nA1=5\r\n");
             b.Reload(upperLookup);
         },
         {0, -1, -1, -1, 1, -1, -1}},
        {"cleared", [](Basket &b) { b.Clear(); }, {-1, -1, -1, -1, -1, -1, -1}},
        {"added after clearing", [&](Basket &b) { b.AddToBasket(catalogue[QStringLiteral("HALF")], pieces(1)); }, {-1, -1, -1, -1, 0, -1, -1}},
    };
    Basket basket(path);
    for (const auto &step : steps) {
        step.change(basket);
        for (int c = 0; c < int(codes.size()); ++c) {
            // Each code is checked twice after each step: against the expected index and against
            // the straight search.
            EXPECT_EQ(basket.Find(codes[c]), step.expected[size_t(c)]) << step.what << ": " << codes[c].toStdString();
            EXPECT_EQ(basket.Find(codes[c]), firstLine(basket, codes[c])) << step.what << ": " << codes[c].toStdString();
        }
    }
    // The reload's two lines of A1: the first found, with the first entry's quantity.
    basket.Clear();
    WriteBytes(path, "a1x=4\r\nA1=5\r\n");
    basket.Reload(upperLookup);
    ASSERT_EQ(basket.Lines().size(), 2u);
    // The list shows the first entry's 4 for A1, not the later 5.
    EXPECT_EQ(basket.ListQuantity(QStringLiteral("A1")), pieces(4));
}
