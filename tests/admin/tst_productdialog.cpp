/*
 * Qt tests of the product dialog, each run on a fresh catalogue that init fills with groups 1 and
 * 2 and the product A-1. A test sets a product-dialog responder and then calls Execute; the
 * responder receives the form, types into its widgets, presses buttons and returns form.result(),
 * which Execute's return value follows. Query and database-error dialogs are answered by
 * responders set in initTestCase that add each message to errors. Asserts inside a responder sit
 * in lambdas called at once, because QCOMPARE and QVERIFY return on failure while the responder
 * must return an int. cleanup clears the responders so that none reaches a later test.
 */
#include "CatalogueFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/GroupDialog.h"
#include "admin/ProductEditing.h"
#include "admin/ProductDialog.h"
#include "browse/ProductWindow.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::StringLiterals;

// The product dialog on a catalogue with groups 1 Крепёж and 2 Инструмент and the
// product A-1 in group 1.
class TestProductDialog : public QObject {
    Q_OBJECT

private:
    // Remade in init, so every test works on its own catalogue file; dm is reset in cleanup after
    // Disconnect.
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    // Text of every query or database-error message seen since init, in the order shown.
    QStringList errors;

    // Both strings stay empty when no balloon was visible after the press.
    struct Balloon {
        QString title, text;
    };
    // Presses "ОК" in the shown dialog and reports the balloon it raised, if any.
    static Balloon pressOk(TProductForm &form)
    {
        // Hides any balloon left from an earlier press, so a visible balloon afterwards can only
        // come from this press.
        BalloonA()->hide();
        form.btnOK->click();
        return BalloonA()->isVisible() ? Balloon{BalloonA()->title(), BalloonA()->text()} : Balloon{};
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        PrepareBalloonHints();
        // Accepts every query; the conflict test replaces this responder for its own run and puts
        // it back before its checks.
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            errors << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        // Errors with the cause behind "Подробнее >>".
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            errors << dialog.lblMessage->text();
            return int(QDialog::Rejected);
        });
    }

    void init()
    {
        // Cleared for each test, so the count of messages covers one test only.
        errors.clear();
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        dm->qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        dm->qryProductGroups.Post({2, u"Инструмент"_s, 0, 2});
        ProductRow row;
        row.code = u"A-1"_s;
        row.name = u"Болт"_s;
        row.productGroupCode = 1;
        row.maker = u"ACME"_s;
        row.price = 1234.5;
        row.quantityPack = 10;
        row.isOrder = 5;   // an older copy's odd value
        // The edit test expects this row to be saved back with isOrder 1.
        dm->qryProduct.Insert(row);
        dm->CommitWrite();
    }

    void cleanup()
    {
        // Empty responders, so a dialog opened later finds none of this test's lambdas, some of
        // which capture locals that are gone by then.
        SetProductDialogResponder({});
        SetGroupDialogResponder({});
        SetPictureFileChooser({});
        dm->Disconnect();
        dm.reset();
    }

    void newProductIsCheckedAndStored()
    {
        std::optional<ProductRow> saved;
        SetProductDialogResponder([&](TProductForm &form) {
            // The starting record: default group, price 0, pack 1, not on order.
            [&] {
                QCOMPARE(form.windowTitle(), u"Новый"_s);
                // Execute below is given group 2, and the group box starts on it.
                QCOMPARE(form.lkpProductGroups->currentText(), u"Инструмент"_s);
                QCOMPARE(form.edtPrice->text(), u"0.00"_s);
                QCOMPARE(form.edtQuantityPack->text(), u"1"_s);
                QVERIFY(!form.chkIsOrder->isChecked());
                // The maker list already holds A-1's maker, at index 0.
                QCOMPARE(form.lkpMaker->findText(u"ACME"_s), 0);
            }();
            form.show();
            // Each press is followed by fixing one field, so each balloon is the first check that
            // fails on that state: no code, the existing code A-1, no name, no group, then a price
            // that is no number.
            const Balloon noCode = pressOk(form);
            form.edtCode->setText(u"A-1"_s);
            const Balloon duplicate = pressOk(form);
            form.edtCode->setText(u"B-2"_s);
            const Balloon noName = pressOk(form);
            form.edtName->setText(u"Гайка М6"_s);
            form.lkpProductGroups->setCurrentIndex(-1);
            const Balloon noGroup = pressOk(form);
            // Index 0 is stored as group 1, as the check of productGroupCode below shows.
            form.lkpProductGroups->setCurrentIndex(0);
            form.edtPrice->setText(u"1,5x"_s);
            const Balloon badNumber = pressOk(form);
            [&] {
                QCOMPARE(noCode.title, u"Поле \"Код\" не заполнено"_s);
                QCOMPARE(duplicate.title, u"Номенклатура с таким кодом уже создана"_s);
                QCOMPARE(noName.title, u"Поле \"Наименование\" не заполнено"_s);
                QCOMPARE(noGroup.title, u"Поле \"Группа\" не заполнено"_s);
                QCOMPARE(badNumber.title, u"Неверное значение"_s);
            }();
            // Digits grouped by a space with a decimal comma; the stored price below is 1250.5.
            form.edtPrice->setText(u"1 250,50"_s);
            form.lkpMaker->setCurrentText(u"Новая марка"_s);
            form.chkIsOrder->setChecked(true);
            form.memolDescription->setPlainText(u"Оцинкованная"_s);
            // With every field valid, this press is expected to store the row and close with
            // Accepted.
            form.btnOK->click();
            return form.result();
        });
        TProductForm form(*dm);
        // afterSave receives the saved row; the test only checks that it was called.
        form.afterSave = [&saved](const ProductRow &row) { saved = row; };
        QVERIFY(form.Execute(true, QString(), 2));
        QVERIFY(saved);
        const std::optional<ProductRow> stored = dm->qryProduct.Read(u"B-2"_s);
        QVERIFY(stored);
        QCOMPARE(stored->name, u"Гайка М6"_s);
        QCOMPARE(stored->productGroupCode, 1);
        QCOMPARE(stored->price, 1250.5);
        // Left untouched, the pack quantity keeps its starting 1.
        QCOMPARE(stored->quantityPack, 1.0);
        QCOMPARE(stored->maker, u"Новая марка"_s);
        QCOMPARE(stored->isOrder, qint16(1));
        QCOMPARE(stored->isStock, qint16(0));
        QCOMPARE(stored->description, u"Оцинкованная"_s);
    }

    void editingKeepsTheRestAndCancelDropsEverything()
    {
        SetProductDialogResponder([](TProductForm &form) {
            form.edtName->setText(u"Болт М8"_s);
            form.edtCode->setText(u"A-8"_s);   // the code of an existing product may change
            form.btnOK->click();
            return form.result();
        });
        TProductForm form(*dm);
        // false with a code opens the existing product A-1 for editing.
        QVERIFY(form.Execute(false, u"A-1"_s));
        const std::optional<ProductRow> stored = dm->qryProduct.Read(u"A-8"_s);
        QVERIFY(stored);
        QCOMPARE(stored->name, u"Болт М8"_s);
        QCOMPARE(stored->maker, u"ACME"_s);
        QCOMPARE(stored->price, 1234.5);
        QCOMPARE(stored->isOrder, qint16(1));   // on order stays on order, as 1
        // Saving under a new code leaves no row under the old one.
        QVERIFY(!dm->qryProduct.Read(u"A-1"_s));

        SetProductDialogResponder([](TProductForm &form) {
            form.edtName->setText(u"Другое"_s);
            form.btnClose->click();
            return form.result();
        });
        TProductForm cancelled(*dm);
        // Closing makes Execute return false, and the typed name is not stored.
        QVERIFY(!cancelled.Execute(false, u"A-8"_s));
        QCOMPARE(dm->qryProduct.Read(u"A-8"_s)->name, u"Болт М8"_s);
    }

    void pictureFromAFileAndAFileThatIsNone()
    {
        const QString good = dir->file(u"photo.jpg"_s);
        // A 300 by 200 three-channel picture of a single grey, written as a JPEG at quality 90.
        Bitmap bitmap{300, 200, 3, std::vector<uint8_t>(300 * 200 * 3, 120)};
        WriteBytes(good, EncodeJpeg(bitmap, 90));
        const QString bad = dir->file(u"bad.jpg"_s);
        WriteBytes(bad, "no picture");
        SetProductDialogResponder([&](TProductForm &form) {
            [&] {
                // LoadPictureFile returns false for bytes that are no JPEG; its message reaches
                // errors through the query responder.
                QVERIFY2(!form.LoadPictureFile(bad), "a file that is no picture");
                QVERIFY(!form.imgProduct->HasPicture());
                // actLoadFile takes its file name from this chooser.
                SetPictureFileChooser([&good](QWidget *) { return good; });
                form.actLoadFile->trigger();
                QVERIFY(form.imgProduct->HasPicture());
            }();
            form.btnOK->click();
            return form.result();
        });
        TProductForm form(*dm);
        QVERIFY(form.Execute(false, u"A-1"_s));
        // Once what the file is not, not "no JPEG … : no JPEG" twice.
        QCOMPARE(errors, QStringList{u"Файл "_s + bad + u" не является изображением JPEG!"_s});
        const ProductRow stored = *dm->qryProduct.Read(u"A-1"_s);
        // The stored thumbnail comes out at 150 by 100 from the 300 by 200 file, while image keeps
        // the file's bytes unchanged.
        QCOMPARE(JpegSize(stored.smallImage), QSize(150, 100));
        QCOMPARE(stored.image, ReadBytes(good));
        // Saving a picture also stamps today's date and a checksum that is not empty.
        QCOMPARE(stored.updateDate, QDate::currentDate());
        QVERIFY(!stored.checksum.isEmpty());
    }

    void theGroupBoxOpensAndAddsGroups()
    {
        SetGroupDialogResponder([](TEditProductGroupForm &group) {
            group.edtName->setText(u"Шурупы"_s);
            group.lkpParent->setCurrentIndex(group.lkpParent->findText(u"Крепёж"_s));
            // setCurrentIndex does not emit activated, so the test emits it as a user's pick
            // would.
            emit group.lkpParent->activated(group.lkpParent->currentIndex());
            group.btnOK->click();
            return group.result();
        });
        SetProductDialogResponder([](TProductForm &form) {
            // Opens the group dialog, which the group responder above answers.
            form.btnGroupAdd->click();
            [&] {
                QCOMPARE(form.lkpProductGroups->currentText(), u"Шурупы"_s);
                form.lkpProductGroups->setCurrentIndex(-1);
                // With no group selected, the open button is disabled.
                QVERIFY(!form.btnGroupOpen->isEnabled());
            }();
            form.btnClose->click();
            return form.result();
        });
        TProductForm form(*dm);
        // Close makes Execute return false, yet the group added meanwhile stays in the catalogue.
        QVERIFY(!form.Execute(false, u"A-1"_s));
        dm->qryProductGroups.Reread();
        // Code 3 follows the two groups made in init.
        const ProductGroupRow *added = dm->qryProductGroups.Find(3);
        QVERIFY(added);
        QCOMPARE(added->name, u"Шурупы"_s);
        QCOMPARE(added->parentCode.value_or(0), 1);
        QCOMPARE(added->sortNumber, 2);   // right after its parent
    }

    // Another editor saves A-1 while the dialog is open on it: "ОК" asks, and either shows
    // their version or keeps the typed one; the next "ОК" stores without asking again.
    void aProductChangedMeanwhileOffersTheirVersionOrKeepsTyping_data()
    {
        // theirs is the answer to the conflict question: Accepted shows the other editor's
        // version, Rejected keeps the typed values.
        QTest::addColumn<bool>("theirs");
        QTest::newRow("their version") << true;
        QTest::newRow("keep editing") << false;
    }
    void aProductChangedMeanwhileOffersTheirVersionOrKeepsTyping()
    {
        QFETCH(bool, theirs);
        // A second connection to the same file plays the other editor.
        TDM other;
        other.DatabaseName = dm->DatabaseName;
        other.Connect();
        SetQueryDialogResponder([&](TDlgQueryForm &dialog) {
            errors << dialog.lblMessage->text();
            return int(theirs ? QDialog::Accepted : QDialog::Rejected);
        });
        QString nameAfterConflict;
        SetProductDialogResponder([&](TProductForm &form) {
            ProductRow changed = *other.qryProduct.Read(u"A-1"_s);
            changed.price = 99;
            // Saved with price 99 after the form has loaded A-1 and before its first OK.
            SaveProduct(other, changed.code, changed, ProductStamp(other, changed.code));
            form.edtName->setText(u"Болт М8"_s);
            form.btnOK->click();
            // Taken after the first OK, once the question has been answered.
            nameAfterConflict = form.edtName->text();
            if (form.result() == QDialog::Accepted)
                return form.result();   // stored over the other's change: the check below fails
            // The second OK, which the test expects to store the row without asking again.
            form.btnOK->click();
            return form.result();
        });
        TProductForm form(*dm);
        const bool stored = form.Execute(false, u"A-1"_s);
        // Puts the default responder back before the checks, because a failing QVERIFY returns at
        // once and this responder captures theirs, a local of this test.
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            errors << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        QVERIFY(stored);
        QCOMPARE(errors.size(), 1);   // asked once, the second "ОК" compares with the version shown
        QVERIFY2(errors[0].startsWith(u"Товар «Болт» изменил(а) SYSDBA в "_s), qPrintable(errors[0]));
        const ProductRow now = *other.qryProduct.Read(u"A-1"_s);
        // Accepting loaded the other version into the form, so the name is the old one and the
        // second OK stores price 99 with it.
        if (theirs) {
            QCOMPARE(nameAfterConflict, u"Болт"_s);
            QCOMPARE(now.name, u"Болт"_s);
            QCOMPARE(now.price, 99.0);
        } else {
            QCOMPARE(nameAfterConflict, u"Болт М8"_s);
            QCOMPARE(now.name, u"Болт М8"_s);
            QCOMPARE(now.price, 1234.5);   // the user's choice, made knowing of the other's change
        }
    }
};

VITRELLA_QTEST_MAIN(TestProductDialog)
#include "tst_productdialog.moc"
