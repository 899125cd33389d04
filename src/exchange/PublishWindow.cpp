/*
 * A modal dialog for publishing catalogue products, with the date of the previous unload as the
 * starting point, into a folder on disk and, when FTP is chosen, also through an upload step. The
 * constructor builds the widgets and restores the last choices from AppIni and the FTP password
 * from the keyring, and done() writes them back on every close. btnUnloadClick checks its inputs
 * and sets m_running. It connects over FTP when that is chosen, keeps the password, and runs
 * PublishPackage, with each step shown in the wait message. While m_running is set, done() and
 * closeEvent keep the window open. ShowUnloadProductsForm hands the form to an installed responder
 * instead of exec() when one is set.
 */
#include "exchange/PublishWindow.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Keyring.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "exchange/Publisher.h"
#include "net/FtpUploader.h"
#include "widgets/BalloonHint.h"
#include "widgets/DialogControls.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"
#include "widgets/WindowHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Settings keys. LoadType holds 1 for FTP and 0 for the folder, as the constructor reads it and
// done() writes it.
const QString SettingType = u"LoadType"_s;
const QString SettingDirectory = u"LoadDirectory"_s;
const QString RefusalTitle = u"Нельзя произвести выгрузку"_s;
constexpr int HintTimeoutMs = 5000;

// The FTP fields, each kept under its control's name; the password only in the keyring.
struct FtpField {
    const char *name;
    // A pointer to a member of the form, applied as this->*edit to reach the line edit of the form
    // at hand.
    QLineEdit *TUnloadProductsForm::*edit;
};
// This one table drives both the restore in the constructor and the save in done(), so a field
// added here is loaded and saved with no other change. The password is not in it, so it never
// reaches the settings store.
constexpr FtpField FtpFields[] = {
    {FtpSetting::Site, &TUnloadProductsForm::edtFTPSite},     {"edtFTPDir", &TUnloadProductsForm::edtFTPDir},
    {FtpSetting::User, &TUnloadProductsForm::edtFTPUser},     {"edtFTPFirewall", &TUnloadProductsForm::edtFTPFirewall},
    {"edtFTPPort", &TUnloadProductsForm::edtFTPPort},
};
const QString SettingPassive = u"chkFTPPassive"_s;
const QString SettingSecureOnly = u"chkFTPSecureOnly"_s;
// Written in done() only while a keyring is available.
const QString SettingRememberPassword = QString::fromLatin1(FtpSetting::RememberPassword);

// A function-local static, built on first use. While it is empty, ShowUnloadProductsForm runs the
// dialog itself.
UnloadProductsFormResponder &responder()
{
    static UnloadProductsFormResponder instance;
    return instance;
}

// Lets the wait window paint and run its line; the user's clicks wait for the end of the run.
void KeepPainting() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

} // namespace

