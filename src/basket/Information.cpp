#include "basket/Information.h"

#include "app/AppError.h"
#include "app/AppIniClass.h"
#include "app/BalloonHint.h"
#include "app/DlgQuery.h"
#include "app/Help.h"
#include "app/MessageWait.h"
#include "app/UiLib.h"
#include "basket/OrderMail.h"
#include "db/DMUnit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Balloon hints stay up for 5000 ms, five seconds.
constexpr int HintTimeoutMs = 5000;
const QString CannotCreateOrder = u"Невозможно создать заказ"_s;
const QString BadFilePath = u"Неверный путь к файлу"_s;

// Keys under which the constructor reads the four fields and done writes them back.
const QString SettingName = u"InformationName"_s;
const QString SettingTouch = u"InformationTouch"_s;
const QString SettingPhone = u"InformationPhone"_s;
const QString SettingFile = u"InformationFile"_s;

// Function-local statics, built on first use; an empty responder means ShowInformationForm runs
// the real exec.
InformationFormResponder &formResponder()
{
    static InformationFormResponder instance;
    return instance;
}

// Two separate choosers: the save one serves the browse button, the open one serves OpenOrder.
OrderFileChooser &saveChooser()
{
    static OrderFileChooser instance;
    return instance;
}

OrderFileChooser &openChooser()
{
    static OrderFileChooser instance;
    return instance;
}

// Not owned; while null, DefaultFileBrowser hands out the desktop browser.
FileBrowser *browserStandIn = nullptr;

// The company data, opened when still closed; null without a catalogue.
const EnterpriseRow *CompanyRow()
{
    if (!DM)
        return nullptr;
    if (!DM->qryEnterprise.IsOpen())
        DM->qryEnterprise.Open();
    return &DM->qryEnterprise.Row();
}

QString SingleQuoted(QString text)
{
    // Doubles each embedded quote, so a'b becomes 'a''b'.
    return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
}

QString RunFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &caption, const QString &startPath,
                      const QString &filter, const QString &defaultExt)
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setAcceptMode(mode);
    // Saving accepts a new name; opening insists on an existing file.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultExt);
    // The order dialog asks about overwriting itself, once the name is final.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // A folder opens the dialog there, a file path preselects that file, and an empty path leaves
    // the dialog's own default.
    if (QFileInfo(startPath).isDir())
        dialog.setDirectory(startPath);
    else if (!startPath.isEmpty())
        dialog.selectFile(startPath);
    // Cancel or an empty selection gives an empty string, which every caller treats as nothing
    // chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString ChooseFile(const OrderFileChooser &standIn, QWidget *parent, QFileDialog::AcceptMode mode,
                   const QString &caption, const QString &startPath, const QString &filter, const QString &defaultExt)
{
    if (standIn)
        return standIn(parent, startPath, filter, defaultExt);
    return RunFileDialog(parent, mode, caption, startPath, filter, defaultExt);
}

// Disables every enabled top-level window while it lives, and enables exactly those again.
class WindowsDisabled {
public:
    WindowsDisabled()
    {
        // Only windows enabled at this moment are recorded, so one that was already disabled stays
        // disabled after the destructor.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isEnabled()) {
                window->setEnabled(false);
                m_windows.append(window);
            }
    }
    ~WindowsDisabled()
    {
        // QPointer turns null when its window is destroyed meanwhile, so such windows are skipped.
        for (const QPointer<QWidget> &window : m_windows)
            if (window)
                window->setEnabled(true);
    }
    WindowsDisabled(const WindowsDisabled &) = delete;
    WindowsDisabled &operator=(const WindowsDisabled &) = delete;

private:
    QList<QPointer<QWidget>> m_windows;
};

// The wait window for as long as it lives.
class WaitMessage {
public:
    // Pairs the show and hide calls, so the wait window also goes away when an exception leaves
    // the scope.
    explicit WaitMessage(const QString &text) { ShowWaitMessage(text); }
    ~WaitMessage() { HideWaitMessage(); }
    WaitMessage(const WaitMessage &) = delete;
    WaitMessage &operator=(const WaitMessage &) = delete;
};

} // namespace

// ---------------------------------------------------------------- the dialog

