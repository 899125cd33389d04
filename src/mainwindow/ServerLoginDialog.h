#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The login to a catalogue on a Firebird server, asked before the catalogue is opened:
// the user name (the last one used is kept in the settings) and the password, which
// "Запомнить пароль" keeps in the desktop keyring under the server's address and the
// user (the tick is disabled where there is no keyring). "Войти" logs in and opens the
// catalogue once (LogInToServerCatalogue); a refusal is said in the window's own words,
// the engine's text behind "Подробнее >>", and the window stays for another try.
class ServerLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerLoginDialog(const QString &address, QWidget *parent = nullptr);

    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *rememberBox() const { return m_remember; }
    // The sentence of the last refusal (empty before any).
    QString refusal() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void logIn();
    void showRefusal(const QString &sentence, const QString &engineText);
    void keepLogin();
    QString passwordKey() const;

    QString m_address;
    bool m_keyring = false;
    bool m_centred = false;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QCheckBox *m_remember;
    QLabel *m_refusal;
    QPushButton *m_details;
    QPlainTextEdit *m_engineText;
};

// The key of a server login's password in the keyring: two servers, or two users of
// one server, keep two.
QString ServerPasswordKey(const QString &address, const QString &user);

// The settings of the login window.
namespace ServerLoginSetting {
inline constexpr char User[] = "ServerUser";
// Whether the password is kept in the keyring (a boolean, off when missing).
inline constexpr char RememberPassword[] = "ServerRememberPassword";
} // namespace ServerLoginSetting

// Asks for the login to the catalogue at address until it opens or the user cancels;
// true when it opened. The address is then kept as the last server catalogue.
bool AskServerLogin(const QString &address, QWidget *parent = nullptr);
