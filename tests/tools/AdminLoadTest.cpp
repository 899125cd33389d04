// vitrella-admin load as a customer's catalogue meets it: a package that fails on one of
// its lines, a load killed at any point, a catalogue that an earlier load left half done.

#include "TestSupport.h"
#include "db/CatalogueDump.h"

#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "db/PackageTrust.h"
#include "exchange/Loader.h"
#include "exchange/Packer.h"
#include "exchange/SupplierKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

namespace {

struct LoadRun {
    bool killed = false;
    int exitCode = -1;
    QString out, err;
};

LoadRun admin(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VITRELLA_ADMIN), arguments);
    process.waitForFinished(120000);
    LoadRun run;
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = run.killed ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The package folder holding vitr.7z made of these lines.
void WritePackage(const QString &folder, const QStringList &lines)
{
    QDir().mkpath(folder);
    const QString text = folder + QStringLiteral("/vitr.txt");
    WriteBytes(text, EncodeWin1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    Pack7z(text, folder + QStringLiteral("/vitr.7z"));
    QFile::remove(text);
}

// Through the data module, which opens a catalogue file for writing and closes it as the program does.
void Execute(const QString &catalogue, const QStringList &statements)
{
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    for (const QString &statement : statements) {
        FbTransaction transaction(dm.dbMain, FbTransaction::Kind::Write);
        dm.dbMain.executeImmediate(transaction, statement);
        transaction.commit();
    }
    dm.Disconnect();
}

// A customer's catalogue: a group the package renames, one it no longer has, a product
// it makes dearer and one it no longer has; the engine refuses a product coded REFUSED.
void MakeCustomer(const QString &path)
{
    CreateCatalogue(path);
    Execute(path, {
        QStringLiteral("INSERT INTO PRODUCTGROUPS (CODE, PARENTCODE, SORTNUMBER, NAME) VALUES (1, 0, 1, 'Крепёж')"),
        QStringLiteral("INSERT INTO PRODUCTGROUPS (CODE, PARENTCODE, SORTNUMBER, NAME) VALUES (9, 0, 2, 'Старая группа')"),
        QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE, QUANTITYPACK, REST, ISSTOCK)"
                       " VALUES ('A1', 'Товар A1', 1, 10, 10, 5, 1)"),
        QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) VALUES ('OLD', 'Снятый', 9, 1)"),
        QStringLiteral("CREATE EXCEPTION REFUSED 'no such product here'"),
        QStringLiteral("CREATE TRIGGER REFUSE_PRODUCT FOR PRODUCTS BEFORE INSERT OR UPDATE AS"
                       " BEGIN IF (NEW.CODE = 'REFUSED') THEN EXCEPTION REFUSED; END"),
    });
}

QStringList PackageWith(const QString &middleLine)
{
    return {QStringLiteral("VITRELLA1.5"),
            QStringLiteral("1;0;1;Крепёж и метизы"),
            QStringLiteral("2;1;2;Болты"),
            QStringLiteral("###"),
            QStringLiteral("A1;1;;10;12.50;0;1;;;Товар A1;5;;0"),
            QStringLiteral("B2;2;;10;3;0;1;;;Товар B2;5;;0"),
            middleLine,
            QStringLiteral("C3;2;;10;4;0;1;;;Товар C3;5;;0")};
}

} // namespace

// A package whose groups are fine but one of whose products fails, on its line in the
// middle: the catalogue keeps every table as it was, and the message names the line and
// the reason, the engine's own text after it.
TEST(AdminLoadTest, APackageFailingOnOneLineLeavesEveryTableAsItWas)
{
    const struct {
        const char16_t *line;
        const char16_t *said;      // after "vitrella-admin: "
        const char16_t *engine;    // in the lines after it; empty: none
    } cases[] = {
        {u"ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ;2;;10;1;0;1;;;Длинный код;5;;0",
         u"Загрузка не завершена, каталог остался прежним. Строка 7: поле 1 (код товара): «ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ»"
         u" — длиннее 20 символов",
         u""},
        {u"REFUSED;2;;10;1;0;1;;;Отказ;5;;0",
         u"Загрузка не завершена, каталог остался прежним. Строка 7: товар «REFUSED» не записан в каталог"
         u" из-за ошибки базы данных",
         u"no such product here"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
        TestDir dir;
        const QString customer = dir.file(QStringLiteral("customer.fdb"));
        MakeCustomer(customer);
        WritePackage(dir.file(QStringLiteral("package")), PackageWith(QString::fromUtf16(c.line)));
        const QStringList before = DumpCatalogue(customer);

        const LoadRun run = admin({QStringLiteral("load"), customer, dir.file(QStringLiteral("package"))});
        EXPECT_EQ(run.exitCode, 1);
        const QStringList said = run.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said[0], QString(QStringLiteral("vitrella-admin: ") + QString::fromUtf16(c.said)));
        const QString engine = QString::fromUtf16(c.engine);
        EXPECT_EQ(said.mid(1).join(u'\n').contains(engine), true) << run.err.toStdString();
        if (engine.isEmpty()) {
            EXPECT_EQ(said.size(), 1) << run.err.toStdString();
        }
        EXPECT_EQ(DumpCatalogue(customer), before);
        EXPECT_FALSE(LoadWasInterrupted(customer));
    }
}

