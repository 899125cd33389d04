// The customer's browsing in the main window: what the first start shows, filters and
// the search applied without "Найти", the tree kept with the header and the products
// when the groups are read again, and the basket's marks on cards and list rows.

#include "CatalogueFixture.h"
#include "MainWindowFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"
#include "db/Schema.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

class TestBrowsing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    QString path;
    QStringList asked;

    // Groups 1 Крепёж > 2 Болты (B-1, B-2 new, B-3), 4 Инструмент (T-1); marks ACME and Zeta.
    void makeCatalogue()
    {
        dir = std::make_unique<TestDir>();
        const auto dm = ConnectNewCatalogue(*dir);
        path = dm->DatabaseName;
        dm->qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        dm->qryProductGroups.Post({2, u"Болты"_s, 1, 2});
        dm->qryProductGroups.Post({4, u"Инструмент"_s, 0, 4});
        const struct {
            const char16_t *code, *name;
            qint32 group;
            double price;
            const char16_t *maker;
            qint16 isNew;
        } products[] = {
            {u"B-1", u"Болт М6", 2, 10, u"ACME", 0},
            {u"B-2", u"Анкер", 2, 30, u"ACME", 1},
            {u"B-3", u"Винт", 2, 20, u"Zeta", 0},
            {u"T-1", u"Ящик", 4, 99, u"", 0},
        };
        for (const auto &p : products) {
            ProductRow row;
            row.code = QString::fromUtf16(p.code);
            row.name = QString::fromUtf16(p.name);
            row.productGroupCode = p.group;
            row.price = p.price;
            row.rest = 5;
            row.maker = QString::fromUtf16(p.maker);
            row.isNew = p.isNew;
            dm->qryProduct.Insert(row);
        }
        dm->CommitWrite();
        dm->Disconnect();
    }

    // Statements committed on an attachment of their own, as another program would.
    void commit(const QStringList &statements) { CommitElsewhere(path, statements); }

    std::unique_ptr<TMainForm> startProgram() { return StartProgram(path); }

    void finish(std::unique_ptr<TMainForm> &form) { FinishProgram(form); }

    QStringList visibleCodes(TMainForm &form)
    {
        QStringList codes;
        for (int i : form.Products().Visible())
            codes << form.Products().Rows()[size_t(i)].code;
        codes.sort();
        return codes;
    }

    QStringList cardCodes(TMainForm &form)
    {
        QStringList codes;
        const QAbstractItemModel *model = form.CardView()->grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            codes << model->index(row, 0).data(CardCodeRole).toString();
        codes.sort();
        return codes;
    }

    // The hint over a card's basket badge, empty when the card has none.
    QString badgeHint(TMainForm &form, const QString &code)
    {
        QListView *grid = form.CardView()->grid();
        QModelIndex card;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->model()->index(row, 0).data(CardCodeRole).toString() == code)
                card = grid->model()->index(row, 0);
        if (!card.isValid())
            return u"(no card)"_s;
        grid->scrollTo(card);
        const CardParts parts = CardPartsIn(grid->visualRect(card), grid->fontMetrics());
        QFont bold = grid->font();
        bold.setBold(true);
        // The badge of one piece, where a card of a product in the basket has it.
        const QPoint at = CardBadgeRect(parts, QFontMetrics(bold), CardBadgeText(Money::fromInt(1))).center();
        QToolTip::hideText();
        QTest::qWaitFor([] { return !QToolTip::isVisible(); });
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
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
        makeCatalogue();
    }

    // The highlighted "Весь товар" shows the whole catalogue from the start, without a question.
    void firstStartShowsTheHighlightedNodesProducts()
    {
        auto form = startProgram();
        QCOMPARE(form->Tree()->currentItem(), form->Tree()->topLevelItem(0));
        QCOMPARE(form->HeaderStrip()->text(), u"Весь товар"_s);
        const QStringList all{u"B-1"_s, u"B-2"_s, u"B-3"_s, u"T-1"_s};
        QCOMPARE(visibleCodes(*form), all);
        QCOMPARE(cardCodes(*form), all);
        QCOMPARE(form->ListView()->RowCount(), 4);
        // Chosen again after a group, the root shows them all again.
        form->ClickTreeNode(TreeNode(*form, u"Инструмент"_s));
        QCOMPARE(visibleCodes(*form), QStringList{u"T-1"_s});
        form->ClickTreeNode(form->Tree()->topLevelItem(0));
        QCOMPARE(visibleCodes(*form), all);
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
        finish(form);
    }

    // The trade mark and "Только новинки" select as they change; the search box a moment after typing.
    void filtersApplyWithoutFind()
    {
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Болты"_s));
        QCOMPARE(visibleCodes(*form), (QStringList{u"B-1"_s, u"B-2"_s, u"B-3"_s}));

        form->MakersBox()->setCurrentIndex(form->MakersBox()->findText(u"ACME"_s));
        QCOMPARE(visibleCodes(*form), (QStringList{u"B-1"_s, u"B-2"_s}));
        QCOMPARE(cardCodes(*form), (QStringList{u"B-1"_s, u"B-2"_s}));   // no card of another mark stays
        QCOMPARE(form->HeaderStrip()->text(), u"Болты [3]"_s);            // still the group's products
        form->NewBox()->setChecked(true);
        QCOMPARE(visibleCodes(*form), QStringList{u"B-2"_s});
        QCOMPARE(form->ListView()->RowCount(), 1);
        form->NewBox()->setChecked(false);
        form->MakersBox()->setCurrentIndex(0);
        QCOMPARE(visibleCodes(*form), (QStringList{u"B-1"_s, u"B-2"_s, u"B-3"_s}));

        // Typing waits for the pause, then searches without "Найти".
        QTest::keyClicks(form->FindEdit(), u"b-3"_s);   // matches the code
        QVERIFY(form->SearchTimer()->isActive());
        QCOMPARE(visibleCodes(*form).size(), 3);   // not at every key
        form->SearchTimer()->setInterval(0);
        QTest::keyClick(form->FindEdit(), Qt::Key_End);   // no text edited: no search started anew
        QTRY_COMPARE(visibleCodes(*form), QStringList{u"B-3"_s});
        QVERIFY(!form->SearchTimer()->isActive());
        QVERIFY(asked.isEmpty());
        finish(form);
    }

    // The groups read again (as the group editor and "Параметры" do) keep the group shown,
    // its header and its products together.
    void rereadGroupsKeepTheGroupShown()
    {
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Инструмент"_s));
        form->BuildGroupTree();
        QCOMPARE(form->Tree()->currentItem()->text(0), u"Инструмент [1]"_s);
        QCOMPARE(form->HeaderStrip()->text(), u"Инструмент [1]"_s);
        QCOMPARE(visibleCodes(*form), QStringList{u"T-1"_s});
        QCOMPARE(cardCodes(*form), QStringList{u"T-1"_s});
        finish(form);
    }

    // A group gone from the catalogue: the node that takes its place is shown, with its products.
    void aGroupGoneShowsTheNodeInItsPlace()
    {
        {
            TDM dm;
            dm.DatabaseName = path;
            dm.Connect();
            dm.qryProductGroups.Post({5, u"Разное"_s, 0, 5});
            ProductRow row;
            row.code = u"R-1"_s;
            row.name = u"Шнур"_s;
            row.productGroupCode = 5;
            dm.qryProduct.Insert(row);
            dm.CommitWrite();
            dm.Disconnect();
        }
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Инструмент"_s));
        // Another editor removes the group with its product.
        commit({u"DELETE FROM PRODUCTS WHERE CODE = 'T-1'"_s, u"DELETE FROM PRODUCTGROUPS WHERE CODE = 4"_s});
        form->ReopenGroupsAtSamePlace(true);
        QCOMPARE(form->Tree()->currentItem()->text(0), u"Разное [1]"_s);
        QCOMPARE(form->HeaderStrip()->text(), u"Разное [1]"_s);
        QCOMPARE(cardCodes(*form), QStringList{u"R-1"_s});
        finish(form);
    }

    // A product in the basket: its card carries a badge with the pieces, its list row shows them.
    void basketQuantityMarksCardsAndListRows()
    {
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, u"Болты"_s));
        QCOMPARE(badgeHint(*form, u"B-1"_s), QString());
        form->AddPieceToBasket(u"B-1"_s);
        QCOMPARE(badgeHint(*form, u"B-1"_s), u"В корзине: 1 шт."_s);
        QCOMPARE(badgeHint(*form, u"B-2"_s), QString());

        QTableView *list = form->ListView()->grid();
        int row = -1, column = -1;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 1).data().toString() == u"B-1"_s)
                row = r;
        for (int c = 0; c < list->model()->columnCount(); ++c)
            if (list->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString() == u"В корзине шт"_s)
                column = c;
        QVERIFY(row >= 0 && column >= 0);
        QCOMPARE(list->model()->index(row, column).data().toString(), u"1"_s);
        const QVariant mark = list->model()->index(row, column).data(Qt::BackgroundRole);
        const QVariant none = list->model()->index(row == 0 ? 1 : 0, column).data(Qt::BackgroundRole);
        QVERIFY(mark.isValid() && mark != none);

        // Taken out of the basket again, the badge goes.
        form->ListView()->onBasketEntered(u"B-1"_s, false, std::nullopt);
        QCOMPARE(badgeHint(*form, u"B-1"_s), QString());
        finish(form);
    }
};

VITRELLA_QTEST_MAIN(TestBrowsing)
#include "tst_browsing.moc"
