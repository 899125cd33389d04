#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (file dialogs, print dialogs, standard buttons)
// into the application: from a "translations" folder beside the program when it
// has one, else from Qt's installation. False when none could be loaded; the
// dialogs then stay in English.
bool InstallQtTranslations(QCoreApplication &app);
