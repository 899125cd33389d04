/*
 * Shows plain text as a link: the constructor underlines the font and sets a pointing-hand cursor,
 * enter and leave swap the palette's text colour between two fixed colours, and a left release
 * passes the stored address to OpenUrl.
 */
#include "widgets/LinkLabel.h"

#include "widgets/Help.h"

#include <QMouseEvent>

namespace {

const QColor LinkColor(0, 0, 0xff);
const QColor HotLinkColor(0x80, 0, 0);

} // namespace

TLinkLabel::TLinkLabel(const QString &text, const QUrl &url, QWidget *parent) : QLabel(text, parent), m_url(url)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setLinkColor(LinkColor);
}

void TLinkLabel::setLinkColor(const QColor &color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

void TLinkLabel::enterEvent(QEnterEvent *event)
{
    setLinkColor(HotLinkColor);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent *event)
{
    setLinkColor(LinkColor);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the label and released outside it opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OpenUrl(m_url);
    QLabel::mouseReleaseEvent(event);
}
