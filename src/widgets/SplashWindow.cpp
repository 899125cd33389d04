/*
 * Draws the welcome window in code. The banner and both button faces are painted once into
 * pixmaps, and the form is masked to a rounded outline that paintEvent strokes again.
 * TPictureButton shows one of two pre-painted pixmaps by hover state and draws a focus frame only
 * after Tab focus. The form's event filter pushes focus off the read-only text. "Подробнее..."
 * hides the form, opens the help topic and then closes the form, which deletes it.
 */
#include "widgets/SplashWindow.h"

#include "widgets/Help.h"
#include "widgets/WindowHelpers.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>

namespace {

constexpr int FormWidth = 640;
constexpr int FormHeight = 460;
constexpr int BannerHeight = 74;
// Both button pixmaps are painted at this size, and TPictureButton takes its fixed size from the
// normal pixmap.
constexpr QSize ButtonSize(232, 44);

// Each entry carries its own line break and is shown centred with wrapping off, so each becomes
// one row; the empty strings give blank rows.
QStringList welcomeLines()
{
    return {
        QStringLiteral("Добро пожаловать в мир новых торговых "),
        QStringLiteral("технологий!"),
        QString(),
        QStringLiteral("Vitrella - это не просто программа  для "),
        QStringLiteral("создания электронных каталогов, это новый "),
        QStringLiteral("способ донести до потенциальных покупателей "),
        QStringLiteral("информацию о своей продукции."),
        QString(),
        QStringLiteral("Компании, которые добавили Vitrella в свой "),
        QStringLiteral("маркетинговый арсенал, высоко ценят "),
        QStringLiteral("полученные результаты. "),
        QStringLiteral("В выигрыше остаются все: и продавцы и "),
        QStringLiteral("покупатели."),
    };
}

// A full rounded rectangle whose corner radius is half the diameter, used for the mask, the border
// and the banner clip.
QPainterPath windowOutline(const QRectF &rect, qreal diameter)
{
    QPainterPath path;
    path.addRoundedRect(rect, diameter / 2, diameter / 2);
    return path;
}

QPixmap paintBanner()
{
    QPixmap pixmap(FormWidth, BannerHeight);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the top corners are rounded, like the window under it.
    QPainterPath clip = windowOutline(QRectF(0, 0, FormWidth, BannerHeight + 40), 32);
    p.setClipPath(clip);

    QLinearGradient background(0, 0, FormWidth, BannerHeight);
    background.setColorAt(0, BrandDeep);
    background.setColorAt(1, BrandTeal);
    p.fillRect(pixmap.rect(), background);

    // Soft shop-window panes on the right.
    p.setPen(Qt::NoPen);
    // Each of the five panes sits 40 px further right, 2 px higher and 4 px taller, and is a
    // little more opaque. The first is at x 430 with alpha 18, the last at x 590 with alpha 42.
    for (int i = 0; i < 5; ++i) {
        p.setBrush(QColor(255, 255, 255, 18 + i * 6));
        p.drawRoundedRect(QRectF(430 + i * 40, 14 - i * 2, 30, 46 + i * 4), 4, 4);
    }
    p.setBrush(BrandAccent);
    p.drawRect(QRectF(0, BannerHeight - 4, FormWidth, 4));

    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(36);
    title.setBold(true);
    p.setFont(title);
    // A translucent dark copy 2 px down and right, drawn before the white text, makes a drop
    // shadow.
    p.setPen(QColor(0, 0, 0, 60));
    p.drawText(QPointF(30, 46), QStringLiteral("Vitrella"));
    p.setPen(Qt::white);
    p.drawText(QPointF(28, 44), QStringLiteral("Vitrella"));

    QFont tagline(QStringLiteral("Tahoma"));
    tagline.setPixelSize(13);
    p.setFont(tagline);
    p.setPen(QColor(0xdd, 0xee, 0xf3));
    p.drawText(QPointF(30, 62), QStringLiteral("электронные каталоги для вашей торговли"));
    return pixmap;
}

QPixmap paintButton(const QString &text, bool primary, bool hot)
{
    QPixmap pixmap(ButtonSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px antialiased pen on whole pixels instead of blurring it over
    // two.
    const QRectF rect = QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor top = primary ? BrandTeal : QColor(0xf4, 0xf6, 0xf8);
    QColor bottom = primary ? BrandDeep : QColor(0xdc, 0xe2, 0xe8);
    if (hot) {
        top = primary ? BrandTeal.lighter(120) : QColor(0xff, 0xff, 0xff);
        bottom = primary ? BrandTeal : QColor(0xe8, 0xf1, 0xf4);
    }
    QLinearGradient fill(0, 0, 0, ButtonSize.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setBrush(fill);
    p.setPen(QPen(hot ? BrandAccent : (primary ? BrandDeep : QColor(0xa9, 0xb4, 0xbf)), hot ? 2 : 1));
    // The 2 px hot pen is inset another half pixel so the whole stroke stays inside the pixmap.
    p.drawRoundedRect(rect.adjusted(hot ? 0.5 : 0, hot ? 0.5 : 0, hot ? -0.5 : 0, hot ? -0.5 : 0), 8, 8);

    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(primary ? Qt::white : BrandDeep);
    p.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

TPictureButton::TPictureButton(const QPixmap &normal, const QPixmap &hover, QWidget *parent)
    : QAbstractButton(parent), m_normal(normal), m_hover(hover)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void TPictureButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_hot ? m_hover : m_normal);
    // The focus frame only for keyboard users: the picture says enough to the mouse.
    if (hasFocus() && m_keyboardFocus) {
        QPen pen(BrandAccent, 1, Qt::DotLine);
        p.setPen(pen);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 6, 6);
    }
}

void TPictureButton::focusInEvent(QFocusEvent *event)
{
    // Any other reason, such as a mouse click or the setFocus() in the form's constructor, clears
    // the flag. So the frame appears only after Tab or Shift+Tab.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void TPictureButton::enterEvent(QEnterEvent *event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPictureButton::leaveEvent(QEvent *event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

TSplashForm::TSplashForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    // The form deletes itself when closed, so no plain pointer to it may be used after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(FormWidth, FormHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Pixels outside this polygon are not part of the window, which gives the frameless form its
    // rounded corners.
    setMask(QRegion(windowOutline(QRectF(0, 0, FormWidth, FormHeight), 31).toFillPolygon().toPolygon()));

    imgBanner = new QLabel(this);
    imgBanner->setGeometry(0, 0, FormWidth, BannerHeight);
    imgBanner->setPixmap(paintBanner());

    memWelcome = new QTextEdit(this);
    memWelcome->setObjectName(QStringLiteral("memWelcome"));
    memWelcome->setGeometry(40, 100, 560, 276);
    memWelcome->setReadOnly(true);
    memWelcome->setFrameShape(QFrame::NoFrame);
    memWelcome->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memWelcome->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Together with NoFocus and the event filter, this keeps the text from being selected, focused
    // or scrolled.
    memWelcome->setTextInteractionFlags(Qt::NoTextInteraction);
    memWelcome->setFocusPolicy(Qt::NoFocus);
    memWelcome->viewport()->setCursor(Qt::ArrowCursor);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    font.setBold(true);
    memWelcome->setFont(font);
    QPalette memoPalette = memWelcome->palette();
    memoPalette.setColor(QPalette::Base, Qt::white);
    memoPalette.setColor(QPalette::Text, BrandDeep);
    memWelcome->setPalette(memoPalette);
    QTextOption centred(Qt::AlignHCenter);
    centred.setWrapMode(QTextOption::NoWrap);
    memWelcome->document()->setDefaultTextOption(centred);
    memWelcome->setPlainText(welcomeLines().join(u'\n'));
    // eventFilter passes any focus the text still receives on to btnClose.
    memWelcome->installEventFilter(this);

    btnMoreInfo = new TPictureButton(paintButton(QStringLiteral("Подробнее..."), false, false),
                                     paintButton(QStringLiteral("Подробнее..."), false, true), this);
    btnMoreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    btnMoreInfo->move(72, 392);
    btnClose = new TPictureButton(paintButton(QStringLiteral("Закрыть"), true, false),
                                  paintButton(QStringLiteral("Закрыть"), true, true), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->move(336, 392);
    // StrongFocus lets both buttons take focus by Tab as well as by click, which is how the
    // keyboard focus frame is reached.
    for (TPictureButton *button : {btnMoreInfo, btnClose})
        button->setFocusPolicy(Qt::StrongFocus);

    connect(btnMoreInfo, &QAbstractButton::clicked, this, &TSplashForm::moreInfo);
    connect(btnClose, &QAbstractButton::clicked, this, &QWidget::close);

    btnClose->setFocus();
    CenterOnDesktop(this);
}

void TSplashForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8f, 0xa3, 0xb5), 1));
    p.setBrush(Qt::NoBrush);
    // Half-pixel offsets put the 1 px line on whole pixels along the masked edge.
    p.drawPath(windowOutline(QRectF(0.5, 0.5, FormWidth - 1, FormHeight - 1), 32));
}

bool TSplashForm::eventFilter(QObject *watched, QEvent *event)
{
    // The memo is only to be read: it never keeps the focus, so it never shows a caret.
    if (watched == memWelcome && event->type() == QEvent::FocusIn) {
        btnClose->setFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TSplashForm::moreInfo()
{
    // Hidden before the help topic opens; close() then deletes the form through WA_DeleteOnClose.
    hide();
    ShowHelpTopic(HelpFirstSteps);
    close();
}
