// The order details dialog, "Сохранить и отправить заказ" and "Открыть заказ",
// with stand-ins for the file choosers, the file manager and the mail program.

#include "QtTestMain.h"
#include "TestSupport.h"

#include "basket/OrderCommands.h"
#include "basket/OrderDetailsDialog.h"
#include "basket/OrderFile.h"
#include "basket/OrderMail.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"

#include <QSettings>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The enterprise e-mail address posted to the catalogue in initTestCase; saveAndSend expects the
// sent message to be addressed to it.
const QString Email = u"orders@vitrella.example"_s;
// Balloon titles: a balloon's key is the object name of the control it points at followed by its
// title, which is how okChecksInOrder and emptyBasketShowsABalloon identify it.
const QString CannotCreate = u"Невозможно создать заказ"_s;
const QString BadPath = u"Неверный путь к файлу"_s;

// One record for each question or warning a responder answered: its title, its text, and whether
// the main window was enabled at that moment, so tests can tell whether windows were re-enabled
// before a warning appeared.
struct Asked {
    QString title;
    QString text;
    bool mainWindowEnabled = true;
};

struct ChooserCall {
    QString startPath, filter, defaultExt;
};

class RecordingBrowser : public FileBrowser {
public:
    void ShowFile(const QString &path) override { shown << path; }
    QStringList shown;
};

// Notes which windows were still enabled while the message was handed over.
class RecordingMail : public MailHandler {
public:
    // Any top-level window that is enabled here is listed; the tests expect an empty list, so the
    // message must be handed over while all windows are disabled. It returns the preset failure,
    // which is empty unless a test sets one.
    std::optional<MailFailure> Send(const MailMessage &message) override
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isEnabled())
                enabledDuringSend << QString::fromLatin1(window->metaObject()->className()) + u' ' + window->objectName();
        sent.push_back(message);
        return failure;
    }
    std::vector<MailMessage> sent;
    QStringList enabledDuringSend;
    std::optional<MailFailure> failure;
};

// Builds a basket line with a pack quantity of 1; marked sets isDelete, and saveAndSend's expected
// text order shows that such a line (B-2) is left out.
BasketLine Line(const QString &code, const QString &name, qint64 quantity, bool marked = false)
{
    BasketLine line;
    line.code = code;
    line.name = name;
    line.quantity = Money::fromInt(quantity);
    line.quantityPack = Money::fromInt(1);
    line.isDelete = marked;
    return line;
}

// Turns the recorded dialogs into "title: text" strings, so one QCOMPARE checks the content, the
// count and the order of every dialog shown.
QStringList asText(const std::vector<Asked> &asked)
{
    QStringList texts;
    for (const Asked &a : asked)
        texts << a.title + u": "_s + a.text;
    return texts;
}

} // namespace

class TestOrder : public QObject {
    Q_OBJECT

private:
    // The catalogue folder lives for the whole run, because the database is created and connected
    // only once.
    std::unique_ptr<TestDir> catalogueDir;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TestDir> dir;   // order files, fresh for every test
    std::vector<Asked> asked;
    // The reply every query dialog returns; Rejected, the value init restores, acts as "No".
    int answer = QDialog::Rejected;
    QString chosen;                 // what the file choosers return
    std::vector<ChooserCall> saveCalls, openCalls;
    RecordingBrowser browser;
    RecordingMail mail;
    QString pressInWarning;         // the button of a details warning that its responder presses
    QWidget *mainWindow = nullptr;
    QWidget *basketGrid = nullptr;
    QStringList sheet;              // what the workbook reader finds: rows of tab-separated cells

    // Stands in for the reading process: the cells of sheet, or its refusal for "!damaged".
    WorkbookCells readWorkbook(const QString &path) const
    {
        // A sheet made of the single row "!damaged" makes the reader throw AppError with a message
        // and details, the way a failed read is reported; openOrder expects both parts, joined by
        // " / ", in the error dialog.
        if (sheet == QStringList{u"!damaged"_s})
            throw AppError(u"Файл «"_s + QFileInfo(path).fileName() + u"» не удалось прочитать: он повреждён"_s,
                           u"zip: the central directory is missing"_s);
        WorkbookCells cells;
        // Each sheet row becomes one row of cells split on tabs; a leading tab, as in "\tООО",
        // leaves column A empty.
        for (const QString &row : sheet) {
            const QStringList texts = row.split(u'\t');
            cells.emplace_back(texts.begin(), texts.end());
        }
        return cells;
    }

