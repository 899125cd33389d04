#include "TestSupport.h"

#include "core/Picture.h"
#include "db/CatalogueDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct AdminRun {
    int exitCode;
    QString out, err;
};

AdminRun admin(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VITRELLA_ADMIN), arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(AdminTest, DemoCatalogueIsACompleteShopWindow)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    const AdminRun run = admin({QStringLiteral("create"), path, QStringLiteral("--demo")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    const EnterpriseRow &company = dm.qryEnterprise.Row();
    EXPECT_FALSE(company.name.isEmpty());
    EXPECT_FALSE(company.email.isEmpty());
    EXPECT_EQ(company.datePrices, QDate::currentDate());
    EXPECT_EQ(company.readOnly, 0);
    EXPECT_FALSE(JpegSize(company.image).isEmpty());

    // Groups in depth-first order: every parent comes before its children.
    const auto &groups = dm.qryProductGroups.Rows();
    ASSERT_GE(groups.size(), 8u);
    QSet<qint32> seen;
    int nested = 0;
    for (const ProductGroupRow &g : groups) {
        if (*g.parentCode != 0) {
            EXPECT_TRUE(seen.contains(*g.parentCode)) << g.name.toStdString();
            ++nested;
        }
        seen.insert(g.code);
    }
    EXPECT_GT(nested, 0);

    const QVariantList counts = dm.qryCommand(QStringLiteral(
        "SELECT COUNT(*), COUNT(SMALLIMAGE), SUM(ISNEW), SUM(ISORDER), SUM(IIF(REST = 0, 1, 0)),"
        " SUM(IIF(QUANTITYPACK > 0, 1, 0)), COUNT(DISTINCT MAKER), COUNT(BARCODE) FROM PRODUCTS"));
    ASSERT_EQ(counts.size(), 8);
    EXPECT_GE(counts[0].toInt(), 60);
    EXPECT_GT(counts[1].toInt(), 0);
    EXPECT_LT(counts[1].toInt(), counts[0].toInt());   // some products have no picture
    for (int i = 2; i < 8; ++i)
        EXPECT_GT(counts[i].toInt(), 0) << "column " << i;

    const QVariantList code = dm.qryCommand(QStringLiteral("SELECT FIRST 1 CODE FROM PRODUCTS WHERE SMALLIMAGE IS NOT NULL"));
    const auto product = dm.qryProduct.Read(code.value(0).toString());
    ASSERT_TRUE(product);
    const QSize small = JpegSize(product->smallImage);
    EXPECT_TRUE(small.width() <= 150 && small.height() <= 100 && (small.width() == 150 || small.height() == 100));
    const QSize large = JpegSize(product->image);
    EXPECT_TRUE(large.width() <= 800 && large.height() <= 600);
    EXPECT_FALSE(product->checksum.isEmpty());
    EXPECT_EQ(product->updateDate, QDate::currentDate());
}

TEST(AdminTest, CreateRefusesToOverwriteAndReportsBadArguments)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("existing.fdb"));
    WriteBytes(path, "not a database");
    AdminRun run = admin({QStringLiteral("create"), path});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
    EXPECT_EQ(ReadBytes(path), QByteArray("not a database"));

    run = admin({QStringLiteral("create"), dir.file(QStringLiteral("new.fdb")), QStringLiteral("--demo"),
                 QStringLiteral("--products"), QStringLiteral("many")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(run.err.isEmpty());

    EXPECT_NE(admin({QStringLiteral("frobnicate")}).exitCode, 0);
}

TEST(AdminTest, LargeGeneratedCatalogueHasTheAskedSize)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("large.fdb"));
    const AdminRun run = admin({QStringLiteral("create"), path, QStringLiteral("--demo"), QStringLiteral("--products"),
                           QStringLiteral("3000"), QStringLiteral("--groups"), QStringLiteral("200"),
                           QStringLiteral("--pictures"), QStringLiteral("5")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    EXPECT_EQ(dm.qryProductGroups.Rows().size(), 200u);
    EXPECT_EQ(dm.qryCommand(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS")).value(0).toInt(), 3000);
    EXPECT_EQ(dm.NextGroupCode(), 201);
}

namespace {

// Every group and product of a catalogue as text lines, thumbnails included, to compare two catalogues.
QStringList catalogueContents(const QString &path)
{
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    QStringList lines;
    for (const char16_t *sql : {u"SELECT CODE, NAME, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY CODE",
                                u"SELECT CODE, NAME, DESCRIPTION, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, ISORDER,"
                                u" QUANTITYPACK, REST, BARCODE, ISNEW, CHECKSUM, SMALLIMAGE FROM PRODUCTS ORDER BY CODE"}) {
        FbStatement query(dm.trRead, QString::fromUtf16(sql));
        query.open(dm.trRead);
        while (query.fetch()) {
            QStringList fields;
            for (int i = 0; i < query.columnCount(); ++i) {
                const QVariant value = query.value(i);
                fields << (value.typeId() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                                   : value.toString());
            }
            lines << fields.join(u'|');
        }
        query.close();
    }
    return lines;
}

} // namespace

TEST(AdminTest, PublishedPackageLoadsIntoAnEqualCatalogue)
{
    TestDir dir;
    const QString supplier = dir.file(QStringLiteral("supplier.fdb"));
    const QString customer = dir.file(QStringLiteral("customer.fdb"));
    const QString package = dir.file(QStringLiteral("package"));
    QDir().mkpath(package);
    ASSERT_EQ(admin({QStringLiteral("create"), supplier, QStringLiteral("--demo")}).exitCode, 0);
    AdminRun run = admin({QStringLiteral("publish"), supplier, package});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(package + QStringLiteral("/vitr.7z")));
    EXPECT_FALSE(QFile::exists(package + QStringLiteral("/vitr.txt")));   // only inside the archive
    ASSERT_EQ(admin({QStringLiteral("create"), customer}).exitCode, 0);
    run = admin({QStringLiteral("changes"), customer});
    EXPECT_TRUE(run.out.contains(QStringLiteral("ещё не загружались"))) << run.out.toStdString();
    run = admin({QStringLiteral("load"), customer, package});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Из них новых позиций: 80"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Что изменилось: новых 80."))) << run.out.toStdString();
    run = admin({QStringLiteral("changes"), customer});
    const QStringList listed = run.out.trimmed().split(u'\n');
    ASSERT_EQ(listed.size(), 81) << run.out.toStdString();
    EXPECT_TRUE(listed[0].startsWith(QStringLiteral("Загрузка 1 от "))) << run.out.toStdString();
    EXPECT_TRUE(listed[0].endsWith(QStringLiteral(": новых 80."))) << run.out.toStdString();
    EXPECT_TRUE(listed[1].startsWith(QStringLiteral("новый\t"))) << run.out.toStdString();

    const QStringList expected = catalogueContents(supplier);
    const QStringList loaded = catalogueContents(customer);
    ASSERT_EQ(loaded.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QStringList got = loaded[i].split(u'|'), want = expected[i].split(u'|');
        ASSERT_EQ(got.size(), want.size()) << "row " << i;
        for (qsizetype f = 0; f < want.size(); ++f)
            EXPECT_EQ(got[f].left(60).toStdString(), want[f].left(60).toStdString()) << "row " << i << " field " << f;
    }

    // A package that is not there: the program's error text and a non-zero exit.
    run = admin({QStringLiteral("load"), customer, dir.file(QStringLiteral("nowhere"))});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("не существует"))) << run.err.toStdString();
}

