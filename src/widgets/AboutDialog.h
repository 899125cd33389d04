#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

// A web-page style link: blue and underlined, maroon under the mouse; a click
// opens its address.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString &text, const QUrl &url, QWidget *parent = nullptr);
    QUrl Url() const { return m_url; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setLinkColor(const QColor &color);

    QUrl m_url;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    QLabel *imgLogo;
    QLabel *lblName;
    QLabel *lblMaker;
    TLinkLabel *lblMail;
    TLinkLabel *lblSite;
    QLabel *lblRights;
    QPushButton *btnClose;
};

// The about box, modal.
void ShowAboutForm();
