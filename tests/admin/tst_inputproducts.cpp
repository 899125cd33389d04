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

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>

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
        const QString path = dir->file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        dm = std::make_unique<TDM>();
        dm->DatabaseName = path;
        dm->Connect();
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
        // Row 6 has no stock: a mapped number column must hold a number.
        readRows(u"pricelist.xlsx"_s, 3, 0);
        QCOMPARE(form->Rows().size(), size_t(2));
        QCOMPARE(said.size(), 1);
        QVERIFY(said[0].startsWith(u"Данные из файла считаны некорректно! / Строка 6"_s));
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

        form->edtCode->setText(u"1"_s);
        form->chkAppend->setChecked(true);
        QVERIFY(form->lkpProductGroups->isEnabled());
        form->btnReadClick();
        QVERIFY(hints().contains(u"Не указана группа товара: Необходимо указать группу товара."_s));

        form->chkAppend->setChecked(false);
        form->btnInputClick();
        QVERIFY(hints().contains(u"Не выбрано ни одного товара: Необходимо выбрать товар. "_s));
        QCOMPARE(form->Rows().size(), size_t(0));
        QVERIFY(form->lblEmpty->isVisible());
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