// A load killed at any point leaves the catalogue as it was before the load or as the
// completed load leaves it, never new groups beside old products. The kills come just
// before the engine's writes into the catalogue file: before every one of them, or before
// an even spread of them and the last ones when a load makes more. For a measurement on
// a larger catalogue: KILL_TEST_PRODUCTS (1500) and KILL_TEST_POINTS (80).
TEST(AdminLoadTest, AKilledLoadLeavesTheOldCatalogueOrTheNewOne)
{
    const int products = qEnvironmentVariableIsSet("KILL_TEST_PRODUCTS") ? qEnvironmentVariableIntValue("KILL_TEST_PRODUCTS") : 1500;
    const long budget = qEnvironmentVariableIsSet("KILL_TEST_POINTS") ? qEnvironmentVariableIntValue("KILL_TEST_POINTS") : 80;
    TestDir dir;
    const QString supplier = dir.file(QStringLiteral("supplier.fdb"));
    const QString pristine = dir.file(QStringLiteral("pristine.fdb"));
    const QString customer = dir.file(QStringLiteral("customer.fdb"));
    const QString package = dir.file(QStringLiteral("package"));
    QDir().mkpath(package);
    ASSERT_EQ(admin({QStringLiteral("create"), supplier, QStringLiteral("--demo"), QStringLiteral("--products"),
                     QString::number(products), QStringLiteral("--groups"), QString::number(products / 25),
                     QStringLiteral("--pictures"), QStringLiteral("5")}).exitCode, 0);
    ASSERT_TRUE(QFile::copy(supplier, pristine));
    // The supplier renames every group, reprices a third of the products, drops some and adds some.
    Execute(supplier, {
        QStringLiteral("UPDATE PRODUCTGROUPS SET NAME = 'Новая ' || NAME"),
        QStringLiteral("UPDATE PRODUCTS SET PRICE = PRICE + 1 WHERE MOD(CHAR_LENGTH(NAME) + PRODUCTGROUPCODE, 3) = 0"),
        QStringLiteral("DELETE FROM PRODUCTS WHERE MOD(CHAR_LENGTH(NAME), 10) = 0"),
        QStringLiteral("INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE) SELECT 'N-' || CODE, NAME, PRODUCTGROUPCODE,"
                       " PRICE FROM PRODUCTS WHERE MOD(CHAR_LENGTH(NAME), 7) = 0"),
    });
    ASSERT_EQ(admin({QStringLiteral("publish"), supplier, package, QStringLiteral("--since"), QStringLiteral("2000-01-01")})
                  .exitCode, 0);
    const auto fresh = [&] {
        QFile::remove(customer);
        return QFile::copy(pristine, customer);
    };
    // The load's time of day is the one thing two loads of the package record differently.
    // The signed package's record table is made in a transaction of its own before the load
    // (the engine takes no rows into a table its own transaction made), so a kill after it
    // leaves the table empty: a catalogue that knows no key, as before the load.
    const auto state = [&] {
        QStringList lines = DumpCatalogue(customer);
        for (QString &line : lines)
            if (line.startsWith(QStringLiteral("LOADHISTORY|")))
                line = line.section(u'|', 0, 1) + QStringLiteral("|<time>|") + line.section(u'|', 3);
        if (lines.filter(QRegularExpression(QStringLiteral("^PACKAGETRUST\\|"))).isEmpty())
            lines.removeAll(QStringLiteral("PACKAGETRUST"));
        return lines;
    };
    const auto section = [](const QStringList &lines, const QString &table) {
        return lines.filter(QRegularExpression(QStringLiteral("^") + table + QStringLiteral("\\|")));
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_AT_WRITE_LIBRARY));
    environment.insert(QStringLiteral("KILL_AT_WRITE_FILE"), QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/customer.fdb"));
    environment.insert(QStringLiteral("KILL_AT_WRITE_COUNT"), dir.file(QStringLiteral("writes")));
    const QStringList load = {QStringLiteral("load"), customer, package};

    ASSERT_TRUE(fresh());
    const QStringList before = state();
    LoadRun run = admin(load, environment);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList after = state();
    ASSERT_NE(section(after, QStringLiteral("PRODUCTGROUPS")), section(before, QStringLiteral("PRODUCTGROUPS")));
    ASSERT_NE(section(after, QStringLiteral("PRODUCTS")), section(before, QStringLiteral("PRODUCTS")));
    // The catalogue learnt the supplier's key with the load, and only with all of it.
    ASSERT_EQ(section(after, QStringLiteral("PACKAGETRUST")).size(), 1);
    const long writes = ReadBytes(dir.file(QStringLiteral("writes"))).trimmed().toLong();
    ASSERT_GT(writes, 10);

    std::vector<long> points;
    const long spread = std::min(writes, budget);
    for (long i = 1; i <= spread; ++i)
        points.push_back(writes * i / spread);
    for (long last = std::max(1L, writes - 10); last <= writes; ++last)
        points.push_back(last);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    int killed = 0, oldKept = 0, newMade = 0, newGroupsBesideOldProducts = 0;
    for (const long point : points) {
        SCOPED_TRACE("killed before write " + std::to_string(point) + " of " + std::to_string(writes));
        ASSERT_TRUE(fresh());
        environment.insert(QStringLiteral("KILL_AT_WRITE"), QString::number(point));
        run = admin(load, environment);
        killed += run.killed;
        const QStringList now = state();
        oldKept += now == before;
        newMade += now == after;
        newGroupsBesideOldProducts += section(now, QStringLiteral("PRODUCTGROUPS")) != section(before, QStringLiteral("PRODUCTGROUPS"))
                                      && section(now, QStringLiteral("PRODUCTS")) != section(after, QStringLiteral("PRODUCTS"));
        EXPECT_TRUE(now == before || now == after) << [&] {
            QStringList differs;
            for (const QString &line : now)
                if (!before.contains(line))
                    differs << QStringLiteral("+") + line.left(100);
            for (const QString &line : before)
                if (!now.contains(line))
                    differs << QStringLiteral("-") + line.left(100);
            return differs.mid(0, 8).join(u'\n').toStdString();
        }();
        EXPECT_FALSE(LoadWasInterrupted(customer));
    }
    std::cout << "killed loads that left new groups beside old products: " << newGroupsBesideOldProducts << " of "
              << points.size() << " (" << killed << " killed before one of the load's " << writes
              << " writes into the catalogue; the old catalogue kept " << oldKept << ", the new one made " << newMade
              << ")" << std::endl;
    EXPECT_EQ(newGroupsBesideOldProducts, 0);
    EXPECT_GT(killed, int(points.size()) / 2);
}

