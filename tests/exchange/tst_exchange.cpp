#include "FtpServer.h"
#include "HttpServer.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "basket/Basket.h"
#include "basket/BasketView.h"
#include "browse/ListView.h"
#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Money.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/PackageTrust.h"
#include "db/Schema.h"
#include "exchange/LoadUpdateWindow.h"
#include "exchange/PackageSignature.h"
#include "exchange/Packer.h"
#include "exchange/PublishWindow.h"
#include "exchange/Publisher.h"
#include "exchange/SupplierKey.h"
#include "mainwindow/MainWindow.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

struct Message {
    QString title;
    QString text;
};

QByteArray Picture(int shade)
{
    const Bitmap bitmap{400, 300, 3, std::vector<uint8_t>(400 * 300 * 3, uint8_t(shade))};
    return EncodeJpeg(bitmap, 90);
}

// The supplier's catalogue: Крепёж > Болты, Инструмент; three products, two with pictures.
void MakeSupplier(const QString &path)
{
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    dm.qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
    dm.qryProductGroups.Post({2, u"  Болты"_s, 1, 2});
    dm.qryProductGroups.Post({3, u"Инструмент"_s, 0, 3});
    const struct {
        const char16_t *code, *name, *description, *maker, *barcode;
        qint32 group;
        double price, rest, pack;
        int shade;   // 0: no picture
    } products[] = {
        {u"B-1", u"Болт М6;оцинк.", u"Первая строка\r\nВторая строка", u"ACME", u"4600000000017", 2, 10.5, 5, 100, 90},
        {u"B/2", u"Анкер", u"", u"ACME", u"", 2, 30, 0, 1, 180},
        {u"T-1", u"Ящик", u"Пластиковый", u"Zeta", u"4600000000024", 3, 99.99, 2.5, 1, 0},
    };
    for (const auto &p : products) {
        ProductRow row;
        row.code = QString::fromUtf16(p.code);
        row.name = QString::fromUtf16(p.name);
        row.description = QString::fromUtf16(p.description);
        row.maker = QString::fromUtf16(p.maker);
        row.barcode = QString::fromUtf16(p.barcode);
        row.productGroupCode = p.group;
        row.price = p.price;
        row.rest = p.rest;
        row.quantityPack = p.pack;
        row.isStock = 1;
        if (p.shade) {
            row.image = Picture(p.shade);
            row.smallImage = MakeThumbnail(row.image);
            row.checksum = QString::number(ChecksumOfBytes(row.image.constData(), row.image.size()));
            row.updateDate = QDate::currentDate();
        }
        dm.qryProduct.Insert(row);
    }
    dm.CommitWrite();
    dm.Disconnect();
}

// A customer's copy: an old product and an old group the package no longer has,
// and B-1 at an old price, without picture.
void MakeCustomer(const QString &path, const QString &packageAddress, const QString &pictureAddress)
{
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    EnterpriseRow company = dm.qryEnterprise.Row();
    company.name = u"ООО «Поставщик»"_s;
    company.readOnly = 1;
    company.inet = packageAddress;
    company.imageInet = pictureAddress;
    company.datePrices = QDate(2020, 1, 1);
    dm.qryEnterprise.Post(company);
    dm.qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
    dm.qryProductGroups.Post({2, u"  Болты"_s, 1, 2});
    dm.qryProductGroups.Post({9, u"Снятое с продажи"_s, 0, 9});
    ProductRow old;
    old.code = u"OLD"_s;
    old.name = u"Снятый товар"_s;
    old.productGroupCode = 9;
    old.price = 1;
    dm.qryProduct.Insert(old);
    ProductRow bolt;
    bolt.code = u"B-1"_s;
    bolt.name = u"Болт М6;оцинк."_s;
    bolt.productGroupCode = 2;
    bolt.price = 9;
    bolt.maker = u"ACME"_s;
    dm.qryProduct.Insert(bolt);
    dm.CommitWrite();
    dm.Disconnect();
}

// Groups and products as the catalogue holds them, thumbnails by their hash.
QStringList Contents(TDM &dm)
{
    QStringList rows;
    FbStatement groups(dm.trRead, u"SELECT CODE, PARENTCODE, SORTNUMBER, NAME FROM PRODUCTGROUPS ORDER BY CODE"_s);
    groups.open(dm.trRead);
    while (groups.fetch())
        rows << u"G|%1|%2|%3|%4"_s.arg(groups.getInt(0)).arg(groups.getInt(1)).arg(groups.getInt(2)).arg(groups.getText(3));
    groups.close();
    FbStatement products(dm.trRead, u"SELECT CODE, PRODUCTGROUPCODE, MAKER, QUANTITYPACK, PRICE, ISORDER, ISSTOCK,"
                                    " CHECKSUM, DESCRIPTION, NAME, REST, BARCODE, ISNEW, SMALLIMAGE FROM PRODUCTS ORDER BY CODE"_s);
    products.open(dm.trRead);
    while (products.fetch()) {
        QStringList fields;
        for (int i = 0; i < 13; ++i)
            fields << products.getText(i);
        const QByteArray thumbnail = products.isNull(13) ? QByteArray() : products.getBlob(13);
        fields << QString::fromLatin1(QCryptographicHash::hash(thumbnail, QCryptographicHash::Md5).toHex());
        rows << u"P|"_s + fields.join(u'|');
    }
    products.close();
    return rows;
}

QStringList Contents(const QString &path)
{
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    const QStringList rows = Contents(dm);
    dm.Disconnect();
    return rows;
}

} // namespace

