#pragma once

#include "basket/OrderFile.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>

// The order details dialog: organisation, contact person, phone and the order
// file's name, remembered between uses in the settings InformationName,
// InformationTouch, InformationPhone and InformationFile (written whenever it
// closes). Callers keep it on the stack, may hide the file row, show it with
// ShowInformationForm and read the four fields when it returns QDialog::Accepted.
class TInformationForm : public QDialog {
    Q_OBJECT
public:
    explicit TInformationForm(QWidget *parent = nullptr);

    void SetFileRowVisible(bool visible);
    bool IsFileRowVisible() const;
    // The file kind that the catalogue's order format option chose when the dialog opened.
    const OrderFileKind &FileKind() const { return m_kind; }

    void done(int result) override;

    QLabel *lblName;
    QLabel *lblTouch;
    QLabel *lblPhone;
    QLabel *lblFile;
    QLineEdit *edtName;
    QLineEdit *edtTouch;
    QLineEdit *edtPhone;
    QLineEdit *edtFile;   // on OK: the full path
    QToolButton *btnBrowse;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QPushButton *btnHelp;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void okClicked();
    void browseClicked();

    OrderFileKind m_kind;
    bool m_centred = false;
};

// Shows the dialog modally, or hands it to the test responder; returns the dialog's result.
int ShowInformationForm(TInformationForm &form);
// Window tests fill and press the dialog here in place of exec(); empty brings back exec().
using InformationFormResponder = std::function<int(TInformationForm &)>;
void SetInformationFormResponder(InformationFormResponder responder);

// The file choosers of the order commands: the chosen path, or empty when cancelled.
// Tests stand in for them; an empty chooser brings back the standard file dialog.
using OrderFileChooser =
    std::function<QString(QWidget *parent, const QString &startPath, const QString &filter, const QString &defaultExt)>;
void SetSaveOrderChooser(OrderFileChooser chooser);
void SetOpenOrderChooser(OrderFileChooser chooser);
// The order file to open: the open chooser's answer, or the standard file dialog's.
QString ChooseOrderFileToOpen(QWidget *parent, const QString &startPath, const QString &filter,
                              const QString &defaultExt);
