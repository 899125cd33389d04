#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

// The program's question and message box: an icon, the text as it stands (lines
// break only where the text breaks them), "Да"/"Нет" or a single "OK", and an
// optional "do not show again" box. Its widgets are public (with their full
// types included) so responders can read and press them.
class TDlgQueryForm : public QDialog {
    Q_OBJECT
public:
    explicit TDlgQueryForm(QWidget *parent = nullptr);

    // Texts, icon and buttons set; size and position computed from them.
    void Prepare(QMessageBox::Icon icon, const QString &text, const QString &title, bool yesNo, bool withCheckBox);

    QLabel *imgIcon;
    QLabel *lblMessage;
    QCheckBox *cbIsShowMessage;
    QPushButton *btnOk;
    QPushButton *btnNo;
    QPushButton *btnCancel;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_singleButton = false;
};

// Shows the dialog modally; true exactly when answered "Да" (or the single "OK").
// With the check box its state is saved as "IsShowRefreshPrice" = not ticked.
bool ShowQueryDialog(QMessageBox::Icon icon, const QString &text, const QString &title, bool yesNo,
                     bool withCheckBox);

// The text with the "!" these windows end their sentences with, unless it already ends
// in a full stop, "!", "?" or "…" (no "изменён.!").
QString Exclaimed(const QString &text);

void ShowErrorMessage(const QString &text);   // Exclaimed(text), "Ошибка"
void ShowWarningMessage(const QString &text); // Exclaimed(text), "Предупреждение"
void ShowInfoMessage(const QString &text);    // text + ".", "Сообщение"
bool AskConfirmation(const QString &text);    // text + " ?", "Подтверждение", Да/Нет

// Window tests answer the dialog here: when set, ShowQueryDialog calls it with
// the prepared dialog in place of exec() and takes its return as the dialog's
// result (QDialog::Accepted means "Да"). An empty responder brings back exec().
using QueryDialogResponder = std::function<int(TDlgQueryForm &)>;
void SetQueryDialogResponder(QueryDialogResponder responder);
