// vitrella-admin with a catalogue on a Firebird server, given by its address, with the
// login in ISC_USER and ISC_PASSWORD: a private server on 127.0.0.1 (scripts/fbserver.sh).

#include "AdminOnServer.h"
#include "FirebirdServer.h"
#include "TestSupport.h"

#include "db/CatalogueDatabase.h"
#include "db/PackageTrust.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Fixture for runs of vitrella-admin against a catalogue on the private server: each test gets the
// server's address of supplier.fdb and a temporary folder for local files such as price lists,
// packages and installer output.
class AdminServerTest : public PrivateServerTest {
protected:
    void SetUp() override
    {
        PrivateServerTest::SetUp();
        // When the server did not start, the fixture returns early and supplier stays an empty
        // string.
        if (!startedServer())
            return;
        // The address names the file on the server, not a local path, so each command below goes
        // through the server's login rather than the embedded engine.
        supplier = server->address(QStringLiteral("supplier.fdb"));
    }

    // Every run logs in as SYSDBA; this overload lets a test pass a password other than the
    // server's own, as the refusal tests do.
    AdminRun admin(const QStringList &arguments, const QString &password) { return RunAdminAsSysdba(arguments, password); }
    // The usual case takes the password the private server was set up with.
    AdminRun admin(const QStringList &arguments) { return admin(arguments, server->login().password); }

    // Runs a command that must succeed, with what it said on failure.
    QString succeeds(const QStringList &arguments)
    {
        // A failed command records a test failure with the command line and its stderr, but the
        // test goes on and gets whatever stdout there was.
        const AdminRun run = admin(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments.join(u' ').toStdString() << ": " << run.err.toStdString();
        return run.out;
    }

    QString supplier;
    TestDir dir;
};

// The product codes of the catalogue at path (a file or a server's address), in order.
QStringList ProductCodes(const QString &path)
{
    // Opens its own connection, so the result reflects what is committed in the catalogue, not
    // what another open connection holds.
    FbDatabase database;
    database.connect(path);
    FbTransaction read(database, FbTransaction::Kind::Read);
    // ORDER BY CODE gives a stable order, so callers can compare against a literal list; an empty
    // catalogue yields an empty list.
    FbStatement select(read, QStringLiteral("SELECT CODE FROM PRODUCTS ORDER BY CODE"));
    QStringList codes;
    select.open(read);
    while (select.fetch())
        codes << select.getText(0);
    select.close();
    // The read transaction is committed once the cursor is closed, so it does not stay open.
    read.commit();
    return codes;
}

} // namespace

