/*
 * Asks for a user name and password for a catalogue on a server and tries them with
 * LogInToServerCatalogue, staying open with the refusal and the engine's text until a login works
 * or the user cancels. The user name comes from the settings and the password from the keyring
 * when the tick was saved as set. After a login that worked, keepLogin stores both, and
 * AskServerLogin records the address as the last server catalogue.
 */
#include "mainwindow/ServerLoginDialog.h"

#include "core/AppError.h"
#include "core/Keyring.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/ServerRoles.h"
#include "widgets/DialogControls.h"
#include "widgets/Help.h"
#include "widgets/WindowHelpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QString ServerPasswordKey(const QString &address, const QString &user)
{
    return u"firebird://%1@%2"_s.arg(user.trimmed(), address.trimmed());
}

ServerLoginDialog::ServerLoginDialog(const QString &address, QWidget *parent) : QDialog(parent), m_address(address)
{
    setObjectName(u"ServerLoginDialog"_s);
    setWindowTitle(u"Вход в каталог на сервере"_s);

    auto *where = new QLabel(u"Каталог: "_s + address, this);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_user = new QLineEdit(this);
    m_user->setObjectName(u"edtUser"_s);
    m_password = new QLineEdit(this);
    m_password->setObjectName(u"edtPassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(u"Запомнить пароль"_s, this);
    m_remember->setObjectName(u"chkRememberPassword"_s);

    m_refusal = new QLabel(this);
    m_refusal->setObjectName(u"lblRefusal"_s);
    m_refusal->setWordWrap(true);
    m_refusal->setStyleSheet(u"color: #b00000;"_s);
    m_refusal->hide();
    m_details = new QPushButton(u"Подробнее >>"_s, this);
    m_details->setObjectName(u"btnDetails"_s);
    m_details->setAutoDefault(false);
    m_details->hide();
    m_engineText = new QPlainTextEdit(this);
    m_engineText->setReadOnly(true);
    m_engineText->setMaximumHeight(90);
    m_engineText->hide();
    connect(m_details, &QPushButton::clicked, this, [this] {
        m_engineText->setVisible(!m_engineText->isVisible());
        m_details->setText(m_engineText->isVisible() ? u"Подробнее <<"_s : u"Подробнее >>"_s);
        adjustSize();
    });

    auto *fields = new QFormLayout;
    fields->addRow(u"Пользователь:"_s, m_user);
    fields->addRow(u"Пароль:"_s, m_password);
    fields->addRow(QString(), m_remember);

    const DialogButtons buttons = MakeDialogButtons(this, "btnLogIn", u"Войти"_s, "btnCancel", u"Отмена"_s);
    connect(buttons.help, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpServerCatalogue); });
    connect(buttons.accept, &QPushButton::clicked, this, &ServerLoginDialog::logIn);
    connect(buttons.close, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(where);
    layout->addLayout(fields);
    layout->addWidget(m_refusal);
    auto *detailsRow = new QHBoxLayout;
    detailsRow->addWidget(m_details);
    detailsRow->addStretch(1);
    layout->addLayout(detailsRow);
    layout->addWidget(m_engineText);
    layout->addLayout(buttons.row);
    setMinimumWidth(420);

    // The user name is filled in before the keyring is read, because passwordKey is built from
    // this field's text.
    m_user->setText(AppIni().ReadStringDef(QString::fromLatin1(ServerLoginSetting::User), QString()));
    // Kept for keepLogin, which writes nothing to the keyring and leaves the remembered tick
    // setting alone when the keyring is unavailable.
    m_keyring = Keyring::IsAvailable();
    if (!m_keyring) {
        m_remember->setEnabled(false);
        m_remember->setToolTip(u"Хранилище паролей недоступно, поэтому пароль нужно вводить при каждом входе"_s);
    } else {
        m_remember->setChecked(AppIni().ReadBoolDef(QString::fromLatin1(ServerLoginSetting::RememberPassword), false));
        if (m_remember->isChecked() && !m_user->text().isEmpty()) {
            try {
                if (const std::optional<QString> password = Keyring::Read(passwordKey()))
                    m_password->setText(*password);
            } catch (const AppError &) {
                // Typed in again, as without a keyring.
            }
        }
    }
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

// Centred once it has its size, the first time it shows.
void ServerLoginDialog::keyPressEvent(QKeyEvent *event)
{
    if (!ShowHelpOnF1(event, HelpServerCatalogue))
        QDialog::keyPressEvent(event);
}

void ServerLoginDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        adjustSize();
        CenterOnDesktop(this);
    }
}

