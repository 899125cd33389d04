#include "widgets/HintWindows.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRect>
#include <QScreen>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

namespace {

bool IsHintWindow(const QObject *object)
{
    return object && object->isWidgetType() && object->inherits("QTipLabel");
}

// A click that lands on a hint goes on to the window under it, as if the hint were
// not there. The window system gives the click to the hint window (Qt's flag for
// windows without input does not take on X11 hint windows), so it is passed on here.
class HintClickThrough : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
             type != QEvent::MouseButtonDblClick) ||
            !IsHintWindow(watched))
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        QToolTip::hideText();
        static_cast<QWidget *>(watched)->hide();
        QWidget *under = QApplication::widgetAt(global);
        QWindow *target = under ? under->window()->windowHandle() : nullptr;
        if (target && !IsHintWindow(under->window())) {
            QMouseEvent passed(type, target->mapFromGlobal(mouse->globalPosition()), mouse->globalPosition(),
                               mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
            QCoreApplication::sendEvent(target, &passed);
        }
        return true;
    }
};

} // namespace

QWidget *ShownHint()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (IsHintWindow(window) && window->isVisible())
            return window;
    return nullptr;
}

void LetClicksThroughHints()
{
    static HintClickThrough *filter = nullptr;
    if (filter)
        return;
    filter = new HintClickThrough(qApp);
    qApp->installEventFilter(filter);
    // A hint fading or rolling in is drawn by a window of its own that would take
    // the clicks meanwhile; hints show at once instead.
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
}

void KeepHintOffArea(const QRect &globalArea)
{
    QWidget *hint = ShownHint();
    if (!hint || !hint->frameGeometry().intersects(globalArea))
        return;
    const QScreen *screen = hint->screen();
    const QRect room = screen ? screen->geometry() : QRect();
    const int gap = 2;
    int top = globalArea.top() - gap - hint->height();
    if (room.isValid() && top < room.top())
        top = globalArea.bottom() + 1 + gap;
    hint->move(hint->x(), top);
}
