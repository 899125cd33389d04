/*
 * Draws balloon hints that point at a control and sends every hint through two shared balloons, A
 * and B. showHint first hides a visible hint with the same key. If both balloons are still up, it
 * runs a local event loop until one closes or is destroyed, then fills the free one, preferring A.
 * ShowAt sets the labels and the text width, and place() picks the position and the pointer's
 * side. paintEvent then draws the rounded body joined with its pointer. Every hide, whether from
 * the timer, the close button, a click on A or a replacement, emits closed, which wakes any
 * waiting caller.
 */
#include "widgets/BalloonHint.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// place() and paintEvent share this geometry. PointerHeight is added as extra layout margin on
// whichever side the pointer is drawn, so the labels never overlap it.
constexpr int PointerHeight = 12;
constexpr int PointerHalfWidth = 9;
constexpr int Radius = 7;
constexpr int Margin = 10;
const QColor FillColor(0xff, 0xfe, 0xf2);
const QColor EdgeColor(0x8c, 0x96, 0xa0);

// QPointer turns null when a balloon is deleted, which lets showHint and the Prepare call tell
// whether the balloons exist.
QPointer<BalloonHint> balloonA;
QPointer<BalloonHint> balloonB;

QIcon closeIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x55, 0x5e, 0x68), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
    return QIcon(pixmap);
}

void showHint(QWidget *control, const QString &text, const QString &title, int timeoutMs, bool errorIcon,
              const QRect &area = QRect())
{
    if (!balloonA || !balloonB || !control)
        return;
    // The key is the control's object name followed by the title, so a second hint for the same
    // control and title hides the first one instead of taking the other balloon.
    const QString key = control->objectName() + title;
    if (balloonA->isVisible() && balloonA->key() == key)
        balloonA->hide();
    else if (balloonB->isVisible() && balloonB->key() == key)
        balloonB->hide();

    // The control may be deleted while the wait below runs events, so it is held by a QPointer and
    // checked afterwards.
    QPointer<QWidget> target(control);
    // The loop re-checks after each wake-up because another waiting call may have claimed the
    // freed balloon first.
    while (balloonA && balloonB && balloonA->isVisible() && balloonB->isVisible()) {
        // A fresh loop is used on each pass; the connections use it as receiver, so they disappear
        // when it goes out of scope.
        QEventLoop loop;
        for (BalloonHint *balloon : {balloonA.data(), balloonB.data()}) {
            QObject::connect(balloon, &BalloonHint::closed, &loop, &QEventLoop::quit);
            // destroyed also ends the wait, so deleting a balloon during the wait does not leave
            // this loop running with nothing to quit it.
            QObject::connect(balloon, &QObject::destroyed, &loop, &QEventLoop::quit);
        }
        loop.exec();
    }
    if (!balloonA || !balloonB || !target)
        return;

    // A is used whenever it is hidden; B only when A is up.
    BalloonHint *balloon = balloonA->isVisible() ? balloonB.data() : balloonA.data();
    if (errorIcon)
        QApplication::beep();
    balloon->ShowAt(target, key, errorIcon, title, text, timeoutMs, area);
}

} // namespace

// A parentless ToolTip window floats above everything. The translucent background keeps the area
// outside the painted path see-through, and ShowWithoutActivating leaves focus in the field being
// hinted.
BalloonHint::BalloonHint(bool closeOnClick)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), m_closeOnClick(closeOnClick)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    m_icon = new QLabel(this);
    // The icon is always the critical one; ShowAt only toggles its visibility.
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(16, 16));
    m_icon->setFixedSize(16, 16);

    m_title = new QLabel(this);
    // Plain text, so a title or message containing markup characters is shown literally.
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);

    m_close = new QToolButton(this);
    m_close->setIcon(closeIcon());
    m_close->setAutoRaise(true);
    m_close->setFixedSize(18, 18);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setToolTip(QStringLiteral("Закрыть"));
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);

    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x26, 0x2d));
    setPalette(palette);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_icon);
    header->addWidget(m_title, 1);
    header->addWidget(m_close, 0, Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(m_text);
    // SetFixedSize makes the window take the layout's size hint, which is why place() can read
    // height() right after activating the layout.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
}

QString BalloonHint::title() const { return m_title->text(); }
QString BalloonHint::text() const { return m_text->text(); }

void BalloonHint::ShowAt(QWidget *control, const QString &key, bool errorIcon, const QString &title,
                         const QString &text, int timeoutMs, const QRect &area)
{
    m_key = key;
    m_errorIcon = errorIcon;
    m_icon->setVisible(errorIcon);
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    m_text->setText(text);
    // A wrapped label would pick a narrow column; give it the text's own width, up to a limit.
    const int natural = m_text->fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, text).width() + 2;
    // The header needs the title, 6 spacing, the 18 px close button and, with the icon, 16 + 6
    // more. For example, a 150 px title with the icon gives 196; against 90 px of text this yields
    // max 196, which stays 196 after the clamp to 120..320.
    const int header = title.isEmpty() ? 0 : m_title->sizeHint().width() + 6 + 18 + (errorIcon ? 22 : 0);
    m_text->setFixedWidth(std::clamp(std::max(natural, header), 120, 320));
    place(control, area.isEmpty() ? control->rect() : area);
    show();
    // A timeout of zero or less keeps the balloon until it is closed. Stopping the timer matters
    // because a previous show may have left it running.
    if (timeoutMs > 0)
        m_timer.start(timeoutMs);
    else
        m_timer.stop();
}

