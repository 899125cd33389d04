#pragma once

#include <QString>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

// The folder chooser behind a folder field's browse button: starts at the field's
// folder and puts the chosen one into it.
void ChooseFolderInto(QLineEdit *field, const QString &title);

// The folder button beside a file or folder field ("btnBrowse"), as high as the field.
QToolButton *MakeBrowseButton(QLineEdit *field, const QString &toolTip);

// The buttons along the bottom of the program's dialogs: "Помощь" ("btnHelp") on the
// left, the default button and the closing one on the right. Only the default one
// answers Enter.
struct DialogButtons {
    QPushButton *accept;
    QPushButton *close;
    QPushButton *help;
    QHBoxLayout *row;
};
DialogButtons MakeDialogButtons(QWidget *dialog, const char *acceptName, const QString &acceptText,
                                const char *closeName, const QString &closeText);
