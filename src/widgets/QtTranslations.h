#pragma once

class QCoreApplication;

// Before the application object is made: Qt writes the dates of its dialogs (the file
// dialog's "Дата изменения") in the session's time locale, which it reads once. A
// session in another language (LANG=C) gets the Russian one (LC_TIME) when the C
// library has it, so that no English month name shows in a Russian interface. A
// session that sets LC_ALL keeps it.
void PreferRussianDates();

// Loads Qt's own Russian texts (file dialogs, print dialogs, standard buttons)
// into the application: from a "translations" folder beside the program when it
// has one, else from Qt's installation, with the few texts Qt's file lacks (the
// file dialog's "Папка"). False when none could be loaded; the dialogs then stay
// in English.
bool InstallQtTranslations(QCoreApplication &app);
