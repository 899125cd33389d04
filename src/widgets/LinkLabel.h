#pragma once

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