TInformationForm::TInformationForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"InformationForm"_s);
    setWindowTitle(u"Оформление заказа"_s);
    setModal(true);
    setProperty("helpContext", int(HelpOrderDetails));

    // The label becomes the edit's buddy, so its mnemonic moves the focus to the edit.
    const auto makeEdit = [this](const char *name, const QString &label, QLabel *&labelWidget) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(340);
        labelWidget = new QLabel(label, this);
        labelWidget->setBuddy(edit);
        return edit;
    };
    edtName = makeEdit("edtName", u"Наименование организации: "_s, lblName);
    edtTouch = makeEdit("edtTouch", u"Контактное лицо: "_s, lblTouch);
    edtPhone = makeEdit("edtPhone", u"Телефон: "_s, lblPhone);
    edtFile = makeEdit("edtFile", u"Имя файла заказа: "_s, lblFile);
    lblName->setObjectName(u"lblName"_s);
    lblTouch->setObjectName(u"lblTouch"_s);
    lblPhone->setObjectName(u"lblPhone"_s);
    lblFile->setObjectName(u"lblFile"_s);
    // Only the three text fields are capped at 200 characters; the file path has no limit.
    edtName->setMaxLength(200);
    edtTouch->setMaxLength(200);
    edtPhone->setMaxLength(200);

    btnBrowse = MakeBrowseButton(edtFile, u"Выбрать файл"_s);

    const DialogButtons dialogButtons = MakeDialogButtons(this, "btnOk", u"ОК"_s, "btnCancel", u"Отмена"_s);
    btnOk = dialogButtons.accept;
    btnCancel = dialogButtons.close;
    btnHelp = dialogButtons.help;

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(8);
    int row = 0;
    // The first three edits span columns 1 and 2; in the file row, column 2 holds the browse
    // button instead.
    for (auto [label, edit] : {std::pair{lblName, edtName}, {lblTouch, edtTouch}, {lblPhone, edtPhone}}) {
        fields->addWidget(label, row, 0);
        fields->addWidget(edit, row, 1, 1, 2);
        ++row;
    }
    fields->addWidget(lblFile, row, 0);
    fields->addWidget(edtFile, row, 1);
    fields->addWidget(btnBrowse, row, 2);
    fields->setColumnStretch(1, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(12);
    layout->addLayout(fields);
    layout->addWidget(line);
    layout->addLayout(dialogButtons.row);
    // With SetFixedSize the dialog keeps the size of its layout, which also applies while the file
    // row is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOk, &QPushButton::clicked, this, &TInformationForm::okClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpOrderDetails); });
    connect(btnBrowse, &QToolButton::clicked, this, &TInformationForm::browseClicked);

    edtName->setText(AppIni().ReadStringDef(SettingName, QString()));
    edtTouch->setText(AppIni().ReadStringDef(SettingTouch, QString()));
    edtPhone->setText(AppIni().ReadStringDef(SettingPhone, QString()));
    const EnterpriseRow *company = CompanyRow();
    // Without company data the kind for format 0 is used, the same kind OpenOrder offers.
    m_kind = OrderFileKindFor(company ? company->formatOrder : 0);
    // The stored path, or a default built from the kind's extension, is passed through
    // InitialOrderPath with that extension.
    edtFile->setText(InitialOrderPath(AppIni().ReadStringDef(SettingFile, DefaultOrderPath(m_kind.defaultExt)),
                                      m_kind.defaultExt));
}

void TInformationForm::SetFileRowVisible(bool visible)
{
    // A hidden row also makes okClicked skip every path check.
    lblFile->setVisible(visible);
    edtFile->setVisible(visible);
    btnBrowse->setVisible(visible);
}

// isHidden rather than isVisible, so the answer holds before the dialog is shown.
bool TInformationForm::IsFileRowVisible() const { return !edtFile->isHidden(); }

void TInformationForm::done(int result)
{
    // Remembered whatever closed the dialog; a settings store that refuses is no reason to complain.
    const std::pair<QString, QLineEdit *> settings[] = {
        {SettingName, edtName}, {SettingTouch, edtTouch}, {SettingPhone, edtPhone}, {SettingFile, edtFile}};
    // Each key is written on its own, so a failure on one does not stop the others; this runs for
    // accept, reject and the close button alike.
    for (const auto &[name, edit] : settings) {
        try {
            AppIni().WriteString(name, edit->text());
        } catch (const AppError &) {
        }
    }
    QDialog::done(result);
}

void TInformationForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred only on the first show; adjustSize first so the centring uses the final size, and
    // later shows keep wherever the user moved it.
    if (!m_centred) {
        m_centred = true;
        adjustSize();
        CenterOnDesktop(this);
    }
}

void TInformationForm::keyPressEvent(QKeyEvent *event)
{
    // Reaches here only when no application-wide F1 (the main window's help) took it.
    if (!ShowHelpOnF1(event, HelpOrderDetails))
        QDialog::keyPressEvent(event);
}

void TInformationForm::okClicked()
{
    // The name is required even when the file row is hidden.
    if (edtName->text().isEmpty()) {
        ShowControlHint(edtName, u"Необходимо ввести наименование организации. "_s, CannotCreateOrder, HintTimeoutMs);
        return;
    }
    if (!IsFileRowVisible()) {
        accept();
        return;
    }
    // The current directory is passed along so that a relative path can be resolved against it.
    const OrderPathCheck check = CheckOrderPath(edtFile->text(), QDir::currentPath());
    switch (check.problem) {
    case OrderPathCheck::Empty:
        ShowControlHint(edtFile, u"Необходимо указать имя файла. "_s, CannotCreateOrder, HintTimeoutMs);
        return;
    case OrderPathCheck::NoFolder:
        ShowFieldHint(edtFile, u"Каталог"_s + SingleQuoted(check.folder) + u" не существует. "_s, BadFilePath,
                      HintTimeoutMs);
        return;
    case OrderPathCheck::BadExtension:
        ShowFieldHint(edtFile, u"Указан файл с недопустимым расширением. "_s, BadFilePath, HintTimeoutMs);
        return;
    case OrderPathCheck::None:
        break;
    }
    // This is the overwrite question the file dialog was told not to ask; declining leaves the
    // dialog open.
    if (check.exists &&
        !AskConfirmation(u"Файл с именем '"_s + check.path + u"' уже существует. \r\nФайл будет перезаписан. Продолжить"_s))
        return;
    // The checked path is written back, so the caller reads check.path rather than what was typed.
    edtFile->setText(check.path);
    accept();
}

void TInformationForm::browseClicked()
{
    const QString chosen = ChooseFile(saveChooser(), this, QFileDialog::AcceptSave, u"Сохранить заказ"_s,
                                      edtFile->text(), m_kind.filter, m_kind.defaultExt);
    // Cancelling the chooser leaves the field as it was.
    if (!chosen.isEmpty())
        edtFile->setText(chosen);
}

int ShowInformationForm(TInformationForm &form)
{
    // A responder's return value stands in for the exec result, so it decides whether the caller
    // continues.
    return formResponder() ? formResponder()(form) : form.exec();
}

void SetInformationFormResponder(InformationFormResponder responder) { formResponder() = std::move(responder); }

void SetSaveOrderChooser(OrderFileChooser chooser) { saveChooser() = std::move(chooser); }

void SetOpenOrderChooser(OrderFileChooser chooser) { openChooser() = std::move(chooser); }

// ---------------------------------------------------------------- file manager

void DesktopFileBrowser::ShowFile(const QString &path)
{
    // For example, a file named a,b.txt keeps its comma after FullyEncoded; the replace then turns
    // it into %2C.
    QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    uri.replace(u',', u"%2C"_s);   // dbus-send splits array items at commas
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // --print-reply waits for the answer, so a missing file manager shows in the exit code.
    process.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--reply-timeout=3000"_s,
                                   u"--dest=org.freedesktop.FileManager1"_s, u"--type=method_call"_s,
                                   u"/org/freedesktop/FileManager1"_s, u"org.freedesktop.FileManager1.ShowItems"_s,
                                   u"array:string:"_s + uri, u"string:"_s});
    // Any failure to start, a wait over 5000 ms, a crash or a non-zero exit code counts as not
    // shown.
    const bool shown = process.waitForStarted() && process.waitForFinished(5000) &&
                       process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!shown)
        OpenUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

