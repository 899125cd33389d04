#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

class QLabel;
class QTextEdit;

// A button drawn as a picture that changes while the mouse is over it.
class TPictureButton : public QAbstractButton {
    Q_OBJECT
public:
    TPictureButton(const QPixmap &normal, const QPixmap &hover, QWidget *parent = nullptr);
    QSize sizeHint() const override { return m_normal.deviceIndependentSize().toSize(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QPixmap m_normal;
    QPixmap m_hover;
    bool m_hot = false;
    bool m_keyboardFocus = false;
};

// The welcome window shown at start: a banner, a few words about the program,
// "Подробнее..." (opens the first help topic) and "Закрыть". Deletes itself on close.
class TSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget *parent = nullptr);

    QLabel *imgBanner;
    QTextEdit *memWelcome;
    TPictureButton *btnMoreInfo;
    TPictureButton *btnClose;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void moreInfo();
};
