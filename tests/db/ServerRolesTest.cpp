// The roles and users of a catalogue on a real private Firebird server: what the engine
// lets each role do, as the program and vitrella-admin rely on it.

#include "FirebirdServer.h"

#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/Schema.h"
#include "db/ServerRoles.h"

#include <gtest/gtest.h>

namespace {

class ServerRolesTest : public ServerCatalogueTest {
protected:
    // When startedServer() is false, SetUp returns before touching the server and no users are
    // made.
    void SetUp() override
    {
        ServerCatalogueTest::SetUp();
        if (!startedServer())
            return;
        // Makes the catalogue's tables and roles on the server; the next two lines add one editor
        // and one viewer user.
        SetUpServerCatalogue(address);
        AddServerUser(address, QStringLiteral("anna"), QStringLiteral("Anna-pw1"), ServerRole::Editor);
        AddServerUser(address, QStringLiteral("boris"), QStringLiteral("Boris-pw1"), ServerRole::Viewer);
    }

    // Sets the process-wide server login that every later attachment uses; the second overload
    // builds it from Latin-1 text.
    static void loginAs(const FbLogin &login) { SetServerLogin(login); }
    static void loginAs(const char *user, const char *password)
    {
        SetServerLogin({QLatin1String(user), QLatin1String(password)});
    }

    // Runs one statement in a transaction of its own as the current login; the engine's text when it refuses.
    QString tryStatement(const QString &sql)
    {
        FbDatabase database;
        // Attaches with the current login; connect is outside the try, so a refused login throws
        // out of this helper instead of returning text.
        database.connect(address);
        try {
            FbTransaction transaction(database, FbTransaction::Kind::Write);
            FbStatement statement(transaction, sql);
            // A SELECT is opened and one row fetched, since preparing alone may not reach the
            // permission check; any other statement is executed.
            if (sql.startsWith(u"SELECT")) {
                statement.open(transaction);
                statement.fetch();
                statement.close();
            } else {
                statement.execute(transaction);
            }
            transaction.commit();
        } catch (const DbError &e) {
            return e.engineText();
        }
        return {};
    }

};

// Names of all non-system relations, sorted, as seen by the current login.
QStringList userTables(const QString &address)
{
    FbDatabase database;
    database.connect(address);
    FbTransaction read(database, FbTransaction::Kind::Read);
    FbStatement select(read, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS"
                                            " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"));
    select.open(read);
    QStringList tables;
    while (select.fetch())
        tables << select.getText(0);
    select.close();
    return tables;
}

} // namespace

TEST_F(ServerRolesTest, SetupMakesTheProgramsTablesAndRunsAgainWithoutChange)
{
    const QStringList tables = userTables(address);
    // The lock's table is among those made, though it holds no catalogue data.
    for (const char *table : {"ENTERPRISE", "PRODUCTGROUPS", "PRODUCTS", "LOADHISTORY", "PACKAGETRUST", "PICTUREDIGESTS", "CATALOGUELOCK"})
        EXPECT_TRUE(tables.contains(QLatin1String(table))) << table;
    // Running setup again does not throw and leaves exactly the same tables.
    EXPECT_NO_THROW(SetUpServerCatalogue(address));
    EXPECT_EQ(userTables(address), tables);
}

TEST_F(ServerRolesTest, AViewerReadsEveryTableAndTheEngineRefusesItsWrites)
{
    // Listed before switching to the viewer's login.
    const QStringList tables = userTables(address);
    loginAs("boris", "Boris-pw1");
    EXPECT_EQ(ChooseServerRole(address), ServerRole::Viewer);
    // ChooseServerRole also puts the chosen role's name into the process's login.
    EXPECT_EQ(ServerLogin().role, QLatin1String(ViewerRoleName));
    for (const QString &table : tables)
        EXPECT_EQ(tryStatement(QStringLiteral("SELECT * FROM ") + table), QString()) << table.toStdString();
    for (const QString &write : {QStringLiteral("UPDATE ENTERPRISE SET NAME = 'X'"),
                                 QStringLiteral("INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE) VALUES (77, 'X', 0)"),
                                 QStringLiteral("DELETE FROM PRODUCTS")}) {
        const QString refusal = tryStatement(write);
        // The engine's refusal text, not the program, stops each write.
        EXPECT_TRUE(refusal.contains(u"no permission")) << write.toStdString() << ": " << refusal.toStdString();
    }
}

