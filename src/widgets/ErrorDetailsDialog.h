#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

// A database error for the user: a short message, and the engine's own text
// behind "Подробнее >>" for whoever has to look into it.
class TDlgWarningDbForm : public QDialog {
    Q_OBJECT
public:
    TDlgWarningDbForm(const QString &message, const QString &details, QWidget *parent = nullptr);

    // An error rather than a warning: its title and icon.
    void ShowAsError();
    // A button of the caller's before "Закрыть"; pressing it leaves the dialog open.
    QPushButton *AddButton(const QString &text);
    bool IsDetailsShown() const;
    void ToggleDetails();

    QLabel *imgIcon;
    QLabel *lblMessage;
    QPushButton *btnClose;
    QPushButton *btnMore;
    QWidget *pnlDetails;
    QPlainTextEdit *memDetails;

private:
    QHBoxLayout *m_buttonRow;
};

// Modal; the message gets "!" appended.
void ShowDbErrorDialog(const QString &message, const QString &details);

// An error message (text + "!", "Ошибка") with the reason behind "Подробнее >>";
// without a reason the plain ShowErrorMessage.
void ShowErrorWithDetails(const QString &message, const QString &details);

// A warning (text + "!") with the reason behind "Подробнее >>" and one more button,
// actionText, that runs action and leaves the warning open.
void ShowWarningWithAction(const QString &message, const QString &details, const QString &actionText,
                           const std::function<void()> &action);

// A message ("Сообщение", the text as it stands) with one more button, actionText,
// that runs action and leaves the message open; nothing behind "Подробнее >>".
void ShowInfoWithAction(const QString &message, const QString &actionText, const std::function<void()> &action);

// Window tests answer the dialog here in place of exec(); empty brings back exec().
using DbErrorDialogResponder = std::function<int(TDlgWarningDbForm &)>;
void SetDbErrorDialogResponder(DbErrorDialogResponder responder);
