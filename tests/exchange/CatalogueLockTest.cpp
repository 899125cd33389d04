/*
 * Checks the catalogue-wide lock that keeps long works apart: an update load, a price-list import,
 * publishing and picture recompression. While one work holds the lock, another must throw
 * CatalogueBusy with a message naming the user, the holding work and its start time, and it must
 * change no data and write no package. The lock is tied to the holder's database attachment, so
 * the engine ending that attachment frees it. A catalogue opened read-only takes no lock.
 */
#include "TestSupport.h"

#include "admin/PictureRecompression.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/Schema.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Loader.h"
#include "exchange/PriceListImport.h"
#include "exchange/Publisher.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Each test gets a fresh catalogue file and a connection to it, with one product K1 that has REST
// 5; the tests check that value to see whether a refused work changed anything.
class CatalogueLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm.DatabaseName = path;
        dm.Connect();
        ASSERT_TRUE(dm.ExecuteStatement(u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, REST) VALUES ('K1', 'Чайник', 0, 5)"_s));
    }

    TestDir dir;
    QString path;
    TDM dm;
};

TEST_F(CatalogueLockTest, EachLongWorkMeetsAnotherOneWithItsNameAndTime)
{
    const struct {
        const char *work;
        QString holder;   // the work already running
        QString started;  // its words for "started"
        // The second work, run through the fixture's connection; folder is where publishing would
        // write its package.
        std::function<void(TDM &, const QString &folder)> run;
    } cases[] = {
        {"import during a load", CatalogueLock::UpdateLoad(), u"начата в"_s,
         [](TDM &dm, const QString &) {
             std::vector<PriceListRow> rows;
             ImportPriceList(dm, rows, {false, 0, true});   // would put every product out of stock
         }},
        {"load during an import", CatalogueLock::PriceListImport(), u"начат в"_s,
         [](TDM &dm, const QString &) { LoadPackage(dm, ExchangeData{}, LoadOptions{}); }},
        {"publish during a recompression", CatalogueLock::Recompression(), u"начато в"_s,
         [](TDM &dm, const QString &folder) {
             PublishOptions options;
             options.directory = folder;
             PublishPackage(dm, options);
         }},
        {"recompression during a publish", CatalogueLock::Publishing(), u"начата в"_s,
         [](TDM &dm, const QString &) { RecompressPictures(dm, {u"K1"_s}, 50, {}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.work);
        // Scoped to one iteration, so its release runs before the next case takes a different
        // lock.
        const CatalogueLock running(path, c.holder);
        ASSERT_TRUE(running.isHeld());
        try {
            c.run(dm, dir.file(u"package"_s));
            ADD_FAILURE() << "the second work ran";
        } catch (const CatalogueBusy &e) {
            // Takes the five characters from position 11 of the lock row's stored start time; the
            // expected message shows this clock time after the holder's word for "started".
            const QString time = dm.qryCommand(u"SELECT CAST(STARTED AS VARCHAR(24)) FROM CATALOGUELOCK WHERE ID = 2"_s)
                                     .value(0).toString().mid(11, 5);
            EXPECT_EQ(e.message(), u"Каталог сейчас обновляет SYSDBA ("_s + c.holder + u", "_s + c.started + u" "_s + time + u")"_s);
        }
        // REST still 5 shows the refused work stopped before touching products.
        EXPECT_EQ(dm.qryCommand(u"SELECT REST FROM PRODUCTS WHERE CODE = 'K1'"_s).value(0).toDouble(), 5.0);
        EXPECT_FALSE(QFileInfo::exists(dir.file(u"package/vitr.7z"_s)));
    }
    // None left behind: the works run once the others are done.
    std::vector<PriceListRow> rows;
    // With every lock released, the same empty import now runs and sets REST to 0, so no earlier
    // case left a lock behind.
    ImportPriceList(dm, rows, {false, 0, true});
    EXPECT_EQ(dm.qryCommand(u"SELECT REST FROM PRODUCTS WHERE CODE = 'K1'"_s).value(0).toDouble(), 0.0);
}

TEST_F(CatalogueLockTest, TheLockIsReleasedWithItsHoldersAttachment)
{
    // Held through unique_ptr so its destructor can run later, after its attachment has been
    // removed.
    auto crashed = std::make_unique<CatalogueLock>(path, CatalogueLock::UpdateLoad());
    ASSERT_TRUE(crashed->isHeld());
    // A second lock on the same file is refused while the first is held.
    EXPECT_THROW(CatalogueLock(path, CatalogueLock::PriceListImport()), CatalogueBusy);
    // The engine ends the holder's attachment, as when its program dies or an administrator cuts it off.
    ASSERT_TRUE(dm.ExecuteStatement(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "_s
                                    + QString::number(crashed->attachmentId())));
    {
        // Taken while the first CatalogueLock object still exists, which shows the lock follows
        // the attachment, not the object.
        const CatalogueLock next(path, CatalogueLock::PriceListImport());
        EXPECT_TRUE(next.isHeld());
    }
    crashed.reset();   // its own release finds the attachment gone and says nothing
    // Taken after the stale holder's release, so that release did not disturb the lock held in
    // between.
    const CatalogueLock again(path, CatalogueLock::Publishing());
    EXPECT_TRUE(again.isHeld());
}

TEST_F(CatalogueLockTest, ACatalogueOpenedReadOnlyIsNotLocked)
{
    dm.Disconnect();
    SetDatabaseAccessMode(path, true);
    FbDatabase reader;   // keeps the file from being switched back while the lock looks
    reader.connect(path);
    // Constructing the lock on a read-only catalogue does not throw; isHeld only reports false.
    const CatalogueLock lock(path, CatalogueLock::Publishing());
    EXPECT_FALSE(lock.isHeld());
    reader.disconnect();
}

} // namespace