// The group commands edit the groups through the editor's own functions.
TEST(AdminTest, GroupCommandsEditTheTree)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path, QStringLiteral("--demo")}).exitCode, 0);
    const auto group = [&path](const QStringList &arguments) {
        return admin(QStringList{QStringLiteral("group"), path} + arguments);
    };
    const AdminRun added = group({QStringLiteral("add"), QStringLiteral("1")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const QString code = added.out.trimmed();
    EXPECT_EQ(group({QStringLiteral("down"), QStringLiteral("1")}).exitCode, 0);
    EXPECT_EQ(group({QStringLiteral("parent"), code, QStringLiteral("9")}).exitCode, 0);
    const AdminRun refused = group({QStringLiteral("delete"), QStringLiteral("2")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("есть товар")));

    // code, parent, sort number, name: Крепёж after Инструмент, the new group first under 9.
    const QStringList lines = group({QStringLiteral("list")}).out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("4\t0\t1\t")));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("1\t0\t6\t")));
    EXPECT_EQ(lines[9], code + QStringLiteral("\t9\t10\tНовая группа"));
}

// Products, pictures, recompression and company options from the command line.
TEST(AdminTest, ProductAndCompanyCommands)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path, QStringLiteral("--demo")}).exitCode, 0);
    const auto run = [&path](const QString &command, const QStringList &arguments) {
        return admin(QStringList{command, path} + arguments);
    };
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("add"), QStringLiteral("N-1"), QStringLiteral("Молоток"),
                                              QStringLiteral("8"), QStringLiteral("1 250,50")}).exitCode, 0);
    const AdminRun duplicate = run(QStringLiteral("product"), {QStringLiteral("add"), QStringLiteral("N-1"),
                                                               QStringLiteral("Другой"), QStringLiteral("8")});
    EXPECT_EQ(duplicate.exitCode, 1);
    EXPECT_TRUE(duplicate.err.contains(QStringLiteral("уже создана")));
    const QString picture = dir.file(QStringLiteral("p.jpg"));
    Bitmap bitmap{1024, 768, 3, std::vector<uint8_t>(1024 * 768 * 3, 200)};
    WriteBytes(picture, EncodeJpeg(bitmap, 90));
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("picture"), QStringLiteral("N-1"), picture}).exitCode, 0);
    const AdminRun notPicture = run(QStringLiteral("product"), {QStringLiteral("picture"), QStringLiteral("N-1"), path});
    EXPECT_EQ(notPicture.exitCode, 1);
    EXPECT_EQ(run(QStringLiteral("recompress"), {QStringLiteral("60")}).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral("company"), {QStringLiteral("set"), QStringLiteral("showchild"), QStringLiteral("1")}).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral("company"), {QStringLiteral("set"), QStringLiteral("formatorder"), QStringLiteral("7")}).exitCode, 1);
    EXPECT_TRUE(run(QStringLiteral("company"), {QStringLiteral("show")}).out.contains(QStringLiteral("showchild\t1")));
    {
        TDM dm;
        dm.DatabaseName = path;
        dm.Connect();
        const std::optional<ProductRow> product = dm.qryProduct.Read(QStringLiteral("N-1"));
        ASSERT_TRUE(product);
        EXPECT_EQ(product->price, 1250.5);
        EXPECT_EQ(JpegSize(product->image), QSize(800, 600));
        EXPECT_EQ(product->updateDate, QDate::currentDate());
        dm.Disconnect();
    }
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("delete"), QStringLiteral("N-1")}).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("delete"), QStringLiteral("N-1")}).exitCode, 1);
}