// Empty unless a refusal is on show.
QString ServerLoginDialog::refusal() const { return m_refusal->isVisible() ? m_refusal->text() : QString(); }

QString ServerLoginDialog::passwordKey() const { return ServerPasswordKey(m_address, m_user->text()); }

void ServerLoginDialog::logIn()
{
    // Checked before any connection attempt; an empty engine text keeps the details button hidden.
    if (m_user->text().trimmed().isEmpty()) {
        showRefusal(u"Введите имя пользователя"_s, QString());
        m_user->setFocus();
        return;
    }
    // Each way out restores the cursor before the refusal or the closing, so the message is not
    // shown under a wait cursor.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Only the user name is trimmed; the password goes as typed.
        LogInToServerCatalogue(m_address, {m_user->text().trimmed(), m_password->text(), QString()});
    } catch (const CatalogueOpenError &e) {
        QGuiApplication::restoreOverrideCursor();
        // After a refused open, the password is selected so that typing again replaces it.
        showRefusal(e.message(), e.engineText());
        m_password->setFocus();
        m_password->selectAll();
        return;
    } catch (const AppError &e) {
        QGuiApplication::restoreOverrideCursor();
        showRefusal(e.message(), e.detail());
        return;
    }
    QGuiApplication::restoreOverrideCursor();
    // Storing comes only after a login that worked, so a wrong password never reaches the keyring.
    keepLogin();
    accept();
}

void ServerLoginDialog::showRefusal(const QString &sentence, const QString &engineText)
{
    m_refusal->setText(sentence);
    m_refusal->show();
    m_engineText->setPlainText(engineText);
    // The details panel is hidden when the new refusal has no engine text, so an earlier error's
    // details do not stay under a new sentence.
    m_details->setVisible(!engineText.isEmpty());
    if (engineText.isEmpty())
        m_engineText->hide();
    // The dialog grows or shrinks with the refusal and details just shown or hidden.
    adjustSize();
}

// After a login that worked: the user name into the settings, the password into the
// keyring when the tick says so and out of it when it does not. Neither store refusing
// is a reason to keep the user from the catalogue.
void ServerLoginDialog::keepLogin()
{
    try {
        AppIni().WriteString(QString::fromLatin1(ServerLoginSetting::User), m_user->text().trimmed());
        if (m_keyring)
            AppIni().WriteBool(QString::fromLatin1(ServerLoginSetting::RememberPassword), m_remember->isChecked());
    } catch (const AppError &) {
    }
    if (!m_keyring)
        return;
    try {
        // Clearing the tick deletes the stored password for this user and address, not just the
        // setting.
        if (m_remember->isChecked())
            Keyring::Write(passwordKey(), m_password->text());
        else
            Keyring::Remove(passwordKey());
    } catch (const AppError &) {
    }
}

bool AskServerLogin(const QString &address, QWidget *parent)
{
    ServerLoginDialog dialog(address, parent);
    // A cancel leaves the last server catalogue setting as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    try {
        // A failure to write this setting is ignored, since the login itself worked.
        AppIni().WriteString(QString::fromLatin1(LastServerCatalogue), address);
    } catch (const AppError &) {
    }
    return true;
}
