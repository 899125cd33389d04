#include "CatalogueFixture.h"
#include "MainWindowFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/ProductDialog.h"
#include "basket/QuantityPanel.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QAction>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// The digits of a shown amount, whatever its separators: "1 234.50" -> "123450".
QString Digits(const QString &text)
{
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits;
}

// Qt's complaints about item view editors, collected while a test runs.
QStringList editorWarnings;
QtMessageHandler previousHandler = nullptr;

void CollectEditorWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(u"commitData"_s) || message.contains(u"closeEditor"_s))
        editorWarnings << message;
    previousHandler(type, context, message);
}

// The column of the list view titled so.
int ListColumn(const QTableView *grid, const QString &title)
{
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->model()->headerData(c, Qt::Horizontal).toString().simplified() == title)
            return c;
    return -1;
}

int ListRow(const QTableView *grid, const QString &code)
{
    const int codeColumn = ListColumn(grid, u"Код"_s);
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (grid->model()->index(r, codeColumn).data().toString() == code)
            return r;
    return -1;
}

QList<QLineEdit *> OpenEditors(const QTableView *grid)
{
    QList<QLineEdit *> open;
    for (QLineEdit *editor : grid->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            open << editor;
    return open;
}

} // namespace

// The main window's basket as the user meets it: the quantity panel under the
// cards, the list view's basket columns and the basket they change.
class TestBasketWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    QString path;

    // One group, "Крепёж": P-10 sold in packs of 10 at 10.00, P-1 without packs at 5.00.
    void makeCatalogue()
    {
        dir = std::make_unique<TestDir>();
        const auto dm = ConnectNewCatalogue(*dir);
        path = dm->DatabaseName;
        EnterpriseRow company = dm->qryEnterprise.Row();
        company.datePrices = QDate::currentDate();
        dm->qryEnterprise.Post(company);
        dm->qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        for (const auto &[code, name, price, pack] : {std::tuple{u"P-10"_s, u"Болт"_s, 10.0, 10.0},
                                                      std::tuple{u"P-1"_s, u"Гайка"_s, 5.0, 0.0}}) {
            ProductRow row;
            row.code = code;
            row.name = name;
            row.productGroupCode = 1;
            row.price = price;
            row.quantityPack = pack;
            row.rest = 100;
            dm->qryProduct.Insert(row);
        }
        dm->CommitWrite();
        dm->Disconnect();
    }

    std::unique_ptr<TMainForm> startOnTheGroup()
    {
        auto form = StartProgram(path);
        if (form->ClosingWithoutQuestion)   // the start failed
            return form;
        if (QTreeWidgetItem *group = TreeNode(*form, u"Крепёж"_s))
            form->ClickTreeNode(group);
        return form;
    }

    void finish(std::unique_ptr<TMainForm> &form) { FinishProgram(form); }

    // The price of P-10 stored by the product window of this program.
    static void editPriceHere(TMainForm &form, const QString &price)
    {
        SetProductDialogResponder([price](TProductForm &dialog) {
            dialog.edtPrice->setText(price);
            dialog.btnOK->click();
            return dialog.result();
        });
        form.Action(u"actEdit"_s)->trigger();
        SetProductDialogResponder({});
    }

    // The price of P-10 changed by another program, then F5.
    void changePriceElsewhereAndRefresh(TMainForm &form, const QString &price)
    {
        {
            FbDatabase other;
            other.connect(path);
            FbTransaction write(other, FbTransaction::Kind::Write);
            other.executeImmediate(write, u"UPDATE PRODUCTS SET PRICE = "_s + price + u" WHERE CODE = 'P-10'"_s);
            write.commit();
        }
        form.Action(u"actRefresh"_s)->trigger();
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Rejected); });
        previousHandler = qInstallMessageHandler(CollectEditorWarnings);
    }

    void init()
    {
        editorWarnings.clear();
        AppIni().WriteBool(u"IsStock"_s, false);
        AppIni().WriteBool(u"IsShowImage"_s, false);
        QFile::remove(JoinPath(DocumentsDir(), u"VitrellaOrder.txt"_s));   // every test starts with an empty basket
    }

    // The quantity panel and the basket show the new price of the current product,
    // which stays current: stored here, or by another program and read by F5.
    void aNewPriceReachesThePanelAndTheBasket_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("the product window") << true;
        QTest::newRow("another program, F5") << false;
    }

    void aNewPriceReachesThePanelAndTheBasket()
    {
        QFETCH(bool, here);
        makeCatalogue();
        auto form = startOnTheGroup();
        QVERIFY(form->CardView()->SetCurrentCode(u"P-10"_s));
        TQuantityPanel *panel = form->QuantityPanel();
        panel->edtQuantity->setValue(3);
        QCOMPARE(Digits(panel->edtPrice->text()), u"1000"_s);
        QCOMPARE(Digits(panel->edtPriceAll->text()), u"3000"_s);

        if (here)
            editPriceHere(*form, u"12.5"_s);
        else
            changePriceElsewhereAndRefresh(*form, u"12.5"_s);

        QCOMPARE(form->CardView()->CurrentCode(), u"P-10"_s);
        QCOMPARE(Digits(panel->edtPrice->text()), u"1250"_s);
        QCOMPARE(Digits(panel->edtPriceAll->text()), u"3750"_s);
        QCOMPARE(panel->edtQuantity->value(), 3);
        QCOMPARE(form->BasketData().Lines().at(0).price, Money::fromDouble(12.5));
        finish(form);
    }

    // A quantity typed into the list view and Enter: the editor moves on to the packs
    // of the same row, Qt reports no editor that is not the grid's, and leaving the
    // packs untouched (their 0 of a pack of 10) keeps the pieces.
    void enterInTheListMovesOnOnceAndAnUntouchedCellKeepsTheBasket()
    {
        makeCatalogue();
        auto form = startOnTheGroup();
        form->SetActiveGroup(TMainForm::CatalogueList);
        QTableView *grid = form->ListView()->grid();
        const int row = ListRow(grid, u"P-10"_s);
        const int pieces = ListColumn(grid, u"В корзине шт"_s);
        const int packs = ListColumn(grid, u"В корзине уп"_s);
        QVERIFY(row >= 0 && pieces >= 0 && packs >= 0);
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(row, pieces));
        grid->edit(grid->currentIndex());
        QList<QLineEdit *> open = OpenEditors(grid);
        QCOMPARE(open.size(), 1);
        open.first()->setText(u"4"_s);
        QTest::keyClick(open.first(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents();   // what Qt queued meanwhile
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY2(editorWarnings.isEmpty(), qPrintable(editorWarnings.join(u'\n')));
        QCOMPARE(form->BasketData().Lines().at(0).quantity, Money::fromInt(4));
        open = OpenEditors(grid);
        QCOMPARE(open.size(), 1);
        QCOMPARE(grid->currentIndex(), grid->model()->index(row, packs));
        QCOMPARE(open.first()->text(), u"0"_s);

        form->SetActiveGroup(TMainForm::BasketPage);   // the packs editor closes untouched
        QCoreApplication::sendPostedEvents();
        QVERIFY2(editorWarnings.isEmpty(), qPrintable(editorWarnings.join(u'\n')));
        QCOMPARE(form->BasketData().Lines().at(0).quantity, Money::fromInt(4));
        finish(form);
    }

    // Enter in the last cell of the list has nowhere to move: the value is taken there.
    void enterInTheListsLastCellTakesItsValue()
    {
        makeCatalogue();
        auto form = startOnTheGroup();
        form->SetActiveGroup(TMainForm::CatalogueList);
        QTableView *grid = form->ListView()->grid();
        const int row = grid->model()->rowCount() - 1;
        const int packs = ListColumn(grid, u"В корзине уп"_s);
        QCOMPARE(grid->model()->index(row, ListColumn(grid, u"Код"_s)).data().toString(), u"P-1"_s);
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(row, packs));
        grid->edit(grid->currentIndex());
        QList<QLineEdit *> open = OpenEditors(grid);
        QCOMPARE(open.size(), 1);
        open.first()->setText(u"2"_s);
        QTest::keyClick(open.first(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents();

        QVERIFY2(editorWarnings.isEmpty(), qPrintable(editorWarnings.join(u'\n')));
        QCOMPARE(form->BasketData().Lines().size(), size_t(1));
        QCOMPARE(form->BasketData().Lines().at(0).code, u"P-1"_s);
        QCOMPARE(form->BasketData().Lines().at(0).quantity, Money::fromInt(2));   // packs of one piece
        QVERIFY(OpenEditors(grid).isEmpty());
        finish(form);
    }
};

VITRELLA_QTEST_MAIN(TestBasketWindow)
#include "tst_basketwindow.moc"