void BalloonHint::place(QWidget *control, const QRect &target)
{
    // Hang below the target with the tip near its left part; above it when the
    // screen ends first. Keep the whole balloon on the screen.
    const QRect area = control->screen()->availableGeometry();
    // The tip goes at the target's middle but never more than 24 px from its left edge. A 200 px
    // wide target gives left+24; a 30 px one gives left+15.
    const int tipX = target.left() + std::min(target.width() / 2, 24);
    // This point lies just inside the target's lower edge, so the tip touches the control rather
    // than floating below it.
    const QPoint below = control->mapToGlobal(QPoint(tipX, target.bottom() - 1));
    const QPoint above = control->mapToGlobal(QPoint(tipX, target.top() + 2));

    // The pointer-up margins are laid out first so height() is current before choosing a side. The
    // total margin is the same either way, so the height does not change when the side flips.
    layout()->setContentsMargins(Margin, Margin + PointerHeight, Margin, Margin);
    layout()->activate();
    // The balloon goes below when it fits there, and also when it would not fit above either.
    m_pointerUp = below.y() + height() <= area.bottom() || above.y() - height() < area.top();
    if (!m_pointerUp) {
        layout()->setContentsMargins(Margin, Margin, Margin, Margin + PointerHeight);
        layout()->activate();
    }
    m_tip = m_pointerUp ? below : above;

    // Placing the balloon's left edge 2*Radius + PointerHalfWidth (23 px) before the tip lets the
    // pointer clear the rounded corner. The max() keeps the clamp's upper bound at least its lower
    // bound when the balloon is wider than the screen.
    const int left = std::clamp(m_tip.x() - 2 * Radius - PointerHalfWidth, area.left(),
                                std::max(area.left(), area.right() - width()));
    const int top = m_pointerUp ? m_tip.y() : m_tip.y() - height();
    // After screen clamping the tip's offset may shift. It is kept between 16 px and width-16 px
    // so the triangle never sits on a rounded corner.
    m_pointerX = std::clamp(m_tip.x() - left, Radius + PointerHalfWidth, width() - Radius - PointerHalfWidth);
    move(left, top);
    update();
}

void BalloonHint::paintEvent(QPaintEvent *)
{
    // The 0.5 offsets put the 1 px pen on pixel centres for a crisp edge. The body leaves out the
    // PointerHeight strip on the pointer's side.
    const QRectF body = m_pointerUp ? QRectF(0.5, PointerHeight + 0.5, width() - 1, height() - PointerHeight - 1)
                                    : QRectF(0.5, 0.5, width() - 1, height() - PointerHeight - 1);
    QPainterPath path;
    path.addRoundedRect(body, Radius, Radius);
    QPainterPath pointer;
    const qreal x = m_pointerX + 0.5;
    if (m_pointerUp) {
        // The triangle's base starts 1 px inside the body so the union below merges them without a
        // seam. The apex sits left of the base's centre, which gives a slanted tip.
        pointer.moveTo(x - PointerHalfWidth, body.top() + 1);
        pointer.lineTo(x - PointerHalfWidth / 2.0, 0.5);
        pointer.lineTo(x + PointerHalfWidth, body.top() + 1);
    } else {
        pointer.moveTo(x - PointerHalfWidth, body.bottom() - 1);
        pointer.lineTo(x - PointerHalfWidth / 2.0, height() - 0.5);
        pointer.lineTo(x + PointerHalfWidth, body.bottom() - 1);
    }
    pointer.closeSubpath();
    // The union removes the line between body and pointer, so one outline is stroked around both.
    path = path.united(pointer);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(EdgeColor, 1));
    p.setBrush(FillColor);
    p.drawPath(path);
}

void BalloonHint::mousePressEvent(QMouseEvent *event)
{
    // Only balloon A is created with closeOnClick true, so only A closes on a click.
    if (m_closeOnClick)
        hide();
    QWidget::mousePressEvent(event);
}

void BalloonHint::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
    // closed is emitted on every hide, whatever the cause; that is what releases showHint calls
    // waiting in their event loops.
    emit closed();
}

void PrepareBalloonHints()
{
    // Repeated calls create nothing new while the balloons exist. B ignores clicks so that it
    // closes only through its button or its timer.
    if (!balloonA)
        balloonA = new BalloonHint(true);
    if (!balloonB)
        balloonB = new BalloonHint(false);
}

void ReleaseBalloonHints()
{
    // Deleting through data() also nulls both QPointers and fires destroyed, which ends any wait
    // in showHint.
    delete balloonA.data();
    delete balloonB.data();
}

void ShowControlHint(QWidget *control, const QString &text, const QString &title, int timeoutMs)
{
    // Control hints show no icon and make no beep; the field variants below do both.
    showHint(control, text, title, timeoutMs, false);
}

void ShowFieldHint(QWidget *control, const QString &text, const QString &title, int timeoutMs)
{
    showHint(control, text, title, timeoutMs, true);
}

void ShowFieldHintAt(QWidget *control, const QRect &area, const QString &text, const QString &title, int timeoutMs)
{
    showHint(control, text, title, timeoutMs, true, area);
}

BalloonHint *BalloonA() { return balloonA.data(); }
BalloonHint *BalloonB() { return balloonB.data(); }
