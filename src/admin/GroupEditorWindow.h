#pragma once

#include "admin/GroupEditing.h"

#include <QDialog>

#include <unordered_map>

class QAction;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TDM;

// "Группы товара": the supplier's tree of product groups with in-place editing of
// code, name and parent, buttons to add, delete and move, and drag and drop for a
// new parent. Every change is written at once through GroupEditing; the groups of
// the data module are then read again, which rebuilds the main window's tree.
class TEditProductGroupsForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditProductGroupsForm(TDM &dm, QWidget *parent = nullptr);

    // The commands, also for tests.
    void actNewExecute();
    void actDelExecute();
    void actUpExecute();
    void actDownExecute();
    // A typed cell: false when the value was refused (the cell shows the old one).
    bool SetGroupCode(qint32 code, qint32 newCode);
    void SetGroupName(qint32 code, const QString &name);
    bool SetGroupParent(qint32 code, qint32 parentCode);
    // The end of a drag of code: dropped on target, or outside any group (nullopt).
    void GroupDropped(qint32 code, std::optional<qint32> target);

    qint32 FocusedCode() const;
    bool FocusGroup(qint32 code);

    QTreeWidget *tlMain;
    QAction *actNew;
    QAction *actDel;
    QAction *actUp;
    QAction *actDown;
    QAction *actCollapse;
    QAction *actExpand;
    QPushButton *btnOk;
    QPushButton *btnHelp;

    // The texts a duplicate code and a parent inside the group itself are refused with,
    // in a balloon at the cell that was edited.
    static const QString DuplicateCodeText;
    static const QString OwnParentText;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Reads the groups again (the main window's tree follows) and shows them,
    // focused on code.
    void refresh(qint32 code);
    void fillTree(qint32 focusCode);
    // The first showing: every item made before the tree takes them at once.
    void buildTree();
    // Later ones: the shown tree brought to the groups as read, touching only the items
    // that changed, so a change of one group costs little more than that group.
    void updateTree();
    void showCellHint(qint32 code, int column, const QString &text);

    TDM &m_dm;
    GroupEditing m_groups;
    // Every item shown, by code, with what it shows: an item whose group reads the
    // same again is not touched.
    struct ShownItem {
        QTreeWidgetItem *item;
        QString name;
        qint32 parent;
        QString parentName;
        qint32 sortNumber;
    };
    std::unordered_map<qint32, ShownItem> m_items;
};
