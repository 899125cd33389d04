#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <functional>

class TDM;

// "Выгрузка товаров для обновления": the supplier publishes the update package into
// a folder and, when asked, to a folder of its FTP site. The writing is
// PublishPackage; the window checks the fields, connects, reports and keeps the
// wait window up meanwhile.
class TUnloadProductsForm : public QDialog {
    Q_OBJECT
public:
    explicit TUnloadProductsForm(TDM &dm, QWidget *parent = nullptr);

    // "Выгрузить": one run; the window closes with Accepted when it succeeds.
    void btnUnloadClick();
    bool IsRunning() const { return m_running; }
    // The date edit's value that stands for "no date".
    bool IsDateEmpty() const;
    void ClearDate();

    void done(int result) override;

    QLabel *lblDate;
    QDateEdit *edtDate;
    QRadioButton *rbDirectory;
    QLabel *lblDirectory;
    QLineEdit *edtDirectory;
    QToolButton *btnBrowse;
    QRadioButton *rbFTP;
    QLabel *lblFTPSite;
    QLineEdit *edtFTPSite;
    QLabel *lblFTPDir;
    QLineEdit *edtFTPDir;
    QLabel *lblFTPUser;
    QLineEdit *edtFTPUser;
    QLabel *lblFTPPassword;
    QLineEdit *edtFTPPassword;
    // Whether the password is kept in the desktop keyring; disabled without one.
    QCheckBox *chkFTPRememberPassword;
    QCheckBox *chkFTPPassive;
    QCheckBox *chkFTPSecureOnly;   // FTP only over TLS (see FtpSettings)
    QLabel *lblFTPFirewall;
    QLineEdit *edtFTPFirewall;
    QLabel *lblFTPPort;
    QLineEdit *edtFTPPort;
    QPushButton *btnUnload;
    QPushButton *btnClose;
    QPushButton *btnHelp;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool connectFtp();
    void loadFtpPassword();
    void keepFtpPassword();
    QString ftpPasswordKey() const;

    TDM &m_dm;
    bool m_running = false;
    bool m_centred = false;
    bool m_keyring = false;
};

// Shows the window modally, or hands it to the test responder; returns its result.
int ShowUnloadProductsForm(TUnloadProductsForm &form);
using UnloadProductsFormResponder = std::function<int(TUnloadProductsForm &)>;
void SetUnloadProductsFormResponder(UnloadProductsFormResponder responder);