class TestExchange : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    QString supplier, customer, packageDir;
    std::vector<Message> messages;
    QString details;   // behind "Подробнее >>" of the error windows since the last clear
    HttpServer server;

    // Publishes the supplier's catalogue into packageDir through the window.
    void publish()
    {
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        TUnloadProductsForm form(dm);
        form.rbDirectory->setChecked(true);
        form.edtDirectory->setText(packageDir);
        form.btnUnloadClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        dm.Disconnect();
    }

    // Publishes another catalogue into packageDir, signed with the key in keyPath (empty:
    // the supplier's key of this program's data folder).
    void publishOther(const QString &catalogue, const QString &keyPath = {})
    {
        TDM dm;
        dm.DatabaseName = catalogue;
        dm.Connect();
        PublishOptions options;
        options.directory = packageDir;
        options.since = FirstDayOfMonth(QDate::currentDate());
        options.keyPath = keyPath;
        PublishPackage(dm, options);
        dm.Disconnect();
    }

    static void execute(const QString &catalogue, const QString &statement)
    {
        TDM dm;
        dm.DatabaseName = catalogue;
        dm.Connect();
        QVERIFY(dm.ExecuteStatement(statement));
        dm.CommitWrite();
        dm.Disconnect();
    }

    // The package of a folder into the customer's catalogue through the load window.
    void loadFromFolder(const QString &folder)
    {
        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        TLoadPriceForm form(dm);
        form.rbFile->setChecked(true);
        form.edtDirectory->setText(folder);
        form.btnLoadClick();
        dm.Disconnect();
    }

    // The FTP way to the test server's folder, without a firewall.
    void chooseFtp(TUnloadProductsForm &form, const FtpServer &ftp, const QString &folder,
                   const QString &password = u"secret"_s)
    {
        form.rbFTP->setChecked(true);
        form.edtDirectory->setText(packageDir);
        form.edtFTPSite->setText(ftp.site());
        form.edtFTPDir->setText(folder);
        form.edtFTPUser->setText(u"vitrella"_s);
        form.edtFTPPassword->setText(password);
        form.chkFTPPassive->setChecked(true);
        form.edtFTPFirewall->clear();
        form.edtFTPPort->clear();
    }

    QString workFile(const QString &name) const { return JoinPath(AppDataDir(), name); }

    void servePackage()
    {
        for (const QByteArray name : {"vitr.7z", "vitr.sig"})
            server.serve("/pkg/" + name, ReadBytes(JoinPath(packageDir, QString::fromLatin1(name))));
        for (const QString &name : {u"B-1.jpg"_s, u"B2.jpg"_s})
            server.serve("/img/" + name.toLatin1(), ReadBytes(JoinPath(packageDir, name)));
    }

    // What the package does to the customer's catalogue of the fixture.
    const QString Changes = u"новых 2, удалено 1, подорожало 1, снова в наличии 1"_s;
    bool showChanged = false;

    // What a completed load says, with the notes that follow the counts, and the question
    // that follows when it changed products.
    QStringList loadReport(int processed, int added, int pictures, const QString &changes,
                           const QStringList &notes = {}) const
    {
        QStringList said = {u"Сообщение: Загрузка успешно завершена.\r\n\r\nВсего обработано позиций: %1.\r\n"
                            "Из них новых позиций: %2.\r\nОбновлено изображений: %3.\r\n\r\nЧто изменилось: %4."_s
                                .arg(processed).arg(added).arg(pictures).arg(changes)};
        for (const QString &note : notes)
            said[0] += u"\r\n\r\n"_s + note;
        if (changes != u"изменений нет"_s)
            said << u"Подтверждение: Показать товары, изменившиеся при обновлении ?"_s;
        return said;
    }

    // The note of a catalogue's first signed package: it learns the key of this supplier
    // (the test program's own data folder holds the one key every publish here signs with).
    static QString keyLearnt()
    {
        const std::optional<SupplierKey> key = ReadSupplierKey(SupplierKeyPath());
        return u"Каталог запомнил ключ подписи поставщика (%1) и теперь принимает только подписанные им пакеты."_s
            .arg(key ? KeyFingerprint(key->PublicKey()) : u"нет ключа"_s);
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Message &m : messages)
            all << m.title + u": "_s + m.text;
        return all;
    }

    // "Обновить данные" in the main window, the package taken from its folder.
    void loadThroughTheWindow(TMainForm &main)
    {
        SetLoadPriceFormResponder([&](TLoadPriceForm &form) {
            form.rbFile->setChecked(true);
            form.edtDirectory->setText(packageDir);
            form.btnLoadClick();
            return form.result();
        });
        main.Action(u"actLoadPrice"_s)->trigger();
        SetLoadPriceFormResponder({});
    }

    // The hints of the price cells that carry the mark of a changed price.
    static QStringList priceHints(const QTableView *grid)
    {
        QStringList hints;
        const QAbstractItemModel *model = grid->model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (!model->index(row, column).data(Qt::DecorationRole).isNull())
                    hints << model->index(row, column).data(Qt::ToolTipRole).toString();
        return hints;
    }

    QDate datePrices(TDM &dm) { return dm.qryCommand(u"SELECT DATEPRICES FROM ENTERPRISE"_s).value(0).toDate(); }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            messages.push_back({dialog.windowTitle(), dialog.lblMessage->text()});
            // Every question is answered yes, but the one offering the changed products.
            const bool offer = dialog.lblMessage->text().startsWith(u"Показать товары, изменившиеся"_s);
            return int(offer && !showChanged ? QDialog::Rejected : QDialog::Accepted);
        });
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            messages.push_back({dialog.windowTitle(), dialog.lblMessage->text()});
            details += dialog.memDetails->toPlainText();
            return int(QDialog::Rejected);
        });
    }

    void init()
    {
        dir = std::make_unique<TestDir>();
        supplier = dir->file(u"supplier.fdb"_s);
        customer = dir->file(u"customer.fdb"_s);
        packageDir = dir->file(u"package"_s);
        QDir().mkpath(packageDir);
        MakeSupplier(supplier);
        MakeCustomer(customer, server.base(u"/pkg/"_s), server.base(u"/img/"_s));
        messages.clear();
        server.clear();
    }

    void cleanupTestCase()
    {
        SetQueryDialogResponder({});
        SetDbErrorDialogResponder({});
    }

    // The whole way from the supplier to a customer, once from a folder and once from the web:
    // the customer ends with the supplier's groups and products, thumbnails and checksums included.
    void loadMakesTheCustomerEqualToTheSupplier_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("folder") << true;
        QTest::newRow("web") << false;
    }
    void loadMakesTheCustomerEqualToTheSupplier()
    {
        QFETCH(bool, fromFile);
        publish();
        QVERIFY(!QFile::exists(JoinPath(packageDir, u"vitr.txt"_s)));
        servePackage();
        // A stale copy of a picture in the working folder must not survive the load.
        WriteBytes(workFile(u"B-1.jpg"_s), "old picture");
        messages.clear();

        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        int refreshed = 0;
        {
            TLoadPriceForm form(dm);
            form.afterLoad = [&] { ++refreshed; };
            (fromFile ? form.rbFile : form.rbInet)->setChecked(true);
            form.edtDirectory->setText(packageDir);
            QCOMPARE(form.edtDirectory->isEnabled(), fromFile);
            form.btnLoadClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(form.pbMain->value(), form.pbMain->maximum());
            QCOMPARE(form.pbMain->maximum(), 3 + 3 + 2);
        }
        QCOMPARE(texts(), loadReport(3, 2, 2, Changes, {keyLearnt()}));
        QCOMPARE(refreshed, 1);
        QCOMPARE(datePrices(dm), QDate::currentDate());
        QCOMPARE(Contents(dm), Contents(supplier));
        dm.Disconnect();

        QVERIFY(QFile::exists(workFile(u"vitr.txt"_s)));
        QVERIFY(!QFile::exists(workFile(u"B-1.jpg"_s)));
        QVERIFY(!QFile::exists(workFile(u"SmallImage.jpg"_s)));
        if (!fromFile)
            QCOMPARE(server.requested(),
                     (QList<QByteArray>{"/pkg/vitr.7z", "/pkg/vitr.sig", "/img/B-1.jpg", "/img/B2.jpg"}));
        // The choices are remembered for the next opening.
        QCOMPARE(AppIni().ReadBoolDef(u"rbFileChecked"_s, !fromFile), fromFile);
        QCOMPARE(AppIni().ReadStringDef(u"LoadDirectory"_s, QString()), packageDir);
    }

    // Without "Загружать изображения" no picture is asked for and the checksum stays empty,
    // so that the next load with pictures fetches them. The supplier publishes before each
    // load: a package once loaded is not taken again.
    void picturesWaitForALoadWithPictures()
    {
        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        for (bool images : {false, true}) {
            publish();
            servePackage();
            messages.clear();
            TLoadPriceForm form(dm);
            form.rbInet->setChecked(true);
            form.chkLoadImages->setChecked(images);
            form.btnLoadClick();
            QCOMPARE(texts(), loadReport(3, images ? 0 : 2, images ? 2 : 0, images ? u"изменений нет"_s : Changes,
                                         images ? QStringList() : QStringList{keyLearnt()}));
            QCOMPARE(dm.qryCommand(u"SELECT CHECKSUM FROM PRODUCTS WHERE CODE = 'B/2'"_s).value(0).toString().isEmpty(),
                     !images);
        }
        QCOMPARE(server.requested(), (QList<QByteArray>{"/pkg/vitr.7z", "/pkg/vitr.sig", "/pkg/vitr.7z", "/pkg/vitr.sig",
                                                        "/img/B-1.jpg", "/img/B2.jpg"}));
        dm.Disconnect();
    }

    // A package that cannot be had or read changes nothing, leaves the window open and
    // idle, and a later load in the same window works.
    void badPackagesChangeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        const QString notLoaded = u"Ошибка: Файл 'vitr.7z' не загружен"_s;
        const QString failed = u"Ошибка: Загрузка не завершена, каталог остался прежним.\r\n"_s;
        // The first sentence says why, in Russian; curl's words stay behind the details.
        QTest::newRow("not found on the server")
            << u"web 404"_s << QStringList{notLoaded + u": на сервере нет файла по этому адресу (HTTP 404)!"_s};
        QTest::newRow("dropped connection")
            << u"web drop"_s << QStringList{notLoaded + u": сервер закрыл соединение, ничего не ответив!"_s};
        QTest::newRow("no server")
            << u"web none"_s << QStringList{notLoaded + u": сервер «127.0.0.1» не принимает соединения!"_s};
        QTest::newRow("damaged on the server") << u"web damaged"_s
                                               << QStringList{u"Ошибка: Пакет обновления '{address}' повреждён!"_s};
        QTest::newRow("no archive in the folder") << u"no archive"_s
                                                  << QStringList{u"Ошибка: Файл с именем '{archive}' не существует!"_s};
        QTest::newRow("not an archive") << u"not an archive"_s
                                        << QStringList{u"Ошибка: Пакет обновления '{archive}' повреждён!"_s};
        QTest::newRow("member under another name") << u"other member"_s
                                                   << QStringList{u"Ошибка: Пакет обновления '{archive}' повреждён!"_s};
        QTest::newRow("no header") << u"text:GROUPS\r\n###\r\n"_s
                                   << QStringList{u"Предупреждение: Файл '{text}' не является файлом обмена!"_s,
                                                  failed + u"Строка 1: это не файл обмена: первая строка должна начинаться"
                                                           " со слова VITRELLA!"_s};
        QTest::newRow("no group end") << u"text:VITRELLA1.5\r\n1;0;1;Группа\r\n"_s
                                      << QStringList{failed + u"Строка 2: файл кончается без строки «###», которая"
                                                              " завершает список групп!"_s};
        QTest::newRow("malformed price") << u"text:VITRELLA1.5\r\n###\r\nA1;1;;1;12.5x;0;1;;;Товар;0;;0\r\n"_s
                                         << QStringList{failed + u"Строка 3: поле 5 (цена): {price}!"_s};
        QTest::newRow("too few fields") << u"text:VITRELLA1.5\r\n###\r\nA1;1;;1;12.50\r\n"_s
                                        << QStringList{failed + u"Строка 3: пустое поле 6 (под заказ)!"_s};
        // Groups that are fine and a product in the middle that the catalogue cannot hold
        // or that the database refuses: the groups stay as they were too.
        const QString lines = u"VITRELLA1.5\r\n1;0;1;Крепёж и метизы\r\n5;0;5;Новая\r\n###\r\n"
                              "B-1;2;ACME;10;10.5;0;1;;;Болт;0;;0\r\n%1;5;;1;1;0;1;;;Товар;0;;0\r\n"
                              "C-3;5;;1;2;0;1;;;Товар;0;;0\r\n"_s;
        QTest::newRow("code too long") << u"text:"_s + lines.arg(u"ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ"_s)
                                       << QStringList{failed + u"Строка 6: поле 1 (код товара): «ЭТОТ-КОД-ДЛИННЕЕ-ДВАДЦАТИ»"
                                                               " — длиннее 20 символов!"_s};
        QTest::newRow("refused by the database") << u"refused:"_s + lines.arg(u"REFUSED"_s)
                                                 << QStringList{failed + u"Строка 6: товар «REFUSED» не записан в каталог"
                                                                         " из-за ошибки базы данных!"_s};
    }
    void badPackagesChangeNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        const QString archive = JoinPath(packageDir, u"vitr.7z"_s);
        const QString exchangeFile = workFile(u"vitr.txt"_s);
        const QStringList before = Contents(customer);
        bool fromFile = true;
        if (kind.startsWith(u"web")) {
            fromFile = false;
            publish();
            servePackage();
            server.clear();
            if (kind == u"web drop")
                server.drop("/pkg/vitr.7z");
            if (kind == u"web damaged")
                server.serve("/pkg/vitr.7z", "7z\xBC\xAF\x27\x1C but nothing more");
        } else if (kind == u"not an archive") {
            WriteBytes(archive, "PK\x03\x04 this is no 7z archive");
        } else if (kind == u"other member") {
            const QString other = dir->file(u"price.txt"_s);
            WriteBytes(other, "VITRELLA1.5\r\n###\r\n");
            Pack7z(other, archive, u"price.txt"_s);
        } else if (kind.startsWith(u"text:") || kind.startsWith(u"refused:")) {
            const QString text = dir->file(u"vitr.txt"_s);
            WriteBytes(text, EncodeWin1251(kind.section(u':', 1)));
            Pack7z(text, archive);
        }
        if (kind.startsWith(u"refused:")) {
            TDM dm;
            dm.DatabaseName = customer;
            dm.Connect();
            for (const QString &statement : {u"CREATE EXCEPTION REFUSED 'refused here'"_s,
                                             u"CREATE TRIGGER REFUSE_PRODUCT FOR PRODUCTS BEFORE INSERT OR UPDATE AS"
                                             " BEGIN IF (NEW.CODE = 'REFUSED') THEN EXCEPTION REFUSED; END"_s}) {
                FbTransaction ddl(dm.dbMain, FbTransaction::Kind::Write);
                dm.dbMain.executeImmediate(ddl, statement);
                ddl.commit();
            }
            dm.Disconnect();
        }
        QString malformedPrice;
        try {
            DotStrToCurr(u"12.5x"_s);
        } catch (const AppError &e) {
            malformedPrice = e.message();
        }
        for (QString &line : expected)
            line.replace(u"{archive}"_s, archive).replace(u"{text}"_s, exchangeFile)
                .replace(u"{address}"_s, server.base(u"/pkg/vitr.7z"_s)).replace(u"{price}"_s, malformedPrice);
        details.clear();
        messages.clear();

        TDM dm;
        dm.DatabaseName = customer;
        if (kind == u"web none") {
            dm.Connect();
            EnterpriseRow company = dm.qryEnterprise.Row();
            company.inet = u"http://127.0.0.1:1/pkg/"_s;
            dm.qryEnterprise.Post(company);
            dm.CommitWrite();
        } else {
            dm.Connect();
        }
        TLoadPriceForm form(dm);
        (fromFile ? form.rbFile : form.rbInet)->setChecked(true);
        form.edtDirectory->setText(packageDir);
        form.show();
        form.btnLoadClick();
        QCOMPARE(texts(), expected);
        // The engine's own text behind "Подробнее >>", and only there.
        QCOMPARE(details.contains(u"refused here"_s), kind.startsWith(u"refused:"));
        QVERIFY(form.isVisible());
        QVERIFY(!form.IsLoading());
        QVERIFY(form.btnLoad->isEnabled());
        QCOMPARE(datePrices(dm), QDate(2020, 1, 1));
        dm.Disconnect();
        QCOMPARE(Contents(customer), before);
        // Nothing was unpacked anywhere but the working folder.
        QCOMPARE(QDir(packageDir).entryList(QDir::Files | QDir::NoDotAndDotDot).contains(u"vitr.txt"_s), false);

        // The same window takes a good package afterwards.
        publish();
        messages.clear();
        dm.Connect();
        form.rbFile->setChecked(true);
        form.btnLoadClick();
        QCOMPARE(texts(), loadReport(3, 2, 2, Changes, {keyLearnt()}));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        dm.Disconnect();
    }

    // A catalogue that knows its supplier's key takes nothing else: an archive changed after
    // signing, a package another key signed for this catalogue, one of another catalogue, one
    // older than the last loaded or that one again, a web package without its signature. Each
    // is refused in one sentence before anything is unpacked; the products, groups, price date
    // and what the catalogue knows of its supplier's packages stay as they were.
    void aCatalogueThatKnowsTheKeyRefusesWhatItsSupplierDidNotSign_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");   // the whole message, as a pattern
        QTest::addColumn<QString>("detail");     // behind "Подробнее >>"
        const QString refused = QRegularExpression::escape(
            u"Ошибка: Пакет обновления не подписан вашим поставщиком или изменён после подписи. Каталог не изменён."_s);
        const QString when = u"\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d"_s;
        QTest::newRow("archive changed after signing") << u"tampered"_s << refused << u"архив vitr.7z не тот, что подписан"_s;
        QTest::newRow("signed by another key") << u"other key"_s << refused << u"пакет подписан ключом "_s;
        QTest::newRow("of another catalogue") << u"other catalogue"_s << refused << u"пакет другого каталога"_s;
        QTest::newRow("older than the last loaded")
            << u"older"_s
            << u"Ошибка: Этот пакет старше уже загруженного: выгрузка № 1 от %1, а загружена № 2 от %1\\. Каталог не изменён\\."_s
                   .arg(when)
            << QString();
        QTest::newRow("the last loaded again")
            << u"again"_s << u"Ошибка: Этот пакет уже загружен: выгрузка № 2 от %1\\. Каталог не изменён\\."_s.arg(when)
            << QString();
        QTest::newRow("from the web without its signature") << u"web unsigned"_s << refused
                                                            << u"в пакете нет файла vitr.sig"_s;
    }
    void aCatalogueThatKnowsTheKeyRefusesWhatItsSupplierDidNotSign()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(QString, detail);
        const auto setPrice = [](const QString &catalogue, const QString &price) {
            execute(catalogue, u"UPDATE PRODUCTS SET PRICE = %1 WHERE CODE = 'B-1'"_s.arg(price));
        };
        // Package 1 is kept aside; the customer loads package 2, at another price, and learns the key.
        publish();
        const QString first = dir->file(u"first"_s);
        QDir().mkpath(first);
        for (const QString &name : QDir(packageDir).entryList(QDir::Files))
            QVERIFY(QFile::copy(JoinPath(packageDir, name), JoinPath(first, name)));
        setPrice(supplier, u"11"_s);
        publish();
        messages.clear();
        loadFromFolder(packageDir);
        QCOMPARE(texts(), loadReport(3, 2, 2, Changes, {keyLearnt()}));
        execute(customer, u"UPDATE ENTERPRISE SET DATEPRICES = '2020-01-01'"_s);

        // Each package would make B-1 cost 12 or 10.50, were it loaded.
        QString folder = packageDir;
        bool fromFile = true;
        if (kind == u"tampered") {
            setPrice(supplier, u"12"_s);
            publish();
            // The exchange file at another price, packed again as the publisher packs it.
            const QString archive = JoinPath(packageDir, u"vitr.7z"_s);
            const QString unpacked = dir->file(u"unpacked"_s);
            QDir().mkpath(unpacked);
            Extract7zMember(archive, unpacked);
            const QString text = JoinPath(unpacked, u"vitr.txt"_s);
            QByteArray bytes = ReadBytes(text);
            QVERIFY(bytes.contains(";12.00;"));
            WriteBytes(text, bytes.replace(";12.00;", ";0.01;"));
            Pack7z(text, archive);
        } else if (kind == u"other key") {
            // Someone who knows the catalogue's identity (every package names it) signs with a key of their own.
            const QString impostor = dir->file(u"impostor.fdb"_s);
            QVERIFY(QFile::copy(supplier, impostor));
            const SupplierKey key = NewSupplierKey();
            const QString keyFile = dir->file(u"other.key"_s);
            WriteSupplierKey(keyFile, key);
            execute(impostor, u"UPDATE PACKAGETRUST SET PUBLICKEY = '%1'"_s.arg(QString::fromLatin1(key.PublicKey().toBase64())));
            setPrice(impostor, u"12"_s);
            publishOther(impostor, keyFile);
        } else if (kind == u"other catalogue") {
            const QString other = dir->file(u"other.fdb"_s);
            MakeSupplier(other);
            setPrice(other, u"12"_s);
            publishOther(other);
        } else if (kind == u"older") {
            folder = first;
        } else if (kind == u"web unsigned") {
            fromFile = false;
            setPrice(supplier, u"12"_s);
            publish();
        }
        const QStringList before = Contents(customer);
        const std::optional<PackageTrust> trustBefore = ReadPackageTrustOfFile(customer);
        QVERIFY(trustBefore);
        QCOMPARE(trustBefore->sequence, 2);
        QFile::remove(workFile(u"vitr.txt"_s));
        messages.clear();
        details.clear();
        server.clear();
        if (!fromFile) {
            servePackage();
            server.serve("/pkg/vitr.sig", HttpServer::Answer::NotFound);
        }

        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        TLoadPriceForm form(dm);
        (fromFile ? form.rbFile : form.rbInet)->setChecked(true);
        form.edtDirectory->setText(folder);
        form.show();
        form.btnLoadClick();
        QCOMPARE(messages.size(), size_t(1));
        QVERIFY2(QRegularExpression(u"^"_s + expected + u"$"_s).match(texts()[0]).hasMatch(), qPrintable(texts()[0]));
        QVERIFY2(details.contains(detail), qPrintable(details));
        QVERIFY(form.isVisible());
        QVERIFY(!form.IsLoading());
        QVERIFY(form.btnLoad->isEnabled());
        QCOMPARE(datePrices(dm), QDate(2020, 1, 1));
        dm.Disconnect();
        QCOMPARE(Contents(customer), before);
        const std::optional<PackageTrust> trustAfter = ReadPackageTrustOfFile(customer);
        QVERIFY(trustAfter);
        QCOMPARE(trustAfter->sequence, trustBefore->sequence);
        QCOMPARE(trustAfter->publicKey, trustBefore->publicKey);
        // Refused before anything was unpacked or fetched.
        QVERIFY(!QFile::exists(workFile(u"vitr.txt"_s)));
        if (!fromFile)
            QCOMPARE(server.requested(), (QList<QByteArray>{"/pkg/vitr.7z", "/pkg/vitr.sig"}));
    }

    // A picture changed on the server after the package was signed is not stored; the rest of
    // the load goes on, and its message counts the pictures refused.
    void aPictureChangedAfterSigningIsNotStored()
    {
        publish();
        servePackage();
        const QByteArray changed = Picture(60);
        server.serve("/img/B2.jpg", changed);
        messages.clear();
        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        TLoadPriceForm form(dm);
        form.rbInet->setChecked(true);
        form.btnLoadClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(texts(), loadReport(3, 2, 1, Changes,
                                     {u"Изображений отклонено, так как они не совпали с подписанными: 1."_s, keyLearnt()}));
        QCOMPARE(datePrices(dm), QDate::currentDate());
        // B/2 came without its picture; everything else as the supplier has it.
        const QStringList loaded = Contents(dm);
        dm.Disconnect();
        QStringList expected = Contents(supplier);
        const QString emptyThumbnail = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex());
        for (QString &row : expected)
            if (row.startsWith(u"P|B/2|"_s)) {
                QStringList fields = row.split(u'|');
                fields[8] = QString();            // CHECKSUM
                fields.last() = emptyThumbnail;   // SMALLIMAGE
                row = fields.join(u'|');
            }
        QCOMPARE(loaded, expected);
        QVERIFY(server.requested().contains("/img/B2.jpg"));
    }

    // "Отмена" during the product section: the lines done so far stay, nothing is deleted,
    // the price date is today, no summary, and the window closes.
    void stoppedLoadKeepsItsChangesAndDeletesNothing()
    {
        publish();
        servePackage();
        messages.clear();
        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        TLoadPriceForm form(dm);
        form.rbInet->setChecked(true);
        form.show();
        int refreshed = 0;
        form.afterLoad = [&] { ++refreshed; };
        // The click arrives while the first picture is being downloaded.
        server.onRequest([&form](const QByteArray &path) {
            if (path == "/img/B-1.jpg")
                QMetaObject::invokeMethod(form.btnClose, &QPushButton::click, Qt::QueuedConnection);
        });
        form.btnLoadClick();
        QVERIFY(messages.empty());
        QCOMPARE(refreshed, 1);
        QVERIFY(!form.isVisible());
        QVERIFY(form.Summary().processed < 3);
        QVERIFY(!form.Summary().completed);
        QCOMPARE(datePrices(dm), QDate::currentDate());
        QCOMPARE(dm.qryCommand(u"SELECT COUNT(*) FROM PRODUCTS WHERE CODE = 'OLD'"_s).value(0).toInt(), 1);
        QCOMPARE(dm.qryCommand(u"SELECT COUNT(*) FROM PRODUCTGROUPS WHERE CODE = 9"_s).value(0).toInt(), 1);
        // B-1 was the line in progress: its new price is kept.
        QCOMPARE(dm.qryCommand(u"SELECT PRICE FROM PRODUCTS WHERE CODE = 'B-1'"_s).value(0).toDouble(), 10.5);
        QVERIFY(!server.requested().contains("/img/B2.jpg"));
        dm.Disconnect();
    }

    // After a load the main window shows the new date in black, the node at the same
    // place, the trade mark still chosen, the search rerun at the same row, and the
    // basket at the new prices.
    void mainWindowFollowsTheLoad()
    {
        publish();
        QFile::remove(JoinPath(DocumentsDir(), u"VitrellaOrder.txt"_s));
        AppIni().WriteBool(u"IsShowRefreshPrice"_s, false);
        AppIni().WriteBool(u"IsStock"_s, false);
        AppIni().WriteBool(u"IsShowImage"_s, false);
        TMainForm main;
        main.DatabasePath = customer;
        main.show();
        QVERIFY(main.RunStartup());
        main.WaitForProducts();
        QCOMPARE(main.StatusText()->styleSheet(), u"color: red;"_s);
        QTreeWidgetItem *bolts = main.Tree()->findItems(u"Болты"_s, Qt::MatchStartsWith | Qt::MatchRecursive).value(0);
        QVERIFY(bolts);
        main.ClickTreeNode(bolts);
        QCOMPARE(main.Products().Visible().size(), size_t(1));
        main.AddPieceToBasket(u"B-1"_s);
        main.MakersBox()->setCurrentText(u"ACME"_s);

        loadThroughTheWindow(main);

        QCOMPARE(main.StatusText()->text(), u"Дата последнего обновления цен: "_s
                                                + QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
        QVERIFY(main.StatusText()->styleSheet().isEmpty());
        QTreeWidgetItem *selected = main.Tree()->selectedItems().value(0);
        QVERIFY(selected);
        QVERIFY2(selected->text(0).startsWith(u"Болты"_s), qPrintable(selected->text(0)));
        QCOMPARE(selected->text(0), u"Болты [2]"_s);
        QVERIFY(main.Tree()->findItems(u"Снятое"_s, Qt::MatchStartsWith | Qt::MatchRecursive).isEmpty());
        QCOMPARE(main.MakersBox()->currentText(), u"ACME"_s);
        QCOMPARE(main.Products().Visible().size(), size_t(2));
        QCOMPARE(main.BasketData().Lines().size(), size_t(1));
        QCOMPARE(main.BasketData().Lines().front().price, Money::fromDouble(10.5));

        // What the load changed is marked: B-1 got dearer, in the basket and in the list.
        const QString dearer = u"Подорожал при обновлении: было 9.00, стало 10.50"_s;
        QCOMPARE(main.BasketView()->PriceChangedLines(), 1);
        QCOMPARE(priceHints(main.BasketView()->grid()), QStringList{dearer});
        main.SetActiveGroup(TMainForm::BasketPage);
        // B-1 also comes in packs of 100 now.
        QCOMPARE(main.HeaderStrip()->text(),
                 u"Корзина — цена изменилась при обновлении у позиций: 1, изменилась упаковка у позиций: 1"_s);
        main.SetActiveGroup(TMainForm::CatalogueList);
        QCOMPARE(priceHints(main.ListView()->grid()), QStringList{dearer});
        QVERIFY(main.ChangedBox()->isEnabled());
        QVERIFY(!main.ChangedBox()->isChecked());   // the offer to show them was declined
        main.ClosingWithoutQuestion = true;
        main.close();
    }

    // A product in the basket that the package no longer holds: the load's message counts
    // it, the basket page keeps it greyed outside the sum and the order, the basket file
    // keeps it over a restart, and one command removes it.
    void aWithdrawnProductStaysInTheBasketUntilRemoved()
    {
        publish();
        const QString basketFile = JoinPath(DocumentsDir(), u"VitrellaOrder.txt"_s);
        QFile::remove(basketFile);
        AppIni().WriteBool(u"IsShowRefreshPrice"_s, false);
        {
            TMainForm main;
            main.DatabasePath = customer;
            main.show();
            QVERIFY(main.RunStartup());
            main.WaitForProducts();
            main.AddPieceToBasket(u"OLD"_s);
            main.AddPieceToBasket(u"B-1"_s);
            messages.clear();
            loadThroughTheWindow(main);
            QCOMPARE(texts().value(0),
                     loadReport(3, 2, 2, Changes + u"; в корзине сняты с продажи: 1; в корзине изменилась упаковка: 1"_s,
                                {keyLearnt()}).value(0));

            const Basket &basket = main.BasketData();
            QCOMPARE(basket.Lines().size(), size_t(1));   // what the order, the print and the sums walk
            QCOMPARE(basket.Totals().amountTotal, Money::fromDouble(10.5));
            QCOMPARE(basket.Withdrawn().size(), size_t(1));
            QCOMPARE(ReadBytes(basketFile), QByteArray("OLD=1\r\nB-1=1\r\n"));
            main.SetActiveGroup(TMainForm::BasketPage);
            QVERIFY(main.HeaderStrip()->text().startsWith(u"Корзина — снято с продажи поставщиком: 1, "_s));
            QVERIFY(!main.BasketView()->NoticeText().isEmpty());
            main.ClosingWithoutQuestion = true;
            main.close();
        }

        // After a restart the line still has the name the last load recorded for it.
        TMainForm main;
        main.DatabasePath = customer;
        main.show();
        QVERIFY(main.RunStartup());
        main.WaitForProducts();
        QCOMPARE(main.BasketData().Withdrawn().size(), size_t(1));
        QCOMPARE(main.BasketData().Withdrawn()[0].name, u"Снятый товар"_s);
        QCOMPARE(main.BasketData().Withdrawn()[0].price, Money::fromInt(1));
        messages.clear();
        main.SetActiveGroup(TMainForm::BasketPage);
        QTest::mouseClick(main.BasketView()->RemoveWithdrawnButton(), Qt::LeftButton);
        QCOMPARE(texts(), QStringList{u"Подтверждение: Удалить из корзины товары, снятые с продажи поставщиком ?"_s});
        QVERIFY(main.BasketData().Withdrawn().empty());
        QCOMPARE(ReadBytes(basketFile), QByteArray("B-1=1\r\n"));
        QCOMPARE(main.BasketView()->NoticeText(), QString());
        QVERIFY(!main.HeaderStrip()->text().contains(u"снято с продажи"_s));
        main.ClosingWithoutQuestion = true;
        main.close();
    }

    // Accepting the offer after a load shows the whole catalogue narrowed to what changed.
    void theChangedProductsAreShownWhenAsked()
    {
        publish();
        AppIni().WriteBool(u"IsShowRefreshPrice"_s, false);
        AppIni().WriteBool(u"IsStock"_s, false);
        TMainForm main;
        main.DatabasePath = customer;
        main.show();
        QVERIFY(main.RunStartup());
        main.WaitForProducts();
        QVERIFY(!main.ChangedBox()->isEnabled());   // no load yet
        showChanged = true;
        loadThroughTheWindow(main);
        showChanged = false;
        QVERIFY(main.ChangedBox()->isChecked());
        QVERIFY(main.LastLoad());
        QStringList shown;
        for (int i : main.Products().Visible())
            shown << main.Products().Rows()[size_t(i)].code;
        shown.sort();
        QStringList changed = main.LastLoad()->ChangedCodes().values();
        changed.sort();
        QCOMPARE(shown, changed);
        QCOMPARE(shown.size(), 3);   // two new, one dearer and back in stock
        main.ClosingWithoutQuestion = true;
        main.close();
    }

    // Publishing through the window to the supplier's FTP folder, directly or through a
    // firewall; with "В каталог на диске" the FTP fields are left alone however filled.
    void publishesToTheFtpFolder_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("direct") << u"direct"_s;
        QTest::newRow("firewall") << u"firewall"_s;
        QTest::newRow("folder only") << u"folder only"_s;
    }
    void publishesToTheFtpFolder()
    {
        QFETCH(QString, way);
        FtpServer ftp;
        const QString problem = ftp.start();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        {
            TUnloadProductsForm form(dm);
            form.show();
            chooseFtp(form, ftp, u"Обновления"_s);
            if (way == u"folder only")
                form.rbDirectory->setChecked(true);
            if (way == u"firewall") {
                form.edtFTPFirewall->setText(u"127.0.0.1"_s);
                form.edtFTPPort->setText(QString::number(ftp.firewallPort()));
            }
            form.btnUnloadClick();
            QCOMPARE(texts(), QStringList{u"Сообщение: Выгрузка данных успешно завершена."_s});
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        const QStringList local{u"B-1.jpg"_s, u"B2.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s};
        QCOMPARE(QDir(packageDir).entryList(QDir::Files, QDir::Name), local);
        if (way == u"folder only") {
            QCOMPARE(ftp.files(), QStringList());
        } else {
            QStringList uploaded;
            for (const QString &name : local) {
                uploaded << u"Обновления/"_s + name;
                QCOMPARE(ReadBytes(ftp.home(u"Обновления/"_s + name)), ReadBytes(JoinPath(packageDir, name)));
            }
            QCOMPARE(ftp.files(), uploaded);
            QCOMPARE(ftp.firewallLog().isEmpty(), way != u"firewall");
        }

        // The fields come back at the next opening, and the date is the day of this publish;
        // the password does not where there is no keyring to keep it (tst_publishpassword).
        TUnloadProductsForm again(dm);
        QCOMPARE(again.rbFTP->isChecked(), way != u"folder only");
        QCOMPARE(again.edtDirectory->text(), packageDir);
        QCOMPARE(again.edtFTPDir->text(), u"Обновления"_s);
        QCOMPARE(again.edtFTPPassword->text(), QString());
        QVERIFY(again.chkFTPPassive->isChecked());
        QCOMPARE(again.edtDate->date(), QDate::currentDate());
        dm.Disconnect();
    }

    // What the supplier put on its FTP site is what a customer loads from the web.
    void packageFromTheFtpSiteLoadsFromTheWeb()
    {
        FtpServer ftp;
        const QString problem = ftp.start();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
        {
            TDM dm;
            dm.DatabaseName = supplier;
            dm.Connect();
            TUnloadProductsForm form(dm);
            chooseFtp(form, ftp, u"upload"_s);
            form.btnUnloadClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            dm.Disconnect();
        }
        for (const QString &file : ftp.files()) {
            const QByteArray name = file.section(u'/', -1).toLatin1();
            server.serve((name.startsWith("vitr.") ? "/pkg/" : "/img/") + name, ReadBytes(ftp.home(file)));
        }
        messages.clear();
        TDM dm;
        dm.DatabaseName = customer;
        dm.Connect();
        TLoadPriceForm form(dm);
        form.rbInet->setChecked(true);
        form.btnLoadClick();
        QCOMPARE(texts(), loadReport(3, 2, 2, Changes, {keyLearnt()}));
        QCOMPARE(Contents(dm), Contents(supplier));
        dm.Disconnect();
    }

    // An FTP site that refuses leaves the window open with the reason, and the folder
    // with the package it had (here none).
    void ftpFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("local");
        QTest::newRow("wrong password") << u"password"_s << u"Предупреждение: Невозможно подключиться к серверу FTP.\r\n"_s
                                        << QStringList();
        QTest::newRow("missing folder") << u"folder"_s
                                        << u"Предупреждение: Невозможно на сервере FTP зайти в директорию нет-такой!"_s
                                        << QStringList();
        QTest::newRow("upload refused") << u"upload"_s
                                        << u"Ошибка: Выгрузка данных не завершена, пакет в папке выгрузки остался прежним. "
                                           "Файл «vitr.7z» не выгружен на сервер FTP!"_s
                                        << QStringList();
    }
    void ftpFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        QFETCH(QStringList, local);
        FtpServer ftp;
        const QString problem = ftp.start();
        if (!problem.isEmpty())
            QFAIL(qPrintable(problem));
        if (failure == u"upload")
            ftp.refuseUploads({u"vitr.7z"_s});
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        TUnloadProductsForm form(dm);
        form.show();
        chooseFtp(form, ftp, failure == u"folder" ? u"нет-такой"_s : u"upload"_s,
                  failure == u"password" ? u"wrong"_s : u"secret"_s);
        form.btnUnloadClick();
        QCOMPARE(messages.size(), size_t(1));
        QVERIFY2(texts().first().startsWith(expected), qPrintable(texts().first()));
        QVERIFY(form.isVisible());
        QVERIFY(form.btnUnload->isEnabled());
        QCOMPARE(QDir(packageDir).entryList(QDir::Files, QDir::Name), local);
        dm.Disconnect();
    }

    // A folder that is not there is made; one that cannot be is named.
    void publishesIntoAFolderToBeMade()
    {
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        WriteBytes(dir->file(u"plain"_s), "a file");
        const QString impossible = dir->file(u"plain/обновления"_s);
        {
            TUnloadProductsForm form(dm);
            form.show();
            form.rbDirectory->setChecked(true);
            form.edtDirectory->setText(impossible);
            form.btnUnloadClick();
            QCOMPARE(texts(), QStringList{u"Ошибка: Выгрузка данных не завершена, пакет в папке выгрузки остался прежним. "
                                          "Папка «%1» не существует, и создать её не удалось!"_s.arg(impossible)});
            QVERIFY(form.isVisible());
        }
        messages.clear();
        const QString missing = dir->file(u"новая/обновления"_s);
        TUnloadProductsForm form(dm);
        form.show();
        form.rbDirectory->setChecked(true);
        form.edtDirectory->setText(missing);
        form.btnUnloadClick();
        QCOMPARE(texts(), QStringList{u"Сообщение: Выгрузка данных успешно завершена."_s});
        QCOMPARE(QDir(missing).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"B-1.jpg"_s, u"B2.jpg"_s, u"vitr.7z"_s, u"vitr.sig"_s}));
        dm.Disconnect();
    }

    // The publishing window refuses to start without a date, a folder or products.
    void publishRefusals_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date") << u"date"_s << u"hint: Необходимо указать дату. "_s;
        QTest::newRow("folder") << u"folder"_s << u"hint: Необходимо указать каталог для выгрузки. "_s;
        QTest::newRow("products") << u"products"_s << u"Ошибка: Нет данных для выгрузки!"_s;
    }
    void publishRefusals()
    {
        QFETCH(QString, missing);
        QFETCH(QString, expected);
        PrepareBalloonHints();
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        if (missing == u"products") {
            dm.ExecuteStatement(u"DELETE FROM PRODUCTS"_s);
            dm.CommitWrite();
        }
        TUnloadProductsForm form(dm);
        form.show();
        QCOMPARE(form.edtDate->date(), DefaultPublishSince());
        form.edtDirectory->setText(missing == u"folder" ? QString() : packageDir);
        if (missing == u"date")
            form.ClearDate();
        QVERIFY(form.IsDateEmpty() == (missing == u"date"));
        form.btnUnloadClick();
        QStringList got = texts();
        if (BalloonA() && BalloonA()->isVisible()) {
            QCOMPARE(BalloonA()->title(), u"Нельзя произвести выгрузку"_s);
            got << u"hint: "_s + BalloonA()->text();
            BalloonA()->hide();
        }
        QCOMPARE(got, QStringList{expected});
        QVERIFY(form.isVisible());
        QCOMPARE(QDir(packageDir).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        dm.Disconnect();
        ReleaseBalloonHints();
    }
};

VITRELLA_QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
