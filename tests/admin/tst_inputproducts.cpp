#include "CatalogueFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/InputProductsWindow.h"
#include "admin/ProductDialog.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/GridFooter.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// The import window over a catalogue of groups 1 and 2 with the product A-1 (price 10,
// stock 5), reading the fixtures' price list: sheet rows 3 to 5 hold A-1 (12.50, stock 3)
// and the new Н-7 (25, group 2).
class TestInputProducts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TInputProductsForm> form;
    QStringList said;
    int groupReads = 0;

    static QString fixture(const QString &name) { return QStringLiteral(VITRELLA_FIXTURES "/") + name; }

    void readRows(const QString &file, int first, int last)
    {
        form->edtFileName->setText(fixture(file));
        form->edtBeginStr->setValue(first);
        form->edtEndStr->setValue(last);
        form->btnReadClick();
    }

    // The balloons up now, "title: text"; they are closed, as a user would close them.
    static QStringList hints()
    {
        QStringList shown;
        for (BalloonHint *hint : {BalloonA(), BalloonB()})
            if (hint->isVisible()) {
                shown << hint->title() + u": "_s + hint->text();
                hint->hide();
            }
        return shown;
    }

    QString cell(int row, int column) const
    {
        return form->gridMain->model()->index(row, column).data().toString();
    }

    // A price list written for the test, read from its first row.
    QString readCsv(const QString &name, const QString &csv)
    {
        const QString path = dir->file(name);
        WriteBytes(path, csv.toUtf8());
        form->edtFileName->setText(path);
        form->edtBeginStr->setValue(1);
        form->edtEndStr->setValue(0);
        form->btnReadClick();
        return path;
    }

    void tick(int row)
    {
        form->gridMain->model()->setData(form->gridMain->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }

    QStringList columnFields() const
    {
        QStringList texts;
        for (const QLineEdit *field : {form->edtCode, form->edtName, form->edtProductGroup, form->edtPrice,
                                       form->edtQuantityPack, form->edtDescription, form->edtMaker, form->edtRest,
                                       form->edtBarcode})
            texts << field->text();
        return texts;
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        PrepareBalloonHints();
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            said << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            said << dialog.lblMessage->text() + u" / "_s + dialog.memDetails->toPlainText();
            return int(QDialog::Accepted);
        });
    }

    void init()
    {
        said.clear();
        groupReads = 0;
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        dm->qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        dm->qryProductGroups.Post({2, u"Гайки"_s, 0, 2});
        ProductRow product;
        product.code = u"A-1"_s;
        product.name = u"Болт"_s;
        product.productGroupCode = 1;
        product.price = 10;
        product.rest = 5;
        product.quantityPack = 10;
        dm->qryProduct.Insert(product);
        dm->CommitWrite();
        dm->qryProductGroups.Open();
        dm->qryProductGroups.afterOpen = [this] { ++groupReads; };
        form = std::make_unique<TInputProductsForm>(*dm);
        form->show();
    }

    void cleanup()
    {
        form.reset();
        dm->Disconnect();
        dm.reset();
        BalloonA()->hide();
        BalloonB()->hide();
    }

    void readsTheOpenSheetOfEveryFormatAndTellsWhatWillChange()
    {
        for (const QString &file : {u"pricelist.xlsx"_s, u"pricelist.ods"_s, u"pricelist.xls"_s}) {
            readRows(file, 3, 5);
            QCOMPARE(form->Rows().size(), size_t(2));
            QCOMPARE(cell(0, 1), u"A-1"_s);
            QCOMPARE(cell(0, 3), u"Крепёж"_s);
            QCOMPARE(cell(0, 4), u"12.50"_s);
            QCOMPARE(cell(0, 11),
                     u"цена 10.00 → 12.50; склад 5 → 3; описание; марка → Крепыш; штрихкод → 4600000000017"_s);
            QCOMPARE(cell(1, 1), u"Н-7"_s);
            QCOMPARE(cell(1, 3), u"Гайки"_s);
            QCOMPARE(cell(1, 11), u"новый товар"_s);
            QCOMPARE(form->gridMain->model()->index(1, 10).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            QCOMPARE(form->FooterText(), u"новых: 1, изменится: 1"_s);
            QVERIFY(!form->lblEmpty->isVisible());
        }
        // A second read asks before it empties the list.
        QCOMPARE(said, QStringList({u"Список товаров будет очищен. Продолжить ?"_s,
                                    u"Список товаров будет очищен. Продолжить ?"_s}));
    }

    void aReadThatFailsKeepsTheRowsBeforeIt()
    {
        // Row 6 has no stock: an empty cell is no value, and the row is read.
        readRows(u"pricelist.xlsx"_s, 3, 0);
        QCOMPARE(form->Rows().size(), size_t(3));
        QVERIFY(said.isEmpty());

        // A price that is a number out of range ends the read, saying so in the sentence.
        readCsv(u"prices.csv"_s, u"A-1;Болт;1;12,5;10;;;3\nB-2;Гайка;1;1e308;10;;;3\nC-3;Винт;1;1;1;;;1\n"_s);
        QCOMPARE(form->Rows().size(), size_t(1));
        QCOMPARE(said.last(), u"Данные из файла считаны некорректно: в строке 2 в колонке 4 (цена) число «1e308» "
                              u"вне допустимого диапазона!"_s);
    }

    // A file the reader refuses: its sentence, the finding behind "Подробнее >>", no wait
    // window left over, and the window ready again.
    void aRefusedFileIsSaidAndTheWindowIsReadyAgain()
    {
        readRows(u"hostile/hostile-wide-xfd.xlsx"_s, 1, 0);
        QCOMPARE(said.size(), 1);
        const QString message = said[0].section(u" / "_s, 0, 0);
        const QString details = said[0].section(u" / "_s, 1);
        QVERIFY2(message.startsWith(u"Файл «hostile-wide-xfd.xlsx» слишком велик для чтения: "_s), qPrintable(said[0]));
        QVERIFY2(!details.isEmpty(), qPrintable(said[0]));
        QVERIFY(CurrentWaitForm() == nullptr);
        QVERIFY(form->Rows().empty());
        QCOMPARE(form->btnRead->text(), u"Считать данные из файла"_s);
        for (const QWidget *widget : std::initializer_list<const QWidget *>{form->edtFileName, form->btnInput, form->gridMain})
            QVERIFY(widget->isEnabled());
    }

    // The catalogue failing while the rows come in stops the read and is said as the
    // catalogue's failure, not the file's; the window is ready again.
    void aCatalogueThatFailsDuringTheReadIsSaidAsSuch()
    {
        dm->Disconnect();
        readCsv(u"prices.csv"_s, u"A-1;Болт;1;12,5;10;;;3\nB-2;Гайка;1;7;10;;;3\n"_s);
        dm->Connect();
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0], u"Не удалось сверить прайс-лист с каталогом! / Нет подключения к базе данных"_s);
        QVERIFY(form->Rows().empty());
        QVERIFY(CurrentWaitForm() == nullptr);
        QCOMPARE(form->btnRead->text(), u"Считать данные из файла"_s);
        QVERIFY(form->btnInput->isEnabled());
    }

    // While the reader works the window answers: its read button stops the read, and
    // closing the window stops the read before it closes. The reader waits on a pipe that
    // nobody writes, so it is still at work whenever the window acts.
    void aReadAtWorkCanBeStoppedOrTheWindowClosed()
    {
        const QString pipe = dir->file(u"ожидание.csv"_s);
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        form->edtFileName->setText(pipe);
        QString caption;
        bool importEnabled = true;
        QTimer::singleShot(0, form.get(), [&] {
            caption = form->btnRead->text();
            importEnabled = form->btnInput->isEnabled();
            form->btnRead->click();
        });
        form->btnReadClick();
        QCOMPARE(caption, u"Остановить чтение"_s);
        QVERIFY(!importEnabled);
        QCOMPARE(said, QStringList());
        QVERIFY(CurrentWaitForm() == nullptr);
        QCOMPARE(form->btnRead->text(), u"Считать данные из файла"_s);
        QVERIFY(form->btnInput->isEnabled());
        QVERIFY(form->isVisible());

        QTimer::singleShot(0, form.get(), [&] { form->close(); });
        form->btnReadClick();
        QVERIFY(!form->isVisible());
        QCOMPARE(said, QStringList());
    }

    void refusalsSayWhatIsMissing()
    {
        form->edtFileName->setText(dir->file(u"нет.xlsx"_s));
        form->btnReadClick();
        QCOMPARE(said, QStringList{u"Файл с именем '"_s + dir->file(u"нет.xlsx"_s) + u"' не существует!"_s});

        form->edtFileName->setText(fixture(u"pricelist.xlsx"_s));
        form->edtCode->clear();
        form->btnReadClick();
        QVERIFY(hints().contains(u"Нельзя считать данные из файла: Необходимо указать колонку кода."_s));

        // New products to be added without a group for them: nothing stops the read.
        form->edtCode->setText(u"1"_s);
        form->chkAppend->setChecked(true);
        QVERIFY(form->lkpProductGroups->isEnabled());
        readRows(u"pricelist.xlsx"_s, 3, 5);
        QCOMPARE(hints(), QStringList());
        QCOMPARE(form->Rows().size(), size_t(2));

        form->chkAppend->setChecked(false);
        form->btnInputClick();
        QVERIFY(hints().contains(u"Не выбрано ни одного товара: Необходимо выбрать товар. "_s));
        QVERIFY(dm->qryProduct.Read(u"A-1"_s)->price == 10.0);
    }

    // The group for new products is asked for only when a ticked new row has none of its own.
    void theGroupForNewProductsIsDemandedOnlyWhenARowNeedsIt()
    {
        readCsv(u"groups.csv"_s, u"A-1;Болт;1;12\nN-1;С группой;2;5\nN-2;Без группы;999;6\n"_s);
        QCOMPARE(cell(2, 11), u"новый товар; группы «999» нет в каталоге"_s);
        form->chkAppend->setChecked(true);
        tick(0);
        tick(1);
        form->btnInputClick();
        QCOMPARE(hints(), QStringList());
        QCOMPARE(dm->qryProduct.Read(u"N-1"_s)->productGroupCode, 2);

        tick(2);
        QCOMPARE(cell(2, 11), u"не импортируется: новый товар без группы: группы «999» нет в каталоге, а группа для "
                              u"нового товара не выбрана"_s);
        form->btnInputClick();
        QCOMPARE(hints(), QStringList{u"Не указана группа товара: Необходимо указать группу товара. "_s});
        QVERIFY(!dm->qryProduct.Read(u"N-2"_s));

        form->lkpProductGroups->setCurrentIndex(form->lkpProductGroups->findData(1));
        QCOMPARE(cell(2, 3), u"Крепёж"_s);   // where it will go
        QCOMPARE(cell(2, 11), u"новый товар; группы «999» нет в каталоге, товар пойдёт в группу для нового товара"_s);
        form->btnInputClick();
        QCOMPARE(hints(), QStringList());
        QCOMPARE(dm->qryProduct.Read(u"N-2"_s)->productGroupCode, 1);
        QCOMPARE(dm->qryProduct.Read(u"N-1"_s)->productGroupCode, 2);   // its own group still
        QVERIFY(said.isEmpty());
    }

    // Every ticked row that is not imported says why, before and after the import.
    void rowsThatWillNotBeImportedSayWhy()
    {
        readCsv(u"refused.csv"_s, u"Код;Наименование;Группа;Цена\n"
                                  u"A-1;Болт;1;12\n"
                                  u"N-1;Новинка;2;5\n"
                                  u"ABCDEFGHIJKLMNOPQRSTUV-1;Длинный 1;1;1\n"
                                  u"ABCDEFGHIJKLMNOPQRSTUV-2;Длинный 2;1;1\n"
                                  u"\"X\tY\";Табуляция;1;1\n"_s);
        QCOMPARE(form->Rows().size(), size_t(5));
        QCOMPARE(form->gridMain->model()->headerData(4, Qt::Vertical).toInt(), 6);   // numbered as on the sheet
        QCOMPARE(cell(4, 1), u"X\uFFFDY"_s);
        // Refused codes say so ticked or not; the new product only once it is ticked.
        QCOMPARE(cell(1, 11), u"новый товар"_s);
        QCOMPARE(cell(2, 11), u"не импортируется: код после обрезки до 20 символов совпадает с кодом строки 5"_s);
        QCOMPARE(cell(3, 11), u"не импортируется: код после обрезки до 20 символов совпадает с кодом строки 4"_s);
        QCOMPARE(cell(4, 11), u"не импортируется: код содержит управляющий символ U+0009"_s);
        // The current row in full under the grid.
        form->gridMain->setCurrentIndex(form->gridMain->model()->index(2, 2));
        QCOMPARE(form->lblRowReport->text(), u"Строка 4, код «ABCDEFGHIJKLMNOPQRST»: не импортируется: код после обрезки "
                                             u"до 20 символов совпадает с кодом строки 5"_s);
        form->btnSelectAllClick();
        QCOMPARE(cell(1, 11), u"не импортируется: товара нет в каталоге, а добавление отсутствующих позиций не включено"_s);
        QCOMPARE(form->FooterText(), u"изменится: 1, не импортируется: 4"_s);
        const QColor refused = form->gridMain->model()->index(4, 11).data(Qt::BackgroundRole).value<QColor>();
        QVERIFY(refused != form->gridMain->model()->index(0, 11).data(Qt::BackgroundRole).value<QColor>());

        form->btnInputClick();
        QCOMPARE(said, QStringList{u"Импортировано строк: 1, не импортировано: 4 — причина указана у каждой строки "
                                   u"в колонке «Что изменится»."_s});
        QCOMPARE(dm->qryProduct.Read(u"A-1"_s)->price, 12.0);
        QVERIFY(!form->Rows()[1].isImport && !form->Rows()[4].isImport);
        QCOMPARE(cell(4, 11), u"не импортируется: код содержит управляющий символ U+0009"_s);
        QCOMPARE(form->FooterText(), u"импортировано: 1, не импортируется: 4"_s);
    }

    // A header row puts its column numbers into the fields and says so above the rows.
    void aHeaderRowSetsTheColumnFields()
    {
        readCsv(u"header.csv"_s, u"Артикул;Цена;Наименование;Остаток;Штрих-код\nA-1;12,5;Болт;3;4600000000017\n"_s);
        // The group's 3 and the pack's 5 are the name's and the barcode's now: not read.
        QCOMPARE(columnFields(),
                 (QStringList{u"1"_s, u"3"_s, QString(), u"2"_s, QString(), u"6"_s, u"7"_s, u"4"_s, u"5"_s}));
        QVERIFY(form->lblReadNote->isVisible());
        QVERIFY(form->lblReadNote->text().startsWith(u"Строка 1 — заголовок; номера колонок взяты из него: код — 1, "
                                                     u"наименование — 3, цена — 2, на складе — 4, штрихкод — 5"_s));
        QCOMPARE(form->Rows().size(), size_t(1));
        QCOMPARE(cell(0, 2), u"Болт"_s);
        QCOMPARE(cell(0, 4), u"12.50"_s);
        QCOMPARE(cell(0, 9), u"4600000000017"_s);

        // A file without one: no note.
        readCsv(u"plain.csv"_s, u"A-1;Болт;1;12\n"_s);
        QVERIFY(!form->lblReadNote->isVisible());
    }
    void columnFieldsTakeDigitsOnly()
    {
        form->edtPrice->setFocus();
        form->edtPrice->selectAll();
        QTest::keyClicks(form->edtPrice, u"1x"_s);
        QCOMPARE(form->edtPrice->text(), u"1"_s);
        QCOMPARE(hints(), QStringList{u"Неверное значение: Введите номер колонки. "_s});
    }

    void importsTheTickedRowsAndGreysThem()
    {
        readRows(u"pricelist.ods"_s, 3, 5);
        form->btnSelectAllClick();
        form->btnSelectNoneClick();
        QVERIFY(std::none_of(form->Rows().begin(), form->Rows().end(), [](const PriceListRow &r) { return r.isSelect; }));
        form->gridMain->model()->setData(form->gridMain->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        form->btnInputClick();   // A-1 only; Н-7 is not ticked
        QCOMPARE(dm->qryProduct.Read(u"A-1"_s)->price, 12.5);
        QCOMPARE(dm->qryProduct.Read(u"A-1"_s)->rest, 3.0);
        QVERIFY(!dm->qryProduct.Read(u"Н-7"_s));
        QVERIFY(form->Rows()[0].isImport);
        const QColor grey = form->gridMain->palette().color(QPalette::Disabled, QPalette::Text);
        QCOMPARE(form->gridMain->model()->index(0, 2).data(Qt::ForegroundRole).value<QColor>(), grey);
        QCOMPARE(form->FooterText(), u"новых: 1, импортировано: 1"_s);
        QCOMPARE(groupReads, 1);   // the main window's tree is rebuilt

        // A main window that listens reads the groups itself.
        int afterImports = 0;
        form->afterImport = [&] { ++afterImports; };

        // The new product, with the group for new products.
        form->chkAppend->setChecked(true);
        form->lkpProductGroups->setCurrentIndex(form->lkpProductGroups->findData(1));
        form->btnSelectAllClick();
        form->btnInputClick();
        const std::optional<ProductRow> added = dm->qryProduct.Read(u"Н-7"_s);
        QVERIFY(added);
        QCOMPARE(added->productGroupCode, 2);   // the sheet's group wins over the one for new products
        QCOMPARE(added->price, 25.0);
        QCOMPARE(added->description, u"01.12.2026"_s);
        QCOMPARE(afterImports, 1);
        QCOMPARE(groupReads, 1);
    }

    void aCellEditedBeforeTheImportIsWhatIsImported()
    {
        readRows(u"pricelist.xlsx"_s, 3, 3);
        QAbstractItemModel *model = form->gridMain->model();
        QVERIFY(!model->setData(model->index(0, 4), u"дорого"_s, Qt::EditRole));   // refused, with a balloon
        QCOMPARE(hints(), QStringList{u"Неверное значение: Введите число. "_s});
        QVERIFY(!model->setData(model->index(0, 6), u"1e308"_s, Qt::EditRole));   // a number, but no stock can be that
        QCOMPARE(hints(), QStringList{u"Неверное значение: Число вне допустимого диапазона. "_s});
        QVERIFY(model->setData(model->index(0, 4), u"10,00"_s, Qt::EditRole));
        QVERIFY(model->setData(model->index(0, 6), u"5"_s, Qt::EditRole));
        QVERIFY(cell(0, 11).indexOf(u"цена"_s) < 0);   // the price is as stored now
        QVERIFY(!(model->flags(model->index(0, 1)) & Qt::ItemIsEditable));
        QVERIFY(!(model->flags(model->index(0, 10)) & Qt::ItemIsEditable));
        model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        form->btnInputClick();
        QCOMPARE(dm->qryProduct.Read(u"A-1"_s)->price, 10.0);
        QCOMPARE(dm->qryProduct.Read(u"A-1"_s)->maker, u"Крепыш"_s);
    }

    void aDoubleClickOpensTheProductOrSaysItIsGone()
    {
        readRows(u"pricelist.xlsx"_s, 3, 5);
        QString opened;
        SetProductDialogResponder([&](TProductForm &dialog) {
            opened = dialog.edtCode->text();
            return int(QDialog::Rejected);
        });
        const QRect name = form->gridMain->visualRect(form->gridMain->model()->index(0, 2));
        QTest::mouseClick(form->gridMain->viewport(), Qt::LeftButton, {}, name.center());
        QTest::mouseDClick(form->gridMain->viewport(), Qt::LeftButton, {}, name.center());
        QCOMPARE(opened, u"A-1"_s);
        form->OpenProductOfRow(1);
        QCOMPARE(said.last(), u"Товар с кодом 'Н-7' не найден."_s);
        SetProductDialogResponder({});
    }

    // Each file read keeps its fields; naming it again brings them back, naming one not
    // read before brings back the window's own.
    void theFieldsAreRememberedForEachFile()
    {
        form->edtName->setText(u"3"_s);
        form->close();   // the window's own fields: name in 3
        form = std::make_unique<TInputProductsForm>(*dm);
        form->edtCode->setText(u"2"_s);
        form->edtName->setText(u"1"_s);
        form->edtBarcode->clear();
        const QString first = readCsv(u"first.csv"_s, u"Болт;A-1;1;12\n"_s);
        QCOMPARE(form->Rows().size(), size_t(1));
        const QString second = readCsv(u"second.csv"_s, u"Код;Наименование;Цена\nA-1;Болт;11\n"_s);
        const QStringList secondFields = columnFields();
        QCOMPARE(secondFields[3], u"3"_s);   // from its header
        form->edtEndStr->setValue(7);
        form->btnReadClick();   // read again with a last row
        QCOMPARE(form->Rows().size(), size_t(1));

        form->edtFileName->setText(first);
        QCOMPARE(columnFields(), (QStringList{u"2"_s, u"1"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, QString()}));
        QCOMPARE(form->edtEndStr->value(), 0);
        form->edtFileName->setText(dir->file(u"never.csv"_s));
        QCOMPARE(columnFields()[1], u"3"_s);   // the window's own
        form->edtFileName->setText(dir->path() + u"/./second.csv"_s);   // the same file, written otherwise
        QCOMPARE(columnFields(), secondFields);
        QCOMPARE(form->edtEndStr->value(), 7);

        // And in the next window.
        form->close();
        form = std::make_unique<TInputProductsForm>(*dm);
        form->edtFileName->setText(first);
        QCOMPARE(columnFields()[0], u"2"_s);
        QCOMPARE(form->edtEndStr->value(), 0);
    }

    void settingsAreKeptBetweenOpenings()
    {
        form->edtFileName->setText(u"/tmp/прайс.ods"_s);
        form->edtPrice->setText(u"12"_s);
        form->edtBarcode->clear();
        form->edtBeginStr->setValue(4);
        form->edtEndStr->setValue(40);
        form->close();
        TInputProductsForm again(*dm);
        QCOMPARE(again.edtFileName->text(), u"/tmp/прайс.ods"_s);
        QCOMPARE(again.edtPrice->text(), u"12"_s);
        QCOMPARE(again.edtBarcode->text(), QString());
        QCOMPARE(again.edtBeginStr->value(), 4);
        QCOMPARE(again.edtEndStr->value(), 40);
        QCOMPARE(again.edtCode->text(), u"1"_s);
    }
};

VITRELLA_QTEST_MAIN(TestInputProducts)
#include "tst_inputproducts.moc"