// A catalogue that an earlier load left half done is said to be so by every command that
// reads it; a load that completes makes it whole, one that fails leaves it said.
TEST(AdminLoadTest, ACatalogueAnEarlierLoadLeftHalfDoneIsSaidToBeSo)
{
    TestDir dir;
    const QString customer = dir.file(QStringLiteral("customer.fdb"));
    MakeCustomer(customer);
    const QString mark = customer + QStringLiteral(".loading");
    WriteBytes(mark, "2026-12-13T05:00:00");   // what a killed load of an earlier version left
    const QString warning = QString(QStringLiteral("vitrella-admin: ") + InterruptedLoadText() + u'.');

    LoadRun run = admin({QStringLiteral("changes"), customer});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err.trimmed(), QString(warning + QStringLiteral(" Загрузите обновление ещё раз.")));
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("Обновления в каталог ещё не загружались."));

    WritePackage(dir.file(QStringLiteral("bad")), PackageWith(QStringLiteral("REFUSED;2;;10;1;0;1;;;Отказ;5;;0")));
    run = admin({QStringLiteral("load"), customer, dir.file(QStringLiteral("bad"))});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(warning + u'\n')) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(mark));

    WritePackage(dir.file(QStringLiteral("good")), PackageWith(QStringLiteral("D4;2;;10;1;0;1;;;Товар D4;5;;0")));
    run = admin({QStringLiteral("load"), customer, dir.file(QStringLiteral("good"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(warning + u'\n')) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Каталог снова цел"))) << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(mark));
    run = admin({QStringLiteral("changes"), customer});
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Загрузка 1 от "))) << run.out.toStdString();
}

namespace {

// The environment of a supplier PC whose data folder, and so whose signing key, is dataHome.
QProcessEnvironment SupplierPc(const QString &dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return environment;
}

// What `vitrella-admin key show` prints after the label, on the PC of the environment; empty without a key.
QString KeyShown(const QString &label, const QProcessEnvironment &pc = QProcessEnvironment::systemEnvironment())
{
    const LoadRun run = admin({QStringLiteral("key"), QStringLiteral("show")}, pc);
    for (const QString &line : run.out.split(u'\n'))
        if (line.startsWith(label))
            return line.mid(label.size());
    return {};
}
const QString Fingerprint = QStringLiteral("Ключ подписи поставщика: ");

const QString NotSignedSentence =
    QStringLiteral("Пакет обновления не подписан вашим поставщиком или изменён после подписи. Каталог не изменён.");

// A supplier's demo catalogue of 20 products with pictures, and a customer's made by
// `create` before signed packages: it has no record of any key.
class AdminSignedLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        supplier = dir.file(QStringLiteral("supplier.fdb"));
        customer = dir.file(QStringLiteral("customer.fdb"));
        makeSupplier(supplier);
        ASSERT_EQ(admin({QStringLiteral("create"), customer}).exitCode, 0);
    }

    static void makeSupplier(const QString &path)
    {
        const LoadRun made = admin({QStringLiteral("create"), path, QStringLiteral("--demo"), QStringLiteral("--products"),
                                    QStringLiteral("20"), QStringLiteral("--groups"), QStringLiteral("3"),
                                    QStringLiteral("--pictures"), QStringLiteral("2")});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }

    // The catalogue's package in a new folder of the test's, published on the PC of the environment.
    QString publish(const QString &name, const QString &catalogue = {},
                    const QProcessEnvironment &pc = QProcessEnvironment::systemEnvironment())
    {
        const QString folder = dir.file(name);
        const LoadRun run = admin({QStringLiteral("publish"), catalogue.isEmpty() ? supplier : catalogue, folder,
                                   QStringLiteral("--since"), QStringLiteral("2000-01-01")},
                                  pc);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return folder;
    }

    LoadRun load(const QString &folder) { return admin({QStringLiteral("load"), customer, folder}); }

    // Every price up by one, so that each package differs from the one before.
    void changePrices(const QString &catalogue) { Execute(catalogue, {QStringLiteral("UPDATE PRODUCTS SET PRICE = PRICE + 1")}); }

    TestDir dir;
    QString supplier, customer;
};

} // namespace