TEST_F(ServerRolesTest, AnEditorWritesAndTheProgramOpensItForEditing)
{
    loginAs("anna", "Anna-pw1");
    EXPECT_EQ(ChooseServerRole(address), ServerRole::Editor);
    // The doubled quote stores a single apostrophe, which the data module reads back below.
    EXPECT_EQ(tryStatement(QStringLiteral("UPDATE ENTERPRISE SET NAME = 'Anna''s shop'")), QString());
    EXPECT_EQ(tryStatement(QStringLiteral("INSERT INTO LOADHISTORY (LOADNO, LOADED) VALUES (1, CURRENT_TIMESTAMP)")).left(80),
              QString());
    {
        // Editors lock the catalogue for long works: the lock's table is theirs to write.
        CatalogueLock lock(address, CatalogueLock::PriceListImport());
        EXPECT_TRUE(lock.isHeld());
    }
    TDM dm;
    dm.DatabaseName = address;
    dm.Connect();
    EXPECT_EQ(dm.qryEnterprise.Row().name, QStringLiteral("Anna's shop"));
    // The editor role makes the data module open the catalogue for editing.
    EXPECT_TRUE(dm.IsEditable());
    dm.Disconnect();
}

TEST_F(ServerRolesTest, TheProgramOpensAViewersCatalogueAsACustomersOne)
{
    loginAs("boris", "Boris-pw1");
    ASSERT_EQ(ChooseServerRole(address), ServerRole::Viewer);
    TDM dm;
    dm.DatabaseName = address;
    dm.Connect();
    EXPECT_FALSE(dm.IsEditable());
    // A viewer's catalogue is opened read-only: not editable, and its enterprise row reports
    // readOnly 1.
    EXPECT_EQ(dm.qryEnterprise.Row().readOnly, 1);
    dm.Disconnect();
}

TEST_F(ServerRolesTest, UsersAreListedWithTheirRolesAndDeletedWithThem)
{
    std::vector<std::pair<QString, ServerRole>> listed;
    for (const ServerUser &user : ListServerUsers(address))
        listed.emplace_back(user.name, user.role);
    // The names are upper case, in the order listed; SYSDBA is listed with no catalogue role.
    const std::vector<std::pair<QString, ServerRole>> expected = {
        {QStringLiteral("ANNA"), ServerRole::Editor},
        {QStringLiteral("BORIS"), ServerRole::Viewer},
        {QStringLiteral("SYSDBA"), ServerRole::None},
    };
    EXPECT_EQ(listed, expected);

    // Deleted by its lower-case name.
    DeleteServerUser(address, QStringLiteral("boris"));
    listed.clear();
    for (const ServerUser &user : ListServerUsers(address))
        listed.emplace_back(user.name, user.role);
    EXPECT_EQ(listed, (std::vector<std::pair<QString, ServerRole>>{expected[0], expected[2]}));
    loginAs("boris", "Boris-pw1");
    // The deleted user can no longer attach, so choosing a role throws DbError.
    EXPECT_THROW(ChooseServerRole(address), DbError);
}

TEST_F(ServerRolesTest, AUserWithoutARoleGetsNoneAndNamesThatAreNotIdentifiersAreRefused)
{
    AddServerUser(address, QStringLiteral("carl"), QStringLiteral("Carl-pw1"), ServerRole::Viewer);
    // Taken away by hand: a server user the catalogue does not know.
    FbDatabase database;
    database.connect(address);
    {
        FbTransaction write(database, FbTransaction::Kind::Write);
        // The role is revoked directly in SQL, leaving a server user with no catalogue role.
        database.executeImmediate(write, QStringLiteral("REVOKE VITRELLA_VIEWER FROM USER CARL"));
        write.commit();
    }
    database.disconnect();
    // A semicolon, a leading digit, a space or an empty name is refused with AppError, the
    // program's own error rather than the engine's.
    for (const QString &name : {QStringLiteral("x; DROP USER SYSDBA"), QStringLiteral("1abc"), QStringLiteral("bad name"),
                                QString()})
        EXPECT_THROW(AddServerUser(address, name, QStringLiteral("pw"), ServerRole::Viewer), AppError) << name.toStdString();
    loginAs("carl", "Carl-pw1");
    // A user with no role gets None, an empty role in the login, and no right to read the tables.
    EXPECT_EQ(ChooseServerRole(address), ServerRole::None);
    EXPECT_TRUE(ServerLogin().role.isEmpty());
    EXPECT_TRUE(tryStatement(QStringLiteral("SELECT * FROM PRODUCTS")).contains(u"no permission"));
}
