/*
 * The product-group editor dialog. A tree widget shows the groups read from the data module's
 * qryProductGroups. Every edit is handed to a GroupEditing object: adding, deleting, moving up or
 * down, a code, name or parent typed into a cell, or a drag. After that, refresh reopens the query
 * and fillTree brings the tree up to date, except when a new code is refused as taken. Cell
 * editors and drops post their edit with a zero-delay timer, so the tree is changed only after the
 * editor or the drag has ended. The first fill builds every item; later fills reconcile existing
 * items through m_items, which maps each code to its item and what it last showed.
 */
#include "admin/GroupEditorWindow.h"

#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "widgets/BalloonHint.h"
#include "widgets/DialogControls.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

// Shown in a balloon at the code cell by SetGroupCode when GroupEditing::SetCode reports that
// another group holds the typed code.
const QString TEditProductGroupsForm::DuplicateCodeText =
    u"Группа с таким кодом уже есть. Код группы остался прежним."_s;
// Shown at the parent cell by SetGroupParent when GroupEditing::SetParent refuses a parent inside
// the group's own block.
const QString TEditProductGroupsForm::OwnParentText =
    u"Группа не может входить в саму себя или в свою подгруппу. Главная группа осталась прежней."_s;

namespace {

// The order matches the header labels set in the constructor; the code column also carries the
// group's code under CodeRole, so the key does not depend on the displayed text.
enum Column { CodeColumn, NameColumn, ParentColumn, SortNumberColumn };
// The group's code as an int, on the code column of each item; every handler reads the code from
// here.
constexpr int CodeRole = Qt::UserRole + 1;
// The parent's code (0 for none) on the parent column; the parent combo box and the delegate
// compare the chosen entry with it.
constexpr int ParentRole = Qt::UserRole + 2;
// How long, in milliseconds, a refusal balloon stays up.
constexpr int HintTimeoutMs = 5000;

// Doubles each apostrophe inside and wraps the text in single quotes, e.g. O'Neil becomes
// 'O''Neil'; used where a message names a group.
QString Quoted(QString text)
{
    return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
}

// The tree: a drop on a group, or beside every group, is reported and changes
// nothing by itself; the form decides what the drop means.
class GroupTreeWidget : public QTreeWidget {
public:
    // Set by the form: the dragged group's code, and the code of the item under the drop point or
    // nullopt when the drop lands on empty space.
    std::function<void(qint32 code, std::optional<qint32> target)> onDropped;

protected:
    // Accepting every proposed action lets the drop indicator show over any place in the tree.
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        // IgnoreAction keeps the base view from moving items on its own, so the tree changes only
        // after the database has.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // The dragged group is taken to be the current item; without one, or without a listener,
        // the drop is simply swallowed.
        QTreeWidgetItem *dragged = currentItem();
        if (!dragged || !onDropped)
            return;
        // itemAt returns null below the last row, which becomes the nullopt target.
        const QTreeWidgetItem *target = itemAt(event->position().toPoint());
        const qint32 code = dragged->data(CodeColumn, CodeRole).toInt();
        const std::optional<qint32> targetCode =
            target ? std::optional<qint32>(target->data(CodeColumn, CodeRole).toInt()) : std::nullopt;
        // After the drag has ended: the tree is rebuilt then.
        QTimer::singleShot(0, this, [this, code, targetCode] { onDropped(code, targetCode); });
    }
};

