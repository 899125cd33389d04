/*
 * Checks that CatalogueEvents raises productsChanged, groupsChanged and companyChanged only for
 * changes another attachment commits after it starts, one signal per kind per transaction.
 * CommitElsewhere plays the other program on an attachment of its own. The fixture seeds one
 * product group and one product, then makes sure the change triggers exist, before each test. Each
 * test commits a change and then waits on a QSignalSpy. Where a signal must not come, a later
 * company change is committed and waited for, and that signal's arrival is the moment the other
 * counts are checked.
 */
#include "CatalogueFixture.h"
#include "FirebirdServer.h"

#include "db/ChangeEvents.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// What another program does: one statement committed on an attachment of its own.
void CommitElsewhere(const QString &path, const QStringList &statements, bool commit = true)
{
    // A fresh attachment, so the listener sees these commits as coming from another connection.
    FbDatabase other;
    other.connect(path);
    // All statements share one write transaction, so they are committed or rolled back together
    // and count as a single change.
    FbTransaction write(other, FbTransaction::Kind::Write);
    for (const QString &sql : statements)
        other.executeImmediate(write, sql);
    // With commit false the transaction is rolled back; the tests use this to show that an undone
    // change raises nothing.
    if (commit)
        write.commit();
    else
        write.rollback();
}

// Milliseconds, as QSignalSpy::wait takes them: up to 10 seconds for a signal to arrive.
constexpr int Deadline = 10000;

class ChangeEventsTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // Group code 1 and product A1 are what the later updates and inserts refer to.
        CommitElsewhere(path, {u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (1, 'Краски', 0, 1)"_s,
                               u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('A1', 'Эмаль', 1, 10)"_s});
        FbDatabase database;
        database.connect(path);
        // An ASSERT in SetUp stops the test when the triggers cannot be had.
        ASSERT_TRUE(EnsureChangeEvents(database));
    }

    // Members are initialised in declaration order, so events exists before the three spies
    // connect to its signals.
    CatalogueEvents events;
    QSignalSpy products{&events, &CatalogueEvents::productsChanged};
    QSignalSpy groups{&events, &CatalogueEvents::groupsChanged};
    QSignalSpy company{&events, &CatalogueEvents::companyChanged};
};

} // namespace

TEST_F(ChangeEventsTest, EnsureMakesTheTriggersOnceAndLeavesAReadOnlyCatalogueAlone)
{
    EXPECT_EQ(committed(u"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME IN"
                        " ('PRODUCTS_CHANGED', 'PRODUCTGROUPS_CHANGED', 'ENTERPRISE_CHANGED')"_s).value(0).toInt(), 3);
    {
        FbDatabase database;
        database.connect(path);
        // The second call finds the triggers and still reports success.
        EXPECT_TRUE(EnsureChangeEvents(database));   // already there: nothing to make, no error
    }
    const QString bare = dir.file(u"Bare.fdb"_s);
    CreateCatalogue(bare);
    {
        FbDatabase database;
        database.connect(bare);
        FbTransaction ddl(database, FbTransaction::Kind::Write);
        for (const char *name : {"PRODUCTS_CHANGED", "PRODUCTGROUPS_CHANGED", "ENTERPRISE_CHANGED"})
            database.executeImmediate(ddl, u"DROP TRIGGER "_s + QLatin1StringView(name));
        ddl.commit();
    }
    // The bare catalogue, its triggers dropped, is made read-only, so EnsureChangeEvents cannot
    // create them there.
    SetDatabaseAccessMode(bare, true);
    FbDatabase readOnly;
    readOnly.connect(bare);
    // Returns false rather than throwing; the count below shows nothing was made.
    EXPECT_FALSE(EnsureChangeEvents(readOnly));
    FbTransaction read(readOnly, FbTransaction::Kind::Read);
    FbStatement count(read, u"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'PRODUCTS_CHANGED'"_s);
    count.open(read);
    ASSERT_TRUE(count.fetch());
    EXPECT_EQ(count.getInt(0), 0);
}

// One committed change: its statements, which run in one transaction, and which of the three
// signals it should raise.
struct ChangeCase {
    const char *what;
    QStringList statements;
    bool products, groups, company;
};