// Walks one catalogue through create, company, group, product, import and publish on the server,
// then loads the package into a second catalogue on the same server.
TEST_F(AdminServerTest, EveryCommandWorksOnACatalogueOnTheServer)
{
    succeeds({QStringLiteral("create"), supplier});
    // The server wrote the file, where its address says.
    EXPECT_TRUE(QFileInfo(server->dataFolder() + QStringLiteral("/supplier.fdb")).isFile());
    succeeds({QStringLiteral("company"), supplier, QStringLiteral("set"), QStringLiteral("name"), QStringLiteral("Сетевой поставщик")});
    EXPECT_TRUE(succeeds({QStringLiteral("company"), supplier, QStringLiteral("show")}).contains(QStringLiteral("Сетевой поставщик")));
    // group add prints the new group's id, which the later commands take as an argument; trimming
    // drops the newline.
    const QString group = succeeds({QStringLiteral("group"), supplier, QStringLiteral("add"), QStringLiteral("0")}).trimmed();
    ASSERT_FALSE(group.isEmpty());
    succeeds({QStringLiteral("group"), supplier, QStringLiteral("name"), group, QStringLiteral("Инструмент")});
    EXPECT_TRUE(succeeds({QStringLiteral("group"), supplier, QStringLiteral("list")}).contains(QStringLiteral("Инструмент")));
    succeeds({QStringLiteral("product"), supplier, QStringLiteral("add"), QStringLiteral("S-1"), QStringLiteral("Молоток"), group,
              QStringLiteral("250")});
    const QString prices = dir.file(QStringLiteral("prices.csv"));
    // Semicolon-separated with a header row: S-1 already exists at 250 and the file gives it 300,
    // while S-2 is new.
    WriteBytes(prices, QStringLiteral("Код;Наименование;Цена\nS-1;Молоток;300\nS-2;Клещи;150\n").toUtf8());
    // The columns map names each field's column in the file, with 0 for fields the file lacks;
    // --first 2 starts past the header row, and --append-to puts new products into the group made
    // above.
    const QString imported = succeeds({QStringLiteral("import"), supplier, prices, QStringLiteral("--columns"),
                                       QStringLiteral("code=1,name=2,group=0,price=3,pack=0,description=0,maker=0,rest=0,barcode=0"),
                                       QStringLiteral("--first"), QStringLiteral("2"), QStringLiteral("--append-to"), group});
    const QString package = dir.file(QStringLiteral("package"));
    succeeds({QStringLiteral("publish"), supplier, package});
    EXPECT_TRUE(QFileInfo(package + QStringLiteral("/vitr.7z")).isFile());

    // A customer's catalogue on the same server takes the package.
    const QString customer = server->address(QStringLiteral("customer.fdb"));
    succeeds({QStringLiteral("create"), customer});
    succeeds({QStringLiteral("load"), customer, package});
    // The import's own output is printed only when the codes differ, to show what it reported.
    EXPECT_EQ(ProductCodes(customer), (QStringList{QStringLiteral("S-1"), QStringLiteral("S-2")})) << imported.toStdString();
    TDM loaded;
    loaded.DatabaseName = customer;
    loaded.Connect();
    // 300 rather than 250 shows that the import's price reached the customer through publish and
    // load.
    EXPECT_EQ(loaded.qryCommand(QStringLiteral("SELECT PRICE FROM PRODUCTS WHERE CODE = 'S-1'")).value(0).toDouble(), 300.0);
}

TEST_F(AdminServerTest, InstallerOfACatalogueOnTheServerCarriesALocalCustomersCopy)
{
    succeeds({QStringLiteral("create"), supplier});
    const QString group = succeeds({QStringLiteral("group"), supplier, QStringLiteral("add"), QStringLiteral("0")}).trimmed();
    succeeds({QStringLiteral("product"), supplier, QStringLiteral("add"), QStringLiteral("S-1"), QStringLiteral("Молоток"), group,
              QStringLiteral("250")});
    const QString out = dir.file(QStringLiteral("out"));
    // installer prints one path per line for each file it made; empty lines are dropped before
    // comparing.
    const QStringList made = succeeds({QStringLiteral("installer"), supplier, QStringLiteral("--out"), out})
                                 .split(u'\n', Qt::SkipEmptyParts);
    const QString copy = out + QStringLiteral("/Vitrella.bak");
    // Order matters here: the script, then the catalogue copy, then catalog.run.
    EXPECT_EQ(made, (QStringList{out + QStringLiteral("/setup.iss"), copy, out + QStringLiteral("/catalog.run")}));
    // Nothing of the work is left beside the copy.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("catalog.run"), QStringLiteral("setup.iss"), QStringLiteral("Vitrella.bak")}));

    // The copy is a local file for the embedded engine: the customer's, with the supplier's
    // products and signing record.
    ASSERT_FALSE(IsServerAddress(copy));
    TDM customer;
    customer.DatabaseName = copy;
    customer.Connect();
    // readOnly 1 marks the copy as a customer's catalogue, and datePrices is set to the day the
    // installer ran.
    EXPECT_EQ(customer.qryEnterprise.Row().readOnly, 1);
    EXPECT_EQ(customer.qryEnterprise.Row().datePrices, QDate::currentDate());
    customer.Disconnect();
    EXPECT_EQ(ProductCodes(copy), QStringList{QStringLiteral("S-1")});
    // The signing record is read from both files to show the copy carries the supplier's identity
    // and key, not a new one.
    const std::optional<PackageTrust> copied = ReadPackageTrustOfFile(copy);
    const std::optional<PackageTrust> kept = ReadPackageTrustOfFile(supplier);
    ASSERT_TRUE(copied && kept);
    EXPECT_EQ(copied->catalogueId, kept->catalogueId);
    EXPECT_EQ(copied->publicKey, kept->publicKey);
    // A 32-byte public key, checked so that two empty keys cannot pass as equal.
    EXPECT_EQ(copied->publicKey.size(), 32);

    // The server's catalogue stayed the supplier's.
    TDM supplierDm;
    supplierDm.DatabaseName = supplier;
    supplierDm.Connect();
    // readOnly 0: making the customer's copy did not change the supplier's catalogue on the
    // server.
    EXPECT_EQ(supplierDm.qryEnterprise.Row().readOnly, 0);
}

