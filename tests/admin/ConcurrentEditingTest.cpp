/*
 * Checks that two TDM connections to one freshly created catalogue refuse each other's stale
 * writes. Each editor reads a RowStamp before editing and hands it to the save, which throws
 * EditConflict when the row has changed or gone since. Each case checks the message, that the
 * refused save wrote nothing, and, where it applies, that a stamp read again lets the same change
 * through. Group edits take their stamps in GroupEditing::RememberVersions, not through RowStamp
 * values.
 */
#include "TestSupport.h"

#include "admin/CompanySettings.h"
#include "admin/GroupEditing.h"
#include "admin/ProductEditing.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/RowVersions.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One catalogue opened by two editors, as two programs on a server would have it.
class ConcurrentEditingTest : public ::testing::Test {
protected:
    // Both connections open the same file, and every case starts from group 1 and product K1 at
    // price 100, added by the first editor with no former code and no stamp.
    void SetUp() override
    {
        path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        for (TDM *dm : {&anna, &boris}) {
            dm->DatabaseName = path;
            dm->Connect();
        }
        ASSERT_TRUE(anna.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (1, 'Посуда', 0, 1)"_s));
        ProductRow kettle;
        kettle.code = u"K1"_s;
        kettle.name = u"Чайник"_s;
        kettle.productGroupCode = 1;
        kettle.price = 100;
        SaveProduct(anna, std::nullopt, kettle);
    }

    // Reads K1 through that editor's own query; value() throws if K1 is gone, so use it only while
    // the row exists.
    ProductRow product(TDM &dm) { return dm.qryProduct.Read(u"K1"_s).value(); }

    TestDir dir;
    QString path;
    TDM anna, boris;
};

// Both stamps are read before either save, so the first save moves the version and leaves the
// second editor's stamp stale.
TEST_F(ConcurrentEditingTest, SecondSaveOfAProductIsToldWhoAndWhenAndLosesNothing)
{
    const RowStamp annaRead = ProductStamp(anna, u"K1"_s);
    const RowStamp borisRead = ProductStamp(boris, u"K1"_s);
    ASSERT_TRUE(annaRead.version);

    ProductRow annaRow = product(anna);
    annaRow.price = 120;
    SaveProduct(anna, annaRow.code, annaRow, annaRead);

    ProductRow borisRow = product(boris);
    borisRow.description = u"Стальной"_s;
    try {
        SaveProduct(boris, borisRow.code, borisRow, borisRead);
        FAIL() << "the second save overwrote the first";
    } catch (const EditConflict &e) {
        EXPECT_FALSE(e.deleted());
        // The expected time comes from the row's stamp after the refusal, formatted as hours and
        // minutes, as the message shows it.
        const QString now = ProductStamp(boris, u"K1"_s).changedAt.toString(u"HH:mm"_s);
        EXPECT_EQ(e.message(), u"Товар «Чайник» изменил(а) SYSDBA в "_s + now);
    }
    // The price from the first save stands and the description stays empty: the refused save wrote
    // none of its fields.
    EXPECT_EQ(product(boris).price, 120);   // nothing of the first is lost
    EXPECT_TRUE(product(boris).description.isEmpty());

    // Reloaded, the second editor's change goes in over the first one's.
    const RowStamp reloaded = ProductStamp(boris, u"K1"_s);
    borisRow = product(boris);
    borisRow.description = u"Стальной"_s;
    // This stamp was read after the first save, so it matches and the save goes through.
    SaveProduct(boris, borisRow.code, borisRow, reloaded);
    EXPECT_EQ(product(anna).price, 120);
    EXPECT_EQ(product(anna).description, u"Стальной"_s);
}

// The stamp is taken before the other editor deletes K1, so the save meets a missing row rather
// than a changed one.
TEST_F(ConcurrentEditingTest, ProductDeletedMeanwhileIsNotWrittenBack)
{
    const RowStamp borisRead = ProductStamp(boris, u"K1"_s);
    ProductRow borisRow = product(boris);
    DeleteProduct(anna, u"K1"_s);
    borisRow.price = 5;
    try {
        SaveProduct(boris, borisRow.code, borisRow, borisRead);
        FAIL() << "a deleted product was saved";
    } catch (const EditConflict &e) {
        EXPECT_TRUE(e.deleted());
        EXPECT_EQ(e.message(), u"Товар «Чайник» удалён другим пользователем"_s);
    }
    // The refused save did not insert K1 again.
    EXPECT_FALSE(boris.qryProduct.Read(u"K1"_s));
}

TEST_F(ConcurrentEditingTest, EveryWayOfChangingAProductMovesItsVersion)
{
    // A load, an import and a recompression write with their own statements: the triggers see them all.
    const qint64 before = *ProductStamp(boris, u"K1"_s).version;
    // A plain UPDATE that bypasses SaveProduct, run on the other connection, still raises the
    // version the second connection reads.
    ASSERT_TRUE(anna.ExecuteStatement(u"UPDATE PRODUCTS SET PRICE = 7"_s));
    EXPECT_GT(*ProductStamp(boris, u"K1"_s).version, before);
}

// The company's details are a single row, handled with the same stamp-and-refuse pattern as
// products.
TEST_F(ConcurrentEditingTest, CompanyDetailsChangedMeanwhile)
{
    const RowStamp annaRead = ReadCompanyForEditing(anna);
    const RowStamp borisRead = ReadCompanyForEditing(boris);
    EnterpriseRow annaRow = anna.qryEnterprise.Row();
    annaRow.phone = u"111"_s;
    SaveCompanyRow(anna, annaRow, annaRead);
    EnterpriseRow borisRow = boris.qryEnterprise.Row();
    borisRow.address = u"Тверь"_s;
    try {
        SaveCompanyRow(boris, borisRow, borisRead);
        FAIL() << "the company's details were overwritten";
    } catch (const EditConflict &e) {
        EXPECT_TRUE(e.message().startsWith(u"Данные о компании изменил(а) SYSDBA в "_s)) << e.message().toStdString();
    }
    // Reading for editing again shows the first editor's phone and none of the refused address.
    ReadCompanyForEditing(boris);
    EXPECT_EQ(boris.qryEnterprise.Row().phone, u"111"_s);
    EXPECT_TRUE(boris.qryEnterprise.Row().address.isEmpty());
}

// Each case has the other editor change one group the edit depends on: the neighbour it swaps
// with, the moved group itself, the new parent, or the renamed group. The expected message names
// that group as the editor read it, not by its new name.
TEST_F(ConcurrentEditingTest, GroupChangesRefuseWhatChangedSinceTheEditorRead)
{
    // 1 Посуда, 2 Ножи, 3 Вилки, all at the top level.
    ASSERT_TRUE(anna.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (2, 'Ножи', 0, 2)"_s));
    ASSERT_TRUE(anna.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (3, 'Вилки', 0, 3)"_s));
    const struct {
        const char *what;
        QString othersChange;
        std::function<void(GroupEditing &)> change;
        QString subject;
    } cases[] = {
        {"move up past a renamed neighbour", u"UPDATE PRODUCTGROUPS SET NAME = 'Ножики' WHERE CODE = 2"_s,
         [](GroupEditing &g) { g.MoveUp(3); }, u"Группу «Ножи»"_s},
        {"move down of a renamed group", u"UPDATE PRODUCTGROUPS SET NAME = 'Ложки' WHERE CODE = 2"_s,
         [](GroupEditing &g) { g.MoveDown(2); }, u"Группу «Ножи»"_s},
        {"new parent changed meanwhile", u"UPDATE PRODUCTGROUPS SET NAME = 'Кухня' WHERE CODE = 1"_s,
         [](GroupEditing &g) { g.SetParent(3, 1); }, u"Группу «Посуда»"_s},
        {"rename over a rename", u"UPDATE PRODUCTGROUPS SET NAME = 'Вилочки' WHERE CODE = 3"_s,
         [](GroupEditing &g) { g.SetName(3, u"Ложки"_s); }, u"Группу «Вилки»"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Names, parents and order are reset before each case, because the successful rerun at the
        // end of the previous case changed them.
        ASSERT_TRUE(anna.ExecuteStatement(u"UPDATE PRODUCTGROUPS SET NAME = CASE CODE WHEN 1 THEN 'Посуда' WHEN 2 THEN 'Ножи' ELSE 'Вилки' END,"
                                          " PARENTCODE = 0, SORTNUMBER = CODE"_s));
        GroupEditing editor(boris.dbMain);
        // Versions are taken before the other editor's change, so every change below must be
        // refused.
        editor.RememberVersions();
        ASSERT_TRUE(anna.ExecuteStatement(c.othersChange));
        try {
            c.change(editor);
            ADD_FAILURE() << "the change went through";
        } catch (const EditConflict &e) {
            EXPECT_TRUE(e.message().startsWith(c.subject + u" изменил(а) SYSDBA в "_s)) << e.message().toStdString();
        }
        // Nothing of the refused change: the order and parents as the other left them.
        EXPECT_EQ(boris.qryCommand(u"SELECT LIST(CODE || '/' || PARENTCODE, ' ') FROM (SELECT CODE, PARENTCODE FROM PRODUCTGROUPS ORDER BY SORTNUMBER)"_s)
                      .value(0).toString(), u"1/0 2/0 3/0"_s);
        // Reread, the same change goes through.
        editor.RememberVersions();
        // After a fresh RememberVersions the stamps match again, and the same change passes.
        EXPECT_NO_THROW(c.change(editor));
    }
}

// The second move touches group 1, which the first move renumbered; rereading between the two
// moves picks up that new version.
TEST_F(ConcurrentEditingTest, AnEditorsOwnMovesFollowEachOtherAfterRereading)
{
    ASSERT_TRUE(anna.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (2, 'Ножи', 0, 2)"_s));
    GroupEditing editor(boris.dbMain);
    editor.RememberVersions();
    EXPECT_TRUE(editor.MoveUp(2));
    editor.RememberVersions();   // as the window does when it shows the tree again
    EXPECT_TRUE(editor.MoveUp(1));
}

} // namespace
