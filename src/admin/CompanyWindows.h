#pragma once

#include "db/EnterpriseData.h"
#include "db/RowVersions.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TDM;
class TLinkLabel;

// "О компании...": the supplier's card for every user, with e-mail and web links.
class TCompanyForm : public QDialog {
    Q_OBJECT
public:
    explicit TCompanyForm(const EnterpriseRow &company, QWidget *parent = nullptr);

    QLabel *imgMain;
    QLabel *lblName;
    QLineEdit *edtAddress;
    QLineEdit *edtPhone;
    QLineEdit *edtInn;
    TLinkLabel *lblEmail;
    TLinkLabel *lblWWW;
    QLineEdit *edtWorkingTime;
    QLabel *lblComment;
    QPushButton *btnClose;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_www;
};

// "Параметры": the supplier edits the company details, the logo and the
// catalogue options. Nothing is stored before "ОК".
class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingsForm(TDM &dm, QWidget *parent = nullptr);

    void btnOkClick();
    // The logo from a file, its bytes as they are.
    void LoadLogo(const QString &path);
    // What "ОК" stored, compared with the row before: nothing, or a change.
    bool Stored() const { return m_stored; }
    const EnterpriseRow &Before() const { return m_before; }
    const EnterpriseRow &Edited() const { return m_row; }

    QLineEdit *edtName;
    QLineEdit *edtAddress;
    QLineEdit *edtPhone;
    QLineEdit *edtInn;
    QLineEdit *edtEmail;
    QLineEdit *edtWWW;
    QLineEdit *edtWorkingTime;
    QLabel *imgMain;
    QPushButton *btnEdit;
    QPlainTextEdit *memoComment;
    QComboBox *lkpFormatOrder;
    QCheckBox *chkShowChildGroupProducts;
    QLineEdit *edtInet;
    QLineEdit *edtImageInet;
    QPushButton *btnOk;
    QPushButton *btnClose;
    QPushButton *btnHelp;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void readControls();
    void showControls();
    void showLogo();

    TDM &m_dm;
    RowStamp m_stamp;   // the stored row's version the controls started from
    EnterpriseRow m_before;
    EnterpriseRow m_row;
    bool m_stored = false;
};

// Tests answer the options dialog here in place of exec(); empty brings back exec().
using SettingsFormResponder = std::function<int(TSettingsForm &)>;
void SetSettingsFormResponder(SettingsFormResponder responder);
int ShowSettingsForm(TSettingsForm &form);