// The cell editors: a whole number for the code, text for the name, the list of
// groups for the parent. What was typed goes to the form once the editor has
// closed, since applying it rebuilds the tree.
class GroupCellDelegate : public QStyledItemDelegate {
public:
    // The delegate's parent is the tree, so it goes with it; the form pointer is kept to post the
    // typed values to it.
    GroupCellDelegate(TEditProductGroupsForm *form, TDM &dm) : QStyledItemDelegate(form->tlMain), m_form(form), m_dm(dm) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The parent column edits through a combo box of the groups from qryListProductGroups,
        // each entry carrying its code as item data.
        if (index.column() == ParentColumn) {
            auto *box = new QComboBox(parent);
            for (const ListGroupRow &row : m_dm.qryListProductGroups())
                box->addItem(row.name, row.code);
            return box;
        }
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Only the code cell gets a validator: 1 to the largest qint32, so 0 and negative codes
        // cannot be typed.
        if (auto *edit = qobject_cast<QLineEdit *>(editor); edit && index.column() == CodeColumn)
            edit->setValidator(new QIntValidator(1, std::numeric_limits<qint32>::max(), edit));
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // findData gives -1 when the stored parent is not among the entries; std::max then
            // falls back to the first entry.
            box->setCurrentIndex(std::max(box->findData(index.data(ParentRole)), 0));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        // The code is read now, before the timer, because the index may point at a deleted item
        // once the tree has been rebuilt.
        const qint32 code = index.siblingAtColumn(CodeColumn).data(CodeRole).toInt();
        // The lambdas capture the form, not the delegate, and use it as the timer's context, so Qt
        // drops a posted call if the form is destroyed first.
        TEditProductGroupsForm *form = m_form;
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            const qint32 parent = box->currentData().toInt();
            // Choosing the parent the group already has posts nothing.
            if (parent != index.data(ParentRole).toInt())
                QTimer::singleShot(0, form, [form, code, parent] { form->SetGroupParent(code, parent); });
            return;
        }
        // The code and name cells hold text, so their editor is the line edit that the base
        // delegate creates.
        const QString text = qobject_cast<QLineEdit *>(editor)->text();
        // Text equal to what the cell shows posts nothing, so opening and closing an editor writes
        // nothing.
        if (text == index.data().toString())
            return;
        if (index.column() == CodeColumn) {
            bool ok = false;
            // Text that does not parse, such as an empty field, is dropped without a message.
            const qint32 newCode = text.toInt(&ok);
            if (ok)
                QTimer::singleShot(0, form, [form, code, newCode] { form->SetGroupCode(code, newCode); });
        } else {
            QTimer::singleShot(0, form, [form, code, text] { form->SetGroupName(code, text); });
        }
    }

private:
    TEditProductGroupsForm *m_form;
    TDM &m_dm;
};

// A button with an arrow glyph, its hint the command's caption.
QToolButton *ArrowButton(QAction *action, QStyle::StandardPixmap glyph, QWidget *parent)
{
    // Builds the arrow button for an action; its hint is the action's tooltip, which is the
    // command's caption.
    auto *button = new QToolButton(parent);
    // The icon is set on the action itself, so the button and any other view of the action show
    // the same glyph.
    action->setIcon(parent->style()->standardIcon(glyph));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button is named after the action without its first three letters: "actUp" gives "btnUp".
    button->setObjectName(u"btn"_s + action->objectName().mid(3));
    return button;
}

} // namespace

