/*
 * Carries out the order commands. SaveAndSendOrder runs the details dialog, checks the format
 * given by the path, writes the file, shows it in the file manager and then offers to mail it.
 * OpenOrder asks for confirmation, lets the user pick a file and replaces the basket file with its
 * contents. The file manager and the mail handler are reached through replaceable defaults. Two
 * scope guards disable the program's windows and show the wait window around the long steps.
 */
#include "basket/OrderCommands.h"

#include "basket/OrderDetailsDialog.h"
#include "basket/OrderMail.h"
#include "core/AppError.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int HintTimeoutMs = 5000;
const QString CannotCreateOrder = u"Невозможно создать заказ"_s;

FileBrowser *browserStandIn = nullptr;

// Disables every enabled top-level window while it lives, and enables exactly those again.
class WindowsDisabled {
public:
    // Only windows that are enabled now are recorded, so a window that was already disabled stays
    // disabled afterwards.
    WindowsDisabled()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isEnabled()) {
                window->setEnabled(false);
                m_windows.append(window);
            }
    }
    ~WindowsDisabled()
    {
        for (const QPointer<QWidget> &window : m_windows)
            if (window)
                window->setEnabled(true);
    }
    WindowsDisabled(const WindowsDisabled &) = delete;
    WindowsDisabled &operator=(const WindowsDisabled &) = delete;

private:
    // QPointer lets the destructor skip any window that was deleted while disabled.
    QList<QPointer<QWidget>> m_windows;
};

// The wait window for as long as it lives.
class WaitMessage {
public:
    explicit WaitMessage(const QString &text) { ShowWaitMessage(text); }
    ~WaitMessage() { HideWaitMessage(); }
    WaitMessage(const WaitMessage &) = delete;
    WaitMessage &operator=(const WaitMessage &) = delete;
};

} // namespace

// ---------------------------------------------------------------- file manager

void DesktopFileBrowser::ShowFile(const QString &path)
{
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
    // Counts as shown only if dbus-send started, finished within 5 s and exited normally with code
    // 0. A missing dbus-send, a timeout or no FileManager1 service all fall back to opening the
    // containing folder.
    const bool shown = process.waitForStarted() && process.waitForFinished(5000) &&
                       process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!shown)
        OpenUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

FileBrowser &DefaultFileBrowser()
{
    static DesktopFileBrowser desktop;
    // A browser set through SetDefaultFileBrowser wins. The desktop one is built on first use and
    // lives until the program ends.
    return browserStandIn ? *browserStandIn : desktop;
}

void SetDefaultFileBrowser(FileBrowser *browser) { browserStandIn = browser; }

// ---------------------------------------------------------------- mail

void SendMailWithAttachment(const QString &to, const QString &subject, const QString &body,
                            const QStringList &attachments)
{
    std::optional<MailFailure> failure;
    {
        // The user works in the mail program meanwhile, not in ours.
        const WindowsDisabled disabled;
        failure = DefaultMailHandler().Send(MailMessage{to, subject, body, attachments});
    }
    // The order is saved all the same: where, and its folder to attach it by hand.
    if (failure) {
        // With no attachments, value(0) gives an empty path. The lambda captures the path by
        // value, so the button still works after this function returns.
        const QString orderPath = attachments.value(0);
        ShowWarningWithAction(OrderMailFailureText(*failure, orderPath), failure->detail, u"Открыть папку"_s,
                              [orderPath] { DefaultFileBrowser().ShowFile(orderPath); });
    }
}

void OfferOrderMail(const QString &partner, const QString &touch, const QString &phone, const QString &path)
{
    if (!AskConfirmation(u"Отправить заказ по электронной почте"_s))
        return;
    // Without a current company row the recipient is empty, and the message is still built and
    // handed on.
    const EnterpriseRow *company = CurrentCompanyRow();
    const MailMessage message =
        OrderMailMessage(company ? company->email : QString(), partner, touch, phone, QDate::currentDate(), path);
    SendMailWithAttachment(message.to, message.subject, message.body, message.attachments);
}

// ---------------------------------------------------------------- the order commands

bool SaveAndSendOrder(const std::vector<BasketLine> &lines, QWidget *basketGrid)
{
    if (lines.empty()) {
        ShowControlHint(basketGrid, u"Корзина пуста. "_s, CannotCreateOrder, HintTimeoutMs);
        return false;
    }
    QString path, partner, touch, phone;
    {
        // The dialog lives only in this block. Its four values are copied out before it is
        // destroyed, and done() has already stored them in the settings.
        TInformationForm form(basketGrid ? basketGrid->window() : nullptr);
        if (ShowInformationForm(form) != QDialog::Accepted)
            return false;
        path = form.edtFile->text();
        partner = form.edtName->text();
        touch = form.edtTouch->text();
        phone = form.edtPhone->text();
    }
    // Checked again here because a test responder can return Accepted without running okClicked's
    // path checks.
    const OrderFormat format = OrderFormatOf(path);
    if (format == OrderFormat::Invalid || format == OrderFormat::LegacySpreadsheet) {
        ShowErrorMessage(format == OrderFormat::Invalid ? u"Указан файл с недопустимым расширением"_s
                                                         : LegacyWorkbookRefusal);
        return false;
    }
    try {
        // The wait window appears only for spreadsheets. Being optional, it is hidden by its
        // destructor whether writing returns or throws.
        std::optional<WaitMessage> wait;
        if (format == OrderFormat::Spreadsheet)
            wait.emplace(u"Создание файла заказа"_s);
        WriteOrderFile(path, lines, partner, QDate::currentDate(), touch, phone);
    } catch (const AppError &) {
        ShowInfoMessage(u"Не удалось создать заказ"_s);
        return false;
    }
    DefaultFileBrowser().ShowFile(path);
    OfferOrderMail(partner, touch, phone, path);
    return true;
}

bool OpenOrder(bool basketHasLines, const QString &basketPath, const WorkbookReader &readWorkbook)
{
    // Confirmation is asked only when the basket has lines; an empty basket is replaced without
    // asking.
    if (basketHasLines && !AskConfirmation(u"Содержимое корзины будет удалено. Продолжить"_s))
        return false;
    const OrderFileKind kind = OrderFileKindToOpen();
    const QString path = ChooseOrderFileToOpen(QApplication::activeWindow(), DocumentsDir(), kind.filter, kind.defaultExt);
    if (path.isEmpty())
        return false;
    try {
        // The file is read before ReplaceBasketFile is called, so a read error is thrown before
        // the basket file is touched.
        ReplaceBasketFile(ReadOrderFile(path, readWorkbook), basketPath);
    } catch (const AppError &e) {
        ShowErrorWithDetails(e.message(), e.detail());
        return false;
    }
    return true;
}