TEST(AdminTest, ImportTakesAPriceListAndSaysWhatItDid)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path, QStringLiteral("--demo")}).exitCode, 0);
    const QString prices = dir.file(QStringLiteral("prices.csv"));
    // A heading, an update, a new product and one without a group for it.
    WriteBytes(prices, QStringLiteral("Код;Наименование;Цена;Склад\n"
                                      "NV-00001;Болт;1 250,50;7\n"
                                      "NEW-1;Молоток;99;3\n").toUtf8());
    const QStringList columns{QStringLiteral("--columns"), QStringLiteral("group=0,price=3,pack=0,description=0,maker=0,rest=4,barcode=0"),
                              QStringLiteral("--first"), QStringLiteral("2")};
    const auto import = [&](const QStringList &more) {
        return admin(QStringList{QStringLiteral("import"), path, prices} + columns + more);
    };
    const AdminRun refused = import({});
    EXPECT_EQ(refused.exitCode, 1);   // "1 250,50": a blank between thousands is no number
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Данные из файла считаны некорректно: в строке 2 в колонке 3 (цена) "
                                                    "стоит «1 250,50», а не число")))
        << refused.err.toStdString();

    WriteBytes(prices, QStringLiteral("Код;Наименование;Цена;Склад\n"
                                      "NV-00001;Болт;1250,50;7\n"
                                      "NEW-1;Молоток;99;3\n").toUtf8());
    const AdminRun without = import({});
    EXPECT_EQ(without.exitCode, 0);
    EXPECT_TRUE(without.out.contains(QStringLiteral("Не импортирована строка 3 (код «NEW-1»): товара нет в каталоге, а "
                                                    "добавление отсутствующих позиций не включено")))
        << without.out.toStdString();
    EXPECT_TRUE(without.out.contains(QStringLiteral("Строк: 2, обновлено: 1, добавлено: 0, не импортировано: 1")));
    const AdminRun with = import({QStringLiteral("--append-to"), QStringLiteral("8"), QStringLiteral("--zero-stock")});
    EXPECT_EQ(with.exitCode, 0) << with.err.toStdString();
    EXPECT_TRUE(with.out.contains(QStringLiteral("обновлено: 1, добавлено: 1, не импортировано: 0"))) << with.out.toStdString();
    EXPECT_EQ(import({QStringLiteral("--append-to"), QStringLiteral("999999")}).exitCode, 1);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NV-00001"))->price, 1250.5);
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NV-00001"))->rest, 7.0);
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NEW-1"))->productGroupCode, 8);
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NV-00002"))->rest, 0.0);   // zeroed: not in the list
    dm.Disconnect();
}