// m_groups works on the data module's main database; the tree is filled at the end, once every
// widget exists.
TEditProductGroupsForm::TEditProductGroupsForm(TDM &dm, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_groups(dm.dbMain)
{
    setObjectName(u"EditProductGroupsForm"_s);
    setWindowTitle(u"Группы товара"_s);
    resize(720, 520);

    // The subclass is kept in tree only to set onDropped; everything else addresses it as the
    // plain tlMain.
    auto *tree = new GroupTreeWidget;
    tlMain = tree;
    tlMain->setObjectName(u"tlMain"_s);
    tlMain->setColumnCount(4);
    tlMain->setHeaderLabels({u"Код"_s, u"Наименование"_s, u"Главная группа"_s, u"Номер для сортировки"_s});
    tlMain->header()->setSectionResizeMode(QHeaderView::Stretch);
    tlMain->header()->setSectionsMovable(false);
    tlMain->setRootIsDecorated(true);
    tlMain->setAlternatingRowColors(false);
    tlMain->setUniformRowHeights(true);
    // AnyKeyPressed lets typing on a focused cell start editing it at once.
    tlMain->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    tlMain->setDragEnabled(true);
    tlMain->setAcceptDrops(true);
    tlMain->setDropIndicatorShown(true);
    // Drags are enabled only to be reported; GroupTreeWidget::dropEvent keeps the view from moving
    // anything.
    tlMain->setDragDropMode(QAbstractItemView::DragDrop);
    tlMain->setItemDelegate(new GroupCellDelegate(this, dm));
    tree->onDropped = [this](qint32 code, std::optional<qint32> target) { GroupDropped(code, target); };

    // Each action is added to the dialog with a window-wide shortcut context, so Ctrl+Insert and
    // Ctrl+Delete work wherever the focus is in the window.
    const auto make = [this](const char *name, const QString &text, const QKeySequence &shortcut = {}) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(text);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        addAction(action);
        return action;
    };
    actNew = make("actNew", u"Добавить"_s, QKeySequence(Qt::CTRL | Qt::Key_Insert));
    actDel = make("actDel", u"Удалить"_s, QKeySequence(Qt::CTRL | Qt::Key_Delete));
    actUp = make("actUp", u"Переместить наверх"_s);
    actDown = make("actDown", u"Переместить вниз"_s);
    actCollapse = make("actCollapse", u"Свернуть все"_s);
    actExpand = make("actExpand", u"Развернуть все"_s);
    connect(actNew, &QAction::triggered, this, &TEditProductGroupsForm::actNewExecute);
    connect(actDel, &QAction::triggered, this, &TEditProductGroupsForm::actDelExecute);
    connect(actUp, &QAction::triggered, this, &TEditProductGroupsForm::actUpExecute);
    connect(actDown, &QAction::triggered, this, &TEditProductGroupsForm::actDownExecute);
    // Collapse and expand act on the tree alone and touch no data.
    connect(actCollapse, &QAction::triggered, tlMain, &QTreeWidget::collapseAll);
    connect(actExpand, &QAction::triggered, tlMain, &QTreeWidget::expandAll);

    auto *pmTree = new QMenu(this);
    pmTree->setObjectName(u"pmTree"_s);
    pmTree->addActions({actCollapse, actExpand, actNew, actDel});
    // The context menu pops up at the click, mapped from viewport coordinates to the screen.
    tlMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tlMain, &QWidget::customContextMenuRequested, this,
            [this, pmTree](const QPoint &pos) { pmTree->popup(tlMain->viewport()->mapToGlobal(pos)); });

    auto *btnNew = new QPushButton(actNew->text(), this);
    btnNew->setObjectName(u"btnNew"_s);
    connect(btnNew, &QPushButton::clicked, actNew, &QAction::trigger);
    auto *btnDel = new QPushButton(actDel->text(), this);
    btnDel->setObjectName(u"btnDel"_s);
    connect(btnDel, &QPushButton::clicked, actDel, &QAction::trigger);
    // With autoDefault off on these buttons, btnOk stays the one default button that Enter
    // reaches.
    for (QPushButton *button : {btnNew, btnDel})
        button->setAutoDefault(false);

    btnOk = new QPushButton(u"Закрыть"_s, this);
    btnOk->setObjectName(u"btnOk"_s);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    btnHelp = new QPushButton(u"Помощь"_s, this);
    btnHelp->setObjectName(u"btnHelp"_s);
    btnHelp->setAutoDefault(false);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpGroupEditor); });

    auto *commands = new QHBoxLayout;
    commands->addWidget(btnNew);
    commands->addWidget(btnDel);
    commands->addSpacing(12);
    commands->addWidget(ArrowButton(actUp, QStyle::SP_ArrowUp, this));
    commands->addWidget(ArrowButton(actDown, QStyle::SP_ArrowDown, this));
    commands->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(commands);
    layout->addWidget(tlMain, 1);
    layout->addLayout(buttons);

    // The focus goes to a group with code 0 when one is shown, otherwise to the first top-level
    // item.
    fillTree(0);
}