// A catalogue from before signed packages loads an unsigned package as before, learns the
// key from its first signed package and says so, and from then on refuses unsigned ones.
TEST_F(AdminSignedLoadTest, ACatalogueMadeBeforeSigningLearnsTheKeyOfItsFirstSignedPackage)
{
    EXPECT_FALSE(DumpCatalogue(customer).contains(QStringLiteral("PACKAGETRUST")));
    const QString unsignedPackage = dir.file(QStringLiteral("unsigned"));
    WritePackage(unsignedPackage, PackageWith(QStringLiteral("D4;2;;10;1;0;1;;;Товар D4;5;;0")));
    LoadRun run = load(unsignedPackage);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("ключ"))) << run.out.toStdString();

    run = load(publish(QStringLiteral("signed")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString fingerprint = KeyShown(Fingerprint);
    ASSERT_FALSE(fingerprint.isEmpty());
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nКаталог запомнил ключ подписи поставщика (%1) и теперь принимает только "
                                                "подписанные им пакеты.\n").arg(fingerprint)))
        << run.out.toStdString();

    const QByteArray before = FileSha256(customer);
    run = load(unsignedPackage);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("vitrella-admin: ") + NotSignedSentence + QStringLiteral("\nв пакете нет файла vitr.sig\n"));
    EXPECT_EQ(FileSha256(customer), before);
}