TUnloadProductsForm::TUnloadProductsForm(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      m_dm(dm)
{
    setObjectName(u"UnloadProductsForm"_s);
    setWindowTitle(u"Выгрузка товаров для обновления"_s);
    setModal(true);
    setProperty("helpContext", int(HelpPublishUpdates));

    const auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    const auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };

    lblDate = label("lblDate", u"Дата предыдущей выгрузки:"_s);
    edtDate = new QDateEdit(this);
    edtDate->setObjectName(u"edtDate"_s);
    edtDate->setCalendarPopup(true);
    edtDate->setDisplayFormat(u"dd.MM.yyyy"_s);
    // The lowest date stands for "no date" and shows as an empty field.
    edtDate->setMinimumDate(QDate(1899, 12, 30));
    // The blank special text makes the minimum date show as an empty field. IsDateEmpty and
    // ClearDate both rely on that minimum.
    edtDate->setSpecialValueText(u" "_s);
    edtDate->setDate(DefaultPublishSince());
    lblDate->setBuddy(edtDate);

    rbDirectory = new QRadioButton(u"В каталог на диске"_s, this);
    rbDirectory->setObjectName(u"rbDirectory"_s);
    lblDirectory = label("lblDirectory", u"Каталог для выгрузки:"_s);
    edtDirectory = edit("edtDirectory");
    edtDirectory->setMinimumWidth(300);
    lblDirectory->setBuddy(edtDirectory);
    btnBrowse = MakeBrowseButton(edtDirectory, u"Выбрать каталог"_s);

    rbFTP = new QRadioButton(u"На сайт в интернете (через FTP)"_s, this);
    rbFTP->setObjectName(u"rbFTP"_s);
    lblFTPSite = label("lblFTPSite", u"Адрес сайта FTP:"_s);
    edtFTPSite = edit("edtFTPSite");
    lblFTPDir = label("lblFTPDir", u"Папка:"_s);
    edtFTPDir = edit("edtFTPDir");
    lblFTPUser = label("lblFTPUser", u"Пользователь:"_s);
    edtFTPUser = edit("edtFTPUser");
    lblFTPPassword = label("lblFTPPassword", u"Пароль:"_s);
    edtFTPPassword = edit("edtFTPPassword");
    edtFTPPassword->setEchoMode(QLineEdit::Password);
    chkFTPRememberPassword = new QCheckBox(u"Запомнить пароль"_s, this);
    chkFTPRememberPassword->setObjectName(u"chkFTPRememberPassword"_s);
    chkFTPPassive = new QCheckBox(u"Пассивный режим"_s, this);
    chkFTPPassive->setObjectName(u"chkFTPPassive"_s);
    chkFTPSecureOnly = new QCheckBox(u"Только защищённое соединение"_s, this);
    chkFTPSecureOnly->setObjectName(u"chkFTPSecureOnly"_s);
    chkFTPSecureOnly->setToolTip(u"Выгружать только по FTP с TLS (FTPS) или по SFTP"_s);
    lblFTPFirewall = label("lblFTPFirewall", u"Прокси-сервер:"_s);
    edtFTPFirewall = edit("edtFTPFirewall");
    edtFTPFirewall->setToolTip(u"Прокси-сервер (сетевой экран), через который идёт соединение с сайтом;"
                               " пусто — соединение напрямую"_s);
    lblFTPPort = label("lblFTPPort", u"Порт:"_s);
    edtFTPPort = edit("edtFTPPort");
    edtFTPPort->setMaximumWidth(70);
    // Gives each FTP label its edit as buddy, the password field included.
    for (auto [l, e] : {std::pair{lblFTPSite, edtFTPSite}, {lblFTPDir, edtFTPDir}, {lblFTPUser, edtFTPUser},
                        {lblFTPPassword, edtFTPPassword}, {lblFTPFirewall, edtFTPFirewall}, {lblFTPPort, edtFTPPort}})
        l->setBuddy(e);

    // MakeDialogButtons supplies the accept, close and help buttons together with the row layout
    // they sit in.
    const DialogButtons dialogButtons = MakeDialogButtons(this, "btnUnload", u"Выгрузить"_s, "btnClose", u"Закрыть"_s);
    btnUnload = dialogButtons.accept;
    btnClose = dialogButtons.close;
    btnHelp = dialogButtons.help;

    auto *dateRow = new QHBoxLayout;
    dateRow->addWidget(lblDate);
    dateRow->addWidget(edtDate);
    dateRow->addStretch(1);

    auto *directoryRow = new QHBoxLayout;
    directoryRow->setSpacing(6);
    directoryRow->addWidget(edtDirectory, 1);
    directoryRow->addWidget(btnBrowse);

    // The FTP fields stay editable whichever way is chosen.
    auto *ftp = new QGridLayout;
    // The left margin of 20 indents the FTP fields under their radio button.
    ftp->setContentsMargins(20, 0, 0, 0);
    ftp->setHorizontalSpacing(8);
    ftp->setVerticalSpacing(6);
    ftp->addWidget(lblFTPSite, 0, 0);
    ftp->addWidget(edtFTPSite, 0, 1, 1, 3);
    ftp->addWidget(lblFTPDir, 1, 0);
    ftp->addWidget(edtFTPDir, 1, 1, 1, 3);
    ftp->addWidget(lblFTPUser, 2, 0);
    ftp->addWidget(edtFTPUser, 2, 1, 1, 3);
    ftp->addWidget(lblFTPPassword, 3, 0);
    ftp->addWidget(edtFTPPassword, 3, 1);
    ftp->addWidget(chkFTPRememberPassword, 3, 2, 1, 2);
    ftp->addWidget(chkFTPPassive, 4, 1, 1, 3);
    ftp->addWidget(lblFTPFirewall, 5, 0);
    ftp->addWidget(edtFTPFirewall, 5, 1);
    ftp->addWidget(lblFTPPort, 5, 2);
    ftp->addWidget(edtFTPPort, 5, 3);
    ftp->addWidget(chkFTPSecureOnly, 6, 1, 1, 3);
    ftp->setColumnStretch(1, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(8);
    layout->addLayout(dateRow);
    layout->addSpacing(4);
    layout->addWidget(rbDirectory);
    layout->addWidget(lblDirectory);
    layout->addLayout(directoryRow);
    layout->addSpacing(4);
    layout->addWidget(rbFTP);
    layout->addLayout(ftp);
    layout->addSpacing(4);
    layout->addWidget(line);
    layout->addLayout(dialogButtons.row);
    // Together with MSWindowsFixedSizeDialogHint, this keeps the dialog at its size hint, so it
    // cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnUnload, &QPushButton::clicked, this, &TUnloadProductsForm::btnUnloadClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpPublishUpdates); });
    connect(btnBrowse, &QToolButton::clicked, this, [this] { ChooseFolderInto(edtDirectory, u"Каталог для выгрузки"_s); });

    (AppIni().ReadIntegerDef(SettingType, 0) == 1 ? rbFTP : rbDirectory)->setChecked(true);
    // When no folder was ever saved, the documents folder is the default.
    edtDirectory->setText(AppIni().ReadStringDef(SettingDirectory, DocumentsDir()));
    // A key that is missing from the settings leaves its field empty.
    for (const FtpField &field : FtpFields)
        (this->*field.edit)->setText(AppIni().ReadStringDef(QString::fromLatin1(field.name), QString()));
    chkFTPPassive->setChecked(AppIni().ReadBoolDef(SettingPassive, false));
    chkFTPSecureOnly->setChecked(AppIni().ReadBoolDef(SettingSecureOnly, false));
    // Must come after the site and user are restored, because the keyring key is built from their
    // texts.
    loadFtpPassword();
}

// The password of the stored site and user, from the keyring when the user asked for that.
void TUnloadProductsForm::loadFtpPassword()
{
    // A failed move is ignored, so the dialog still opens.
    try {
        MoveOldFtpPasswordToKeyring(AppIni());
    } catch (const AppError &) {
    }
    // Cached here, so that done() and keepFtpPassword skip the keyring when it is unavailable.
    m_keyring = Keyring::IsAvailable();
    if (!m_keyring) {
        chkFTPRememberPassword->setEnabled(false);
        chkFTPRememberPassword->setToolTip(u"Хранилище паролей недоступно, поэтому пароль нужно вводить при каждой выгрузке"_s);
        return;
    }
    chkFTPRememberPassword->setChecked(AppIni().ReadBoolDef(SettingRememberPassword, false));
    if (!chkFTPRememberPassword->isChecked())
        return;
    try {
        // When no password is stored under the key, the field stays empty.
        if (const std::optional<QString> password = Keyring::Read(ftpPasswordKey()))
            edtFTPPassword->setText(*password);
    } catch (const AppError &) {
        // Typed in again, as without a keyring.
    }
}

// After a connection that took the password: into the keyring when the tick says so.
void TUnloadProductsForm::keepFtpPassword()
{
    // Called only after a successful connection, so a password the server rejected is never
    // stored.
    if (!m_keyring || !chkFTPRememberPassword->isChecked())
        return;
    try {
        Keyring::Write(ftpPasswordKey(), edtFTPPassword->text());
    } catch (const AppError &e) {
        // The wait message is hidden so that the error dialog can be seen. The same text is then
        // shown again, because the unload continues after a failed write.
        HideWaitMessage();
        ShowErrorWithDetails(e.message(), e.detail());
        ShowWaitMessage(u"Выгрузка данных"_s);
    }
}

// The key follows the current site and user texts. Editing them before closing changes which entry
// done() removes.
QString TUnloadProductsForm::ftpPasswordKey() const { return FtpPasswordKey(edtFTPSite->text(), edtFTPUser->text()); }

// Any date at or below the minimum counts as empty.
bool TUnloadProductsForm::IsDateEmpty() const { return edtDate->date() <= edtDate->minimumDate(); }

void TUnloadProductsForm::ClearDate() { edtDate->setDate(edtDate->minimumDate()); }

void TUnloadProductsForm::done(int result)
{
    // A run has no stop: the window closes when it ends.
    if (m_running)
        return;
    // A settings store that refuses is no reason to complain.
    try {
        // Saved on every close, whether accepted or rejected.
        AppIni().WriteInteger(SettingType, rbFTP->isChecked() ? 1 : 0);
        AppIni().WriteString(SettingDirectory, edtDirectory->text());
        for (const FtpField &field : FtpFields)
            AppIni().WriteString(QString::fromLatin1(field.name), (this->*field.edit)->text());
        AppIni().WriteBool(SettingPassive, chkFTPPassive->isChecked());
        AppIni().WriteBool(SettingSecureOnly, chkFTPSecureOnly->isChecked());
        // The flag is written only while a keyring is available, so a keyring that is missing now
        // does not overwrite the earlier choice.
        if (m_keyring)
            AppIni().WriteBool(SettingRememberPassword, chkFTPRememberPassword->isChecked());
    } catch (const AppError &) {
    }
    // Unticked, the keyring forgets this site's password.
    if (m_keyring && !chkFTPRememberPassword->isChecked()) {
        try {
            // A failed removal is ignored, like the other store errors here.
            Keyring::Remove(ftpPasswordKey());
        } catch (const AppError &) {
        }
    }
    QDialog::done(result);
}

void TUnloadProductsForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Sizing and centring happen on the first show only; later shows keep the window where it is.
    if (!m_centred) {
        m_centred = true;
        adjustSize();
        CenterOnDesktop(this);
    }
}