// Every row that is not imported is printed with its sheet row, code and reason, after the
// header the columns were taken from; the empty columns at the end are simply empty.
TEST(AdminTest, ImportPrintsEveryRowItDidNotImportAndWhy)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path, QStringLiteral("--demo")}).exitCode, 0);
    const QString prices = dir.file(QStringLiteral("prices.csv"));
    QByteArray csv = QStringLiteral("Наименование;Код;Группа;Цена;;;;;\n"
                                    "Болт;NV-00001;8;12;;%1;;;\n"
                                    "Новый в своей группе;NEW-1;8;5;;;;;\n"
                                    "Новый без группы;NEW-2;99999;6;;;;;\n"
                                    "Длинный 1;ABCDEFGHIJKLMNOPQRSTUV-1;8;1;;;;;\n"
                                    "Длинный 2;ABCDEFGHIJKLMNOPQRSTUV-2;8;1;;;;;\n"
                                    "С нулём;NUL@-1;8;1;;;;;\n")
                         .arg(QString(5000, u'x'))   // a long description: the NUL lies past the part that tells csv
                         .toUtf8();
    WriteBytes(prices, csv.replace('@', QByteArray(1, '\0')));
    const AdminRun run = admin({QStringLiteral("import"), path, prices, QStringLiteral("--append")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("Строка 1 — заголовок; номера колонок взяты из него: код — 2, наименование — 1, "
                                        "группа — 3, цена — 4"),
                         QStringLiteral("Не импортирована строка 4 (код «NEW-2»): новый товар без группы: группы «99999» "
                                        "нет в каталоге, а группа для нового товара не выбрана"),
                         QStringLiteral("Не импортирована строка 5 (код «ABCDEFGHIJKLMNOPQRST»): код после обрезки до 20 "
                                        "символов совпадает с кодом строки 6"),
                         QStringLiteral("Не импортирована строка 6 (код «ABCDEFGHIJKLMNOPQRST»): код после обрезки до 20 "
                                        "символов совпадает с кодом строки 5"),
                         QStringLiteral("Не импортирована строка 7 (код «NUL\uFFFD-1»): код содержит управляющий символ U+0000"),
                         QStringLiteral("Строк: 6, обновлено: 1, добавлено: 1, не импортировано: 4"),
                     }))
        << run.out.toStdString();
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NV-00001"))->price, 12.0);
    EXPECT_EQ(dm.qryProduct.Read(QStringLiteral("NEW-1"))->productGroupCode, 8);
    EXPECT_FALSE(dm.qryProduct.Read(QStringLiteral("ABCDEFGHIJKLMNOPQRST")));
    EXPECT_EQ(dm.qryCommand(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS WHERE CODE STARTING WITH 'NUL'")).value(0).toInt(), 0);
    dm.Disconnect();
}

// Every hostile price list is imported or refused in a Russian sentence, the finding after
// it on stderr, never ending in a signal; a refused one leaves the catalogue as it was.
TEST(AdminTest, HostilePriceListsAreImportedOrRefusedInWords)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path, QStringLiteral("--demo")}).exitCode, 0);
    const auto fingerprint = [&] {
        TDM dm;
        dm.DatabaseName = path;
        dm.Connect();
        const QVariantList row =
            dm.qryCommand(QStringLiteral("SELECT COUNT(*), SUM(PRICE), SUM(REST), MAX(CODE), MAX(NAME) FROM PRODUCTS"));
        dm.Disconnect();
        QStringList texts;
        for (const QVariant &value : row)
            texts << value.toString();
        return texts.join(u'|');
    };
    const QDir hostile(QStringLiteral(VITRELLA_FIXTURES "/hostile"));
    const QStringList files = hostile.entryList({QStringLiteral("hostile-*")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString before = fingerprint();
        const AdminRun run = admin({QStringLiteral("import"), path, hostile.filePath(name), QStringLiteral("--append-to"),
                                    QStringLiteral("8")});
        ASSERT_NE(run.exitCode, -1) << "ended by a signal: " << run.err.toStdString();
        if (run.exitCode == 0)
            continue;
        EXPECT_EQ(run.exitCode, 1);
        // The file refused, with the finding after the sentence; or its rows, read, do not fit.
        QString sentence = run.err.section(u'\n', 0, 0);
        if (sentence.startsWith(QStringLiteral("vitrella-admin: Файл «") + name + u'»'))
            EXPECT_FALSE(run.err.section(u'\n', 1).trimmed().isEmpty()) << "no finding after the sentence";
        else
            EXPECT_TRUE(sentence.startsWith(QStringLiteral("vitrella-admin: Данные из файла считаны некорректно: ")))
                << run.err.toStdString();
        sentence.remove(QStringLiteral("vitrella-admin: ")).remove(QRegularExpression(QStringLiteral("«[^»]*»")));
        EXPECT_FALSE(sentence.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << run.err.toStdString();
        EXPECT_EQ(fingerprint(), before);
    }
}

// A catalogue held open by another program is said to be so, with the engine's text after it.
TEST(AdminTest, ACatalogueOpenElsewhereIsSaidToBeInUse)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path}).exitCode, 0);
    TDM holder;
    holder.DatabaseName = path;
    holder.Connect();
    const AdminRun run = admin({QStringLiteral("company"), path, QStringLiteral("show")});
    holder.Disconnect();
    EXPECT_EQ(run.exitCode, 1);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("vitrella-admin: Каталог уже открыт другой копией программы"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("lock"))) << run.err.toStdString();
    EXPECT_EQ(admin({QStringLiteral("company"), path, QStringLiteral("show")}).exitCode, 0);   // free again
}

