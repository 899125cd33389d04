/*
 * Runs the vitrella-admin program as a separate process and checks its exit code, what it prints
 * and the catalogue files it leaves behind. Most tests make a fresh catalogue in a TestDir, often
 * with create --demo, run one or more commands through admin(), then open the file with a TDM or
 * an FbDatabase to read back what changed. Outputs are compared with the exact Russian sentences
 * the program prints, so changing a message means changing its test. A test closes its own
 * connection before the program opens the catalogue again, because a catalogue held open elsewhere
 * is refused as in use.
 */
#include "TestSupport.h"

#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The exit code is -1 when the process did not end normally, for example when a signal ended it;
// out and err are decoded as UTF-8.
struct AdminRun {
    int exitCode;
    QString out, err;
};

// The environment defaults to the test's own; RussianDesktop() passes one with a Russian locale
// for the order tests.
AdminRun admin(const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // VITRELLA_ADMIN is a macro that holds the program's path.
    process.start(QStringLiteral(VITRELLA_ADMIN), arguments);
    process.waitForFinished(120000);
    // An abnormal end is mapped to -1 so that the hostile price list test can tell a crash from an
    // ordinary refusal, which exits with 1.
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
    // The demo catalogue's price date is the day it was made, so this only holds when the test
    // runs on the same day as create.
    EXPECT_EQ(company.datePrices, QDate::currentDate());
    EXPECT_EQ(company.readOnly, 0);
    // A non-empty JpegSize means the company image is a JPEG whose size can be read.
    EXPECT_FALSE(JpegSize(company.image).isEmpty());

    // Groups in depth-first order: every parent comes before its children.
    const auto &groups = dm.qryProductGroups.Rows();
    ASSERT_GE(groups.size(), 8u);
    // A group's parent must already be in seen when the group is reached, so every parent comes
    // before its children; nested counts the groups that have a parent, so a flat list fails too.
    QSet<qint32> seen;
    int nested = 0;
    for (const ProductGroupRow &g : groups) {
        // A parent code of 0 marks a top-level group.
        if (*g.parentCode != 0) {
            EXPECT_TRUE(seen.contains(*g.parentCode)) << g.name.toStdString();
            ++nested;
        }
        seen.insert(g.code);
    }
    EXPECT_GT(nested, 0);

    // One query returns eight figures, by index: 0 all products, 1 those with a thumbnail, 2 new,
    // 3 to order, 4 out of stock, 5 with a pack quantity, 6 distinct makers, 7 with a barcode.
    const QVariantList counts = dm.qryCommand(QStringLiteral(
        "SELECT COUNT(*), COUNT(SMALLIMAGE), SUM(ISNEW), SUM(ISORDER), SUM(IIF(REST = 0, 1, 0)),"
        " SUM(IIF(QUANTITYPACK > 0, 1, 0)), COUNT(DISTINCT MAKER), COUNT(BARCODE) FROM PRODUCTS"));
    ASSERT_EQ(counts.size(), 8);
    EXPECT_GE(counts[0].toInt(), 60);
    EXPECT_GT(counts[1].toInt(), 0);
    EXPECT_LT(counts[1].toInt(), counts[0].toInt());   // some products have no picture
    // Each figure from index 2 on must be above zero, so the demo has at least one product for
    // each of these properties.
    for (int i = 2; i < 8; ++i)
        EXPECT_GT(counts[i].toInt(), 0) << "column " << i;

    const QVariantList code = dm.qryCommand(QStringLiteral("SELECT FIRST 1 CODE FROM PRODUCTS WHERE SMALLIMAGE IS NOT NULL"));
    // The code of a product that has a thumbnail is read so its pictures can be measured.
    const auto product = dm.qryProduct.Read(code.value(0).toString());
    ASSERT_TRUE(product);
    const QSize small = JpegSize(product->smallImage);
    // The thumbnail must fit in 150x100 and reach at least one edge: 133x100 passes, while 120x90
    // fits but fails.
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
    // A file that is not a catalogue stands at the path; create must refuse to write over it.
    WriteBytes(path, "not a database");
    AdminRun run = admin({QStringLiteral("create"), path});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
    // The bytes are unchanged, so the refusal came before anything was written.
    EXPECT_EQ(ReadBytes(path), QByteArray("not a database"));

    // A product count that is not a number is refused.
    run = admin({QStringLiteral("create"), dir.file(QStringLiteral("new.fdb")), QStringLiteral("--demo"),
                 QStringLiteral("--products"), QStringLiteral("many")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(run.err.isEmpty());

    // An unknown command is refused too.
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
    // With 200 groups the next free group code must be 201, so no generated group has a higher
    // code.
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
    // Both queries sort by CODE, so two catalogues give their lines in the same order whatever
    // order the rows were inserted in.
    for (const char16_t *sql : {u"SELECT CODE, NAME, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY CODE",
                                u"SELECT CODE, NAME, DESCRIPTION, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, ISORDER,"
                                u" QUANTITYPACK, REST, BARCODE, ISNEW, CHECKSUM, SMALLIMAGE FROM PRODUCTS ORDER BY CODE"}) {
        FbStatement query(dm.trRead, QString::fromUtf16(sql));
        query.open(dm.trRead);
        while (query.fetch()) {
            QStringList fields;
            for (int i = 0; i < query.columnCount(); ++i) {
                const QVariant value = query.value(i);
                // Byte arrays, such as the thumbnail, are written as hex so that each row can be
                // compared as text.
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
    // The package is a single archive; the text part of it is not left beside it in the folder.
    EXPECT_TRUE(QFile::exists(package + QStringLiteral("/vitr.7z")));
    EXPECT_FALSE(QFile::exists(package + QStringLiteral("/vitr.txt")));   // only inside the archive
    ASSERT_EQ(admin({QStringLiteral("create"), customer}).exitCode, 0);
    run = admin({QStringLiteral("changes"), customer});
    // Before any load the changes command says nothing has been loaded yet.
    EXPECT_TRUE(run.out.contains(QStringLiteral("ещё не загружались"))) << run.out.toStdString();
    run = admin({QStringLiteral("load"), customer, package});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The demo's 80 products all arrive as new in an empty customer catalogue.
    EXPECT_TRUE(run.out.contains(QStringLiteral("Из них новых позиций: 80"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Что изменилось: новых 80."))) << run.out.toStdString();
    run = admin({QStringLiteral("changes"), customer});
    const QStringList listed = run.out.trimmed().split(u'\n');
    // 81 lines: one heading for load 1 and one line for each of the 80 new products.
    ASSERT_EQ(listed.size(), 81) << run.out.toStdString();
    EXPECT_TRUE(listed[0].startsWith(QStringLiteral("Загрузка 1 от "))) << run.out.toStdString();
    EXPECT_TRUE(listed[0].endsWith(QStringLiteral(": новых 80."))) << run.out.toStdString();
    EXPECT_TRUE(listed[1].startsWith(QStringLiteral("новый\t"))) << run.out.toStdString();

    const QStringList expected = catalogueContents(supplier);
    const QStringList loaded = catalogueContents(customer);
    // Both catalogues must have the same rows with the same number of fields.
    ASSERT_EQ(loaded.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QStringList got = loaded[i].split(u'|'), want = expected[i].split(u'|');
        ASSERT_EQ(got.size(), want.size()) << "row " << i;
        // Only the first 60 characters of each field are compared; for a hex thumbnail that is its
        // first 30 bytes.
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
        // Puts group and the catalogue path in front of each call.
        return admin(QStringList{QStringLiteral("group"), path} + arguments);
    };
    const AdminRun added = group({QStringLiteral("add"), QStringLiteral("1")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    // add prints the new group's code on stdout; later calls use it.
    const QString code = added.out.trimmed();
    // down moves group 1 one place later among the groups.
    EXPECT_EQ(group({QStringLiteral("down"), QStringLiteral("1")}).exitCode, 0);
    // The new group is moved under group 9.
    EXPECT_EQ(group({QStringLiteral("parent"), code, QStringLiteral("9")}).exitCode, 0);
    const AdminRun refused = group({QStringLiteral("delete"), QStringLiteral("2")});
    // Group 2 holds products, so deleting it is refused with exit 1 and a sentence saying so.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("есть товар")));

    // code, parent, sort number, name: Крепёж after Инструмент, the new group first under 9.
    const QStringList lines = group({QStringLiteral("list")}).out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("4\t0\t1\t")));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("1\t0\t6\t")));
    // The new group has the default name and comes right after group 9, its parent.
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
    // Here the price 1 250,50, with a blank between the thousands and a decimal comma, is taken as
    // 1250.5, which the check further down confirms.
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("add"), QStringLiteral("N-1"), QStringLiteral("Молоток"),
                                              QStringLiteral("8"), QStringLiteral("1 250,50")}).exitCode, 0);
    // A second product with the same code is refused with exit 1 and a sentence saying it already
    // exists.
    const AdminRun duplicate = run(QStringLiteral("product"), {QStringLiteral("add"), QStringLiteral("N-1"),
                                                               QStringLiteral("Другой"), QStringLiteral("8")});
    EXPECT_EQ(duplicate.exitCode, 1);
    EXPECT_TRUE(duplicate.err.contains(QStringLiteral("уже создана")));
    const QString picture = dir.file(QStringLiteral("p.jpg"));
    // A 1024x768 picture in one flat colour, saved as a JPEG at quality 90.
    Bitmap bitmap{1024, 768, 3, std::vector<uint8_t>(1024 * 768 * 3, 200)};
    WriteBytes(picture, EncodeJpeg(bitmap, 90));
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("picture"), QStringLiteral("N-1"), picture}).exitCode, 0);
    // The catalogue file is not a picture, so setting it as the product's picture is refused.
    const AdminRun notPicture = run(QStringLiteral("product"), {QStringLiteral("picture"), QStringLiteral("N-1"), path});
    EXPECT_EQ(notPicture.exitCode, 1);
    // It says what it did, as the window does, and gives the file back its old pictures' space.
    const AdminRun recompressed = run(QStringLiteral("recompress"), {QStringLiteral("60"), QStringLiteral("--compact")});
    EXPECT_EQ(recompressed.exitCode, 0);
    EXPECT_TRUE(recompressed.out.startsWith(QStringLiteral("Пересжатие изображений завершено.\n\nПересжато изображений: ")))
        << recompressed.out.toStdString();
    EXPECT_TRUE(recompressed.out.contains(QStringLiteral("\nФайл каталога сжат: было "))) << recompressed.out.toStdString();
    EXPECT_EQ(run(QStringLiteral("company"), {QStringLiteral("set"), QStringLiteral("showchild"), QStringLiteral("1")}).exitCode, 0);
    // formatorder 7 is a value the program refuses with exit 1, while showchild 1 is accepted.
    EXPECT_EQ(run(QStringLiteral("company"), {QStringLiteral("set"), QStringLiteral("formatorder"), QStringLiteral("7")}).exitCode, 1);
    EXPECT_TRUE(run(QStringLiteral("company"), {QStringLiteral("show")}).out.contains(QStringLiteral("showchild\t1")));
    {
        TDM dm;
        dm.DatabaseName = path;
        dm.Connect();
        const std::optional<ProductRow> product = dm.qryProduct.Read(QStringLiteral("N-1"));
        ASSERT_TRUE(product);
        EXPECT_EQ(product->price, 1250.5);
        // The 1024x768 picture is stored at 800x600: both sides are scaled by 0.78125, so the 4:3
        // shape fills the whole box.
        EXPECT_EQ(JpegSize(product->image), QSize(800, 600));
        EXPECT_EQ(product->updateDate, QDate::currentDate());
        dm.Disconnect();
    }
    EXPECT_EQ(run(QStringLiteral("product"), {QStringLiteral("delete"), QStringLiteral("N-1")}).exitCode, 0);
    // A second delete of the same code fails, because the product is already gone.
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
    // Column numbers count from 1 and the fields this file lacks are given 0; --first 2 starts
    // reading at row 2, past the heading.
    const QStringList columns{QStringLiteral("--columns"), QStringLiteral("group=0,price=3,pack=0,description=0,maker=0,rest=4,barcode=0"),
                              QStringLiteral("--first"), QStringLiteral("2")};
    const auto import = [&](const QStringList &more) {
        return admin(QStringList{QStringLiteral("import"), path, prices} + columns + more);
    };
    const AdminRun refused = import({});
    // The whole file is refused with exit 1, and the sentence names row 2, column 3 and the value
    // found there.
    EXPECT_EQ(refused.exitCode, 1);   // "1 250,50": a blank between thousands is no number
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Данные из файла считаны некорректно: в строке 2 в колонке 3 (цена) "
                                                    "стоит «1 250,50», а не число")))
        << refused.err.toStdString();

    WriteBytes(prices, QStringLiteral("Код;Наименование;Цена;Склад\n"
                                      "NV-00001;Болт;1250,50;7\n"
                                      "NEW-1;Молоток;99;3\n").toUtf8());
    // Without --append-to the new code is reported and skipped, yet the run still exits with 0.
    const AdminRun without = import({});
    EXPECT_EQ(without.exitCode, 0);
    EXPECT_TRUE(without.out.contains(QStringLiteral("Не импортирована строка 3 (код «NEW-1»): товара нет в каталоге, а "
                                                    "добавление отсутствующих позиций не включено")))
        << without.out.toStdString();
    EXPECT_TRUE(without.out.contains(QStringLiteral("Строк: 2, обновлено: 1, добавлено: 0, не импортировано: 1")));
    // --append-to 8 adds the new product to group 8; --zero-stock sets to 0 the stock of the
    // catalogue's products that are not in the list, as NV-00002 shows below.
    const AdminRun with = import({QStringLiteral("--append-to"), QStringLiteral("8"), QStringLiteral("--zero-stock")});
    EXPECT_EQ(with.exitCode, 0) << with.err.toStdString();
    EXPECT_TRUE(with.out.contains(QStringLiteral("обновлено: 1, добавлено: 1, не импортировано: 0"))) << with.out.toStdString();
    // A group that does not exist for the new products is refused with exit 1.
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
    // The heading row gives the columns by name; the program reports which column numbers it found
    // in it.
    QByteArray csv = QStringLiteral("Наименование;Код;Группа;Цена;;;;;\n"
                                    "Болт;NV-00001;8;12;;%1;;;\n"
                                    "Новый в своей группе;NEW-1;8;5;;;;;\n"
                                    "Новый без группы;NEW-2;99999;6;;;;;\n"
                                    "Длинный 1;ABCDEFGHIJKLMNOPQRSTUV-1;8;1;;;;;\n"
                                    "Длинный 2;ABCDEFGHIJKLMNOPQRSTUV-2;8;1;;;;;\n"
                                    "С нулём;NUL@-1;8;1;;;;;\n")
                         .arg(QString(5000, u'x'))   // a long description: the NUL lies past the part that tells csv
                         .toUtf8();
    // The '@' in the encoded bytes is replaced by a NUL byte, so the last row's code holds a
    // control character.
    WriteBytes(prices, csv.replace('@', QByteArray(1, '\0')));
    // --append adds new products to the group named in their own group column; NEW-2 names the
    // group 99999, which does not exist.
    const AdminRun run = admin({QStringLiteral("import"), path, prices, QStringLiteral("--append")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // The two long codes are 24 characters each and share their first 20, ABCDEFGHIJKLMNOPQRST, so
    // both are refused and each names the other; the NUL prints as U+FFFD. Of the 6 data rows, 1
    // updates, 1 adds and 4 are refused.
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
    // Neither long code was imported under its shortened form.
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
    // Count, sums, highest code and highest name joined into one line: a refused import must leave
    // every one of them as it was.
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
    // The fixtures folder comes from the VITRELLA_FIXTURES macro; every file named hostile-* in it
    // is tried.
    const QDir hostile(QStringLiteral(VITRELLA_FIXTURES "/hostile"));
    const QStringList files = hostile.entryList({QStringLiteral("hostile-*")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString before = fingerprint();
        const AdminRun run = admin({QStringLiteral("import"), path, hostile.filePath(name), QStringLiteral("--append-to"),
                                    QStringLiteral("8")});
        // -1 means the program did not end normally, which no price list may cause.
        ASSERT_NE(run.exitCode, -1) << "ended by a signal: " << run.err.toStdString();
        // A file that was imported passes; only refused ones are checked further.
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
        // After removing the program's name and every «…» quoted part, such as file names and cell
        // values, no run of two Latin letters may remain, so the sentence itself is in Russian.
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
    // This connection keeps the catalogue open while the program tries it.
    holder.Connect();
    const AdminRun run = admin({QStringLiteral("company"), path, QStringLiteral("show")});
    // Closed at once, so that the last call in this test finds the file free.
    holder.Disconnect();
    EXPECT_EQ(run.exitCode, 1);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("vitrella-admin: Каталог уже открыт другой копией программы"));
    // The second line is the engine's own text, which mentions a lock.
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
    // A working folder named with process id 999999999 counts as left by a load that no longer
    // runs; the one with this test's own process id counts as running.
    const QString gone = temp + QStringLiteral("/vitrella-admin-999999999-AbC123");
    const QString running = temp + QStringLiteral("/vitrella-admin-%1-AbC123").arg(QCoreApplication::applicationPid());
    for (const QString &folder : {gone, running}) {
        QDir().mkpath(folder);
        // Each folder gets a file so that it looks like a load's working folder.
        WriteBytes(folder + QStringLiteral("/vitr.txt"), "VITRELLA1.5\r\n");
    }
    // The load fails because the package does not exist, but the old folders are swept first, so
    // its result is not checked.
    admin({QStringLiteral("load"), path, dir.file(QStringLiteral("nowhere"))});
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("/vitr.txt")));
    // The test removes the folder named with its own process id itself, since the program leaves
    // it.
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
    // pdftotext writes the PDF's text to its standard output when given - as the output file.
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Каталог товаров: поиск «болт»"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Болт"))) << text.toStdString();

    run = admin({QStringLiteral("pdf"), catalogue, dir.file(QStringLiteral("x.pdf")), QStringLiteral("--group"),
                 QStringLiteral("99999")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Группа 99999 не найдена"))) << run.err.toStdString();
    // A refused PDF catalogue leaves no file behind.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("x.pdf"))));
}

namespace {

// A catalogue with three products, and a basket file over it with a marked line
// and a code the catalogue does not know.
struct OrderSetup {
    QString catalogue, basket;
};

OrderSetup MakeOrderSetup(const TestDir &dir)
{
    // An empty catalogue gets one group, code 1, and three products in it.
    OrderSetup setup{dir.file(QStringLiteral("Vitrella.fdb")), dir.file(QStringLiteral("VitrellaOrder.txt"))};
    CreateCatalogue(setup.catalogue);
    TDM dm;
    dm.DatabaseName = setup.catalogue;
    dm.Connect();
    dm.qryProductGroups.Post({1, QStringLiteral("Крепёж"), 0, 1});
    const std::tuple<const char16_t *, const char16_t *, double> products[] = {
        {u"A-1", u"Болт М8", 1916.6}, {u"007", u"Шайба", 0.35}, {u"B-9", u"Анкер", 5}};
    for (const auto &[code, name, price] : products) {
        ProductRow row;
        row.code = QString::fromUtf16(code);
        row.name = QString::fromUtf16(name);
        row.productGroupCode = 1;
        row.price = price;
        dm.qryProduct.Insert(row);
    }
    // The inserts are committed before the connection closes.
    dm.CommitWrite();
    dm.Disconnect();
    // Basket lines are code=quantity: A-1 and 007 go into an order, B-9 is marked IsDelete, and
    // GONE is not in the catalogue, so an order holds 2 positions.
    WriteBytes(setup.basket, "A-1=3\r\n007=12\r\nB-9=2IsDelete\r\nGONE=4\r\n");
    return setup;
}

// The environment of a customer on a Russian desktop.
QProcessEnvironment RussianDesktop()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL replaces every other locale setting of the program.
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(RussianCLocale::Name));
    return environment;
}

