#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

// A balloon pointing at a control: an optional error icon, a bold title, the
// text and a close button. It closes itself after its time-out.
class BalloonHint : public QWidget {
    Q_OBJECT
public:
    explicit BalloonHint(bool closeOnClick);

    // Points at area of the control (its own coordinates), the whole control when empty.
    void ShowAt(QWidget *control, const QString &key, bool errorIcon, const QString &title, const QString &text,
                int timeoutMs, const QRect &area = QRect());
    QString key() const { return m_key; }
    QString title() const;
    QString text() const;
    bool HasErrorIcon() const { return m_errorIcon; }
    // Where the pointer's tip is, in global coordinates.
    QPoint TipPoint() const { return m_tip; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void place(QWidget *control, const QRect &target);

    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_text;
    QToolButton *m_close;
    QTimer m_timer;
    QString m_key;
    QPoint m_tip;
    bool m_closeOnClick;
    bool m_errorIcon = false;
    bool m_pointerUp = true; // the balloon hangs below the control
    int m_pointerX = 0;      // the tip's x inside the balloon
};

// Program start creates the two balloons; until then the hints do nothing.
void PrepareBalloonHints();
void ReleaseBalloonHints();

// At most two hints are up at a time: A (closes on a click too) and B. A hint
// for the same control and title replaces itself; a third one waits, with events
// running, until one of the two closes.
void ShowControlHint(QWidget *control, const QString &text, const QString &title, int timeoutMs);
// The same with the error icon, for a field whose value was refused.
void ShowFieldHint(QWidget *control, const QString &text, const QString &title, int timeoutMs);

// The same pointing at a part of the control (a cell of a list), in its coordinates.
void ShowFieldHintAt(QWidget *control, const QRect &area, const QString &text, const QString &title, int timeoutMs);

// The two balloons, nullptr before PrepareBalloonHints.
BalloonHint *BalloonA();
BalloonHint *BalloonB();
