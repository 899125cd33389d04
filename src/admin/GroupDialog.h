#pragma once

#include "admin/GroupEditing.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TDM;

// The single-group dialog: a new group, or one group's code, name and parent.
// The product dialog opens it from its group box.
class TEditProductGroupForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditProductGroupForm(TDM &dm, QWidget *parent = nullptr);

    // Shows the dialog for a new group with that code, or for the group with it.
    // True when "ОК" stored something; the group's code (perhaps changed) is Code().
    bool Execute(bool isNew, qint32 code);
    qint32 Code() const { return m_code; }

    // "ОК": the checks, then closes with Accepted.
    void btnOKClick();
    // The typed code: refused when another group has it (false).
    bool CheckCode();

    QLineEdit *edtCode;
    QLineEdit *edtName;
    QComboBox *lkpParent;
    QPushButton *btnOK;
    QPushButton *btnClose;

    static const QString DuplicateCodeText;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void parentChosen();
    bool store();

    TDM &m_dm;
    GroupEditing m_groups;
    bool m_isNew = false;
    qint32 m_code = 0;
    QString m_name;
    qint32 m_parent = 0;       // the stored parent
    qint32 m_chosenParent = 0; // the last valid choice: only it counts
    bool m_codeRejected = false;
};

// The dialog as the product dialog opens it; tests answer it here in place of exec().
using GroupDialogResponder = std::function<int(TEditProductGroupForm &)>;
void SetGroupDialogResponder(GroupDialogResponder responder);