// A catalogue that knows its supplier's key takes nothing else; each refusal says why on
// stderr, ends with a non-zero code and leaves the catalogue's file byte for byte. A newer
// package of the supplier is taken afterwards without a word about keys.
TEST_F(AdminSignedLoadTest, ACatalogueThatKnowsTheKeyRefusesWhatItsSupplierDidNotSignAndKeepsItsFile)
{
    const QString first = publish(QStringLiteral("first"));
    changePrices(supplier);
    const QString second = publish(QStringLiteral("second"));
    const LoadRun learnt = load(second);
    ASSERT_EQ(learnt.exitCode, 0) << learnt.err.toStdString();
    changePrices(supplier);

    const auto tampered = [&] {
        // The exchange file with one product more, packed again as the publisher packs it.
        const QString folder = publish(QStringLiteral("tampered"));
        const QString unpacked = dir.file(QStringLiteral("unpacked"));
        QDir().mkpath(unpacked);
        Extract7zMember(folder + QStringLiteral("/vitr.7z"), unpacked);
        const QString text = unpacked + QStringLiteral("/vitr.txt");
        const QByteArray lines = ReadBytes(text);
        const QByteArray last = lines.left(lines.size() - 2).mid(lines.left(lines.size() - 2).lastIndexOf("\r\n") + 2);
        WriteBytes(text, lines + "ZZ-" + last + "\r\n");
        Pack7z(text, folder + QStringLiteral("/vitr.7z"));
        return folder;
    };
    const auto otherKey = [&] {
        // Someone who knows the catalogue's identity (every package names it) signs with a key of their own.
        const QString impostor = dir.file(QStringLiteral("impostor.fdb"));
        QFile::copy(supplier, impostor);
        const QString otherPc = dir.file(QStringLiteral("other-pc"));
        const SupplierKey key = NewSupplierKey();
        WriteSupplierKey(otherPc + QStringLiteral("/Norvanta/Vitrella/supplier.key"), key);
        Execute(impostor, {QStringLiteral("UPDATE PACKAGETRUST SET PUBLICKEY = '%1'")
                               .arg(QString::fromLatin1(key.PublicKey().toBase64()))});
        return publish(QStringLiteral("other-key"), impostor, SupplierPc(otherPc));
    };
    const auto otherCatalogue = [&] {
        const QString other = dir.file(QStringLiteral("other.fdb"));
        makeSupplier(other);
        return publish(QStringLiteral("other-catalogue"), other);
    };
    const auto withoutSignature = [&] {
        const QString folder = publish(QStringLiteral("without-signature"));
        QFile::remove(folder + QStringLiteral("/vitr.sig"));
        return folder;
    };
    const QString when = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d");
    const QString refused = QRegularExpression::escape(NotSignedSentence);
    const struct {
        const char *name;
        std::function<QString()> package;
        QString said;     // the first line of stderr after "vitrella-admin: ", as a pattern
        QString detail;   // in the lines after it
    } cases[] = {
        {"archive changed after signing", tampered, refused, QStringLiteral("архив vitr.7z не тот, что подписан")},
        {"signed by another key", otherKey, refused, QStringLiteral("пакет подписан ключом ")},
        {"of another catalogue", otherCatalogue, refused, QStringLiteral("пакет другого каталога")},
        {"older than the last loaded", [&] { return first; },
         QStringLiteral("Этот пакет старше уже загруженного: выгрузка № 1 от %1, а загружена № 2 от %1\\. Каталог не изменён\\.")
             .arg(when),
         QString()},
        {"the last loaded again", [&] { return second; },
         QStringLiteral("Этот пакет уже загружен: выгрузка № 2 от %1\\. Каталог не изменён\\.").arg(when), QString()},
        {"without vitr.sig", withoutSignature, refused, QStringLiteral("в пакете нет файла vitr.sig")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = c.package();
        ASSERT_TRUE(QFileInfo::exists(package + QStringLiteral("/vitr.7z")));
        const QByteArray before = FileSha256(customer);
        const LoadRun run = load(package);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.killed);
        const QStringList said = run.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^vitrella-admin: ") + c.said + u'$').match(said[0]).hasMatch())
            << run.err.toStdString();
        EXPECT_TRUE(said.mid(1).join(u'\n').contains(c.detail)) << run.err.toStdString();
        EXPECT_EQ(FileSha256(customer), before);
    }

    const LoadRun next = load(publish(QStringLiteral("next")));
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_FALSE(next.out.contains(QStringLiteral("ключ"))) << next.out.toStdString();
}