void TUnloadProductsForm::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the title-bar close button from ending a running unload.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUnloadProductsForm::keyPressEvent(QKeyEvent *event)
{
    // ShowHelpOnF1 consumes F1; every other key goes on to QDialog.
    if (!ShowHelpOnF1(event, HelpPublishUpdates))
        QDialog::keyPressEvent(event);
}

bool TUnloadProductsForm::connectFtp()
{
    ShowWaitMessage(u"Подключение к серверу FTP"_s);
    FtpSettings settings;
    // The site, proxy and port are trimmed, while the folder, user and password are used exactly
    // as typed.
    settings.site = edtFTPSite->text().trimmed();
    settings.folder = edtFTPDir->text();
    settings.user = edtFTPUser->text();
    settings.password = edtFTPPassword->text();
    settings.passive = chkFTPPassive->isChecked();
    settings.secureOnly = chkFTPSecureOnly->isChecked();
    settings.firewall = edtFTPFirewall->text().trimmed();
    settings.port = edtFTPPort->text().trimmed();
    const UploadResult result = ConnectForPublishing(DefaultUploader(), settings, RunKeepingUiAlive);
    // After a failed connection, the caller's scope guard disconnects and resets the running
    // state.
    if (!result.ok) {
        HideWaitMessage();
        ShowWarningMessage(result.error);
        return false;
    }
    return true;
}

