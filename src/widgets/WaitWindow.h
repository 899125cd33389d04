#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

// The "please wait" window over a long operation: a logo strip, a running
// coloured line and the message.
class TMessageWaitForm : public QWidget {
    Q_OBJECT
public:
    explicit TMessageWaitForm(QWidget *parent = nullptr);

    void SetMessage(const QString &text); // shown with "..." appended
    QString Message() const;
    void StartAnimation();
    // One animation step: the line runs 10 px to the right, wrapping past its width.
    void Advance();
    int Offset() const { return m_offset; }

    QLabel *imgLogo;
    QWidget *pnlLine;
    QLabel *lblMessage;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintLine(QWidget *target);

    QImage m_line;
    QTimer m_timer;
    int m_offset = 0;
};

// Shows the one wait window (creating it when needed) with text + "...", painted at once.
void ShowWaitMessage(const QString &text);
// Destroys it.
void HideWaitMessage();
// The window while it exists, else nullptr.
TMessageWaitForm *CurrentWaitForm();

// Runs work on a thread of its own while the wait window shows the message that
// message() gives (asked again while the work runs, for its progress) and keeps
// painting; the user's input waits for the end. Rethrows what the work threw. The
// work must not touch widgets nor the program's database connection.
void RunWithWaitMessage(const std::function<QString()> &message, const std::function<void()> &work);
