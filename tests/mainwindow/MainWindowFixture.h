#pragma once

#include "core/Settings.h"
#include "db/Firebird.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageDialog.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTreeWidget>

#include <memory>

// The settings a test of the main window starts from: the price-refresh question
// shown or not, all products rather than those in stock, no pictures, and an empty basket.
inline void ResetMainWindowSettings(bool showRefreshPrice)
{
    AppIni().WriteBool(QStringLiteral("IsShowRefreshPrice"), showRefreshPrice);
    AppIni().WriteBool(QStringLiteral("IsStock"), false);
    AppIni().WriteBool(QStringLiteral("IsShowImage"), false);
    QFile::remove(JoinPath(DocumentsDir(), QStringLiteral("VitrellaOrder.txt")));
}

// The program started on the catalogue as a user starts it; a start that fails
// leaves a window that closes without asking.
inline std::unique_ptr<TMainForm> StartProgram(const QString &catalogue)
{
    auto form = std::make_unique<TMainForm>();
    form->DatabasePath = catalogue;
    form->show();
    if (!form->RunStartup())
        form->ClosingWithoutQuestion = true;
    else
        form->WaitForProducts();
    return form;
}

// Closes the window without the closing question and destroys it.
inline void FinishProgram(std::unique_ptr<TMainForm> &form)
{
    form->ClosingWithoutQuestion = true;
    form->close();
    form.reset();
}

// The first node of the tree, at any depth, whose text starts so; null if none.
inline QTreeWidgetItem *TreeNode(TMainForm &form, const QString &startsWith)
{
    const auto found = form.Tree()->findItems(startsWith, Qt::MatchStartsWith | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// What another program on the same catalogue does: statements committed on an attachment of its own.
inline void CommitElsewhere(const QString &catalogue, const QStringList &statements)
{
    FbDatabase other;
    other.connect(catalogue);
    FbTransaction write(other, FbTransaction::Kind::Write);
    for (const QString &sql : statements)
        other.executeImmediate(write, sql);
    write.commit();
}

// Every question or message the program shows is kept in asked, its text alone, and
// declined: "Нет", or closed.
inline void RefuseQuestions(QStringList &asked)
{
    SetQueryDialogResponder([&asked](TDlgQueryForm &dialog) {
        asked << dialog.lblMessage->text();
        return int(QDialog::Rejected);
    });
}