// The fields of a csv row: separated by commas, a quoted one may hold commas.
QStringList CsvFields(const QString &row)
{
    // Each quote mark toggles quoted and is dropped, and a comma outside quotes starts a new
    // field: "1,5",x gives 1,5 and x; trimming removes the \r left by splitting at \n.
    QStringList fields{QString()};
    bool quoted = false;
    for (const QChar c : row.trimmed()) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted)
            fields << QString();
        else
            fields.last() += c;
    }
    return fields;
}

QString Today()
{
    // Day, month and year as the order files write their date, for example 01.02.2014.
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

// "order" writes the order files as the main window does, on a Russian desktop too,
// and "order show" reads them back through the window's reader.
TEST(AdminTest, OrderFilesOfABasketAndWhatTheyHold)
{
    ASSERT_TRUE(RussianCLocale().installed()) << RussianCLocale::Missing;
    TestDir dir;
    const OrderSetup setup = MakeOrderSetup(dir);
    const QProcessEnvironment russian = RussianDesktop();
    const QString workbook = dir.file(QStringLiteral("Заказ.xlsx"));
    AdminRun run = admin({QStringLiteral("order"), setup.catalogue, setup.basket, workbook, QStringLiteral("--partner"),
                          QStringLiteral("ООО Ромашка"), QStringLiteral("--phone"), QStringLiteral("5-55")},
                         russian);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // 3 × 1916.60 = 5749.80 plus 12 × 0.35 = 4.20 gives 5754.00 for the 2 positions; B-9 and GONE
    // are left out.
    EXPECT_EQ(run.out, QStringLiteral("Заказ сохранён в файл ") + workbook + QStringLiteral(": позиций 2, сумма 5754.00 руб.\n"));
    // Writing an order leaves the basket file as it was.
    EXPECT_EQ(ReadBytes(setup.basket), QByteArray("A-1=3\r\n007=12\r\nB-9=2IsDelete\r\nGONE=4\r\n"));   // left as it was

    // The heading that order show prints before the lines of any of these orders.
    const QString table = QStringLiteral("Заказ от ") + Today() + QStringLiteral("\nОрганизация: ООО Ромашка\nТелефон: 5-55\n"
                                                                                "Код\tКол-во\tЦена\tСумма\n");
    run = admin({QStringLiteral("order"), QStringLiteral("show"), workbook}, russian);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, table + QStringLiteral("A-1\t3\t1916.60\t5749.80\n007\t12\t0.35\t4.20\nИтого\t15\t\t5754.00\n"));

    // The text order holds no prices: the catalogue gives them.
    const QString text = dir.file(QStringLiteral("Заказ.txt"));
    run = admin({QStringLiteral("order"), setup.catalogue, setup.basket, text, QStringLiteral("--partner"),
                 QStringLiteral("ООО Ромашка"), QStringLiteral("--phone"), QStringLiteral("5-55")},
                russian);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Partner, date and phone come first, then code=quantity for the two ordered products only,
    // all lines ended by \r\n.
    EXPECT_EQ(ReadBytes(text), "Partner=\xCE\xCE\xCE \xD0\xEE\xEC\xE0\xF8\xEA\xE0\r\nDate=" + Today().toLatin1() +
                                   "\r\nPhone=5-55\r\nA-1=3\r\n007=12\r\n");
    run = admin({QStringLiteral("order"), QStringLiteral("show"), text}, russian);
    // Without a catalogue the text order's lines have no price, so the total is 0.00 and a last
    // line counts the lines without a price.
    EXPECT_EQ(run.out, table + QStringLiteral("A-1\t3\t\t\n007\t12\t\t\nИтого\t15\t\t0.00\n"
                                              "Строк без цены: 2 (в текстовом заказе цен нет: укажите каталог)\n"));
    run = admin({QStringLiteral("order"), QStringLiteral("show"), text, setup.catalogue}, russian);
    EXPECT_EQ(run.out, table + QStringLiteral("A-1\t3\t1916.60\t5749.80\n007\t12\t0.35\t4.20\nИтого\t15\t\t5754.00\n"));

    // A basket that was an opened order names the organisation and contact itself.
    const QString opened = dir.file(QStringLiteral("opened.txt"));
    WriteBytes(opened, "Partner=\xCE\xCE\xCE\r\nDate=01.02.2014\r\nTouch=\xC8\r\nA-1=1\r\n");
    // No --partner is given, yet the order is written, because the basket names its partner
    // itself.
    ASSERT_EQ(admin({QStringLiteral("order"), setup.catalogue, opened, text}).exitCode, 0);
    // Partner and Touch are kept as they were, while the date becomes today's.
    EXPECT_EQ(ReadBytes(text), "Partner=\xCE\xCE\xCE\r\nDate=" + Today().toLatin1() + "\r\nTouch=\xC8\r\nA-1=1\r\n");
}