    // A file name inside the current test's own folder.
    QString path(const QString &name) const { return dir->file(name); }
    // "%D" stands for the test's folder.
    QString expand(QString text) const { return text.replace(u"%D"_s, dir->path()); }

    // Writes formatOrder into the enterprise row; formatOptionChoosesFileKind shows 0 selecting
    // text orders, 1 workbooks, and 2 both with the workbook as default.
    void setFormatOrder(int formatOrder)
    {
        EnterpriseRow row = DM->qryEnterprise.Row();
        row.formatOrder = formatOrder;
        DM->qryEnterprise.Post(row);
    }

    // Deletes one key from the QSettings store with these organisation and application names;
    // formatOptionChoosesFileKind uses it for its "nothing remembered" rows.
    static void forgetSetting(const QString &name) { QSettings(u"Norvanta"_s, u"Vitrella"_s).remove(name); }

    // Fills the dialog, picks the file through the browse button and presses OK.
    static InformationFormResponder fillAndConfirm(const QString &name, const QString &touch, const QString &phone)
    {
        return [=](TInformationForm &form) {
            form.edtName->setText(name);
            form.edtTouch->setText(touch);
            form.edtPhone->setText(phone);
            form.btnBrowse->click();
            form.btnOk->click();
            return form.result();
        };
    }

