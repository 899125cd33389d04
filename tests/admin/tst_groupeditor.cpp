#include "GroupEditorFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/GroupEditorWindow.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <functional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::function<void(TEditProductGroupsForm &, TDM &)>)

// The group editor on a catalogue of A (1) with A1 (2) and A2 (3), then B (4)
// holding one product.
class TestGroupEditor : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TEditProductGroupsForm> form;
    QStringList asked;
    int answer = QDialog::Accepted;
    int treeRebuilds = 0;

    // "code/parent" in sort order, straight from the database.
    QString stored() { return StoredGroups(*dm); }

    // A group's name, straight from the database.
    QString storedName(qint32 code)
    {
        dm->qryProductGroups.Reread();
        const auto group = dm->qryProductGroups.Find(code);
        return group ? group->name : QString();
    }

    // The tree as shown: codes in display order, children indented by ">".
    QString shown()
    {
        QStringList codes;
        for (QTreeWidgetItemIterator it(form->tlMain); *it; ++it) {
            QString depth;
            for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
                depth += u'>';
            codes << depth + (*it)->text(0);
        }
        return codes.join(u' ');
    }

    // Every row of a window's tree with all it shows, children indented by ">".
    static QString everything(const TEditProductGroupsForm &window)
    {
        QStringList rows;
        for (QTreeWidgetItemIterator it(window.tlMain); *it; ++it) {
            QString depth;
            for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
                depth += u'>';
            QStringList cells;
            for (int column = 0; column < 4; ++column)
                cells << (*it)->text(column);
            cells << (*it)->data(0, Qt::UserRole + 1).toString() << (*it)->data(2, Qt::UserRole + 2).toString()
                  << QString::number(int((*it)->flags())) << ((*it)->isExpanded() || !(*it)->childCount() ? u"+"_s : u"-"_s);
            rows << depth + cells.join(u'|');
        }
        return rows.join(u' ');
    }

    // Types text into a cell of the group's row and commits it with Enter.
    QWidget *openEditor(qint32 code, int column)
    {
        form->FocusGroup(code);
        QTreeWidgetItem *item = form->tlMain->currentItem();
        form->tlMain->editItem(item, column);
        for (QWidget *editor : form->tlMain->viewport()->findChildren<QWidget *>())
            if (editor->isVisible() && (qobject_cast<QLineEdit *>(editor) || qobject_cast<QComboBox *>(editor)))
                return editor;
        return nullptr;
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
        treeRebuilds = 0;
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        StoreGroupsWithProduct(*dm, {{1, u"A"_s, 0, 1}, {2, u"A1"_s, 1, 2}, {3, u"A'2"_s, 1, 3}, {4, u"B"_s, 0, 4}}, 4);
        dm->qryProductGroups.afterOpen = [this] { ++treeRebuilds; };
        form = std::make_unique<TEditProductGroupsForm>(*dm);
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

    void showsTheTreeWithItsNumbers()
    {
        QCOMPARE(shown(), u"1 >2 >3 4"_s);
        QTreeWidgetItem *a2 = form->tlMain->topLevelItem(0)->child(1);
        QCOMPARE(a2->text(1), u"A'2"_s);
        QCOMPARE(a2->text(2), u"A"_s);
        QCOMPARE(a2->text(3), u"3"_s);
    }

    void movesKeepTheFocusAndRebuildTheMainTree()
    {
        form->FocusGroup(1);
        form->actDown->trigger();
        QCOMPARE(stored(), u"4/0 1/0 2/1 3/1"_s);
        QCOMPARE(shown(), u"4 1 >2 >3"_s);
        QCOMPARE(form->FocusedCode(), 1);
        QVERIFY(treeRebuilds > 0);
        form->actUp->trigger();
        QCOMPARE(stored(), u"1/0 2/1 3/1 4/0"_s);
        form->FocusGroup(2);
        form->actUp->trigger();   // a first child stays
        QCOMPARE(stored(), u"1/0 2/1 3/1 4/0"_s);
        QCOMPARE(form->FocusedCode(), 2);
    }

    void newGroupIsTheFocusedGroupsFirstChild()
    {
        form->FocusGroup(1);
        form->actNew->trigger();
        QCOMPARE(stored(), u"1/0 5/1 2/1 3/1 4/0"_s);
        QCOMPARE(form->FocusedCode(), 5);
        QCOMPARE(form->tlMain->currentItem()->text(1), u"Новая группа"_s);
    }

    void deleteAsksAndRefusesGroupsInUse()
    {
        // A group in use is refused before the question.
        form->FocusGroup(4);
        form->actDel->trigger();
        QCOMPARE(asked, QStringList{u"Ошибка: Невозможно удалить группу, в которой есть товар!"_s});
        asked.clear();
        form->FocusGroup(1);
        form->actDel->trigger();
        QCOMPARE(asked, QStringList{u"Ошибка: Невозможно удалить группу товара 'A'. Группа содержит вложенные подгруппы!"_s});
        QCOMPARE(stored(), u"1/0 2/1 3/1 4/0"_s);
        asked.clear();
        answer = QDialog::Rejected;
        form->FocusGroup(3);
        form->actDel->trigger();
        QCOMPARE(asked, QStringList{u"Подтверждение: Удалить группу товаров 'A''2' ?"_s});
        QCOMPARE(stored(), u"1/0 2/1 3/1 4/0"_s);
        answer = QDialog::Accepted;
        form->actDel->trigger();
        QCOMPARE(stored(), u"1/0 2/1 4/0"_s);
    }

    void typedCodeNameAndParent()
    {
        // A code another group has is refused; the row keeps its own.
        auto *code = qobject_cast<QLineEdit *>(openEditor(1, 0));
        QVERIFY(code);
        code->setText(u"4"_s);
        QTest::keyClick(code, Qt::Key_Return);
        // The edit is committed after the editor closes; the balloon says it was refused.
        QTRY_VERIFY(BalloonA()->isVisible());
        QCOMPARE(stored(), u"1/0 2/1 3/1 4/0"_s);
        QCOMPARE(BalloonA()->text(), TEditProductGroupsForm::DuplicateCodeText);
        // A free one is taken, and the subgroups follow it.
        code = qobject_cast<QLineEdit *>(openEditor(1, 0));
        code->setText(u"10"_s);
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE(stored(), u"10/0 2/10 3/10 4/0"_s);

        auto *name = qobject_cast<QLineEdit *>(openEditor(4, 1));
        name->setText(u"Болты"_s);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(storedName(4), u"Болты"_s);

        // "Нет" makes A2 the first group of the tree; its own child is refused silently.
        auto *parent = qobject_cast<QComboBox *>(openEditor(3, 2));
        QVERIFY(parent);
        parent->setCurrentIndex(parent->findText(u"Нет"_s));
        QTest::keyClick(parent, Qt::Key_Return);
        QTRY_COMPARE(stored(), u"3/0 10/0 2/10 4/0"_s);
        QVERIFY(!form->SetGroupParent(10, 2));
        QCOMPARE(stored(), u"3/0 10/0 2/10 4/0"_s);
        QVERIFY(asked.isEmpty());
    }

    // After each change the window shows only what changed anew; what it shows must be
    // what a window opened afresh shows, also for changes made elsewhere meanwhile.
    void theTreeAfterAChangeIsTheTreeOfAFreshWindow_data()
    {
        QTest::addColumn<std::function<void(TEditProductGroupsForm &, TDM &)>>("change");
        using Change = std::function<void(TEditProductGroupsForm &, TDM &)>;
        const auto focused = [](qint32 code, void (TEditProductGroupsForm::*command)()) {
            return Change([code, command](TEditProductGroupsForm &f, TDM &) {
                f.FocusGroup(code);
                (f.*command)();
            });
        };
        QTest::newRow("new top group") << focused(0, &TEditProductGroupsForm::actNewExecute);
        QTest::newRow("new subgroup") << focused(2, &TEditProductGroupsForm::actNewExecute);
        QTest::newRow("block down") << focused(1, &TEditProductGroupsForm::actDownExecute);
        QTest::newRow("group up") << focused(3, &TEditProductGroupsForm::actUpExecute);
        QTest::newRow("delete") << focused(3, &TEditProductGroupsForm::actDelExecute);
        QTest::newRow("block to a new parent") << Change([](TEditProductGroupsForm &f, TDM &) { f.SetGroupParent(1, 4); });
        QTest::newRow("subgroup to the top") << Change([](TEditProductGroupsForm &f, TDM &) { f.SetGroupParent(3, 0); });
        QTest::newRow("drop") << Change([](TEditProductGroupsForm &f, TDM &) { f.GroupDropped(2, 3); });
        QTest::newRow("parent's new code") << Change([](TEditProductGroupsForm &f, TDM &) { f.SetGroupCode(1, 10); });
        QTest::newRow("parent's new name") << Change([](TEditProductGroupsForm &f, TDM &) { f.SetGroupName(1, u"Крепёж"_s); });
        QTest::newRow("groups changed elsewhere, then a move") << Change([](TEditProductGroupsForm &f, TDM &dm) {
            QVERIFY(dm.ExecuteStatement(u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER + 2 WHERE SORTNUMBER > 3"_s));
            QVERIFY(dm.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (7, 'C', 0, 4)"_s));
            QVERIFY(dm.ExecuteStatement(u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (8, 'C1', 7, 5)"_s));
            QVERIFY(dm.ExecuteStatement(u"DELETE FROM PRODUCTGROUPS WHERE CODE = 2"_s));
            QVERIFY(dm.ExecuteStatement(u"UPDATE PRODUCTGROUPS SET SORTNUMBER = SORTNUMBER - 1 WHERE SORTNUMBER > 2"_s));
            dm.CommitWrite();
            f.FocusGroup(4);
            f.actUpExecute();
        });
    }
    void theTreeAfterAChangeIsTheTreeOfAFreshWindow()
    {
        QFETCH(std::function<void(TEditProductGroupsForm &, TDM &)>, change);
        // A second level, so that blocks of more than one level move.
        form->FocusGroup(2);
        form->actNewExecute();
        const QString before = everything(*form);
        change(*form, *dm);
        const QString after = everything(*form);
        QVERIFY(after != before);
        TEditProductGroupsForm fresh(*dm);
        QCOMPARE(after, everything(fresh));
    }

    void dropsGiveANewParentOrTheFirstPlace()
    {
        form->GroupDropped(3, 4);   // A2 onto B
        QCOMPARE(stored(), u"1/0 2/1 4/0 3/4"_s);
        form->GroupDropped(4, std::nullopt);   // B beside every group: first of the tree
        QCOMPARE(stored(), u"4/0 3/4 1/0 2/1"_s);
        form->GroupDropped(1, 2);   // A onto its own child: refused, but A takes the first place
        QCOMPARE(stored(), u"1/0 2/1 4/0 3/4"_s);
        QCOMPARE(shown(), u"1 >2 4 >3"_s);
    }
};

VITRELLA_QTEST_MAIN(TestGroupEditor)
#include "tst_groupeditor.moc"
