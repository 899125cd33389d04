#include "widgets/WaitWindow.h"

#include "widgets/WindowHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <chrono>
#include <future>

namespace {

constexpr int FormWidth = 400;
constexpr int FormHeight = 83;
constexpr int LogoHeight = 21;
constexpr int LineHeight = 3;
constexpr int StepPx = 10;
constexpr int StepMs = 100;

QPointer<TMessageWaitForm> waitForm;

QPixmap paintLogoStrip()
{
    QPixmap pixmap(FormWidth, LogoHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, FormWidth, 0);
    fill.setColorAt(0, BrandDeep);
    fill.setColorAt(1, BrandTeal);
    p.fillRect(pixmap.rect(), fill);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(10, 0, 200, LogoHeight), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Vitrella"));
    font.setBold(false);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(0xcf, 0xe6, 0xec));
    p.drawText(QRect(0, 0, FormWidth - 10, LogoHeight), Qt::AlignVCenter | Qt::AlignRight,
               QStringLiteral("электронный каталог"));
    return pixmap;
}

// A light band that fades in and out of the accent colour; running, it reads as motion.
QImage paintRunningLine()
{
    QImage image(FormWidth, LineHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fill(0, 0, FormWidth, 0);
    fill.setColorAt(0.0, BrandTeal);
    fill.setColorAt(0.55, BrandTeal);
    fill.setColorAt(0.8, BrandAccent);
    fill.setColorAt(0.9, QColor(0xff, 0xd9, 0x8c));
    fill.setColorAt(1.0, BrandTeal);
    p.fillRect(image.rect(), fill);
    return image;
}

} // namespace

TMessageWaitForm::TMessageWaitForm(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_line(paintRunningLine())
{
    setObjectName(QStringLiteral("MessageWaitForm"));
    setWindowTitle(QStringLiteral("Подождите"));
    setFixedSize(FormWidth, FormHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(0, 0, FormWidth, LogoHeight);
    imgLogo->setPixmap(paintLogoStrip());

    pnlLine = new QWidget(this);
    pnlLine->setGeometry(0, LogoHeight, FormWidth, LineHeight);
    pnlLine->installEventFilter(this);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setAlignment(Qt::AlignCenter);
    lblMessage->setGeometry(8, LogoHeight + LineHeight, FormWidth - 16, FormHeight - LogoHeight - LineHeight);
    QFont font = lblMessage->font();
    font.setBold(true);
    lblMessage->setFont(font);

    // The timer ticks on the UI thread, so the line runs only while events are
    // processed. Widgets cannot be painted from another thread; the program keeps
    // its long operations off the UI thread (or lets events run between steps),
    // which is what keeps this line moving.
    m_timer.setInterval(StepMs);
    connect(&m_timer, &QTimer::timeout, this, &TMessageWaitForm::Advance);

    CenterOnDesktop(this);
}

void TMessageWaitForm::SetMessage(const QString &text) { lblMessage->setText(text + u"..."); }

QString TMessageWaitForm::Message() const { return lblMessage->text(); }

void TMessageWaitForm::StartAnimation() { m_timer.start(); }

void TMessageWaitForm::Advance()
{
    m_offset += StepPx;
    if (m_offset > FormWidth)
        m_offset = 0;
    pnlLine->update();
}

bool TMessageWaitForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnlLine && event->type() == QEvent::Paint) {
        paintLine(pnlLine);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMessageWaitForm::paintLine(QWidget *target)
{
    // The picture's tail goes first at the left and its head after the offset,
    // so the band seems to run to the right.
    QPainter p(target);
    const int width = m_line.width();
    // An empty source rectangle would mean "the whole picture" to QPainter.
    if (m_offset > 0)
        p.drawImage(QPoint(0, 0), m_line, QRect(width - m_offset, 0, m_offset, LineHeight));
    if (m_offset < width)
        p.drawImage(QPoint(m_offset, 0), m_line, QRect(0, 0, width - m_offset, LineHeight));
}

void ShowWaitMessage(const QString &text)
{
    if (QWidget *active = QApplication::activeWindow())
        active->repaint();
    if (!waitForm)
        waitForm = new TMessageWaitForm;
    waitForm->SetMessage(text);
    waitForm->StartAnimation();
    waitForm->show();
    waitForm->repaint();
}

void HideWaitMessage() { delete waitForm.data(); }

TMessageWaitForm *CurrentWaitForm() { return waitForm.data(); }

void RunWithWaitMessage(const std::function<QString()> &message, const std::function<void()> &work)
{
    ShowWaitMessage(message());
    std::future<void> running = std::async(std::launch::async, work);
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (const QString text = message(); waitForm && text + u"..." != waitForm->Message())
            waitForm->SetMessage(text);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    HideWaitMessage();
    running.get();
}