FileBrowser &DefaultFileBrowser()
{
    static DesktopFileBrowser desktop;
    return browserStandIn ? *browserStandIn : desktop;
}

void SetDefaultFileBrowser(FileBrowser *browser) { browserStandIn = browser; }

// ---------------------------------------------------------------- mail

void SendMailWithAttachment(const QString &to, const QString &subject, const QString &body,
                            const QStringList &attachments)
{
    bool sent = false;
    {
        // The user works in the mail program meanwhile, not in ours.
        const WindowsDisabled disabled;
        // The windows are enabled again when this block ends, before any warning appears.
        sent = DefaultMailHandler().Send(MailMessage{to, subject, body, attachments});
    }
    if (!sent)
        ShowWarningMessage(u"Ошибка при отсылке сообщения"_s);
}

void OfferOrderMail(const QString &partner, const QString &touch, const QString &phone, const QString &path)
{
    // Declining ends the offer without building a message.
    if (!AskConfirmation(u"Отправить заказ по электронной почте"_s))
        return;
    const EnterpriseRow *company = CompanyRow();
    // Without company data the recipient is empty.
    const MailMessage message =
        OrderMailMessage(company ? company->email : QString(), partner, touch, phone, QDate::currentDate(), path);
    SendMailWithAttachment(message.to, message.subject, message.body, message.attachments);
}

// ---------------------------------------------------------------- the order commands

bool SaveAndSendOrder(const std::vector<BasketLine> &lines, QWidget *basketGrid)
{
    // An empty basket stops here, before any dialog; the hint is placed at the grid.
    if (lines.empty()) {
        ShowControlHint(basketGrid, u"Корзина пуста. "_s, CannotCreateOrder, HintTimeoutMs);
        return false;
    }
    QString path, partner, touch, phone;
    {
        // The form lives only in this block, so it is destroyed before the file is written;
        // without a grid it has no parent.
        TInformationForm form(basketGrid ? basketGrid->window() : nullptr);
        if (ShowInformationForm(form) != QDialog::Accepted)
            return false;
        path = form.edtFile->text();
        partner = form.edtName->text();
        touch = form.edtTouch->text();
        phone = form.edtPhone->text();
    }
    const QDate today = QDate::currentDate();
    try {
        // The format is taken from the path again; Invalid stops before any file is written.
        switch (OrderFormatOf(path)) {
        case OrderFormat::Invalid:
            ShowErrorMessage(u"Указан файл с недопустимым расширением"_s);
            return false;
        case OrderFormat::Text:
            WriteTextOrder(path, BuildTextOrder(lines, partner, today, touch, phone));
            break;
        case OrderFormat::Spreadsheet: {
            // The wait window is shown only while a spreadsheet is being written and goes away on
            // leaving the block.
            const WaitMessage wait(u"Создание файла заказа"_s);
            WriteSpreadsheetOrder(path, lines, partner, today, touch, phone);
            break;
        }
        }
    } catch (const AppError &) {
        ShowInfoMessage(u"Не удалось создать заказ"_s);
        return false;
    }
    // Reached only after the file was written.
    DefaultFileBrowser().ShowFile(path);
    OfferOrderMail(partner, touch, phone, path);
    return true;
}

bool OpenOrder(bool basketHasLines, const QString &basketPath)
{
    // The question is asked only while the basket holds lines.
    if (basketHasLines && !AskConfirmation(u"Содержимое корзины будет удалено. Продолжить"_s))
        return false;
    // The open dialog always offers the kind for format 0, whatever format the company data sets.
    const OrderFileKind text = OrderFileKindFor(0);
    const QString path = ChooseFile(openChooser(), QApplication::activeWindow(), QFileDialog::AcceptOpen,
                                    u"Открыть заказ"_s, DocumentsDir(), text.filter, text.defaultExt);
    if (path.isEmpty())
        return false;
    // A non-empty result describes the problem and is shown to the user as it stands.
    const QString problem = CheckOrderFile(path);
    if (!problem.isEmpty()) {
        ShowErrorMessage(problem);
        return false;
    }
    try {
        // The basket file is replaced only after the check passed; an AppError message is shown
        // and the basket stays as it was.
        ReplaceBasketFile(path, basketPath);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        return false;
    }
    return true;
}
