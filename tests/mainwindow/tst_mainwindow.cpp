/*
 * Qt Test suite that drives the whole main window, TMainForm, against a catalogue file built
 * afresh for each test. init clears the recorded questions, the answer and the tick flag and
 * resets the window settings with an empty basket; each test slot then calls makeCatalogue, starts
 * the program through StartProgram, acts through named actions, tree clicks and dialog responders,
 * checks the tree, views, basket, settings and files, and ends with finish. Question dialogs never
 * wait for a user: the responder installed in initTestCase records each one into asked and returns
 * answer. Responders a test installs are reset with an empty function right after the action that
 * uses them, so they do not reach later tests.
 */
#include "CatalogueFixture.h"
#include "MainWindowFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/CompanyWindows.h"
#include "admin/InputProductsWindow.h"
#include "admin/ProductDialog.h"
#include "basket/BasketView.h"
#include "basket/OrderCommands.h"
#include "basket/OrderDetailsDialog.h"
#include "basket/QuantityPanel.h"
#include "basket/OrderPrint.h"
#include "basket/QuickOrderDialog.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/Installer.h"
#include "exchange/LoadUpdateWindow.h"
#include "mainwindow/MainWindow.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"
#include "widgets/NavigationPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStatusBar>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One question as the query responder saw it: the dialog's window title and the text of its
// message label.
struct Answered {
    QString title;
    QString text;
};

// Company fields makeCatalogue writes. Tests pass them as brace lists in this member order, so {1,
// date} makes a customer's copy with prices of that date and {0, date, 1} an editable catalogue
// that shows subgroup products. The defaults give an editable catalogue, prices dated today and
// subgroup products off.
struct CatalogueSetup {
    qint32 readOnly = 0;
    QDate datePrices = QDate::currentDate();
    qint32 showChildGroupProducts = 0;
};

} // namespace

// Each slot gets a new catalogue in a new folder, so no test sees another's products, and init
// resets settings so no test sees another's basket.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // Replaced by every makeCatalogue, which drops the previous folder; tests write their extra
    // files into it with dir->file.
    std::unique_ptr<TestDir> dir;
    // The catalogue file StartProgram opens; taken from the new catalogue's DatabaseName.
    QString path;
    // Filled in order by the query responder; tests read asked.back() for the latest question and
    // asked.size() to count them.
    std::vector<Answered> asked;
    // Reset to Rejected by init; tests set Accepted where a confirmation must go through, as for
    // deleting, clearing the basket or closing.
    int answer = QDialog::Rejected;   // what the next questions get
    // When set, the responder ticks the dialog's cbIsShowMessage box before answering; init clears
    // it.
    bool tickBox = false;

    // A catalogue: groups 1 Крепёж > 2 Болты (3 products), 3 Пустая (none), 4 Инструмент (1).
    void makeCatalogue(const CatalogueSetup &setup)
    {
        // Assigning a new TestDir destroys the previous one, and path below then points into the
        // new folder.
        dir = std::make_unique<TestDir>();
        // The catalogue is created and connected; its DatabaseName is kept so the program later
        // opens this very file.
        const auto dm = ConnectNewCatalogue(*dir);
        path = dm->DatabaseName;
        // The existing company row is read and edited, so fields not set here keep the values the
        // new catalogue was created with.
        EnterpriseRow company = dm->qryEnterprise.Row();
        // The caption checks expect this name at the start of the window title, as in "ООО «Тест»
        // - электронный каталог".
        company.name = QStringLiteral("ООО «Тест»");
        company.readOnly = setup.readOnly;
        company.datePrices = setup.datePrices;
        company.showChildGroupProducts = setup.showChildGroupProducts;
        dm->qryEnterprise.Post(company);
        dm->qryProductGroups.Post({1, QStringLiteral("Крепёж"), 0, 1});
        // Stored with two leading spaces; the tree texts the tests compare read "Болты [3]".
        dm->qryProductGroups.Post({2, QStringLiteral("  Болты"), 1, 2});
        // Group 3 gets no products; treeShowsCountsAndLeavesOutEmptyGroups expects it left out of
        // the tree.
        dm->qryProductGroups.Post({3, QStringLiteral("Пустая"), 0, 3});
        dm->qryProductGroups.Post({4, QStringLiteral("Инструмент"), 0, 4});
        // 8 x 8 pixels of 3 bytes each make 192 bytes, all 90; encoded once and shared by every
        // product marked with a picture.
        const Bitmap bitmap{8, 8, 3, std::vector<uint8_t>(192, 90)};
        const QByteArray thumbnail = EncodeJpeg(bitmap, 80);
        // rest and isOrder decide the stock filter and picture the image filter: B-2 has no rest
        // and is not made to order, B-3 has no rest but is made to order, and only B-1 and T-1
        // have thumbnails.
        struct P {
            const char16_t *code, *name;
            qint32 group;
            double price, rest;
            qint16 isOrder;
            const char16_t *maker;
            bool picture;
        };
        // Prices used in worked totals elsewhere: B-1 10, B-2 30, B-3 20, T-1 99. T-1 has an empty
        // maker, so the maker box lists only ACME and Zeta.
        const P products[] = {
            {u"B-1", u"Болт М6", 2, 10, 5, 0, u"ACME", true},
            {u"B-2", u"Анкер", 2, 30, 0, 0, u"ACME", false},
            {u"B-3", u"Винт", 2, 20, 0, 1, u"Zeta", false},
            {u"T-1", u"Ящик", 4, 99, 2, 0, u"", true},
        };
        for (const P &p : products) {
            ProductRow row;
            row.code = QString::fromUtf16(p.code);
            row.name = QString::fromUtf16(p.name);
            row.productGroupCode = p.group;
            row.price = p.price;
            row.rest = p.rest;
            row.isOrder = p.isOrder;
            row.maker = QString::fromUtf16(p.maker);
            // A product without a picture keeps an empty smallImage, which the image filter and
            // the thumbnail check tell apart.
            if (p.picture)
                row.smallImage = thumbnail;
            dm->qryProduct.Insert(row);
        }
        // Committed and disconnected before the program starts, so the program reads the products
        // from the file and this attachment holds nothing open meanwhile.
        dm->CommitWrite();
        dm->Disconnect();
    }

    std::unique_ptr<TMainForm> startProgram() { return StartProgram(path); }

    // Takes the pointer by reference; tests assign a new startProgram() to the same variable
    // afterwards to simulate a restart.
    void finish(std::unique_ptr<TMainForm> &form) { FinishProgram(form); }

    // QTreeWidgetItemIterator walks every item depth first, collapsed children included, so the
    // list follows the tree's order whatever is expanded.
    QStringList treeTexts(TMainForm &form)
    {
        QStringList texts;
        for (QTreeWidgetItemIterator it(form.Tree()); *it; ++it)
            texts << (*it)->text(0);
        return texts;
    }

    // Unlike a sorted list, the codes stay in the products' visible order, so comparisons also
    // check the order the views use, as B-3 before B-1 under the stock filter.
    QStringList visibleCodes(TMainForm &form)
    {
        QStringList codes;
        for (int i : form.Products().Visible())
            codes << form.Products().Rows()[size_t(i)].code;
        return codes;
    }

