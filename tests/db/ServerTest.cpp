#include "FirebirdServer.h"
#include "TestSupport.h"

#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

#include <QFileInfo>

// A catalogue on a private Firebird server, attached through the network client with
// the process's server login.
class ServerTest : public ServerCatalogueTest {};

TEST_F(ServerTest, CatalogueMadeOnTheServerIsReadAndWrittenThroughIt)
{
    // The server process wrote the file, under its own folder.
    EXPECT_TRUE(QFileInfo(server->dataFolder() + QStringLiteral("/catalogue.fdb")).isFile());
    {
        TDM dm;
        dm.DatabaseName = address;
        dm.Connect();
        EXPECT_FALSE(dm.DatabaseFileReadOnly);
        EXPECT_TRUE(dm.IsEditable());
        ASSERT_TRUE(dm.ExecuteStatement(QStringLiteral("UPDATE ENTERPRISE SET INN = '7701'")));
        dm.Disconnect();
    }
    TDM again;
    again.DatabaseName = address;
    again.Connect();
    EXPECT_EQ(again.qryCommand(QStringLiteral("SELECT INN FROM ENTERPRISE")), QVariantList{QStringLiteral("7701")});
    // The address is the server's: the attachment is a remote one.
    EXPECT_EQ(again.qryCommand(QStringLiteral("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                              "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")),
              QVariantList{QStringLiteral("TCPv4")});
}

TEST_F(ServerTest, TwoEditorsOfOneProcessWorkAtOnce)
{
    TDM first;
    TDM second;
    first.DatabaseName = address;
    second.DatabaseName = address;
    first.Connect();
    // On a server a second attachment is no second copy of the program holding the file.
    ASSERT_NO_THROW(second.Connect());
    ASSERT_TRUE(first.ExecuteStatement(QStringLiteral("UPDATE ENTERPRISE SET INN = '1111'")));
    EXPECT_EQ(second.qryCommand(QStringLiteral("SELECT INN FROM ENTERPRISE")), QVariantList{QStringLiteral("1111")});
    ASSERT_TRUE(second.ExecuteStatement(QStringLiteral("UPDATE ENTERPRISE SET INN = '2222'")));
    EXPECT_EQ(first.qryCommand(QStringLiteral("SELECT INN FROM ENTERPRISE")), QVariantList{QStringLiteral("2222")});
    first.Disconnect();
    EXPECT_EQ(second.qryCommand(QStringLiteral("SELECT INN FROM ENTERPRISE")), QVariantList{QStringLiteral("2222")});
}

TEST_F(ServerTest, WhatKeepsACatalogueOnAServerClosedIsSaidPlainly)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const QString host = QStringLiteral("127.0.0.1/%1").arg(server->port());
    const QString missing = server->dataFolder() + QStringLiteral("/missing.fdb");
    const struct {
        const char *name;
        QString address;
        FbLogin login;
        QString sentence;
    } cases[] = {
        {"wrong password", address, {QStringLiteral("SYSDBA"), QStringLiteral("wrong")},
         QStringLiteral("Сервер каталога отказал во входе: неверное имя пользователя или пароль")},
        {"unknown user", address, {QStringLiteral("NOBODY"), server->login().password},
         QStringLiteral("Сервер каталога отказал во входе: неверное имя пользователя или пароль")},
        {"closed port", QStringLiteral("127.0.0.1/%1:/data/catalogue.fdb").arg(closed.port()), server->login(),
         QStringLiteral("Сервер каталога «127.0.0.1/%1» недоступен").arg(closed.port())},
        {"missing database", host + u':' + missing, server->login(),
         QStringLiteral("На сервере «%1» нет каталога «%2»").arg(host, missing)},
        {"unknown alias", host + QStringLiteral(":nosuchcatalogue"), server->login(),
         QStringLiteral("На сервере «%1» нет каталога «nosuchcatalogue»").arg(host)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetServerLogin(c.login);
        TDM dm;
        dm.DatabaseName = c.address;
        try {
            dm.Connect();
            ADD_FAILURE() << "connected";
        } catch (const CatalogueOpenError &e) {
            EXPECT_EQ(e.message(), c.sentence);
            EXPECT_FALSE(e.engineText().isEmpty());
        }
        EXPECT_FALSE(dm.IsConnected());
    }
}

TEST_F(ServerTest, ServerKilledInTheMiddleOfASaveLosesNothingAndTheProgramAttachesAgain)
{
    TDM dm;
    dm.DatabaseName = address;
    int connections = 0;
    dm.afterConnect = [&] { ++connections; };
    dm.Connect();
    ASSERT_TRUE(dm.ExecuteStatement(QStringLiteral("INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) "
                                                   "VALUES (1, 'Посуда', 0, 1)")));
    ProductRow kettle;
    kettle.code = QStringLiteral("K1");
    kettle.name = QStringLiteral("Чайник");
    kettle.productGroupCode = 1;
    kettle.price = 100;
    kettle.rest = 5;
    dm.qryProduct.Insert(kettle);
    dm.CommitWrite();
    // Nothing was lost yet: the server is not asked again and nothing attaches anew.
    dm.EnsureConnection();
    EXPECT_EQ(connections, 1);

    // Half of a save is on the server when it dies: the new price went, the stock did not.
    ProductRow edited = kettle;
    edited.price = 250;
    dm.qryProduct.Update(kettle.code, edited);
    server->crash();
    edited.rest = 9;
    try {
        dm.qryProduct.Update(kettle.code, edited);
        dm.CommitWrite();
        FAIL() << "saved on a killed server";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.engineText().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Связь с сервером каталога прервалась"))) << e.what();
        EXPECT_FALSE(e.detail().isEmpty());
    }

    // While the server is down every next try says so, in the sentence of an unreachable server.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            dm.EnsureConnection();
            FAIL() << "attached to a killed server";
        } catch (const CatalogueOpenError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Сервер каталога «127.0.0.1/%1» недоступен").arg(server->port()))
                << e.engineText().toStdString();
        }
    }
    // Meanwhile what uses the catalogue still hears that the connection broke.
    try {
        dm.qryProduct.Read(kettle.code);
        FAIL() << "read from a killed server";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.engineText().toStdString();
    }

    server->restart();
    ASSERT_NO_THROW(dm.EnsureConnection());
    EXPECT_TRUE(dm.IsConnected());
    EXPECT_EQ(connections, 2);
    // The row is as it was before the save: none of the half that reached the server stayed.
    const std::optional<ProductRow> stored = dm.qryProduct.Read(kettle.code);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->price, 100);
    EXPECT_EQ(stored->rest, 5);

    // The save tried again goes through and is what another attachment reads.
    dm.qryProduct.Update(kettle.code, edited);
    dm.CommitWrite();
    TDM other;
    other.DatabaseName = address;
    other.Connect();
    const std::optional<ProductRow> seen = other.qryProduct.Read(kettle.code);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->price, 250);
    EXPECT_EQ(seen->rest, 9);
}