// A second supplier PC signs only with the key brought over from the first: without it,
// its publish is refused with the way to bring it, and it makes no key of its own that
// would stand in the way; with it, customers take its packages as the first PC's.
TEST_F(AdminSignedLoadTest, ASecondSupplierPcPublishesWithTheKeyItImported)
{
    ASSERT_EQ(load(publish(QStringLiteral("first"))).exitCode, 0);
    const QString copy = dir.file(QStringLiteral("second-pc.fdb"));
    ASSERT_TRUE(QFile::copy(supplier, copy));
    changePrices(copy);
    const QProcessEnvironment secondPc = SupplierPc(dir.file(QStringLiteral("second-pc")));

    LoadRun run = admin({QStringLiteral("publish"), copy, dir.file(QStringLiteral("refused")), QStringLiteral("--since"),
                         QStringLiteral("2000-01-01")},
                        secondPc);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("vitrella-admin key export там и vitrella-admin key import здесь")))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("refused/vitr.sig"))));
    EXPECT_EQ(KeyShown(Fingerprint, secondPc), QString());

    const QString keyFile = dir.file(QStringLiteral("supplier-key"));
    run = admin({QStringLiteral("key"), QStringLiteral("export"), keyFile});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(QFile::permissions(keyFile) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                             | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    run = admin({QStringLiteral("key"), QStringLiteral("import"), keyFile}, secondPc);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(KeyShown(Fingerprint, secondPc), KeyShown(Fingerprint));

    run = load(publish(QStringLiteral("from-second-pc"), copy, secondPc));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("ключ"))) << run.out.toStdString();
}

// `key new`: the next package carries the new key vouched for by the old one; a customer
// who knew only the old key takes it and knows the new one from then on, so that the old
// key alone signs nothing more for it.
TEST_F(AdminSignedLoadTest, ANewKeyVouchedForByTheOldOneIsTakenInItsPlace)
{
    ASSERT_EQ(load(publish(QStringLiteral("first"))).exitCode, 0);
    const QString oldFingerprint = KeyShown(Fingerprint);
    const QString oldKeyFile = dir.file(QStringLiteral("old-key"));
    ASSERT_EQ(admin({QStringLiteral("key"), QStringLiteral("export"), oldKeyFile}).exitCode, 0);
    const QString beforeChange = dir.file(QStringLiteral("before-change.fdb"));
    ASSERT_TRUE(QFile::copy(supplier, beforeChange));

    LoadRun run = admin({QStringLiteral("key"), QStringLiteral("new")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString newFingerprint = KeyShown(Fingerprint);
    EXPECT_NE(newFingerprint, oldFingerprint);
    EXPECT_EQ(KeyShown(QStringLiteral("Прежний ключ, который ручается за этот в пакетах: ")), oldFingerprint);

    changePrices(supplier);
    run = load(publish(QStringLiteral("signed-by-the-new-key")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("(%1)").arg(newFingerprint))) << run.out.toStdString();
    const std::optional<PackageTrust> known = ReadPackageTrustOfFile(customer);
    ASSERT_TRUE(known);
    EXPECT_EQ(QString::fromLatin1(known->publicKey.toBase64()), KeyShown(QStringLiteral("Открытый ключ: ")));

    // A PC that kept the old key signs a copy from before the change, numbered far above: refused.
    const QProcessEnvironment oldPc = SupplierPc(dir.file(QStringLiteral("old-pc")));
    ASSERT_EQ(admin({QStringLiteral("key"), QStringLiteral("import"), oldKeyFile}, oldPc).exitCode, 0);
    Execute(beforeChange, {QStringLiteral("UPDATE PACKAGETRUST SET SEQUENCENO = 100")});
    const QByteArray before = FileSha256(customer);
    run = load(publish(QStringLiteral("signed-by-the-old-key"), beforeChange, oldPc));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("пакет подписан ключом %1, а каталог знает ключ %2").arg(oldFingerprint, newFingerprint)))
        << run.err.toStdString();
    EXPECT_EQ(FileSha256(customer), before);

    run = load(publish(QStringLiteral("next")));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("ключ"))) << run.out.toStdString();
}