// The working folders of loads killed midway go at the next load; those of running ones stay.
TEST(AdminTest, AKilledLoadsWorkingFolderGoesAtTheNextLoad)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), path}).exitCode, 0);
    const QString temp = QDir::tempPath();
    const QString gone = temp + QStringLiteral("/vitrella-admin-999999999-AbC123");
    const QString running = temp + QStringLiteral("/vitrella-admin-%1-AbC123").arg(QCoreApplication::applicationPid());
    for (const QString &folder : {gone, running}) {
        QDir().mkpath(folder);
        WriteBytes(folder + QStringLiteral("/vitr.txt"), "VITRELLA1.5\r\n");
    }
    admin({QStringLiteral("load"), path, dir.file(QStringLiteral("nowhere"))});
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("/vitr.txt")));
    QDir(running).removeRecursively();
}

// The PDF catalogue from the command line: the products the search selects, through
// the window's own function.
TEST(AdminTest, PdfCatalogueOfAGroupOrASearch)
{
    TestDir dir;
    const QString catalogue = dir.file(QStringLiteral("demo.fdb"));
    ASSERT_EQ(admin({QStringLiteral("create"), catalogue, QStringLiteral("--demo")}).exitCode, 0);
    const QString pdf = dir.file(QStringLiteral("болты.pdf"));
    AdminRun run = admin({QStringLiteral("pdf"), catalogue, pdf, QStringLiteral("--search"), QStringLiteral("болт")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Каталог сохранён в файл"))) << run.out.toStdString();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Каталог товаров: поиск «болт»"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Болт"))) << text.toStdString();

    run = admin({QStringLiteral("pdf"), catalogue, dir.file(QStringLiteral("x.pdf")), QStringLiteral("--group"),
                 QStringLiteral("99999")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Группа 99999 не найдена"))) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("x.pdf"))));
}
