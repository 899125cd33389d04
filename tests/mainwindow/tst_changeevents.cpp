#include "MainWindowFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Far beyond the second a refresh takes: a slow machine fails nothing, a refresh that never comes does.
constexpr int Deadline = 15000;

QString CodeOf(int i) { return u"P-%1"_s.arg(i, 3, 10, QChar(u'0')); }

} // namespace

// The main window shows what other programs commit to its catalogue, where it was.
class TestChangeEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDir> dir;
    QString path;
    QStringList asked;

    // Group 1 «Краски» with 300 products, P-000 the dearest, each one cheaper by 1 than the one before:
    // more than a page, in an order a small change of price keeps.
    void makeCatalogue()
    {
        dir = std::make_unique<TestDir>();
        path = dir->file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        QStringList statements{u"UPDATE ENTERPRISE SET NAME = 'ООО «Тест»'"_s,
                               u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (1, 'Краски', 0, 1)"_s};
        for (int i = 0; i < 300; ++i)
            statements << u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE, PRICE, QUANTITYPACK, ISSTOCK)"
                          " VALUES ('%1', 'Эмаль %1', 1, %2, 1, 1)"_s.arg(CodeOf(i)).arg(1000 - i);
        CommitElsewhere(path, statements);
    }

    std::unique_ptr<TMainForm> startProgram() { return StartProgram(path); }

    double shownPrice(TMainForm &form, const QString &code)
    {
        for (const ProductListRow &row : form.Products().Rows())
            if (row.code == code)
                return row.price;
        return -1;
    }

    // The price cell of the list view's row of a product, as the user reads it.
    QString listPriceText(TMainForm &form, const QString &code)
    {
        QAbstractItemModel *model = form.ListView()->grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (model->index(row, column).data().toString() == code)
                    for (int c = 0; c < model->columnCount(); ++c)
                        if (model->headerData(c, Qt::Horizontal).toString().startsWith(u"Цена"_s))
                            return model->index(row, c).data().toString();
        return QString();
    }

    void grab(TMainForm &form, const QString &name)
    {
        const QString folder = qEnvironmentVariable("VITRELLA_GRAB_DIR");
        if (!folder.isEmpty())
            form.grab().save(folder + u'/' + name);
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        RefuseQuestions(asked);
    }

    void init()
    {
        asked.clear();
        ResetMainWindowSettings(false);
    }

    // Another program changes a price: the list and the basket show it, on the same
    // product and at the same scroll position, without F5.
    void aPriceChangedElsewhereShowsWhereTheUserWas()
    {
        makeCatalogue();
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Краски"_s));
        form->SetActiveGroup(TMainForm::CatalogueList);
        QTableView *grid = form->ListView()->grid();
        QVERIFY(form->ListView()->SetCurrentCode(CodeOf(150)));
        form->AddPieceToBasket(CodeOf(150));
        QVERIFY(form->ListView()->SetCurrentCode(CodeOf(150)));
        // The user scrolled on past the current row, which is out of sight now.
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + grid->verticalScrollBar()->pageStep() * 2);
        const int scroll = grid->verticalScrollBar()->value();
        QVERIFY(grid->rowAt(0) > 160);
        QCOMPARE(form->BasketData().Lines().size(), size_t(1));
        QCOMPARE(form->BasketData().Lines()[0].price.toDouble(), 850.0);
        grab(*form, u"before.png"_s);

        QElapsedTimer clock;
        clock.start();
        CommitElsewhere(path, {u"UPDATE PRODUCTS SET PRICE = 850.5 WHERE CODE = '%1'"_s.arg(CodeOf(150))});
        QTRY_COMPARE_WITH_TIMEOUT(shownPrice(*form, CodeOf(150)), 850.5, Deadline);
        qInfo("the new price was shown %lld ms after the other program's commit", clock.elapsed());
        QCOMPARE(listPriceText(*form, CodeOf(150)), FormatGroupedMoney(850.5));
        QCOMPARE(form->ListView()->CurrentCode(), CodeOf(150));
        QCOMPARE(grid->verticalScrollBar()->value(), scroll);
        QCOMPARE(form->BasketData().Lines().size(), size_t(1));
        QCOMPARE(form->BasketData().Lines()[0].price.toDouble(), 850.5);
        QVERIFY(asked.isEmpty());
        grab(*form, u"after.png"_s);
        form->ClosingWithoutQuestion = true;
        form->close();
    }

    // New groups, a product moved into one and the company's new name reach the tree,
    // the counts and the caption; the products of the chosen group follow.
    void groupsAndCompanyChangedElsewhereReachTheTreeAndTheCaption()
    {
        makeCatalogue();
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Краски"_s));
        QVERIFY(form->CardView()->SetCurrentCode(CodeOf(2)));
        QCOMPARE(TreeNode(*form, u"Краски"_s)->text(0), u"Краски [300]"_s);
        CommitElsewhere(path, {u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (2, 'Лаки', 0, 2)"_s,
                               u"UPDATE PRODUCTS SET PRODUCTGROUPCODE = 2 WHERE CODE = '%1'"_s.arg(CodeOf(0)),
                               u"UPDATE ENTERPRISE SET NAME = 'ООО «Новое»'"_s});
        QTRY_VERIFY_WITH_TIMEOUT(TreeNode(*form, u"Лаки"_s) != nullptr, Deadline);
        QTRY_VERIFY_WITH_TIMEOUT(form->windowTitle().startsWith(u"ООО «Новое»"_s), Deadline);
        QCOMPARE(TreeNode(*form, u"Лаки"_s)->text(0), u"Лаки [1]"_s);
        QCOMPARE(TreeNode(*form, u"Краски"_s)->text(0), u"Краски [299]"_s);
        QCOMPARE(form->Tree()->currentItem()->text(0), u"Краски [299]"_s);
        QCOMPARE(form->Products().Visible().size(), size_t(299));
        QCOMPARE(form->CardView()->CurrentCode(), CodeOf(2));
        form->ClosingWithoutQuestion = true;
        form->close();
    }
};

VITRELLA_QTEST_MAIN(TestChangeEvents)
#include "tst_changeevents.moc"