TEST_F(ChangeEventsTest, AChangeCommittedOnAnotherAttachmentRaisesItsSignalsOnce)
{
    // The cases run in order on one listener: "deleted product" removes B2, made by the first
    // case, and the last case moves every product into group 2, made in the same transaction.
    const std::vector<ChangeCase> cases = {
        {"new product", {u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('B2', 'Грунт', 1, 5)"_s}, true, false, false},
        {"price", {u"UPDATE PRODUCTS SET PRICE = 11 WHERE CODE = 'A1'"_s}, true, false, false},
        {"deleted product", {u"DELETE FROM PRODUCTS WHERE CODE = 'B2'"_s}, true, false, false},
        {"group renamed", {u"UPDATE PRODUCTGROUPS SET NAME = 'Эмали' WHERE CODE = 1"_s}, false, true, false},
        {"company", {u"UPDATE ENTERPRISE SET PHONE = '123'"_s}, false, false, true},
        {"product and group in one transaction",
         {u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (2, 'Лаки', 0, 2)"_s,
          u"UPDATE PRODUCTS SET PRODUCTGROUPCODE = 2"_s},
         true, true, false},
    };
    events.start(path);
    for (const ChangeCase &change : cases) {
        SCOPED_TRACE(change.what);
        // Cleared so the counts belong to this case alone.
        products.clear();
        groups.clear();
        company.clear();
        CommitElsewhere(path, change.statements);
        // Every signal of one transaction comes in one delivery: the last expected one
        // arriving means the others had their chance.
        QSignalSpy &last = change.company ? company : change.groups ? groups : products;
        // wait only counts signals that arrive while it runs, so a signal already delivered during
        // the commit is checked first.
        ASSERT_TRUE(last.count() > 0 || last.wait(Deadline));
        // Exactly one, not one per statement or row.
        EXPECT_EQ(products.count(), change.products ? 1 : 0);
        EXPECT_EQ(groups.count(), change.groups ? 1 : 0);
        EXPECT_EQ(company.count(), change.company ? 1 : 0);
    }
}

TEST_F(ChangeEventsTest, ChangesBeforeTheStartAndRolledBackOnesRaiseNothing)
{
    // The trigger posts this event before any listener exists; start must not report it
    // afterwards.
    CommitElsewhere(path, {u"UPDATE PRODUCTS SET PRICE = 12"_s});   // counted by the engine before anyone listens
    events.start(path);
    CommitElsewhere(path, {u"UPDATE PRODUCTS SET PRICE = 13"_s}, false);
    CommitElsewhere(path, {u"UPDATE ENTERPRISE SET PHONE = '5'"_s});
    ASSERT_TRUE(company.wait(Deadline));
    EXPECT_EQ(products.count(), 0);
    EXPECT_EQ(groups.count(), 0);
}

// A thousand row changes in one transaction still give a single productsChanged.
TEST_F(ChangeEventsTest, AThousandRowsInOneTransactionRaiseOneSignal)
{
    QStringList inserts;
    // Codes N0 to N999, all distinct.
    for (int i = 0; i < 1000; ++i)
        inserts << u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('N%1', 'Товар', 1, 1)"_s.arg(i);
    events.start(path);
    CommitElsewhere(path, inserts);
    CommitElsewhere(path, {u"UPDATE ENTERPRISE SET PHONE = '6'"_s});
    ASSERT_TRUE(company.wait(Deadline));
    EXPECT_EQ(products.count(), 1);
}

TEST_F(ChangeEventsTest, NoSignalAfterStopAndListeningAgainAfterARestart)
{
    events.start(path);
    // isListening is false straight after stop.
    events.stop();
    EXPECT_FALSE(events.isListening());
    // Committed while nothing listens; the zero count after the restart shows it is not delivered
    // late.
    CommitElsewhere(path, {u"UPDATE PRODUCTS SET PRICE = 14"_s});
    events.start(path);
    CommitElsewhere(path, {u"UPDATE ENTERPRISE SET PHONE = '7'"_s});
    ASSERT_TRUE(company.wait(Deadline));
    EXPECT_EQ(products.count(), 0);
    CommitElsewhere(path, {u"UPDATE PRODUCTS SET PRICE = 15"_s});
    // The restarted listener still reports a product change.
    EXPECT_TRUE(products.wait(Deadline));
}

// On a server, the events travel over the network client's own connection for them.
TEST(ChangeEventsServerTest, AChangeCommittedByAnotherClientRaisesItsSignal)
{
    // Skips the test where no Firebird server is available.
    SKIP_WITHOUT_FIREBIRD_SERVER();
    FirebirdServer server;
    ASSERT_NE(server.port(), 0);
    // The process-wide login used by every attachment to the server; reset at the end so later
    // tests attach with the default login.
    SetServerLogin(server.login());
    const QString address = server.address(u"catalogue.fdb"_s);
    CreateCatalogue(address);
    {
        CatalogueEvents events;
        QSignalSpy products(&events, &CatalogueEvents::productsChanged);
        QSignalSpy company(&events, &CatalogueEvents::companyChanged);
        events.start(address);
        CommitElsewhere(address, {u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('A1', 'Эмаль', 1, 10)"_s});
        EXPECT_TRUE(products.wait(Deadline));
        CommitElsewhere(address, {u"UPDATE ENTERPRISE SET PHONE = '1'"_s});
        EXPECT_TRUE(company.wait(Deadline));
        // Still one: the company change did not repeat the product signal.
        EXPECT_EQ(products.count(), 1);
    }
    SetServerLogin(FbLogin());
}

// A catalogue made before the events gets its triggers when a listener starts, while the
// program has it open with its statements prepared, and the program's next write posts them.
TEST_F(ChangeEventsTest, AnOlderCatalogueGetsTheTriggersWhileOpen)
{
    // The three triggers are dropped to make the catalogue look like one made before the events.
    CommitElsewhere(path, {u"DROP TRIGGER PRODUCTS_CHANGED"_s, u"DROP TRIGGER PRODUCTGROUPS_CHANGED"_s,
                           u"DROP TRIGGER ENTERPRISE_CHANGED"_s});
    dm.Connect();
    // Reading a product prepares the program's statements while no trigger exists yet.
    ASSERT_TRUE(dm.qryProduct.Read(u"A1"_s).has_value());   // its statements prepared before the triggers exist
    events.start(path);
    // Checked on a separate attachment, so the triggers are committed, not only seen by the
    // listener's transaction.
    EXPECT_EQ(committed(u"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'PRODUCTS_CHANGED'"_s).value(0).toInt(), 1);
    std::optional<ProductRow> product = dm.qryProduct.Read(u"A1"_s);
    product->price = 20;
    // The update runs through a statement prepared before the triggers, and its commit still posts
    // the event.
    dm.qryProduct.Update(u"A1"_s, *product);
    dm.CommitWrite();
    EXPECT_TRUE(products.wait(Deadline));
    // The listener is stopped before the program disconnects.
    events.stop();
    dm.Disconnect();
}

// The program shows its own changes itself: those it commits on its own connection raise
// nothing, unless another program's change comes with them.
TEST_F(ChangeEventsTest, TheProgramsOwnChangesRaiseNothing)
{
    dm.Connect();
    // OwnConnection names the program's connection, whose commits the listener leaves out.
    events.start(path, OwnConnection(dm.dbMain));
    const auto saveOwnPrice = [&](double price) {
        std::optional<ProductRow> product = dm.qryProduct.Read(u"A1"_s);
        product->price = price;
        dm.qryProduct.Update(u"A1"_s, *product);
        dm.CommitWrite();
    };
    saveOwnPrice(20);
    CommitElsewhere(path, {u"UPDATE ENTERPRISE SET PHONE = '8'"_s});
    ASSERT_TRUE(company.wait(Deadline));
    // The program's own price change raised no productsChanged.
    EXPECT_EQ(products.count(), 0);
    saveOwnPrice(21);
    CommitElsewhere(path, {u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('C3', 'Лак', 1, 5)"_s});
    // An own change and another program's product insert together still raise the signal.
    EXPECT_TRUE(products.wait(Deadline));
    events.stop();
    dm.Disconnect();
}
