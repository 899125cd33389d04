// vitrella-admin server-setup and user against a real private Firebird server.

#include "AdminOnServer.h"
#include "FirebirdServer.h"

#include "db/Schema.h"
#include "db/ServerRoles.h"

#include <gtest/gtest.h>

namespace {

class AdminServerUsersTest : public ServerCatalogueTest {
protected:
    // Runs vitrella-admin as SYSDBA (or the password given) with input on its standard input.
    AdminRun admin(const QStringList &arguments, const QByteArray &input = {}, const QString &password = {})
    {
        return RunAdminAsSysdba(arguments, password.isEmpty() ? server->login().password : password, input);
    }

    AdminRun user(const QStringList &arguments, const QByteArray &input = {})
    {
        return admin(QStringList{QStringLiteral("user"), address} + arguments, input);
    }

    // The engine's text when the statement is refused to the user, empty when it runs.
    QString writeAs(const QString &name, const QString &password, const QString &sql)
    {
        SetServerLogin({name, password});
        try {
            ChooseServerRole(address);
            FbDatabase database;
            database.connect(address);
            FbTransaction transaction(database, FbTransaction::Kind::Write);
            database.executeImmediate(transaction, sql);
            transaction.commit();
        } catch (const DbError &e) {
            SetServerLogin(server->login());
            return e.engineText();
        }
        SetServerLogin(server->login());
        return {};
    }

};

} // namespace

TEST_F(AdminServerUsersTest, SetupThenUsersWithTheirRolesAsTheEngineEnforcesThem)
{
    const AdminRun setup = admin({QStringLiteral("server-setup"), address});
    ASSERT_EQ(setup.exitCode, 0) << setup.err.toStdString();

    ASSERT_EQ(user({QStringLiteral("add"), QStringLiteral("anna"), QStringLiteral("--role"), QStringLiteral("editor")},
                   "Anna-pw1\n").exitCode, 0);
    ASSERT_EQ(user({QStringLiteral("add"), QStringLiteral("boris"), QStringLiteral("--role"), QStringLiteral("viewer")},
                   "Boris-pw1\n").exitCode, 0);
    EXPECT_EQ(user({QStringLiteral("list")}).out, QStringLiteral("ANNA\teditor\nBORIS\tviewer\nSYSDBA\t-\n"));

    EXPECT_EQ(writeAs(QStringLiteral("anna"), QStringLiteral("Anna-pw1"), QStringLiteral("UPDATE ENTERPRISE SET NAME = 'A'")),
              QString());
    EXPECT_TRUE(writeAs(QStringLiteral("boris"), QStringLiteral("Boris-pw1"), QStringLiteral("UPDATE ENTERPRISE SET NAME = 'B'"))
                    .contains(u"no permission"));

    // vitrella-admin takes each one's rights through the role, as the program does.
    const QStringList rename{QStringLiteral("company"), address, QStringLiteral("set"), QStringLiteral("name"),
                             QStringLiteral("Норванта")};
    const AdminRun byEditor = RunAdminAs(QStringLiteral("anna"), QStringLiteral("Anna-pw1"), rename);
    EXPECT_EQ(byEditor.exitCode, 0) << byEditor.err.toStdString();
    const AdminRun byViewer = RunAdminAs(QStringLiteral("boris"), QStringLiteral("Boris-pw1"), rename);
    EXPECT_NE(byViewer.exitCode, 0);
    EXPECT_TRUE(byViewer.err.startsWith(QStringLiteral("vitrella-admin: Пользователю BORIS сервер каталога не разрешает"
                                                       " это изменение")))
        << byViewer.err.toStdString();
    const AdminRun shown = RunAdminAs(QStringLiteral("boris"), QStringLiteral("Boris-pw1"),
                                      {QStringLiteral("company"), address, QStringLiteral("show")});
    EXPECT_TRUE(shown.out.contains(QStringLiteral("name\tНорванта"))) << shown.err.toStdString();

    const AdminRun deleted = user({QStringLiteral("delete"), QStringLiteral("boris")});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err.toStdString();
    EXPECT_EQ(user({QStringLiteral("list")}).out, QStringLiteral("ANNA\teditor\nSYSDBA\t-\n"));
    EXPECT_TRUE(writeAs(QStringLiteral("boris"), QStringLiteral("Boris-pw1"), QStringLiteral("UPDATE ENTERPRISE SET NAME = 'B'"))
                    .contains(u"password"));
}

TEST_F(AdminServerUsersTest, WrongCallsAreRefusedInWordsAndMakeNoUser)
{
    // Before server-setup there is no role to grant: no user is made either.
    EXPECT_NE(user({QStringLiteral("add"), QStringLiteral("dora"), QStringLiteral("--role"), QStringLiteral("viewer")},
                   "Dora-pw1\n").exitCode, 0);
    EXPECT_FALSE(user({QStringLiteral("list")}).out.contains(u"DORA"));
    ASSERT_EQ(admin({QStringLiteral("server-setup"), address}).exitCode, 0);
    struct Case {
        const char *what;
        QStringList arguments;
        QByteArray input;
    };
    const QString catalogueFile = server->dataFolder() + QStringLiteral("/catalogue.fdb");
    const std::vector<Case> cases = {
        {"no role", {QStringLiteral("user"), address, QStringLiteral("add"), QStringLiteral("carl")}, "Carl-pw1\n"},
        {"unknown role", {QStringLiteral("user"), address, QStringLiteral("add"), QStringLiteral("carl"), QStringLiteral("--role"), QStringLiteral("boss")}, "Carl-pw1\n"},
        {"no password on input", {QStringLiteral("user"), address, QStringLiteral("add"), QStringLiteral("carl"), QStringLiteral("--role"), QStringLiteral("viewer")}, ""},
        {"not an identifier", {QStringLiteral("user"), address, QStringLiteral("add"), QStringLiteral("carl;x"), QStringLiteral("--role"), QStringLiteral("viewer")}, "Carl-pw1\n"},
        {"a file, not an address", {QStringLiteral("user"), catalogueFile, QStringLiteral("add"), QStringLiteral("carl"), QStringLiteral("--role"), QStringLiteral("viewer")}, "Carl-pw1\n"},
        {"unknown command", {QStringLiteral("user"), address, QStringLiteral("rename"), QStringLiteral("carl")}, ""},
    };
    for (const Case &c : cases) {
        const AdminRun run = admin(c.arguments, c.input);
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.err.startsWith(u"vitrella-admin: ")) << c.what << ": " << run.err.toStdString();
    }
    EXPECT_FALSE(user({QStringLiteral("list")}).out.contains(u"CARL"));

    const AdminRun refused = admin({QStringLiteral("server-setup"), address}, {}, QStringLiteral("wrong-password"));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_FALSE(refused.err.isEmpty());
}