private slots:
    // A pasted list: a preview line by line, then the found lines into the basket the
    // basket's way (file written, list columns and totals following); a refused or
    // unknown line is left out and said so.
    // The group shown goes into a PDF catalogue of cards where the user chose.
    void theProductsShownMakeAPdfCatalogue()
    {
        // Default setup: an editable catalogue with prices of today.
        makeCatalogue({});
        auto form = startProgram();
        const QString pdf = dir->file(QStringLiteral("Каталог.pdf"));
        QString offered;
        // The chooser is called with the folder and name the program offers; it records that offer
        // and returns the test's file, so no file dialog opens.
        SetOrderPdfChooser([&](QWidget *, const QString &start) {
            offered = start;
            return pdf;
        });
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Крепёж")));   // no products of its own
        form->Action(QStringLiteral("actCataloguePdf"))->trigger();   // nothing shown
        // With no products shown the program says so before offering a file, which is why offered
        // stays empty.
        QCOMPARE(asked.size(), size_t(1));
        QVERIFY(asked[0].text.startsWith(QStringLiteral("Нет товаров для каталога")));
        QVERIFY(offered.isEmpty());
        asked.clear();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->Action(QStringLiteral("actCataloguePdf"))->trigger();
        // Reset at once so later tests get the program's own chooser.
        SetOrderPdfChooser({});
        QVERIFY(offered.endsWith(QStringLiteral("/Каталог.pdf")));
        QCOMPARE(asked.size(), size_t(1));
        QVERIFY(asked[0].text.startsWith(QStringLiteral("Каталог сохранён в файл ")));
        // pdftotext must be on the PATH; "-" sends the extracted text to standard output, and the
        // wait is up to 30 seconds.
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(pdftotext.waitForFinished(30000));
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        QVERIFY2(text.contains(QStringLiteral("ООО «Тест»")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Каталог товаров: Болты")));
        // Each product still visible in Болты must appear in the PDF after "Код: ", so none of the
        // shown cards is missing.
        for (int i : form->Products().Visible())
            QVERIFY(text.contains(QStringLiteral("Код: ") + form->Products().Rows()[size_t(i)].code));
        finish(form);
    }

    void aPastedListOfCodesFillsTheBasket()
    {
        makeCatalogue({});
        auto form = startProgram();
        // B-1 is in the basket with 1 piece before the paste, so the pasted 4 pieces bring it to
        // 5.
        form->AddPieceToBasket(QStringLiteral("B-1"));
        QString preview, button;
        SetQuickOrderFormResponder([&](TQuickOrderForm &dialog) {
            // Six lines: a code with a space, a lowercase code with a semicolon, an unknown code,
            // a blank line, a quantity with a thousands space after a tab and a fractional
            // quantity; the preview counts the blank line under none of found, not found and
            // refused.
            dialog.memList->setPlainText(QStringLiteral("B-1 4\r\nb-2;2\r\nНЕТ-ТАКОГО 3\r\n\r\nT-1\t1 000\r\nB-3 2,5\r\n"));
            // The preview is rebuilt from the text at once, so the counts and the grid are read in
            // this responder and not after a timer.
            dialog.RefreshPreview();
            preview = dialog.lblCounts->text();
            // Row 2 is the third pasted line, the unknown code; column 6 holds the reason shown
            // for it.
            button = dialog.grdPreview->item(2, 6)->text();
            // The dialog is accepted only when its add button is enabled, so a preview with
            // nothing found would add nothing.
            return int(dialog.btnAdd->isEnabled() ? QDialog::Accepted : QDialog::Rejected);
        });
        form->Action(QStringLiteral("actQuickOrder"))->trigger();
        SetQuickOrderFormResponder({});
        // Found total: 4 x 10 for B-1, 2 x 30 for B-2 and 1000 x 99 for T-1 give 40 + 60 + 99000 =
        // 99 100.00.
        QCOMPARE(preview, QStringLiteral("Найдено: 3 на сумму 99 100.00 руб.; не найдено: 1; отклонено: 1"));
        QCOMPARE(button, QStringLiteral("Товар с кодом или штрихкодом «НЕТ-ТАКОГО» не найден"));
        QStringList lines;
        for (const BasketLine &line : form->BasketData().Lines())
            lines << line.code + u'=' + line.quantity.toString();
        // The refused line, B-3 with 2,5, is the one left out; B-1 shows 1 + 4 = 5.
        QCOMPARE(lines.join(u' '), QStringLiteral("B-1=5 B-2=2 T-1=1000"));
        QVERIFY(!form->BasketData().Lines()[2].smallImage.isEmpty());   // with its thumbnail, as a card adds it
        // A second Basket reads the file the window's basket wrote; its lookup accepts any code,
        // so the count of lines read back is the count written.
        Basket reread(form->BasketData().FilePath());
        reread.Reload([&](const QString &code) -> std::optional<BasketProduct> {
            return BasketProduct{code, code, 1, 1, 1, {}};
        });
        QCOMPARE(reread.Lines().size(), size_t(3));
        QVERIFY(asked.empty());   // nothing refused at adding
        finish(form);
    }

    void initTestCase()
    {
        // The executable's own path is passed so the settings and files of this run are kept
        // apart.
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        // Every question dialog is answered here: title and message are recorded, the don't-show
        // box is ticked when tickBox is set, and answer is returned without showing the dialog.
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            asked.push_back({dialog.windowTitle(), dialog.lblMessage->text()});
            if (tickBox)
                dialog.cbIsShowMessage->setChecked(true);
            return answer;
        });
    }

    void init()
    {
        asked.clear();
        answer = QDialog::Rejected;
        tickBox = false;
        ResetMainWindowSettings(true);   // every test starts with an empty basket
    }

    // readOnly 0 makes the supplier's editing mode: settings menu shown, price load allowed and no
    // price reminder.
    void editingModeShowsSettingsMenu()
    {
        makeCatalogue({});
        auto form = startProgram();
        QCOMPARE(form->windowTitle(), QStringLiteral("ООО «Тест» - электронный каталог"));
        QCOMPARE(form->StatusText()->text(), QStringLiteral("Режим редактирования данных"));
        QVERIFY(form->StatusText()->font().bold());
        QVERIFY(form->findChild<QMenu *>(QStringLiteral("menuSettings"))->menuAction()->isVisible());
        QVERIFY(form->Action(QStringLiteral("actLoadPrice"))->isEnabled());
        QVERIFY(asked.empty());   // no reminder in editing mode
        finish(form);
    }

    // The window shows before the products are read, and says meanwhile why it is empty.
    void theWindowSaysItIsReadingTheProductsUntilTheyAreShown()
    {
        makeCatalogue({});
        // Started by hand in place of StartProgram so the status bar can be read between startup
        // and the end of reading the products.
        auto form = std::make_unique<TMainForm>();
        form->DatabasePath = path;
        form->show();
        // RunStartup returns with the window shown but the products still being read, which is
        // when the status message is checked.
        QVERIFY(form->RunStartup());
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("Чтение товаров каталога..."));
        // Blocks until the products are read; the status message is then cleared and the mode
        // label shown.
        form->WaitForProducts();
        QCOMPARE(form->statusBar()->currentMessage(), QString());
        QVERIFY(form->StatusText()->isVisible());
        QCOMPARE(form->StatusText()->text(), QStringLiteral("Режим редактирования данных"));
        finish(form);
    }

    void customersCopyHidesAdministrationAndShowsPriceDate()
    {
        // A customer's copy with prices three days old; all editing actions must be both disabled
        // and hidden.
        makeCatalogue({1, QDate::currentDate().addDays(-3)});
        auto form = startProgram();
        QVERIFY(!form->findChild<QMenu *>(QStringLiteral("menuSettings"))->menuAction()->isVisible());
        for (const char *name : {"actNew", "actEdit", "actDel", "actEditProductGroups", "actSettings"}) {
            QAction *action = form->Action(QString::fromLatin1(name));
            QVERIFY2(!action->isEnabled() && !action->isVisible(), name);
        }
        QVERIFY(!form->Action(QStringLiteral("actImageEdit"))->isEnabled());
        QVERIFY(form->StatusText()->text().startsWith(QStringLiteral("Дата последнего обновления цен: ")));
        // The price date lies before today, so the label is styled red.
        QVERIFY(form->StatusText()->styleSheet().contains(QStringLiteral("red")));   // today is later
        finish(form);
    }

    // The reminder threshold lies between 9 and 10 days old; a date 12 days ahead also asks.
    void priceReminder_data()
    {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<bool>("asks");
        QTest::newRow("9 days ago") << 9 << false;
        QTest::newRow("10 days ago") << 10 << true;
        QTest::newRow("12 days ahead") << -12 << true;
    }

    void priceReminder()
    {
        QFETCH(int, daysAgo);
        QFETCH(bool, asks);
        makeCatalogue({1, QDate::currentDate().addDays(-daysAgo)});
        auto form = startProgram();
        QCOMPARE(!asked.empty(), asks);
        if (asks) {
            QCOMPARE(asked[0].title, QStringLiteral("Подтверждение"));
            // qAbs turns the -12 of the future date into 12, so the text reads 12 days in both
            // directions.
            QVERIFY(asked[0].text.startsWith(QStringLiteral("С момента последнего обновления цен прошло %1 дней.")
                                                 .arg(qAbs(daysAgo))));
        }
        finish(form);
    }

    void aLoadCutOffMidwayIsToldAtTheNextStart()
    {
        // Prices 30 days old would bring the reminder; the check below expects only the
        // interrupted-load question.
        makeCatalogue({1, QDate::currentDate().addDays(-30)});
        // A file named after the catalogue with ".loading" added marks a load that never finished.
        WriteBytes(path + QStringLiteral(".loading"), "2026-12-13T05:00:00");   // what a killed load leaves
        answer = QDialog::Rejected;
        auto form = startProgram();
        QCOMPARE(asked.size(), size_t(1));   // this question in place of the price reminder
        QCOMPARE(asked[0].text, QStringLiteral("Загрузка обновления была прервана, и каталог может содержать только "
                                               "часть изменений. Загрузить обновление ещё раз ?"));
        finish(form);
        // Removed so the marker cannot survive into another start.
        QFile::remove(path + QStringLiteral(".loading"));
    }

    void reminderTickedAndDeclinedNeverComesBack()
    {
        makeCatalogue({1, QDate::currentDate().addDays(-30)});
        // The responder ticks the don't-show box and declines, which must switch the reminder off
        // for good.
        tickBox = true;
        auto form = startProgram();
        QCOMPARE(asked.size(), size_t(1));
        finish(form);
        // The setting is written to the ini file by the time the program has finished.
        QVERIFY(!AppIni().ReadBoolDef(QStringLiteral("IsShowRefreshPrice"), true));
        asked.clear();
        tickBox = false;
        // Same catalogue, same 30-day-old prices, yet the second start asks nothing.
        form = startProgram();
        QVERIFY(asked.empty());
        finish(form);
    }

    // A read-only file cannot take a load: the reminder says so and starts none.
    void reminderOnAReadOnlyFileOffersNoLoad()
    {
        makeCatalogue({1, QDate::currentDate().addDays(-30)});
        // Write permission taken away from everyone, so the catalogue cannot take a load.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        int loadWindows = 0;
        // Counts every load window that opens; answering Accepted to the reminder would open one
        // if the file were writable.
        SetLoadPriceFormResponder([&loadWindows](TLoadPriceForm &) {
            ++loadWindows;
            return int(QDialog::Rejected);
        });
        answer = QDialog::Accepted;
        auto form = startProgram();
        SetLoadPriceFormResponder({});
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].title, QStringLiteral("Сообщение"));
        QVERIFY(asked[0].text.contains(QStringLiteral("только для чтения")));
        QCOMPARE(loadWindows, 0);
        QVERIFY(!form->Action(QStringLiteral("actLoadPrice"))->isEnabled());
        finish(form);
        // Write permission restored for the owner once the program has finished.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    void failedConnectionShowsTheWarningAndEndsWithoutQuestion()
    {
        dir = std::make_unique<TestDir>();
        // A file name inside the new folder that was never created.
        path = dir->file(QStringLiteral("missing.fdb"));
        QString title, message, details;
        // The warning dialog is answered here, recording title, message and the details text
        // hidden behind its expand button.
        SetDbErrorDialogResponder([&](TDlgWarningDbForm &dialog) {
            title = dialog.windowTitle();
            message = dialog.lblMessage->text();
            details = dialog.memDetails->toPlainText();
            return int(QDialog::Accepted);
        });
        AppIni().WriteInteger(QStringLiteral("TMainFormState"), 0);
        auto form = std::make_unique<TMainForm>();
        form->DatabasePath = path;
        // RunStartup reports the failed connection by returning false.
        QVERIFY(!form->RunStartup());
        QCOMPARE(title, QStringLiteral("Предупреждение"));
        QCOMPARE(message, QStringLiteral("Файл каталога ") + path + QStringLiteral(" не найден. Приложение будет закрыто!"));
        // The engine's own words, naming the file it could not open, go behind "Подробнее >>".
        QVERIFY2(details.contains(path), qPrintable(details));
        // Set by the failed startup, so closing the window afterwards asks no exit question.
        QVERIFY(form->ClosingWithoutQuestion);
        form->show();
        form->close();
        QVERIFY(asked.empty());   // no exit question
        SetDbErrorDialogResponder({});
    }

    void treeShowsCountsAndLeavesOutEmptyGroups()
    {
        makeCatalogue({});
        auto form = startProgram();
        // Counts come only on groups with products of their own: Крепёж has none and no count,
        // Пустая has none anywhere and is left out.
        QCOMPARE(treeTexts(*form), (QStringList{QStringLiteral("Весь товар"), QStringLiteral("Крепёж"),
                                                QStringLiteral("Болты [3]"), QStringLiteral("Инструмент [1]")}));
        QTreeWidgetItem *root = form->Tree()->topLevelItem(0);
        QVERIFY(root->isSelected());
        QVERIFY(root->isExpanded());
        QVERIFY(!TreeNode(*form, QStringLiteral("Крепёж"))->isExpanded());
        finish(form);
    }

    // A tree click counts only on the node's text; a click elsewhere on the same row must leave
    // the search text and the start's whole catalogue alone.
    void clickOnTextSearchesClickBesideDoesNot()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->FindEdit()->setText(QStringLiteral("что-то"));
        QTreeWidgetItem *tools = TreeNode(*form, QStringLiteral("Инструмент"));
        // The text rectangle of the node, so both clicks fall on the same row at the same height.
        const QRect text = form->TreeNodeTextRect(tools);
        // Far right of the text: nothing happens.
        QTest::mouseClick(form->Tree()->viewport(), Qt::LeftButton, {}, QPoint(form->Tree()->viewport()->width() - 2, text.center().y()));
        QVERIFY(form->Products().Search().groupCodeLists.isEmpty());   // still the whole catalogue of the start
        QCOMPARE(form->FindEdit()->text(), QStringLiteral("что-то"));
        QTest::mouseClick(form->Tree()->viewport(), Qt::LeftButton, {}, text.center());
        QVERIFY(form->Products().IsOpen());
        QVERIFY(form->FindEdit()->text().isEmpty());   // the search box is cleared first
        // Only T-1 belongs to Инструмент, and the header carries the same count as the node.
        QCOMPARE(visibleCodes(*form), QStringList{QStringLiteral("T-1")});
        QCOMPARE(form->HeaderStrip()->text(), QStringLiteral("Инструмент [1]"));
        finish(form);
    }

    void groupWithoutOwnProductsEmptiesTheViews()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        QVERIFY(form->Products().IsOpen());
        // Крепёж has no products of its own: the product set is closed and the node is expanded to
        // show its subgroup.
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Крепёж")));
        QVERIFY(!form->Products().IsOpen());
        QVERIFY(TreeNode(*form, QStringLiteral("Крепёж"))->isExpanded());
        form->ClickTreeNode(form->Tree()->topLevelItem(0));
        QCOMPARE(visibleCodes(*form).size(), 4);   // "Весь товар" holds every product
        QVERIFY(asked.empty());
        finish(form);
    }

    void childProductsModeListsSubgroupsAndTheRootEverything()
    {
        // showChildGroupProducts on: no counts in the tree, and a parent group shows its
        // subgroups' products.
        makeCatalogue({0, QDate::currentDate(), 1});
        auto form = startProgram();
        QCOMPARE(treeTexts(*form), (QStringList{QStringLiteral("Весь товар"), QStringLiteral("Крепёж"),
                                                QStringLiteral("Болты"), QStringLiteral("Инструмент")}));
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Крепёж")));
        // Крепёж shows the 3 products of its subgroup Болты.
        QCOMPARE(visibleCodes(*form).size(), 3);
        form->ClickTreeNode(form->Tree()->topLevelItem(0));
        QVERIFY(asked.empty());   // the whole catalogue takes milliseconds: no question before it
        QCOMPARE(visibleCodes(*form).size(), 4);
        finish(form);
    }

    void makerChosenSearchesWithoutAsking()
    {
        makeCatalogue({});
        auto form = startProgram();
        QCOMPARE(form->MakersBox()->itemText(0), QStringLiteral("Все торговые марки"));
        // "Все торговые марки" plus ACME and Zeta; T-1's empty maker adds no entry.
        QCOMPARE(form->MakersBox()->count(), 3);
        form->MakersBox()->setCurrentText(QStringLiteral("Zeta"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnFind")), Qt::LeftButton);
        QVERIFY(asked.empty());
        QCOMPARE(visibleCodes(*form), QStringList{QStringLiteral("B-3")});
        finish(form);
    }

    void filtersHideAtOnceInBothViews()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        QCOMPARE(visibleCodes(*form).size(), 3);
        // B-3 has no rest either but is made to order, so it stays; the expected order puts B-3
        // before B-1.
        form->StockBox()->setChecked(true);   // B-2 has no stock and is not made to order
        QCOMPARE(visibleCodes(*form), (QStringList{QStringLiteral("B-3"), QStringLiteral("B-1")}));
        QCOMPARE(form->ListView()->RowCount(), 2);
        // Only B-1 of the remaining two has a thumbnail.
        form->ImageBox()->setChecked(true);
        QCOMPARE(visibleCodes(*form), QStringList{QStringLiteral("B-1")});
        QCOMPARE(form->ListView()->RowCount(), 1);
        finish(form);
    }

    void aSearchForWhatTheCodePageCannotHoldFindsNothingAndLeavesTheProgramUsable()
    {
        makeCatalogue({});
        auto form = startProgram();
        // The search text cannot be written in the catalogue's code page; the search must end with
        // no rows and no message, not a closed product set.
        form->FindEdit()->setText(QStringLiteral("Łódź"));   // outside the catalogue's code page
        form->btnFindClick();
        QCOMPARE(asked.size(), size_t(0));
        QVERIFY(form->Products().IsOpen());
        QCOMPARE(form->ListView()->RowCount(), 0);
        // Lowercase "болт" finds "Болт М6", and the program searches normally after the failed
        // search.
        form->FindEdit()->setText(QStringLiteral("болт"));
        form->btnFindClick();
        QCOMPARE(visibleCodes(*form), QStringList{QStringLiteral("B-1")});
        finish(form);
    }

    void sortEntriesOrderTheViews()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->SetActiveGroup(TMainForm::CatalogueList);
        form->SortBox()->setCurrentIndex(1);
        // setCurrentIndex alone emits no activated signal, which only a user's choice sends, so it
        // is emitted by hand here.
        emit form->SortBox()->activated(1);
        // Entry 1 is name ascending, and the card view takes the same sort as the list view.
        QCOMPARE(form->ListView()->Sort().key, ViewSort::Name);
        QVERIFY(!form->ListView()->Sort().descending);
        QCOMPARE(form->CardView()->Sort().key, ViewSort::Name);
        finish(form);
    }

    void basketPageSortsByTheChosenEntry()
    {
        makeCatalogue({});
        auto form = startProgram();
        for (const char *code : {"B-1", "B-2", "T-1"})   // Болт М6 10, Анкер 30, Ящик 99
            form->AddPieceToBasket(QString::fromLatin1(code));
        // Column 1 of the basket grid is the code column, so the list gives the basket rows in
        // their shown order.
        const auto basketCodes = [&form] {
            QStringList codes;
            const QAbstractItemModel *model = form->BasketView()->grid()->model();
            for (int row = 0; row < model->rowCount(); ++row)
                codes << model->index(row, 1).data().toString();   // the "Код" column
            return codes;
        };
        // Kept to show that sorting the basket does not change the catalogue list's sort.
        const ViewSort catalogueSort = form->ListView()->Sort();
        form->SetActiveGroup(TMainForm::BasketPage);
        // By name from А: Анкер (B-2), Болт М6 (B-1), Ящик (T-1).
        QCOMPARE(form->SortBox()->currentIndex(), 1);   // the basket starts by name, А to Я
        QCOMPARE(basketCodes(), (QStringList{u"B-2"_s, u"B-1"_s, u"T-1"_s}));

        const struct {
            int entry;
            QStringList codes;
        } cases[] = {
            {0, {u"T-1"_s, u"B-1"_s, u"B-2"_s}},   // name, Я to А
            {2, {u"T-1"_s, u"B-2"_s, u"B-1"_s}},   // price, highest first
            {3, {u"B-1"_s, u"B-2"_s, u"T-1"_s}},   // price, lowest first
        };
        for (const auto &c : cases) {
            form->SortBox()->setCurrentIndex(c.entry);
            emit form->SortBox()->activated(c.entry);
            QCOMPARE(basketCodes(), c.codes);
        }
        // The catalogue keeps its own sort; back on the basket page the box shows the basket's.
        QCOMPARE(form->ListView()->Sort().key, catalogueSort.key);
        QCOMPARE(form->ListView()->Sort().descending, catalogueSort.descending);
        form->SetActiveGroup(TMainForm::CatalogueList);
        form->SetActiveGroup(TMainForm::BasketPage);
        // Back on the basket page the box shows entry 3, the basket's last sort, not the
        // catalogue's.
        QCOMPARE(form->SortBox()->currentIndex(), 3);
        finish(form);
    }

    // On a first start on a 1400 x 1000 screen nothing is cut off or scrolled away:
    // the whole tool bar, the panel's captions, every grid column.
    void firstStartShowsEverythingWhole()
    {
        makeCatalogue({});
        auto form = startProgram();
        // Waited for so the widgets have their real widths before they are compared with their
        // size hints.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto *toolbar = form->findChild<QToolBar *>(QStringLiteral("MainToolbar"));
        QVERIFY(toolbar->width() >= toolbar->sizeHint().width());
        QVERIFY(form->SortBox()->width() >= form->SortBox()->sizeHint().width());
        auto *panel = form->findChild<TNavigationPanel *>(QStringLiteral("nbMain"));
        QVERIFY(panel->width() >= panel->CaptionsWidth());
        // The node's text fits, so it gets no hint.
        QVERIFY(form->TreeNodeHint(TreeNode(*form, QStringLiteral("Инструмент"))).isEmpty());

        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->AddPieceToBasket(QStringLiteral("B-1"));
        for (const auto page : {TMainForm::CatalogueList, TMainForm::BasketPage}) {
            form->SetActiveGroup(page);
            QCoreApplication::processEvents();
            QTableView *grid = page == TMainForm::BasketPage ? form->BasketView()->grid() : form->ListView()->grid();
            // A maximum of 0 means every column fits without horizontal scrolling, on both the
            // catalogue list and the basket page.
            QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
        }

        // A panel narrowed by the user: a cut-off group name shows whole as a hint.
        form->findChild<QSplitter *>(QStringLiteral("splitter"))->setSizes({150, form->width() - 150});
        QCoreApplication::processEvents();
        QTreeWidgetItem *bolts = TreeNode(*form, QStringLiteral("Болты"));
        // A long name set directly on the item makes the text wider than the narrowed panel.
        bolts->setText(0, QStringLiteral("Болты, винты и шпильки нержавеющие [3]"));
        QCOMPARE(form->TreeNodeHint(bolts), bolts->text(0));
        finish(form);
    }

    // A supplier's product commands: usable from the start, and the main window
    // shows what they did at once.
    void productCommandsShowTheirResultAtOnce()
    {
        makeCatalogue({});
        auto form = startProgram();
        QVERIFY(form->Action(QStringLiteral("actNew"))->isEnabled());
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Инструмент")));
        // A search text left in the box; adding a product must clear it so the new product is not
        // hidden.
        form->FindEdit()->setText(QStringLiteral("что-то"));
        // Fills code, name and rest only and presses OK; the test then expects the product in the
        // group shown, Инструмент.
        SetProductDialogResponder([](TProductForm &dialog) {
            dialog.edtCode->setText(QStringLiteral("N-1"));
            dialog.edtName->setText(QStringLiteral("Молоток"));
            dialog.edtRest->setText(QStringLiteral("3"));
            dialog.btnOK->click();
            return dialog.result();
        });
        form->Action(QStringLiteral("actNew"))->trigger();
        SetProductDialogResponder({});
        QCOMPARE(form->FindEdit()->text(), QString());
        QCOMPARE(form->Tree()->currentItem()->text(0), QStringLiteral("Инструмент [2]"));
        QCOMPARE(visibleCodes(*form), (QStringList{QStringLiteral("T-1"), QStringLiteral("N-1")}));
        QCOMPARE(form->CardView()->CurrentCode(), QStringLiteral("N-1"));

        answer = QDialog::Accepted;
        form->Action(QStringLiteral("actDel"))->trigger();
        // The delete question names the product; with answer Accepted it goes through and the
        // count drops back to 1.
        QCOMPARE(asked.back().text, QStringLiteral("Удалить товар 'Молоток' ?"));
        QCOMPARE(visibleCodes(*form), QStringList{QStringLiteral("T-1")});
        QCOMPARE(form->Tree()->currentItem()->text(0), QStringLiteral("Инструмент [1]"));
        finish(form);
    }

    void aPriceListImportShowsTheNewPricesWhereTheViewWas()
    {
        makeCatalogue({});
        const QString priceList = dir->file(QStringLiteral("prices.csv"));
        // Two lines of code;name;group;price; T-1's price uses a decimal comma.
        WriteBytes(priceList, QStringLiteral("T-1;Ящик;4;120,50\nB-1;Болт М6;2;11\n").toUtf8());
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Инструмент")));
        form->Action(QStringLiteral("actInputProducts"))->trigger();
        // A second trigger must bring the same import window forward, so exactly one visible one
        // is found below.
        form->Action(QStringLiteral("actInputProducts"))->trigger();   // the same window comes forward
        QList<TInputProductsForm *> windows;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<TInputProductsForm *>(window); found && found->isVisible())
                windows << found;
        QCOMPARE(windows.size(), 1);
        TInputProductsForm *import = windows.first();
        // A QPointer becomes null if the window is deleted, so the checks after finish work
        // whether or not it still exists.
        QPointer<TInputProductsForm> watched(import);
        import->edtFileName->setText(priceList);
        // Cleared so the file's four columns fill only code, name, group and price.
        for (QLineEdit *unused : {import->edtQuantityPack, import->edtDescription, import->edtMaker, import->edtRest,
                                  import->edtBarcode})
            unused->clear();
        import->btnReadClick();
        QCOMPARE(import->Rows().size(), size_t(2));
        import->btnSelectAllClick();
        import->btnInputClick();
        QCOMPARE(form->Tree()->currentItem()->text(0), QStringLiteral("Инструмент [1]"));
        // The current row is still T-1, now at 120.5 read from "120,50".
        QCOMPARE(form->Products().CurrentRow()->price, 120.5);

        // Closing the program closes the window that works on its catalogue.
        finish(form);
        QVERIFY(!watched || !watched->isVisible());
        // Deletes the window if it still exists; deleting a null pointer does nothing.
        delete watched.data();
    }

    void makingTheInstallerHandsOutACustomersCopy()
    {
        makeCatalogue({});
        auto form = startProgram();
        answer = QDialog::Rejected;
        form->Action(QStringLiteral("bbMakeInstall"))->trigger();
        QCOMPARE(asked.back().text, QStringLiteral("Создать установочный файл каталога ?"));
        // Declined: no backup of the catalogue is written.
        QVERIFY(!QFile::exists(dir->file(QStringLiteral("Vitrella.bak"))));

        answer = QDialog::Accepted;
        // The report names each file written where it is, and its button shows the installer.
        QString reported;
        QStringList shown;
        // Records each path shown instead of opening a file manager.
        class : public FileBrowser {
        public:
            QStringList *shown = nullptr;
            void ShowFile(const QString &path) override { shown->append(path); }
        } fileManager;
        fileManager.shown = &shown;
        SetDefaultFileBrowser(&fileManager);
        // The report comes in the warning dialog; the responder records title and message and
        // presses "Открыть папку", which must show the installer through the file browser above.
        SetDbErrorDialogResponder([&reported](TDlgWarningDbForm &dialog) {
            reported = dialog.windowTitle() + QStringLiteral(": ") + dialog.lblMessage->text();
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Открыть папку"))
                    button->click();
            return int(QDialog::Rejected);
        });
        form->Action(QStringLiteral("bbMakeInstall"))->trigger();
        SetDbErrorDialogResponder({});
        SetDefaultFileBrowser(nullptr);
        const QString documents = DocumentsDir();
        const QString linuxInstaller = JoinPath(documents, QStringLiteral("catalog.run"));
        // The expected text is built by InstallerReport from the installer, the script in the
        // program folder and the backup.
        QCOMPARE(reported, QStringLiteral("Сообщение: ") + InstallerReport({linuxInstaller, JoinPath(ProgramDir(), QStringLiteral("setup.iss")),
                                                              dir->file(QStringLiteral("Vitrella.bak")), {}}));
        QVERIFY2(reported.contains(linuxInstaller) && !reported.contains(QStringLiteral("catalog.exe:")), qPrintable(reported));
        QCOMPARE(shown, QStringList{linuxInstaller});
        QVERIFY(QFile::exists(dir->file(QStringLiteral("Vitrella.bak"))));
        QVERIFY(QFile::exists(JoinPath(documents, QStringLiteral("catalog.run"))));
        // The script is read as Windows-1251 lines; its second line carries the app name with the
        // company's name.
        const QStringList script = ReadWin1251Lines(JoinPath(ProgramDir(), QStringLiteral("setup.iss")));
        QCOMPARE(script.value(1), QStringLiteral("AppName=ООО «Тест» - электронный каталог"));
        // The rest of this run is the customer's, also once the window has heard of the
        // catalogue's own change of mode; the next start is the supplier's again.
        QTest::qWait(800);
        QVERIFY(!form->findChild<QMenu *>(QStringLiteral("menuSettings"))->menuAction()->isVisible());
        QCOMPARE(form->StatusText()->text(), QString());
        QVERIFY(!form->Action(QStringLiteral("actNew"))->isEnabled());
        finish(form);
        // A new start of the same catalogue is in the supplier's mode again.
        form = startProgram();
        QVERIFY(form->findChild<QMenu *>(QStringLiteral("menuSettings"))->menuAction()->isVisible());
        finish(form);
        // The script was written into the program folder, outside the test's folder, so it is
        // removed here.
        QFile::remove(JoinPath(ProgramDir(), QStringLiteral("setup.iss")));
    }

    void subgroupOptionRebuildsTheTreeAtOnce()
    {
        makeCatalogue({});
        auto form = startProgram();
        // While the option is off the tree shows counts such as " [3]".
        QVERIFY(treeTexts(*form).join(u'|').contains(QStringLiteral(" [")));   // counts while the option is off
        // Ticks the subgroup option and presses OK; the tree must lose every count without a
        // restart.
        SetSettingsFormResponder([](TSettingsForm &settings) {
            settings.chkShowChildGroupProducts->setChecked(true);
            settings.btnOk->click();
            return settings.result();
        });
        form->Action(QStringLiteral("actSettings"))->trigger();
        SetSettingsFormResponder({});
        QVERIFY2(!treeTexts(*form).join(u'|').contains(QStringLiteral(" [")), qPrintable(treeTexts(*form).join(u'|')));
        finish(form);
    }

    void viewSwitchKeepsTheCurrentProduct()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        // The current card is B-3; switching to the list must carry it over, and back from the
        // list B-1.
        QVERIFY(form->CardView()->SetCurrentCode(QStringLiteral("B-3")));
        form->SetActiveGroup(TMainForm::CatalogueList);
        QCOMPARE(form->ListView()->CurrentCode(), QStringLiteral("B-3"));
        QVERIFY(form->ListView()->SetCurrentCode(QStringLiteral("B-1")));
        form->SetActiveGroup(TMainForm::CatalogueImages);
        QCOMPARE(form->CardView()->CurrentCode(), QStringLiteral("B-1"));
        form->SetActiveGroup(TMainForm::BasketPage);
        // The basket page has its own header, and adding products is disabled there.
        QCOMPARE(form->HeaderStrip()->text(), QStringLiteral("Корзина"));
        QVERIFY(!form->Action(QStringLiteral("actNew"))->isEnabled());
        finish(form);
    }

    // The list view reads the products where they are: after they were read again
    // it shows them as they are now, not the rows of before.
    void refreshShowsTheProductsReadAgainInTheListView()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->SetActiveGroup(TMainForm::CatalogueList);
        {
            // A separate attachment deletes B-1 and commits, as another program would, so the
            // window still has the old rows until it is refreshed.
            FbDatabase other;
            other.connect(path);
            FbTransaction write(other, FbTransaction::Kind::Write);
            other.executeImmediate(write, QStringLiteral("DELETE FROM PRODUCTS WHERE CODE = 'B-1'"));
            write.commit();
        }
        form->Action(QStringLiteral("actRefresh"))->trigger();
        // Two products left in Болты after the refresh, and B-1 can no longer be made current.
        QCOMPARE(form->Products().Selected().size(), size_t(2));   // the list was read again
        QCOMPARE(form->ListView()->RowCount(), 2);
        QVERIFY(!form->ListView()->SetCurrentCode(QStringLiteral("B-1")));
        finish(form);
    }

    void setReadOnlyTwiceLeavesTheModeAsItWas()
    {
        makeCatalogue({});
        auto form = startProgram();
        QAction *toggle = form->Action(QStringLiteral("actSetReadOnly"));
        // The action has no text of its own.
        QVERIFY(toggle->text().isEmpty());
        toggle->trigger();
        // Triggered twice, the mode is switched and switched back, so the stored readOnly must be
        // 0 again.
        toggle->trigger();
        finish(form);
        // The company row is read from the file after the program finished, not from the window.
        TDM dm;
        dm.DatabaseName = path;
        dm.Connect();
        QCOMPARE(dm.qryEnterprise.Row().readOnly, 0);
    }

    void cardButtonsAddPiecesAndPacks()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->AddPieceToBasket(QStringLiteral("B-1"));
        // B-1 has no pack size, so a pack adds one piece: 1 + 1 = 2.
        form->AddPackToBasket(QStringLiteral("B-1"));   // no packs: one pack is one piece
        const Basket &basket = form->BasketData();
        QCOMPARE(basket.Lines().size(), size_t(1));
        QCOMPARE(basket.Lines()[0].quantity.toString(), QStringLiteral("2"));
        // The last entry was made in packs, and the basket records that.
        QVERIFY(basket.LastEntryInPacks);
        const QString caption = form->findChild<QToolButton *>(QStringLiteral("nbMainBasket"))->text();
        // Two pieces at 10 make a caption starting "Корзина (20".
        QVERIFY2(caption.startsWith(QStringLiteral("Корзина (20")) && caption.endsWith(QStringLiteral(" руб.)")), qPrintable(caption));
        QVERIFY(form->Action(QStringLiteral("actClearBasket"))->isEnabled());
        // The basket file holds one code=quantity line ending in CRLF.
        QCOMPARE(ReadBytes(form->DefaultOrderFile), QByteArray("B-1=2\r\n"));
        finish(form);
    }

    void listViewEntriesReachTheBasketAndRefusalsShowABalloon()
    {
        makeCatalogue({});
        auto form = startProgram();
        PrepareBalloonHints();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Болты")));
        form->SetActiveGroup(TMainForm::CatalogueList);
        QAbstractItemModel *model = form->ListView()->grid()->model();
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 1).data().toString() == QStringLiteral("B-3"))
                row = r;
        QVERIFY(row >= 0);
        // Column 1 holds the code and column 3 the basket quantity; setting it adds B-3 to the
        // empty basket.
        QVERIFY(model->setData(model->index(row, 3), QStringLiteral("3"), Qt::EditRole));
        QCOMPARE(form->BasketData().Lines()[0].quantity.toString(), QStringLiteral("3"));
        QCOMPARE(model->index(row, 3).data().toString(), QStringLiteral("3"));
        QCOMPARE(form->ListView()->FooterText(QStringLiteral("QuantityBasket")), QStringLiteral("3"));
        // A negative quantity is refused: the basket keeps 3 and a balloon explains why.
        model->setData(model->index(row, 3), QStringLiteral("-1"), Qt::EditRole);
        QCOMPARE(form->BasketData().Lines()[0].quantity.toString(), QStringLiteral("3"));   // refused, unchanged
        QVERIFY(BalloonA()->isVisible());
        QCOMPARE(BalloonA()->title(), QStringLiteral("Неверное значение"));
        QCOMPARE(BalloonA()->text(), QStringLiteral("Количество не может быть отрицательным"));
        // Typed into the cell: the balloon points at that cell's editor.
        BalloonA()->hide();
        QTableView *grid = form->ListView()->grid();
        // Editing through a real cell editor to check where the balloon points.
        grid->setCurrentIndex(model->index(row, 3));
        grid->edit(model->index(row, 3));
        QLineEdit *editor = nullptr;
        // The open editor is the visible line edit in the grid's viewport.
        for (QLineEdit *open : grid->viewport()->findChildren<QLineEdit *>())
            if (open->isVisible())
                editor = open;
        QVERIFY(editor);
        editor->setText(QStringLiteral("-2"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(form->BasketData().Lines()[0].quantity.toString(), QStringLiteral("3"));
        QVERIFY(BalloonA()->isVisible());
        const QRect cell(grid->viewport()->mapToGlobal(grid->visualRect(model->index(row, 3)).topLeft()),
                         grid->visualRect(model->index(row, 3)).size());
        // The cell is taken in global coordinates and widened by 2 pixels on each side and 4 above
        // and below before the tip is looked for in it.
        QVERIFY(cell.adjusted(-2, -4, 2, 4).contains(BalloonA()->TipPoint()));
        model->setData(model->index(row, 3), QString(), Qt::EditRole);   // emptied: the line stays with 0
        QCOMPARE(form->BasketData().Lines().size(), size_t(1));
        QCOMPARE(form->BasketData().Lines()[0].quantity.toString(), QStringLiteral("0"));
        QVERIFY(model->index(row, 3).data().toString().isEmpty());
        finish(form);
    }

    void quantityPanelFollowsTheCurrentProduct()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->ClickTreeNode(TreeNode(*form, QStringLiteral("Инструмент")));
        TQuantityPanel *panel = form->QuantityPanel();
        // T-1 is current and not in the basket yet, so the panel starts at 0.
        QCOMPARE(panel->edtQuantity->value(), 0);
        panel->edtQuantity->setValue(5);   // what typing 5 does, without depending on keyboard focus
        QCOMPARE(form->BasketData().Lines().size(), size_t(1));
        QCOMPARE(form->BasketData().Lines()[0].code, QStringLiteral("T-1"));
        QCOMPARE(form->BasketData().Lines()[0].quantity.toString(), QStringLiteral("5"));
        finish(form);
    }

    void basketComesBackAfterARestartAndClearingEmptiesIt()
    {
        makeCatalogue({});
        auto form = startProgram();
        form->AddPieceToBasket(QStringLiteral("T-1"));
        // Two lines, written to the basket file, which the next start reads back.
        form->AddPieceToBasket(QStringLiteral("B-2"));
        finish(form);
        form = startProgram();
        QCOMPARE(form->BasketData().Lines().size(), size_t(2));
        answer = QDialog::Accepted;
        form->Action(QStringLiteral("actClearBasket"))->trigger();
        QVERIFY(form->BasketData().IsEmpty());
        // Clearing the basket removes its file, so a restart would find an empty basket.
        QVERIFY(!QFile::exists(form->DefaultOrderFile));
        QVERIFY(!form->Action(QStringLiteral("actClearBasket"))->isEnabled());
        finish(form);
    }

    // A workbook order written under a Russian locale (a decimal comma for the C
    // library) opens again into the basket, read by the reading process.
    void anOrderWorkbookWrittenByTheProgramOpensAgain()
    {
        makeCatalogue({});
        auto form = startProgram();
        // The C library's locale is Russian while the workbook is written and read, so decimal
        // commas are in play.
        const RussianCLocale russian;
        // Without such a locale installed the test fails with that message.
        QVERIFY2(russian.installed(), RussianCLocale::Missing);
        form->AddPieceToBasket(QStringLiteral("B-1"));
        form->AddPieceToBasket(QStringLiteral("B-1"));
        form->AddPieceToBasket(QStringLiteral("T-1"));
        const QString file = dir->file(QStringLiteral("Заказ.xlsx"));
        // Shows nothing, so no file manager opens when the workbook is written.
        class : public FileBrowser {
            void ShowFile(const QString &) override {}
        } noFileManager;
        SetDefaultFileBrowser(&noFileManager);
        SetInformationFormResponder([&file](TInformationForm &dialog) {
            dialog.edtName->setText(QStringLiteral("ООО «Покупатель»"));
            dialog.edtFile->setText(file);
            dialog.btnOk->click();
            return dialog.result();
        });
        // The question after writing is declined, so no mail is sent.
        answer = QDialog::Rejected;   // no mail
        form->Action(QStringLiteral("actMail"))->trigger();
        SetInformationFormResponder({});
        SetDefaultFileBrowser(nullptr);
        // An xlsx file is a zip archive and starts with "PK".
        QVERIFY(ReadBytes(file).startsWith("PK"));

        // B-2 is added afterwards; opening the workbook with the replace question accepted must
        // drop it.
        form->AddPieceToBasket(QStringLiteral("B-2"));
        SetOpenOrderChooser([&file](QWidget *, const QString &, const QString &, const QString &) { return file; });
        asked.clear();
        answer = QDialog::Accepted;
        form->Action(QStringLiteral("actOpen"))->trigger();
        SetOpenOrderChooser({});
        QCOMPARE(asked.size(), size_t(1));   // only whether to replace the basket
        QStringList lines;
        for (const BasketLine &line : form->BasketData().Lines())
            lines << line.code + u'=' + line.quantity.toString();
        QCOMPARE(lines.join(u' '), QStringLiteral("B-1=2 T-1=1"));
        // The basket file starts with the partner's name; the lines from the third on are the
        // products.
        const QStringList basketFile = ReadWin1251Lines(form->DefaultOrderFile);
        QCOMPARE(basketFile.first(), QStringLiteral("Partner=ООО «Покупатель»"));
        QCOMPARE(basketFile.mid(2), (QStringList{QStringLiteral("B-1=2"), QStringLiteral("T-1=1")}));
        QVERIFY(form->Action(QStringLiteral("actClearBasket"))->isEnabled());
        finish(form);
    }

    void closingAsksAndKeepsPlacement()
    {
        makeCatalogue({});
        auto form = startProgram();
        answer = QDialog::Rejected;
        // Declining the exit question keeps the window open, and close returns false.
        QVERIFY(!form->close());
        QCOMPARE(asked.back().text, QStringLiteral("Выйти из программы ?"));
        form->move(40, 30);
        answer = QDialog::Accepted;
        QVERIFY(form->close());
        // The saved left edge equals the window's position after the move.
        QCOMPARE(AppIni().ReadIntegerDef(QStringLiteral("TMainFormLeft"), -1), form->x());
        QVERIFY(AppIni().ValueExists(QStringLiteral("nbMainWidth")));
        // The stock box was left unticked, so IsStock is saved as false.
        QVERIFY(!AppIni().ReadBoolDef(QStringLiteral("IsStock"), true));   // the box as it was left
        form.reset();
    }
};

// Builds the test program's main function for this class.
VITRELLA_QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