void TEditProductGroupsForm::keyPressEvent(QKeyEvent *event)
{
    // F1 opens the help topic before anything else sees the key.
    if (ShowHelpOnF1(event, HelpGroupEditor))
        return;
    // Escape closes like "Закрыть"; an open cell editor takes its own Escape first.
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// 0 when nothing is current; AddFirstChild then adds at the top level, and the move commands do
// nothing.
qint32 TEditProductGroupsForm::FocusedCode() const
{
    const QTreeWidgetItem *item = tlMain->currentItem();
    return item ? item->data(CodeColumn, CodeRole).toInt() : 0;
}

// False when the code is not shown, e.g. just after it was deleted or renamed, leaving the current
// item unchanged.
bool TEditProductGroupsForm::FocusGroup(qint32 code)
{
    const auto found = m_items.find(code);
    if (found == m_items.end())
        return false;
    tlMain->setCurrentItem(found->second.item);
    tlMain->scrollToItem(found->second.item);
    return true;
}

namespace {

// What one group's row shows.
struct ShownGroup {
    // Points into the rows passed to ShownGroups, so it lives only as long as those rows.
    const ProductGroupRow *row;
    qint32 parent;        // 0 when its parent is no group
    QString parentName;   // "Нет" then
};

// The shown values of every group, in the rows' order.
std::vector<ShownGroup> ShownGroups(const std::vector<ProductGroupRow> &rows)
{
    // Code to name; try_emplace keeps the first row's name when a code appears twice.
    std::unordered_map<qint32, const QString *> names;
    names.reserve(rows.size());
    for (const ProductGroupRow &row : rows)
        names.try_emplace(row.code, &row.name);
    std::vector<ShownGroup> shown;
    shown.reserve(rows.size());
    for (const ProductGroupRow &row : rows) {
        // A parent that is null or matches no row shows as no parent: parentCode 7 with no group 7
        // gives parent 0 and "Нет".
        const qint32 parent = row.parentCode.value_or(0);
        const auto name = names.find(parent);
        if (name == names.end())
            shown.push_back({&row, 0, u"Нет"_s});
        else
            shown.push_back({&row, parent, *name->second});
    }
    return shown;
}

// Puts the group's values into its item; unchanged values are left alone, so that
// only changed cells are repainted.
void ShowInItem(QTreeWidgetItem *item, const ShownGroup &group, const QColor &numberColour)
{
    const ProductGroupRow &row = *group.row;
    item->setText(CodeColumn, QString::number(row.code));
    item->setData(CodeColumn, CodeRole, row.code);
    item->setText(NameColumn, row.name);
    item->setText(ParentColumn, group.parentName);
    item->setData(ParentColumn, ParentRole, group.parent);
    item->setText(SortNumberColumn, QString::number(row.sortNumber));
    // The sort number is drawn in the disabled text colour because no cell edits it.
    item->setForeground(SortNumberColumn, numberColour);
}

QTreeWidgetItem *NewItem(const ShownGroup &group, const QColor &numberColour)
{
    auto *item = new QTreeWidgetItem;
    ShowInItem(item, group, numberColour);
    // ItemIsDropEnabled on every item lets a drop on any group report that group as target.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    return item;
}

// Takes the item out of wherever it is, keeping its subtree.
void Detach(QTreeWidget *tree, QTreeWidgetItem *item)
{
    // An item in no parent and not at the top level, such as one just made or taken out by
    // takeChildren, is left alone.
    if (QTreeWidgetItem *parent = item->parent())
        parent->takeChild(parent->indexOfChild(item));
    else if (const int index = tree->indexOfTopLevelItem(item); index >= 0)
        tree->takeTopLevelItem(index);
}

} // namespace

void TEditProductGroupsForm::fillTree(qint32 focusCode)
{
    // Signals are blocked and painting is held off while items come and go, so no selection
    // handler runs and no frame is drawn half-built.
    const QSignalBlocker quiet(tlMain);
    tlMain->setUpdatesEnabled(false);
    // The query is reread only when closed; refresh opens it before coming here.
    if (!m_dm.qryProductGroups.IsOpen())
        m_dm.qryProductGroups.Reread();
    // What is shown is what the next change must still find; a refused change shows the tree anew.
    m_groups.RememberVersions(m_dm.qryProductGroups);
    // An empty map means nothing is shown yet, so the whole tree is built; otherwise the shown
    // items are reconciled.
    if (m_items.empty())
        buildTree();
    else
        updateTree();
    // Every fill expands the whole tree, so a collapsed branch opens again after any edit.
    tlMain->expandAll();
    // Focus on the requested code, or on the first top-level item if that group is not shown.
    if (!FocusGroup(focusCode) && tlMain->topLevelItemCount() > 0)
        tlMain->setCurrentItem(tlMain->topLevelItem(0));
    tlMain->setUpdatesEnabled(true);
}

void TEditProductGroupsForm::buildTree()
{
    // The same disabled text colour as updateTree, so new and updated items look alike.
    const QColor numberColour = palette().color(QPalette::Disabled, QPalette::Text);
    QList<QTreeWidgetItem *> topLevel;
    // Rows come in pre-order, so a parent is always made before its children; the items
    // are joined before the tree holds them, which then takes them in one step.
    for (const ShownGroup &group : ShownGroups(m_dm.qryProductGroups.Rows())) {
        QTreeWidgetItem *item = NewItem(group, numberColour);
        // Looking the parent up in m_items finds it only if it came earlier; a parent not yet
        // made, or code 0, leaves the item at the top level.
        const auto parent = m_items.find(group.row->parentCode.value_or(0));
        if (parent == m_items.end())
            topLevel.append(item);
        else
            parent->second.item->addChild(item);
        // Remembering what the item shows lets updateTree skip it when the group reads the same
        // again.
        m_items[group.row->code] = {item, group.row->name, group.parent, group.parentName, group.row->sortNumber};
    }
    tlMain->addTopLevelItems(topLevel);
}

void TEditProductGroupsForm::updateTree()
{
    const QColor numberColour = palette().color(QPalette::Disabled, QPalette::Text);
    // place maps each code to its position in the pre-order rows; it decides both what is gone and
    // whether a parent comes first.
    const std::vector<ShownGroup> groups = ShownGroups(m_dm.qryProductGroups.Rows());
    std::unordered_map<qint32, size_t> place;
    place.reserve(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
        place.try_emplace(groups[i].row->code, i);

    // Groups that are gone (a new code counts as gone and new) leave; their subgroups
    // are kept aside until they are placed below.
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (place.count(it->first)) {
            ++it;
            continue;
        }
        QTreeWidgetItem *gone = it->second.item;
        it = m_items.erase(it);
        // Children are taken out before the item is deleted, so they survive: renaming group 5 to
        // 9 removes item 5, and its subgroups reappear under the new item 9.
        gone->takeChildren();   // each is still in m_items, placed below or gone itself
        Detach(tlMain, gone);
        // Deleting the detached, childless item frees it alone.
        delete gone;
    }

    // In pre-order, each group must be the next child of its parent's item (made
    // before it), or the next top-level item: as the first showing would place it.
    // An item found elsewhere is moved there with its subtree.
    std::unordered_map<QTreeWidgetItem *, int> nextChild;
    for (size_t i = 0; i < groups.size(); ++i) {
        const ShownGroup &group = groups[i];
        // What the item would show now; compared field by field with what it shows.
        const ShownItem now{nullptr, group.row->name, group.parent, group.parentName, group.row->sortNumber};
        auto found = m_items.find(group.row->code);
        QTreeWidgetItem *item = nullptr;
        if (found == m_items.end()) {
            item = NewItem(group, numberColour);
            m_items[group.row->code] = {item, now.name, now.parent, now.parentName, now.sortNumber};
        } else {
            ShownItem &shown = found->second;
            item = shown.item;
            // Only an item whose values differ is rewritten.
            if (shown.sortNumber != now.sortNumber || shown.parent != now.parent || shown.name != now.name
                || shown.parentName != now.parentName) {
                ShowInItem(item, group, numberColour);
                shown = {item, now.name, now.parent, now.parentName, now.sortNumber};
            }
        }
        const auto parentPlace = place.find(group.row->parentCode.value_or(0));
        // As in buildTree, a parent counts only if it comes earlier in the rows; otherwise the
        // item goes to the top level.
        QTreeWidgetItem *parent = parentPlace != place.end() && parentPlace->second < i
            ? m_items.at(groups[parentPlace->second].row->code).item
            : nullptr;
        // Per parent item (nullptr for the top level), the position this pass fills next; the map
        // starts each count at 0.
        int &index = nextChild[parent];
        QTreeWidgetItem *there = parent ? parent->child(index) : tlMain->topLevelItem(index);
        // An item already in place is not touched. With A, B, C shown and A, C, B read, A stays, C
        // is found where B is and is moved to position 1, and B then matches position 2.
        if (there != item) {
            Detach(tlMain, item);
            if (parent)
                parent->insertChild(index, item);
            else
                tlMain->insertTopLevelItem(index, item);
        }
        ++index;
    }
}

// When the code is not shown the rectangle stays empty; the balloon is shown on the viewport
// either way.
void TEditProductGroupsForm::showCellHint(qint32 code, int column, const QString &text)
{
    QRect cell;
    if (const auto found = m_items.find(code); found != m_items.end())
        cell = tlMain->visualRect(tlMain->indexFromItem(found->second.item, column));
    ShowFieldHintAt(tlMain->viewport(), cell, text, u"Неверное значение"_s, HintTimeoutMs);
}

void TEditProductGroupsForm::refresh(qint32 code)
{
    // Opening the query rereads the groups; fillTree then shows them and retakes the versions.
    m_dm.qryProductGroups.Open();   // the main window's tree follows
    fillTree(code);
}

void TEditProductGroupsForm::actNewExecute()
{
    try {
        // The focused group becomes the parent of the new group, or none when nothing is focused;
        // the new group is focused afterwards.
        refresh(m_groups.AddFirstChild(FocusedCode()));
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        // After a failure the tree is shown anew, so what is shown, and the versions taken from
        // it, match the database again.
        refresh(FocusedCode());
    }
}

void TEditProductGroupsForm::actDelExecute()
{
    const QTreeWidgetItem *item = tlMain->currentItem();
    if (!item)
        return;
    const qint32 code = FocusedCode();
    const QString name = item->text(NameColumn);
    // Tells the user why a deletion is refused and returns true for either refusal.
    const auto refused = [&name](GroupEditing::DeleteRefusal refusal) {
        if (refusal == GroupEditing::DeleteRefusal::HasProducts)
            ShowErrorMessage(u"Невозможно удалить группу, в которой есть товар"_s);
        else if (refusal == GroupEditing::DeleteRefusal::HasSubgroups)
            ShowErrorMessage(u"Невозможно удалить группу товара "_s + Quoted(name) + u". Группа содержит вложенные подгруппы"_s);
        return refusal != GroupEditing::DeleteRefusal::None;
    };
    try {
        // A group that cannot go is refused before the question, not after the user's "Да".
        if (refused(m_groups.WhyNotDelete(code)))
            return;
        if (!AskConfirmation(u"Удалить группу товаров "_s + Quoted(name)))
            return;
        // Someone may have put a product into it meanwhile: the deletion itself checks again.
        if (refused(m_groups.Delete(code)))
            return;
    } catch (const AppError &e) {
        // After a failure the tree is still refreshed below, so it shows what the database now
        // holds.
        ShowErrorMessage(e.message());
    }
    // The next group in the tree's order takes the focus, or the one before.
    const QTreeWidgetItem *next = tlMain->itemBelow(item) ? tlMain->itemBelow(item) : tlMain->itemAbove(item);
    refresh(next ? next->data(CodeColumn, CodeRole).toInt() : 0);
}

void TEditProductGroupsForm::actUpExecute()
{
    const qint32 code = FocusedCode();
    if (code == 0)
        return;
    try {
        // A false result, when there is no sibling to pass, needs no message; the refresh keeps
        // the group focused either way.
        m_groups.MoveUp(code);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    refresh(code);
}

void TEditProductGroupsForm::actDownExecute()
{
    const qint32 code = FocusedCode();
    if (code == 0)
        return;
    try {
        m_groups.MoveDown(code);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    refresh(code);
}

bool TEditProductGroupsForm::SetGroupCode(qint32 code, qint32 newCode)
{
    bool taken = false;
    try {
        // SetCode returns false when another group holds newCode.
        taken = !m_groups.SetCode(code, newCode);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        refresh(code);
        return false;
    }
    if (taken) {
        // A refused code writes nothing and the tree is not rebuilt, so the cell still shows the
        // old code; the balloon points at it.
        FocusGroup(code);
        showCellHint(code, CodeColumn, DuplicateCodeText);
        return false;
    }
    // The renamed group is focused under its new code.
    refresh(newCode);
    return true;
}

void TEditProductGroupsForm::SetGroupName(qint32 code, const QString &name)
{
    try {
        m_groups.SetName(code, name);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    refresh(code);
}

bool TEditProductGroupsForm::SetGroupParent(qint32 code, qint32 parentCode)
{
    bool moved = false;
    try {
        moved = m_groups.SetParent(code, parentCode);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        refresh(code);
        return false;
    }
    // The refresh comes before the balloon, so the balloon points at the cell of the rebuilt item.
    refresh(code);
    // Refused: the group itself or one of its subgroups was chosen.
    if (!moved)
        showCellHint(code, ParentColumn, OwnParentText);
    return moved;
}

void TEditProductGroupsForm::GroupDropped(qint32 code, std::optional<qint32> target)
{
    // A code no longer in the query, e.g. deleted meanwhile, ends the drop without any change.
    const ProductGroupRow *row = m_dm.qryProductGroups.Find(code);
    if (!row)
        return;
    // A drop on the group itself or below it keeps its parent; either way the
    // group then takes the first place under its parent.
    qint32 parent = row->parentCode.value_or(0);
    try {
        // A drop outside any group (nullopt) also keeps the current parent. Dropping group 3 on
        // its own subgroup 8 keeps its parent and moves it first among its siblings.
        if (target && !m_groups.IsInBlock(code, *target))
            parent = *target;
        m_groups.SetParent(code, parent);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    refresh(code);
}