TEST(AdminTest, OrderCommandsSayWhatIsWrong)
{
    TestDir dir;
    const OrderSetup setup = MakeOrderSetup(dir);
    const QString empty = dir.file(QStringLiteral("empty.txt"));
    // A basket whose only code is not in the catalogue counts as empty.
    WriteBytes(empty, "GONE=4\r\n");
    // A price list workbook, not an order, for the show case.
    const QString priceList = QStringLiteral(VITRELLA_FIXTURES "/generated.xlsx");
    struct Case {
        QStringList arguments;
        QString error;
    };
    const std::vector<Case> cases = {
        {{setup.catalogue, setup.basket, dir.file(QStringLiteral("order.doc")), QStringLiteral("--partner"), QStringLiteral("П")},
         QStringLiteral("vitrella-admin: Указан файл с недопустимым расширением\n")},
        {{setup.catalogue, setup.basket, dir.file(QStringLiteral("order.xls")), QStringLiteral("--partner"), QStringLiteral("П")},
         QStringLiteral("vitrella-admin: Формат Excel 97-2003 (*.xls) не поддерживается, укажите файл с расширением .xlsx\n")},
        {{setup.catalogue, setup.basket, dir.file(QStringLiteral("order.txt"))},
         QStringLiteral("vitrella-admin: Необходимо ввести наименование организации (--partner)\n")},
        {{setup.catalogue, empty, dir.file(QStringLiteral("order.txt")), QStringLiteral("--partner"), QStringLiteral("П")},
         QStringLiteral("vitrella-admin: Корзина пуста\n")},
        {{setup.catalogue, dir.file(QStringLiteral("none.txt")), dir.file(QStringLiteral("order.txt"))},
         QStringLiteral("vitrella-admin: Файл с именем ") + dir.file(QStringLiteral("none.txt")) + QStringLiteral(" не существует\n")},
        {{QStringLiteral("show"), setup.basket},
         QStringLiteral("vitrella-admin: Неверный формат файла заказа\n"
                        "Текстовый заказ начинается строкой Partner=… или называет Date=… во второй строке\n")},
        {{QStringLiteral("show"), priceList},
         QStringLiteral("vitrella-admin: Неверный формат файла заказа\n"
                        "В книге заказа нет заголовков «Код» в ячейке A5 и «Заказ» в ячейке E5\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // Each case is run as the order command with its arguments.
        const AdminRun run = admin(QStringList{QStringLiteral("order")} + c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        // The whole stderr must match, ending newline included, and nothing may go to stdout.
        EXPECT_EQ(run.err, c.error);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    // order.txt is named by several cases, and none of them created it.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("order.txt"))));
}

// LibreOffice, run on a Russian desktop as the customer's supplier may, takes the
// order workbook with its numbers (it shows them with a decimal comma).
TEST(AdminTest, LibreOfficeReadsTheOrderWorkbookWithItsNumbers)
{
    // The test is skipped, not failed, where LibreOffice is not installed.
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed: the order workbook is not checked against it";
    ASSERT_TRUE(RussianCLocale().installed()) << RussianCLocale::Missing;
    TestDir dir;
    const OrderSetup setup = MakeOrderSetup(dir);
    const QProcessEnvironment russian = RussianDesktop();
    const QString workbook = dir.file(QStringLiteral("order.xlsx"));
    const AdminRun run = admin({QStringLiteral("order"), setup.catalogue, setup.basket, workbook,
                                QStringLiteral("--partner"), QStringLiteral("ООО Ромашка")},
                               russian);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QProcess soffice;
    soffice.setProcessEnvironment(russian);
    // UTF-8, the cells' values rather than their formatted text.
    soffice.start(QStringLiteral("soffice"),
                  {QStringLiteral("-env:UserInstallation=file://") + dir.file(QStringLiteral("profile")),
                   QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                   QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false"),
                   QStringLiteral("--outdir"), dir.path(), workbook});
    ASSERT_TRUE(soffice.waitForFinished(120000));
    // The conversion writes order.csv into the output folder, named after the workbook.
    const QStringList rows = QString::fromUtf8(ReadBytes(dir.file(QStringLiteral("order.csv")))).split(u'\n');
    // At least 7 rows: rows 0 to 3 come before the headings in row 4, and rows 5 and 6 hold the
    // two products.
    ASSERT_GE(rows.size(), 7) << rows.join(u'\n').toStdString();
    EXPECT_EQ(rows[4].trimmed(), QStringLiteral("Код,Наименование,Цена,Сумма,Заказ"));
    // Values as LibreOffice writes them, with the user's decimal comma, read as numbers.
    const auto values = [](const QString &row) {
        QStringList read;
        // The fields after code and name are price, sum and quantity, each read as a number.
        for (const QString &field : CsvFields(row).mid(2))
            read << DotStrToCurr(field).toString();
        return read.join(u' ');
    };
    EXPECT_EQ(CsvFields(rows[5]).mid(0, 2), (QStringList{QStringLiteral("A-1"), QStringLiteral("Болт М8")}));
    // 1916.6, then 3 × 1916.6 = 5749.8, then the quantity 3.
    EXPECT_EQ(values(rows[5]), QStringLiteral("1916.6 5749.8 3"));
    EXPECT_EQ(CsvFields(rows[6]).mid(0, 2), (QStringList{QStringLiteral("007"), QStringLiteral("Шайба")}));
    EXPECT_EQ(values(rows[6]), QStringLiteral("0.35 4.2 12"));
}

// The options of the commands change what they do: --since chooses the pictures a package
// takes along, --no-images loads none of them, --new makes a PDF catalogue of the new
// products only; a date that is none is refused.
TEST(AdminTest, OptionsChangeWhatTheCommandsDo)
{
    TestDir dir;
    const QString supplier = dir.file(QStringLiteral("supplier.fdb"));
    CreateCatalogue(supplier);
    {
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        dm.qryProductGroups.Post({1, QStringLiteral("Крепёж"), 0, 1});
        Bitmap bitmap{320, 240, 3, std::vector<uint8_t>(320 * 240 * 3, 120)};
        const QByteArray picture = EncodeJpeg(bitmap, 90);
        const struct {
            // OLD has a picture dated 2020-01-15, FRESH one dated 2024-06-01 and marked new, and
            // PLAIN no picture.
            const char16_t *code;
            bool withPicture;
            QDate pictureDate;
            qint16 isNew;
        } products[] = {{u"OLD", true, QDate(2020, 1, 15), 0}, {u"FRESH", true, QDate(2024, 6, 1), 1}, {u"PLAIN", false, {}, 0}};
        for (const auto &p : products) {
            ProductRow row;
            row.code = QString::fromUtf16(p.code);
            row.name = QStringLiteral("Товар ") + row.code;
            row.productGroupCode = 1;
            row.price = 10;
            row.isNew = p.isNew;
            if (p.withPicture) {
                row.image = picture;
                row.smallImage = MakeThumbnail(picture);
                // The checksum of the picture's bytes is stored as decimal text.
                row.checksum = QString::number(ChecksumOfBytes(picture.constData(), picture.size()));
                // The picture's date is the one --since compares with.
                row.updateDate = p.pictureDate;
            }
            dm.qryProduct.Insert(row);
        }
        dm.CommitWrite();
        dm.Disconnect();
    }
    // Two package folders: one for pictures since 2024, one for pictures since 2000.
    const QString recent = dir.file(QStringLiteral("recent")), every = dir.file(QStringLiteral("every"));
    const QString withPictures = dir.file(QStringLiteral("with.fdb")), withoutPictures = dir.file(QStringLiteral("without.fdb"));
    // Two empty customer catalogues, one to be loaded with the pictures and one without.
    for (const QString &customer : {withPictures, withoutPictures})
        ASSERT_EQ(admin({QStringLiteral("create"), customer}).exitCode, 0);
    const struct {
        const char *what;
        QStringList arguments;
        int exitCode;
        // The load cases use the package that the second case publishes, so the order of the cases
        // matters.
        QString said;   // in what it prints, or in its error when it fails
    } cases[] = {
        {"pictures changed since a date", {QStringLiteral("publish"), supplier, recent, QStringLiteral("--since"), QStringLiteral("2024-01-01")},
         0, QStringLiteral("Выгрузка данных успешно завершена: товаров 3, изображений 1\n")},
        {"pictures changed since long ago", {QStringLiteral("publish"), supplier, every, QStringLiteral("--since"), QStringLiteral("2000-01-01")},
         0, QStringLiteral("Выгрузка данных успешно завершена: товаров 3, изображений 2\n")},
        {"a date that is none", {QStringLiteral("publish"), supplier, dir.file(QStringLiteral("none")), QStringLiteral("--since"),
                                 QStringLiteral("2024-13-01")},
         1, QStringLiteral("Неверная дата: 2024-13-01")},
        {"a load with the pictures", {QStringLiteral("load"), withPictures, every}, 0, QStringLiteral("Обновлено изображений: 2.")},
        {"a load without them", {QStringLiteral("load"), withoutPictures, every, QStringLiteral("--no-images")}, 0,
         QStringLiteral("Обновлено изображений: 0.")},
        {"a PDF catalogue of every product", {QStringLiteral("pdf"), supplier, dir.file(QStringLiteral("all.pdf"))}, 0,
         QStringLiteral(": товаров 3, страниц")},
        {"a PDF catalogue of the new products", {QStringLiteral("pdf"), supplier, dir.file(QStringLiteral("new.pdf")), QStringLiteral("--new")},
         0, QStringLiteral(": товаров 1, страниц")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const AdminRun run = admin(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // The expected text is looked for in stdout when the command should succeed and in stderr
        // when it should fail.
        EXPECT_TRUE((c.exitCode == 0 ? run.out : run.err).contains(c.said)) << run.out.toStdString() << run.err.toStdString();
    }
    const auto pictures = [](const QString &folder) {
        // Pictures in a package are named after their product's code and listed in name order.
        return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    };
    EXPECT_EQ(pictures(recent), QStringList{QStringLiteral("FRESH.jpg")});
    EXPECT_EQ(pictures(every), (QStringList{QStringLiteral("FRESH.jpg"), QStringLiteral("OLD.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("none"))));
    // Lists the codes of the products that have a thumbnail, read straight from the catalogue
    // without a TDM.
    const auto thumbnails = [](const QString &catalogue) {
        FbDatabase database;
        database.connect(catalogue);
        FbTransaction read(database, FbTransaction::Kind::Read);
        FbStatement query(read, QStringLiteral("SELECT CODE FROM PRODUCTS WHERE SMALLIMAGE IS NOT NULL ORDER BY CODE"));
        QStringList codes;
        query.open(read);
        while (query.fetch())
            codes << query.getText(0);
        query.close();
        read.commit();
        database.disconnect();
        return codes;
    };
    // The load with pictures gave both pictured products a thumbnail; PLAIN has none in either
    // catalogue.
    EXPECT_EQ(thumbnails(withPictures), (QStringList{QStringLiteral("FRESH"), QStringLiteral("OLD")}));
    EXPECT_EQ(thumbnails(withoutPictures), QStringList());
}
