/*
 * Saves a window's position, size and maximised state to the application settings and restores
 * them, with one set of keys per window class. RestoreFormPlacement uses the window's current
 * geometry for any missing key, so it belongs after the window has its initial size. It calls
 * CenterOnWorkArea first for windows flagged to be centred.
 */
#include "widgets/WindowPlacement.h"

#include "core/AppError.h"
#include "core/Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QString key(QWidget *window, const char *suffix)
{
    // A class named X with suffix "Top" gives the key "XTop", so all windows of one class share
    // one set of keys.
    return QString::fromLatin1(window->metaObject()->className()) + QString::fromLatin1(suffix);
}

// A window fixed with equal minimum and maximum size counts as not sizeable.
bool isSizeable(QWidget *window) { return window->minimumSize() != window->maximumSize(); }

// Every top-level window carries the maximise hint by default, so the hint alone
// does not tell; a fixed-size window gets no maximise button either.
bool canMaximise(QWidget *window)
{
    const Qt::WindowFlags flags = window->windowFlags();
    return flags.testFlag(Qt::WindowMaximizeButtonHint) && !flags.testFlag(Qt::MSWindowsFixedSizeDialogHint) &&
           isSizeable(window);
}

} // namespace

void SaveFormPlacement(QWidget *window)
{
    try {
        TAppIni &ini = AppIni();
        if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) {
            ini.WriteInteger(key(window, "State"), 1);
            return;
        }
        ini.WriteInteger(key(window, "Top"), window->y());
        ini.WriteInteger(key(window, "Left"), window->x());
        // A sizeable window without a maximise button has no size saved, so on restore the
        // defaults leave its current size in place.
        if (canMaximise(window)) {
            ini.WriteInteger(key(window, "Height"), window->height());
            ini.WriteInteger(key(window, "Width"), window->width());
        }
        ini.WriteInteger(key(window, "State"), 0);
    } catch (const AppError &) {
    }
}

void RestoreFormPlacement(QWidget *window)
{
    // Centring runs first, so it only sets the default position; a stored Top and Left still
    // override it.
    if (window->property("centeredOnDesktop").toBool())
        CenterOnWorkArea(window);
    const TAppIni &ini = AppIni();
    const int state = ini.ReadIntegerDef(key(window, "State"), 0);
    const int top = ini.ReadIntegerDef(key(window, "Top"), window->y());
    const int left = ini.ReadIntegerDef(key(window, "Left"), window->x());
    window->move(left, top);
    if (isSizeable(window))
        window->resize(ini.ReadIntegerDef(key(window, "Width"), window->width()),
                       ini.ReadIntegerDef(key(window, "Height"), window->height()));
    // A fixed-size window with State 1 is shown normal instead of maximised, and the minimised
    // flag is cleared on both branches.
    if (state != 0 && canMaximise(window))
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    else
        window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
}

void CenterOnWorkArea(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Integer division truncates toward zero, as the stored placements expect.
    window->move(area.left() + (area.width() - window->width()) / 2,
                 area.top() + (area.height() - window->height()) / 2);
}
