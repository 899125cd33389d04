#pragma once

#include "basket/Basket.h"
#include "basket/OrderFile.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <vector>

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

// Shows a written file in the desktop's file manager.
class FileBrowser {
public:
    virtual ~FileBrowser() = default;
    virtual void ShowFile(const QString &path) = 0;
};
// Asks the session's file manager (org.freedesktop.FileManager1) to select the
// file; where there is none, opens the file's folder.
class DesktopFileBrowser : public FileBrowser {
public:
    void ShowFile(const QString &path) override;
};
FileBrowser &DefaultFileBrowser();
// Tests stand in here; nullptr brings back the desktop's. Not owned.
void SetDefaultFileBrowser(FileBrowser *browser);

// Hands the message to the mail handler with every window of the program disabled
// meanwhile; warns "Ошибка при отсылке сообщения" when no mail program could be started.
void SendMailWithAttachment(const QString &to, const QString &subject, const QString &body,
                            const QStringList &attachments);
// Asks whether to mail the order, then mails it to the catalogue's ENTERPRISE.EMAIL.
void OfferOrderMail(const QString &partner, const QString &touch, const QString &phone, const QString &path);

// "Сохранить и отправить заказ": details dialog, order file in the format of its
// extension, the file shown in the file manager, the mail offer. True when the
// file was written. basketGrid is where the empty-basket balloon points.
bool SaveAndSendOrder(const std::vector<BasketLine> &lines, QWidget *basketGrid);
// "Открыть заказ": a text order replaces the basket file. True when it did; the
// caller then reloads the basket.
bool OpenOrder(bool basketHasLines, const QString &basketPath);
