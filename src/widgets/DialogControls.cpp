/*
 * Builds the small pieces the dialogs share: a folder chooser tied to a line edit, a folder button
 * sized to match that field, and the bottom row of Help, accept and close buttons with the Enter
 * key routed only to accept.
 */
#include "widgets/DialogControls.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

void ChooseFolderInto(QLineEdit *field, const QString &title)
{
    // The dialog opens over the field's window and starts at the field's current text. A cancel
    // returns an empty string, which leaves the field as it was.
    const QString folder = QFileDialog::getExistingDirectory(field->window(), title, field->text());
    if (!folder.isEmpty())
        field->setText(QDir::toNativeSeparators(folder));
}

QToolButton *MakeBrowseButton(QLineEdit *field, const QString &toolTip)
{
    // The button is created in the field's parent and uses its style, so the field must already
    // have a parent.
    QWidget *owner = field->parentWidget();
    auto *button = new QToolButton(owner);
    button->setObjectName(QStringLiteral("btnBrowse"));
    button->setIcon(owner->style()->standardIcon(QStyle::SP_DirOpenIcon, nullptr, owner));
    button->setToolTip(toolTip);
    const int rowHeight = field->sizeHint().height();
    // The button is as high as one field row and 4 px wider, so it lines up beside the field.
    button->setFixedSize(rowHeight + 4, rowHeight);
    button->setIconSize(QSize(16, 16));
    return button;
}

DialogButtons MakeDialogButtons(QWidget *dialog, const char *acceptName, const QString &acceptText,
                                const char *closeName, const QString &closeText)
{
    const auto make = [dialog](const char *name, const QString &text) {
        auto *button = new QPushButton(text, dialog);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumWidth(90);
        return button;
    };
    DialogButtons buttons{make(acceptName, acceptText), make(closeName, closeText),
                          make("btnHelp", QStringLiteral("Помощь")), new QHBoxLayout};
    buttons.accept->setDefault(true);
    // With autoDefault off on Close and Help, Enter still triggers accept even while one of them
    // has focus.
    buttons.close->setAutoDefault(false);
    buttons.help->setAutoDefault(false);
    buttons.row->setSpacing(6);
    buttons.row->addWidget(buttons.help);
    buttons.row->addStretch(1);
    buttons.row->addWidget(buttons.accept);
    buttons.row->addWidget(buttons.close);
    return buttons;
}