void TUnloadProductsForm::btnUnloadClick()
{
    // Guards against a second click while a run is on.
    if (m_running)
        return;
    // The checks run in this order: date, folder, then products. The folder is required even for
    // FTP, because options.directory is always filled.
    if (IsDateEmpty()) {
        ShowControlHint(edtDate, u"Необходимо указать дату. "_s, RefusalTitle, HintTimeoutMs);
        return;
    }
    if (edtDirectory->text().trimmed().isEmpty()) {
        ShowControlHint(edtDirectory, u"Необходимо указать каталог для выгрузки. "_s, RefusalTitle, HintTimeoutMs);
        return;
    }
    try {
        // A database error here is shown, and nothing has started yet, so there is nothing to
        // undo.
        if (!CatalogueHasProducts(m_dm)) {
            ShowErrorMessage(u"Нет данных для выгрузки"_s);
            return;
        }
    } catch (const AppError &e) {
        ShowErrorWithDetails(u"Выгрузка данных не завершена"_s, e.message());
        return;
    }

    // Set before any step that can return. Until it is cleared, done() and closeEvent refuse to
    // close the window.
    m_running = true;
    btnUnload->setEnabled(false);
    const bool toFtp = rbFTP->isChecked();
    Uploader &uploader = DefaultUploader();
    // Runs on every exit, including an uncaught exception. It hides the wait message, disconnects
    // when FTP was used, clears m_running and re-enables the button.
    const auto finish = qScopeGuard([&] {
        HideWaitMessage();
        if (toFtp)
            uploader.Disconnect();
        m_running = false;
        btnUnload->setEnabled(true);
    });
    ShowWaitMessage(u"Выгрузка данных"_s);
    if (toFtp && !connectFtp())
        return;
    // Stored only once the connection has taken the password.
    if (toFtp)
        keepFtpPassword();

    PublishOptions options;
    options.directory = edtDirectory->text().trimmed();
    options.since = edtDate->date();
    // Each step's text replaces the wait message.
    options.step = [](const QString &text) { ShowWaitMessage(text); };
    options.keepAlive = KeepPainting;
    if (toFtp)
        options.upload = UploadStep(uploader, RunKeepingUiAlive);
    try {
        PublishPackage(m_dm, options);
    } catch (const CatalogueBusy &e) {
        HideWaitMessage();
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    } catch (const AppError &e) {
        HideWaitMessage();
        ShowErrorWithDetails(PublishFailedText(e.message()), e.detail());
        return;
    }
    HideWaitMessage();
    ShowInfoMessage(u"Выгрузка данных успешно завершена"_s);
    // Cleared before done(), because done() returns without closing while a run is on. The guard
    // then runs as the function exits and repeats the cleanup harmlessly.
    m_running = false;
    done(QDialog::Accepted);
}

int ShowUnloadProductsForm(TUnloadProductsForm &form)
{
    // A set responder replaces the modal exec(), and its result is returned instead.
    if (responder())
        return responder()(form);
    return form.exec();
}

// Passing an empty responder restores the normal exec().
void SetUnloadProductsFormResponder(UnloadProductsFormResponder r) { responder() = std::move(r); }
