// The main window's administration commands: the supplier's editors.

#include "mainwindow/MainWindow.h"

#include "admin/GroupEditorWindow.h"
#include "db/CatalogueDatabase.h"

void TMainForm::editProductGroups()
{
    // Every change reads the groups again, which rebuilds the tree here.
    TEditProductGroupsForm form(*m_dm, this);
    form.exec();
}
