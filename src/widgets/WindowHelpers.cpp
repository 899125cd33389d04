/*
 * Small window utilities that share no state: a version lookup stamped in by the build, a
 * per-channel colour blend, reuse-or-create for one-instance windows, and centring on the virtual
 * desktop. ShowSingletonForm rescans the top-level widgets on every call to find an open instance.
 */
#include "widgets/WindowHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

QString GetVersionString(const QString &filePath, const QString &key)
{
    // There are no version resources here: the build stamps its own version.
    if (filePath.isEmpty())
        return {};
    if (key == u"ProductVersion" || key == u"FileVersion")
        return QStringLiteral(VITRELLA_VERSION);
    return {};
}

namespace {

int blendChannel(int a, int b, bool pushAway)
{
    // Worked example: a=0 and b=100 give 50, then 50 + 175*0.6 = 155; with pushAway, 155 + 33*0.25
    // = 163.25, which rounds to 163.
    double m = a + (b - a) * 0.5;
    m = m + (225 - m) * 0.6;
    if (pushAway)
        m = m - (122 - m) * 0.25;
    // The default rounding mode rounds halves to even.
    return std::clamp(static_cast<int>(std::nearbyint(m)), 0, 255);
}

} // namespace

QColor BlendLightColor(QColor c1, QColor c2, bool pushAway)
{
    return QColor(blendChannel(c1.red(), c2.red(), pushAway), blendChannel(c1.green(), c2.green(), pushAway),
                  blendChannel(c1.blue(), c2.blue(), pushAway));
}

QWidget *ShowSingletonForm(const QMetaObject &cls, const std::function<QWidget *()> &create)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        // The class name must match exactly, so an open window of a subclass of cls does not count
        // as an instance.
        if (std::strcmp(widget->metaObject()->className(), cls.className()) != 0)
            continue;
        // A minimised window is only restored here, not raised or activated.
        if (widget->isMinimized()) {
            widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        } else {
            widget->raise();
            widget->activateWindow();
        }
        return widget;
    }
    QWidget *widget = create();
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->show();
    return widget;
}

void CenterOnDesktop(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // virtualGeometry spans every screen of the virtual desktop, so with two screens side by side
    // the window lands across their join.
    const QRect desktop = screen->virtualGeometry();
    window->move(desktop.left() + (desktop.width() - window->width()) / 2,
                 desktop.top() + (desktop.height() - window->height()) / 2);
}