TEST_F(AdminServerTest, AWrongPasswordIsRefusedInOneSentence)
{
    succeeds({QStringLiteral("create"), supplier});
    // The catalogue exists, so only the login can be the reason for the refusal; the exit code is
    // 1.
    const AdminRun refused = admin({QStringLiteral("company"), supplier, QStringLiteral("show")}, QStringLiteral("wrong"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Сервер каталога отказал во входе: неверное имя пользователя или пароль")))
        << refused.err.toStdString();
}

// What a local file refuses ("Каталог уже открыт другой копией программы"), a server allows:
// another process edits the catalogue while this one has it open, and this one sees the change.
TEST_F(AdminServerTest, ACatalogueOpenHereIsEditedByAnotherProcessAtOnce)
{
    succeeds({QStringLiteral("create"), supplier});
    // This connection stays open while a separate vitrella-admin process adds a group and a
    // product.
    TDM holder;
    holder.DatabaseName = supplier;
    holder.Connect();
    const QString group = succeeds({QStringLiteral("group"), supplier, QStringLiteral("add"), QStringLiteral("0")}).trimmed();
    succeeds({QStringLiteral("product"), supplier, QStringLiteral("add"), QStringLiteral("S-1"), QStringLiteral("Молоток"), group});
    // The holder's fresh query sees the other process's committed product.
    EXPECT_EQ(holder.qryCommand(QStringLiteral("SELECT NAME FROM PRODUCTS WHERE CODE = 'S-1'")),
              QVariantList{QStringLiteral("Молоток")});
    EXPECT_TRUE(holder.IsConnected());
}

// A catalogue the server cannot make is said in one sentence, the engine's text after it.
TEST_F(AdminServerTest, ACatalogueTheServerCannotMakeIsSaidPlainly)
{
    succeeds({QStringLiteral("create"), supplier});
    // The server as named in its messages, host and port joined by a slash.
    const QString host = QStringLiteral("127.0.0.1/%1").arg(server->port());
    const QString existing = server->dataFolder() + QStringLiteral("/supplier.fdb");
    // A path under folders that do not exist in the server's data folder, so the server cannot
    // create the file.
    const QString unmade = server->dataFolder() + QStringLiteral("/no/such/folder/supplier.fdb");
    const struct {
        const char *name;
        QString address;
        QString password;
        QString sentence;
    } cases[] = {
        {"existing file", supplier, server->login().password,
         QStringLiteral("На сервере «%1» уже есть файл «%2»").arg(host, existing)},
        {"missing folder", host + u':' + unmade, server->login().password,
         QStringLiteral("Сервер «%1» не может создать файл «%2»").arg(host, unmade)},
        {"wrong password", server->address(QStringLiteral("other.fdb")), QStringLiteral("wrong"),
         QStringLiteral("Сервер каталога отказал во входе: неверное имя пользователя или пароль")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs create with its own address and password; every one must fail with exit
        // code 1.
        const AdminRun refused = admin({QStringLiteral("create"), c.address}, c.password);
        EXPECT_EQ(refused.exitCode, 1);
        const QStringList lines = refused.err.split(u'\n', Qt::SkipEmptyParts);
        // At least two lines: the sentence, then the engine's own text after it.
        ASSERT_GE(lines.size(), 2) << refused.err.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("vitrella-admin: ") + c.sentence);
    }
    // The wrong-password case must not have created other.fdb on the server.
    EXPECT_FALSE(QFileInfo::exists(server->dataFolder() + QStringLiteral("/other.fdb")));
}
