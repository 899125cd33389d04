#include "GroupEditorFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/GroupEditorWindow.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"

#include <QLineEdit>
#include <QHeaderView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// What the group editor refuses, and how it says so: a group that cannot go before
// any question, a taken code and a parent inside the group at the cell edited.
// The catalogue: A (1) with A1 (2), then B (4) holding one product, C (5) empty.
class TestGroupRefusals : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TEditProductGroupsForm> form;
    QStringList asked;
    int answer = QDialog::Accepted;

    QString stored() { return StoredGroups(*dm); }

    // The rectangle of the group's cell on the screen.
    QRect cell(qint32 code, int column)
    {
        form->FocusGroup(code);
        const QRect rect = form->tlMain->visualItemRect(form->tlMain->currentItem());
        const QRect inColumn(form->tlMain->header()->sectionViewportPosition(column), rect.top(),
                             form->tlMain->header()->sectionSize(column), rect.height());
        return QRect(form->tlMain->viewport()->mapToGlobal(inColumn.topLeft()), inColumn.size());
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        PrepareBalloonHints();
        RecordQuestions(asked, answer);
    }

    void init()
    {
        asked.clear();
        answer = QDialog::Accepted;
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        StoreGroupsWithProduct(*dm, {{1, u"A"_s, 0, 1}, {2, u"A1"_s, 1, 2}, {4, u"B"_s, 0, 3}, {5, u"C"_s, 0, 4}}, 4);
        form = std::make_unique<TEditProductGroupsForm>(*dm);
        form->resize(720, 520);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form.reset();
        dm->Disconnect();
        dm.reset();
        BalloonA()->hide();
        BalloonB()->hide();
    }

    // No "Удалить …?" for a group that cannot be deleted: the refusal comes alone. An
    // empty group is asked about, and "Нет" keeps it.
    void deletionIsRefusedBeforeItIsAsked_data()
    {
        QTest::addColumn<qint32>("code");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("after");
        const QString all = u"1/0 2/1 4/0 5/0"_s;
        QTest::newRow("with a product") << 4 << int(QDialog::Accepted)
                                        << QStringList{u"Ошибка: Невозможно удалить группу, в которой есть товар!"_s} << all;
        QTest::newRow("with a subgroup")
            << 1 << int(QDialog::Accepted)
            << QStringList{u"Ошибка: Невозможно удалить группу товара 'A'. Группа содержит вложенные подгруппы!"_s} << all;
        QTest::newRow("empty, kept") << 5 << int(QDialog::Rejected)
                                     << QStringList{u"Подтверждение: Удалить группу товаров 'C' ?"_s} << all;
        QTest::newRow("empty, deleted") << 5 << int(QDialog::Accepted)
                                        << QStringList{u"Подтверждение: Удалить группу товаров 'C' ?"_s}
                                        << u"1/0 2/1 4/0"_s;
    }
    void deletionIsRefusedBeforeItIsAsked()
    {
        QFETCH(qint32, code);
        QFETCH(int, answer);
        QFETCH(QStringList, expected);
        QFETCH(QString, after);
        this->answer = answer;
        form->FocusGroup(code);
        form->actDel->trigger();
        QCOMPARE(asked, expected);
        QCOMPARE(stored(), after);
    }

    // A product put into the group after the check and before "Да" still keeps it.
    void theDeletionItselfChecksAgain()
    {
        form->FocusGroup(5);
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            asked << dialog.windowTitle() + u": "_s + dialog.lblMessage->text();
            if (asked.size() > 1)
                return int(QDialog::Accepted);   // the refusal
            ProductRow late;
            late.code = u"LATE"_s;
            late.name = u"Товар"_s;
            late.productGroupCode = 5;
            dm->qryProduct.Insert(late);
            dm->CommitWrite();
            return int(QDialog::Accepted);
        });
        form->actDel->trigger();
        RecordQuestions(asked, answer);
        QCOMPARE(asked.value(1), u"Ошибка: Невозможно удалить группу, в которой есть товар!"_s);
        QCOMPARE(stored(), u"1/0 2/1 4/0 5/0"_s);
    }

    // The balloon says what happened, not what to press, and points at the cell edited.
    void refusedCellsAreShownWhereTheyWereTyped()
    {
        QVERIFY(!form->SetGroupCode(5, 4));
        QVERIFY(BalloonA()->isVisible());
        QCOMPARE(BalloonA()->text(), TEditProductGroupsForm::DuplicateCodeText);
        QVERIFY(!BalloonA()->text().contains(u"Escape"_s));
        const QRect codeCell = cell(5, 0);
        QVERIFY2(codeCell.adjusted(-2, -2, 2, 2).contains(BalloonA()->TipPoint()),
                 qPrintable(u"%1,%2 outside the cell"_s.arg(BalloonA()->TipPoint().x()).arg(BalloonA()->TipPoint().y())));
        BalloonA()->hide();

        // A group into its own subgroup: refused in words at the parent's cell.
        QVERIFY(!form->SetGroupParent(1, 2));
        QCOMPARE(stored(), u"1/0 2/1 4/0 5/0"_s);
        QVERIFY(BalloonA()->isVisible());
        QCOMPARE(BalloonA()->text(), TEditProductGroupsForm::OwnParentText);
        QVERIFY(cell(1, 2).adjusted(-2, -2, 2, 2).contains(BalloonA()->TipPoint()));
        QVERIFY(asked.isEmpty());
    }
};

VITRELLA_QTEST_MAIN(TestGroupRefusals)
#include "tst_grouprefusals.moc"
