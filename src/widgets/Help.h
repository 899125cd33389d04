#pragma once

#include <QUrl>

class QKeyEvent;

#include <functional>

// The help topics the windows open; each has help/<number>.html beside the program.
enum HelpTopic : int {
    HelpFirstSteps = 10,
    HelpOrderDetails = 610,
    HelpLoadUpdates = 620,
    HelpCatalogueOptions = 780,
    HelpGroupEditor = 800,
    HelpProductDialog = 810,
    HelpSpreadsheetImport = 830,
    HelpPublishUpdates = 840,
    HelpServerCatalogue = 850,
};
inline constexpr HelpTopic AllHelpTopics[] = {HelpFirstSteps,    HelpOrderDetails,      HelpLoadUpdates,
                                              HelpCatalogueOptions, HelpGroupEditor,    HelpProductDialog,
                                              HelpSpreadsheetImport, HelpPublishUpdates, HelpServerCatalogue};

// Open ProgramDir()/help/<context>.html or help/index.html in the browser.
// Help is never worth an error message: failures are ignored.
void ShowHelpTopic(int context);
void ShowHelpContents();
// A dialog's F1 that no application-wide shortcut took: shows the topic, true when it was F1.
bool ShowHelpOnF1(const QKeyEvent *event, int context);

// Every page, mail and web link the program opens goes through here.
using UrlOpener = std::function<bool(const QUrl &)>;
// An empty opener brings back the default, QDesktopServices::openUrl.
void SetUrlOpener(UrlOpener opener);
bool OpenUrl(const QUrl &url);