    // Showing the form and waiting for it to be exposed before clicking lets the later isVisible
    // checks tell whether OK closed it.
    void showDialog(TInformationForm &form)
    {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }

private slots:
    void initTestCase()
    {
        // Storage and balloon hints are prepared before any dialog is created.
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        PrepareBalloonHints();
        catalogueDir = std::make_unique<TestDir>();
        const QString database = catalogueDir->file(u"Vitrella.fdb"_s);
        CreateCatalogue(database);
        dm = std::make_unique<TDM>();
        dm->DatabaseName = database;
        dm->Connect();
        // The enterprise e-mail is stored in the database, the place the order mail takes its
        // recipient from.
        EnterpriseRow row = dm->qryEnterprise.Row();
        row.email = Email;
        dm->qryEnterprise.Post(row);

        // Each query dialog is recorded together with the main window's enabled state and answered
        // with the current value of `answer`.
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            asked.push_back({dialog.windowTitle(), dialog.lblMessage->text(), mainWindow->isEnabled()});
            return answer;
        });
        SetSaveOrderChooser([this](QWidget *, const QString &start, const QString &filter, const QString &ext) {
            saveCalls.push_back({start, filter, ext});
            return chosen;
        });
        SetOpenOrderChooser([this](QWidget *, const QString &start, const QString &filter, const QString &ext) {
            openCalls.push_back({start, filter, ext});
            return chosen;
        });
        // Database-error warnings are recorded with the message and details joined by " / "; the
        // responder then clicks the button whose text equals pressInWarning and returns Accepted.
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            asked.push_back({dialog.windowTitle(), dialog.lblMessage->text() + u" / "_s + dialog.memDetails->toPlainText(),
                             mainWindow->isEnabled()});
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == pressInWarning)
                    button->click();
            return int(QDialog::Accepted);
        });
        SetDefaultFileBrowser(&browser);
        SetDefaultMailHandler(&mail);

        mainWindow = new QWidget;
        mainWindow->setObjectName(u"mainWindow"_s);
        mainWindow->setGeometry(100, 100, 400, 300);
        basketGrid = new QWidget(mainWindow);
        basketGrid->setObjectName(u"basketGrid"_s);
        basketGrid->setGeometry(10, 10, 380, 200);
        mainWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    }

    void cleanupTestCase()
    {
        // Responders capture `this`, so they are cleared before the test object goes away and no
        // later dialog can call into it.
        SetQueryDialogResponder({});
        SetSaveOrderChooser({});
        SetOpenOrderChooser({});
        SetInformationFormResponder({});
        SetDbErrorDialogResponder({});
        SetDefaultFileBrowser(nullptr);
        SetDefaultMailHandler(nullptr);
        delete mainWindow;
        ReleaseBalloonHints();
        dm->Disconnect();
        dm.reset();
    }

    void init()
    {
        // A fresh folder for each test; remembered settings are not reset here, so the tests that
        // depend on them write or forget the key themselves.
        dir = std::make_unique<TestDir>();
        asked.clear();
        answer = QDialog::Rejected;
        chosen.clear();
        saveCalls.clear();
        openCalls.clear();
        browser.shown.clear();
        mail.sent.clear();
        mail.enabledDuringSend.clear();
        mail.failure.reset();
        pressInWarning.clear();
        sheet.clear();
        // Every test starts with formatOrder 0, which selects text orders.
        setFormatOrder(0);
        // Cleared so that a test that sets no responder cannot reuse the previous test's one.
        SetInformationFormResponder({});
    }

    void cleanup()
    {
        // The balloons are shared objects; hiding them stops one test's balloon from being seen as
        // visible in the next.
        BalloonA()->hide();
        BalloonB()->hide();
    }

    // ------------------------------------------------------------ the dialog

    void okChecksInOrder_data()
    {
        // Each row leaves the dialog wrong in one or more ways; control names the field the
        // balloon points at, and errorIcon separates path errors from missing input.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("errorIcon");
        const QString noName = u"Необходимо ввести наименование организации. "_s;
        const QString badExtension = u"Указан файл с недопустимым расширением. "_s;
        QTest::newRow("no name") << QString() << u"%D/a.txt"_s << u"edtName"_s << CannotCreate << noName << false;
        // With both the name and the file empty, only the name is reported.
        QTest::newRow("no name comes before no file")
            << QString() << QString() << u"edtName"_s << CannotCreate << noName << false;
        QTest::newRow("no file") << u"ООО"_s << QString() << u"edtFile"_s << CannotCreate
                                 << u"Необходимо указать имя файла. "_s << false;
        // The single quote in the folder "it's" appears doubled, as "it''s", in the message.
        QTest::newRow("missing folder, its quote doubled")
            << u"ООО"_s << u"%D/it's/x.txt"_s << u"edtFile"_s << BadPath
            << u"Каталог'%D/it''s' не существует. "_s << true;
        // The .doc extension would fail as well, but the missing folder is reported first.
        QTest::newRow("missing folder comes before the extension")
            << u"ООО"_s << u"%D/нет/x.doc"_s << u"edtFile"_s << BadPath << u"Каталог'%D/нет' не существует. "_s
            << true;
        // The extension check is case-sensitive: ".TXT" gets the same message as a file with no
        // extension.
        QTest::newRow("extension in capitals")
            << u"ООО"_s << u"%D/x.TXT"_s << u"edtFile"_s << BadPath << badExtension << true;
        QTest::newRow("no extension") << u"ООО"_s << u"%D/x"_s << u"edtFile"_s << BadPath << badExtension << true;
        // A .xls name gets its own message that asks for .xlsx.
        QTest::newRow("legacy workbook")
            << u"ООО"_s << u"%D/x.xls"_s << u"edtFile"_s << BadPath
            << u"Формат Excel 97-2003 (*.xls) не поддерживается, укажите файл с расширением .xlsx. "_s << true;
    }
    void okChecksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(QString, control);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, errorIcon);
        TInformationForm form;
        form.edtName->setText(name);
        form.edtFile->setText(expand(file));
        showDialog(form);

        // One click shows only the balloon for the first check that fails, in the order the rows
        // set out.
        form.btnOk->click();

        BalloonHint *balloon = BalloonA();
        QVERIFY(balloon->isVisible());
        // For example, the "no name" row expects the key "edtName" followed by the CannotCreate
        // title.
        QCOMPARE(balloon->key(), control + title);
        QCOMPARE(balloon->title(), title);
        QCOMPARE(balloon->text(), expand(text));
        QCOMPARE(balloon->HasErrorIcon(), errorIcon);
        QVERIFY(form.isVisible());
        QCOMPARE(form.edtFile->text(), expand(file));   // fields unchanged
        // A failed check raises only a balloon, never a query dialog.
        QVERIFY(asked.empty());
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("closes");
        QTest::newRow("No keeps the dialog open") << int(QDialog::Rejected) << false;
        QTest::newRow("Yes closes it") << int(QDialog::Accepted) << true;
    }
    void overwriteQuestion()
    {
        QFETCH(int, reply);
        QFETCH(bool, closes);
        // An existing file makes OK ask before the dialog closes.
        const QString existing = path(u"Заказ.txt"_s);
        WriteBytes(existing, "old");
        TInformationForm form;
        form.edtName->setText(u"ООО"_s);
        form.edtFile->setText(existing);
        showDialog(form);
        // The reply is set after showing, just before the click that asks the question.
        answer = reply;

        form.btnOk->click();

        // The message quotes the full path and breaks its lines with \r\n.
        QCOMPARE(asText(asked), QStringList{u"Подтверждение: Файл с именем '"_s + existing +
                                            u"' уже существует. \r\nФайл будет перезаписан. Продолжить ?"_s});
        QCOMPARE(form.isVisible(), !closes);
        QCOMPARE(form.result() == QDialog::Accepted, closes);
        QCOMPARE(ReadBytes(existing), QByteArray("old"));   // the dialog itself writes no order
    }

    void nameWithoutFolderTakesTheCurrentFolder()
    {
        // A bare name is resolved against the process's current folder, so the test switches to
        // its own folder and switches back straight after the click, before any QCOMPARE can
        // return early.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(dir->path());
        TInformationForm form;
        form.edtName->setText(u"ООО"_s);
        form.edtFile->setText(u"order.txt"_s);
        showDialog(form);
        form.btnOk->click();
        QDir::setCurrent(saved);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // On acceptance the field is rewritten with the full path.
        QCOMPARE(form.edtFile->text(), path(u"order.txt"_s));
    }

    void detailsRememberedWhicheverButtonCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Отмена") << u"cancel"_s;
        QTest::newRow("Esc") << u"escape"_s;
        QTest::newRow("ОК") << u"ok"_s;
    }
    // Name, contact, phone and file are saved to the settings however the dialog closes, and a new
    // dialog starts from them.
    void detailsRememberedWhicheverButtonCloses()
    {
        QFETCH(QString, how);
        const QString file = path(u"remembered.txt"_s);
        {
            TInformationForm form;
            form.edtName->setText(u"ООО «Ромашка»"_s);
            form.edtTouch->setText(u"Иванов"_s);
            form.edtPhone->setText(u"123-45-67"_s);
            form.edtFile->setText(file);
            showDialog(form);
            if (how == u"cancel")
                form.btnCancel->click();
            else if (how == u"escape")
                QTest::keyClick(form.edtName, Qt::Key_Escape);
            else
                form.btnOk->click();
            QVERIFY(!form.isVisible());
            QCOMPARE(form.result(), how == u"ok" ? int(QDialog::Accepted) : int(QDialog::Rejected));
        }
        QCOMPARE(AppIni().ReadStringDef(u"InformationName"_s, {}), u"ООО «Ромашка»"_s);
        QCOMPARE(AppIni().ReadStringDef(u"InformationTouch"_s, {}), u"Иванов"_s);
        QCOMPARE(AppIni().ReadStringDef(u"InformationPhone"_s, {}), u"123-45-67"_s);
        QCOMPARE(AppIni().ReadStringDef(u"InformationFile"_s, {}), file);

        TInformationForm next;
        QCOMPARE(next.edtName->text(), u"ООО «Ромашка»"_s);
        QCOMPARE(next.edtTouch->text(), u"Иванов"_s);
        QCOMPARE(next.edtPhone->text(), u"123-45-67"_s);
        QCOMPARE(next.edtFile->text(), file);
    }

    void formatOptionChoosesFileKind_data()
    {
        QTest::addColumn<int>("formatOrder");
        QTest::addColumn<QString>("remembered");   // "-": nothing remembered
        QTest::addColumn<QString>("expected");   // "%DOC" stands for DocumentsDir
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("ext");
        const QString text = u"Текстовые файлы (*.txt);;Все файлы (*.*)"_s;
        const QString excel = u"Книга Microsoft Excel (*.xlsx);;Все файлы (*.*)"_s;
        const QString both = u"Книга Microsoft Excel (*.xlsx);;Текстовые файлы (*.txt);;Все файлы (*.*)"_s;
        // With formatOrder 0, a remembered name is kept only when it ends in lowercase ".txt";
        // otherwise the start name is Заказ.txt in the documents folder.
        QTest::newRow("0, nothing remembered") << 0 << u"-"_s << u"%DOCЗаказ.txt"_s << text << u"txt"_s;
        QTest::newRow("0, a text name kept") << 0 << u"%D/x.txt"_s << u"%D/x.txt"_s << text << u"txt"_s;
        QTest::newRow("0, a workbook name dropped")
            << 0 << u"%D/x.xls"_s << u"%DOCЗаказ.txt"_s << text << u"txt"_s;
        QTest::newRow("0, capitals dropped") << 0 << u"%D/x.TXT"_s << u"%DOCЗаказ.txt"_s << text << u"txt"_s;
        QTest::newRow("1, a text name dropped")
            << 1 << u"%D/x.txt"_s << u"%DOCЗаказ.xlsx"_s << excel << u"xlsx"_s;
        QTest::newRow("1, nothing remembered") << 1 << u"-"_s << u"%DOCЗаказ.xlsx"_s << excel << u"xlsx"_s;
        // formatOrder 2 keeps a workbook name and turns a remembered .xls name into .xlsx.
        QTest::newRow("2, a workbook name kept") << 2 << u"%D/x.xlsx"_s << u"%D/x.xlsx"_s << both << u"xlsx"_s;
        QTest::newRow("2, an old workbook name in the new format")
            << 2 << u"%D/x.xls"_s << u"%D/x.xlsx"_s << both << u"xlsx"_s;
    }
    void formatOptionChoosesFileKind()
    {
        QFETCH(int, formatOrder);
        QFETCH(QString, remembered);
        QFETCH(QString, expected);
        QFETCH(QString, filter);
        QFETCH(QString, ext);
        setFormatOrder(formatOrder);
        if (remembered != u"-")
            AppIni().WriteString(u"InformationFile"_s, expand(remembered));
        else
            forgetSetting(u"InformationFile"_s);
        const QString start = expand(expected.replace(u"%DOC"_s, DocumentsDir()));

        TInformationForm form;
        // The start name is already in the field once the dialog is constructed, before it is
        // shown.
        QCOMPARE(form.edtFile->text(), start);

        chosen = path(u"chosen."_s + ext);
        form.btnBrowse->click();
        // Browse makes exactly one chooser call, and its start path is the current text of the
        // field.
        QCOMPARE(saveCalls.size(), size_t(1));
        QCOMPARE(saveCalls[0].startPath, start);
        QCOMPARE(saveCalls[0].filter, filter);
        QCOMPARE(saveCalls[0].defaultExt, ext);
        QCOMPARE(form.edtFile->text(), chosen);

        chosen.clear();   // cancelled: the name stays
        form.btnBrowse->click();
        QCOMPARE(form.edtFile->text(), path(u"chosen."_s + ext));
    }

    // With the file row hidden, OK checks only the name and leaves the file setting as it was.
    void hiddenFileRowClosesAfterTheNameCheck()
    {
        const QString untouched = expand(u"%D/нет/x.doc"_s);
        // A full dialog is shown for comparison: hiding the row must make the dialog shorter.
        TInformationForm full;
        showDialog(full);
        TInformationForm form;
        form.SetFileRowVisible(false);
        form.edtName->clear();
        // This path would fail the folder check if the row were visible.
        form.edtFile->setText(untouched);
        showDialog(form);
        QVERIFY(!form.edtFile->isVisible() && !form.lblFile->isVisible() && !form.btnBrowse->isVisible());
        QVERIFY(form.height() < full.height());

        form.btnOk->click();
        QVERIFY(form.isVisible());
        // The name check still runs while the row is hidden.
        QCOMPARE(BalloonA()->key(), u"edtName"_s + CannotCreate);

        form.edtName->setText(u"ООО"_s);
        form.btnOk->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(asked.empty());
        // The hidden path is remembered exactly as it was entered.
        QCOMPARE(AppIni().ReadStringDef(u"InformationFile"_s, {}), untouched);
    }

    void helpOpensTopic610()
    {
        QList<QUrl> opened;
        // The URL opener records each URL instead of launching anything; the Help button and F1
        // must both open the page for topic 610.
        SetUrlOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        TInformationForm form;
        showDialog(form);
        QCOMPARE(form.property("helpContext").toInt(), 610);
        form.btnHelp->click();
        QTest::keyClick(form.edtName, Qt::Key_F1);
        // Reset before the comparisons, because the opener captures the local list by reference
        // and a failing QCOMPARE would return early.
        SetUrlOpener({});
        QCOMPARE(opened.size(), 2);
        for (const QUrl &url : opened)
            QVERIFY2(url.path().endsWith(u"/help/610.html"_s), qPrintable(url.toString()));
        // Opening help does not close the dialog.
        QVERIFY(form.isVisible());
    }

    // ------------------------------------------------------------ "Сохранить и отправить заказ"

    void saveAndSend_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::newRow("text order") << u"txt"_s;
        QTest::newRow("workbook") << u"xlsx"_s;
    }
    void saveAndSend()
    {
        QFETCH(QString, ext);
        // The marked B-2 line is missing from the expected text order below, while A-1 and C-3
        // keep their quantities.
        const std::vector<BasketLine> lines = {Line(u"A-1"_s, u"Болт"_s, 3), Line(u"B-2"_s, u"Анкер"_s, 5, true),
                                               Line(u"C-3"_s, u"Винт"_s, 12)};
        const QString file = path(u"Заказ."_s + ext);
        // `chosen` is picked up by the browse click inside the responder, and Accepted answers
        // "yes" to sending the mail.
        chosen = file;
        answer = QDialog::Accepted;
        SetInformationFormResponder(fillAndConfirm(u"ООО Ромашка"_s, u"Иванов"_s, u"123-45-67"_s));

        QVERIFY(SaveAndSendOrder(lines, basketGrid));

        // The date is formatted by the same helper the order uses, so the test does not depend on
        // its format.
        const QString date = OrderDateText(QDate::currentDate());
        if (ext == u"txt") {
            // A text order is Partner, Date, Touch and Phone, followed by code=quantity lines in
            // basket order.
            QCOMPARE(NameValueList::Load(file).Lines(),
                     (QStringList{u"Partner=ООО Ромашка"_s, u"Date="_s + date, u"Touch=Иванов"_s,
                                  u"Phone=123-45-67"_s, u"A-1=3"_s, u"C-3=12"_s}));
        } else {
            QVERIFY(ReadBytes(file).startsWith("PK"));   // a workbook, checked cell by cell in test_basket
            // No wait window remains once the workbook has been written.
            QVERIFY(!CurrentWaitForm());
        }
        // The saved file is shown in the file manager before the mail question.
        QCOMPARE(browser.shown, QStringList{file});
        QCOMPARE(asText(asked), QStringList{u"Подтверждение: Отправить заказ по электронной почте ?"_s});

        QCOMPARE(mail.sent.size(), size_t(1));
        const MailMessage &message = mail.sent[0];
        QCOMPARE(message.to, Email);
        // The subject is "Заказ" followed by the organisation; the body lines, separated by \r\n,
        // are the date, the organisation, and the contact and phone joined by a space.
        QCOMPARE(message.subject, u"Заказ ООО Ромашка"_s);
        QCOMPARE(message.body, u"Заказ от "_s + date + u"\r\nОрганизация: ООО Ромашка\r\n"_s +
                                   u"Контактное лицо и телефон: Иванов 123-45-67"_s);
        QCOMPARE(message.attachments, QStringList{file});
        // Every window was disabled during the send, and the main window is enabled again
        // afterwards.
        QCOMPARE(mail.enabledDuringSend, QStringList());
        QVERIFY(mainWindow->isEnabled());
    }

    // The warning says why and where the order was saved, with the handler's words
    // behind the details and a button that shows the file.
    void noMailProgramWarnsWithTheWindowsEnabledAgain()
    {
        chosen = path(u"order.txt"_s);
        answer = QDialog::Accepted;
        // The failure's first text becomes part of the warning message and the second becomes its
        // details.
        mail.failure = MailFailure{u"на компьютере не найдена почтовая программа"_s, u"xdg-email: код завершения 3"_s};
        // The responder presses this button in the warning, which shows the saved file a second
        // time.
        pressInWarning = u"Открыть папку"_s;
        SetInformationFormResponder(fillAndConfirm(u"ООО"_s, {}, {}));

        QVERIFY(SaveAndSendOrder({Line(u"A"_s, u"a"_s, 1)}, basketGrid));

        QCOMPARE(asText(asked), (QStringList{u"Подтверждение: Отправить заказ по электронной почте ?"_s,
                                             u"Предупреждение: Ошибка при отсылке сообщения: на компьютере не найдена "
                                             "почтовая программа.\r\nЗаказ сохранён в файле «%1», его можно отправить "
                                             "самостоятельно! / xdg-email: код завершения 3"_s.arg(chosen)}));
        // Once after writing the order, once more for the button.
        QCOMPARE(browser.shown, (QStringList{chosen, chosen}));
        // The warning appears only after the windows have been enabled again.
        QVERIFY(asked[1].mainWindowEnabled);
        QCOMPARE(mail.enabledDuringSend, QStringList());
        // With empty contact and phone the third body line keeps both spaces: the label, a space,
        // an empty contact, a space and an empty phone.
        QCOMPARE(mail.sent[0].body.section(u"\r\n"_s, 2), u"Контактное лицо и телефон:  "_s);
        QVERIFY(mainWindow->isEnabled());
    }

    void declinedMailSendsNothing()
    {
        chosen = path(u"order.txt"_s);
        // Answering "No" to sending still leaves the order saved and shown, but nothing is handed
        // to the mail program.
        answer = QDialog::Rejected;
        SetInformationFormResponder(fillAndConfirm(u"ООО"_s, {}, {}));
        QVERIFY(SaveAndSendOrder({Line(u"A"_s, u"a"_s, 1)}, basketGrid));
        QVERIFY(QFileInfo::exists(chosen));
        QCOMPARE(browser.shown, QStringList{chosen});
        QVERIFY(mail.sent.empty());
    }

    void orderThatCannotBeWrittenStopsEverything()
    {
        chosen = path(u"order.txt"_s);
        answer = QDialog::Accepted;
        // Windows-1251 has no such characters, so the text order cannot be written.
        SetInformationFormResponder(fillAndConfirm(u"株式会社"_s, {}, {}));

        // A failed write returns false, leaves no file, shows one message dialog and never reaches
        // the file manager or the mail program.
        QVERIFY(!SaveAndSendOrder({Line(u"A"_s, u"a"_s, 1)}, basketGrid));

        QVERIFY(!QFileInfo::exists(chosen));
        QCOMPARE(asText(asked), QStringList{u"Сообщение: Не удалось создать заказ."_s});
        QVERIFY(browser.shown.isEmpty());
        QVERIFY(mail.sent.empty());
    }

    void cancelledDialogWritesNothing()
    {
        chosen = path(u"order.txt"_s);
        // The chooser supplies a name, but Cancel means nothing is written and no question is
        // asked.
        SetInformationFormResponder([](TInformationForm &form) {
            form.edtName->setText(u"ООО"_s);
            form.btnBrowse->click();
            form.btnCancel->click();
            return form.result();
        });
        QVERIFY(!SaveAndSendOrder({Line(u"A"_s, u"a"_s, 1)}, basketGrid));
        QVERIFY(!QFileInfo::exists(chosen));
        QVERIFY(browser.shown.isEmpty() && mail.sent.empty() && asked.empty());
    }

    void emptyBasketShowsABalloon()
    {
        int dialogs = 0;
        // Counts dialogs to show that an empty basket stops before the order dialog.
        SetInformationFormResponder([&dialogs](TInformationForm &) {
            ++dialogs;
            return int(QDialog::Rejected);
        });
        QVERIFY(!SaveAndSendOrder({}, basketGrid));
        QCOMPARE(dialogs, 0);
        QVERIFY(BalloonA()->isVisible());
        // The balloon points at basketGrid and carries no error icon, unlike the path errors.
        QCOMPARE(BalloonA()->key(), u"basketGrid"_s + CannotCreate);
        QCOMPARE(BalloonA()->text(), u"Корзина пуста. "_s);
        QVERIFY(!BalloonA()->HasErrorIcon());
    }

    // ------------------------------------------------------------ "Открыть заказ"

    void openOrder_data()
    {
        QTest::addColumn<bool>("basketHasLines");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("order");     // empty: no file chosen; "-": a file that does not exist
        QTest::addColumn<QStringList>("cells");    // the workbook reader's find
        QTest::addColumn<QStringList>("expectedAsked");
        QTest::addColumn<QByteArray>("basketAfter");   // empty: unchanged
        // A text order with Partner and Date lines and one item, written to disk exactly as these
        // bytes, since the basket file is compared byte for byte afterwards.
        const QByteArray order = "Partner=\xCE\xCE\xCE\r\nDate=10.12.2014\r\nA-1=3\r\n";
        // Four bytes that start like a zip archive; the cells the order is read from come from
        // `sheet`, not from this file.
        const QByteArray workbook("PK\x03\x04", 4);
        // The header row is row 5, with "Код" in column A and "Заказ" in column E, as the no-order
        // message names A5 and E5; the expected text shows that the phone cell becomes Phone=5-55,
        // the empty contact adds no Touch line, and a quantity of 0 is still listed.
        const QStringList orderCells = {u"\tЗаказ от 10.12.2014"_s, u"\tООО"_s, u"\tКонтактное лицо: "_s,
                                        u"\tТелефон: 5-55"_s, u"Код\tНаименование\tЦена\tСумма\tЗаказ"_s,
                                        u"A-1\tБолт\t12.5\t37.5\t3"_s, u"Б-2\tАнкер\t1\t0\t0"_s};
        const QString confirm = u"Подтверждение: Содержимое корзины будет удалено. Продолжить ?"_s;
        const QString notAnOrder = u"Ошибка: Неверный формат файла заказа! / "_s;
        const int no = QDialog::Rejected, yes = QDialog::Accepted;
        // With lines in the basket, "No" stops before the chooser and the basket stays as it was.
        QTest::newRow("confirmation No") << true << no << order << QStringList() << QStringList{confirm} << QByteArray();
        // "Yes" leads to the chooser, but an empty order leaves `chosen` empty, which acts as a
        // cancel.
        QTest::newRow("chooser cancelled")
            << true << yes << QByteArray() << QStringList() << QStringList{confirm} << QByteArray();
        // A file whose first line is not Partner=… and whose second line is not Date=… is refused.
        QTest::newRow("not an order file")
            << false << no << QByteArray("A-1=3\r\n") << QStringList()
            << QStringList{notAnOrder + u"Текстовый заказ начинается строкой Partner=… или называет Date=… во второй строке"_s}
            << QByteArray();
        // "3,5" is refused because quantities must be whole numbers; the message counts lines from
        // 1, so the second line is "Строка 2".
        QTest::newRow("a quantity that is no number")
            << false << no << QByteArray("Partner=X\r\nA-1=3,5\r\n") << QStringList()
            << QStringList{notAnOrder + u"Строка 2: количество «3,5»: Количество должно быть целым числом"_s}
            << QByteArray();
        // "-" sets `chosen` but writes no file, so the error names the missing path through %F.
        QTest::newRow("missing file") << false << no << QByteArray("-") << QStringList()
                                      << QStringList{u"Ошибка: Файл с именем %F не существует!"_s} << QByteArray();
        QTest::newRow("replaced after Yes") << true << yes << order << QStringList() << QStringList{confirm} << order;
        // An empty basket is replaced without a confirmation.
        QTest::newRow("an empty basket asks nothing") << false << no << order << QStringList() << QStringList() << order;
        QTest::newRow("a workbook order becomes its text order")
            << false << no << workbook << orderCells << QStringList()
            << QByteArray("Partner=\xCE\xCE\xCE\r\nDate=10.12.2014\r\nPhone=5-55\r\nA-1=3\r\n\xC1-2=0\r\n");
        // A header with only three columns fails the check on cells A5 and E5.
        QTest::newRow("a workbook that is no order")
            << false << no << workbook << QStringList{u"Код\tНаименование\tЦена"_s, u"A-1\tБолт\t12.5"_s}
            << QStringList{notAnOrder + u"В книге заказа нет заголовков «Код» в ячейке A5 и «Заказ» в ячейке E5"_s}
            << QByteArray();
        // The reader's message names the file, and an "!" is added after it in the error dialog,
        // as with the format error.
        QTest::newRow("a damaged workbook")
            << false << no << workbook << QStringList{u"!damaged"_s}
            << QStringList{u"Ошибка: Файл «order.txt» не удалось прочитать: он повреждён! / zip: the central directory is missing"_s}
            << QByteArray();
    }
    void openOrder()
    {
        QFETCH(bool, basketHasLines);
        QFETCH(int, reply);
        QFETCH(QByteArray, order);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, expectedAsked);
        QFETCH(QByteArray, basketAfter);
        const QString basket = path(u"VitrellaOrder.txt"_s);
        // The current basket, one plain line and one marked with IsDelete, which rows without a
        // new basket expect to find unchanged.
        const QByteArray before = "B-7=2\r\nC-1=1IsDelete\r\n";
        WriteBytes(basket, before);
        const QString orderPath = path(u"order.txt"_s);   // the content, not the name, tells a workbook
        if (!order.isEmpty()) {
            chosen = orderPath;
            if (order != "-")
                WriteBytes(orderPath, order);
        }
        answer = reply;
        sheet = cells;

        // The workbook reader is passed in as a lambda; OpenOrder returns true only when it has
        // replaced the basket.
        QCOMPARE(OpenOrder(basketHasLines, basket, [this](const QString &file) { return readWorkbook(file); }),
                 !basketAfter.isEmpty());

        // %F in the expected texts stands for the order path, which is known only at run time.
        expectedAsked.replaceInStrings(u"%F"_s, orderPath);
        QCOMPARE(asText(asked), expectedAsked);
        QCOMPARE(ReadBytes(basket), basketAfter.isEmpty() ? before : basketAfter);
        // The chooser runs when no confirmation is needed or when the answer was "yes"; in the
        // "confirmation No" row it never runs.
        const bool chooserRan = !basketHasLines || reply == QDialog::Accepted;
        QCOMPARE(openCalls.size(), size_t(chooserRan ? 1 : 0));
        if (chooserRan) {
            // One filter offers text and workbook orders together and separately, with txt as the
            // default extension.
            QCOMPARE(openCalls[0].filter, u"Заказы (*.txt *.xlsx *.xls);;Текстовые файлы (*.txt);;"
                                          u"Книга Microsoft Excel (*.xlsx *.xls);;Все файлы (*.*)"_s);
            QCOMPARE(openCalls[0].defaultExt, u"txt"_s);
        }
    }
};

// Generates main for TestOrder; the moc include is needed because this Q_OBJECT class is declared
// in a .cpp file.
VITRELLA_QTEST_MAIN(TestOrder)
#include "tst_order.moc"
