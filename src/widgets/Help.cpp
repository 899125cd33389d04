/*
 * Opens help pages and links through one replaceable opener. Topic numbers map to <number>.html in
 * the help folder beside the program, and contents maps to index.html. Any AppError raised while
 * building or opening the path is dropped. A test can install its own opener with SetUrlOpener.
 */
#include "widgets/Help.h"

#include "core/AppError.h"
#include "core/Settings.h"

#include <QDesktopServices>
#include <QKeyEvent>

namespace {

UrlOpener &urlOpener()
{
    // A function-local static is created on first use and starts empty, which means the desktop
    // default is used.
    static UrlOpener opener;
    return opener;
}

void openHelpPage(const QString &fileName)
{
    // Any AppError here is swallowed, so a missing help folder shows the user no error.
    try {
        OpenUrl(QUrl::fromLocalFile(JoinPath(HelpFolder(ProgramDir()), fileName)));
    } catch (const AppError &) {
    }
}

} // namespace

void SetUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

bool OpenUrl(const QUrl &url)
{
    const UrlOpener &opener = urlOpener();
    // An installed opener replaces QDesktopServices entirely, and its result is returned as is.
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

void ShowHelpTopic(int context) { openHelpPage(QString::number(context) + u".html"); }

void ShowHelpContents() { openHelpPage(QStringLiteral("index.html")); }

bool ShowHelpOnF1(const QKeyEvent *event, int context)
{
    // Only a bare F1 counts; a modified F1 returns false so the caller can handle it.
    if (event->key() != Qt::Key_F1 || event->modifiers() != Qt::NoModifier)
        return false;
    ShowHelpTopic(context);
    return true;
}
