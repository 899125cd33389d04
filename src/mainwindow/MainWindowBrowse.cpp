// The main window's browsing: the group tree, the search and filters, the sort
// and the two catalogue views over the selected products.

#include "mainwindow/MainWindow.h"

#include "basket/BasketView.h"
#include "basket/OrderPrint.h"
#include "core/AppError.h"
#include "browse/CardView.h"
#include "browse/CataloguePdf.h"
#include "browse/ListView.h"
#include "browse/ProductWindow.h"
#include "db/CatalogueDatabase.h"
#include "widgets/MessageDialog.h"
#include "widgets/NavigationPanel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

// The data kept on column 0 of each tree node: the group's code list, its product count, whether
// it is the root, and the group's code, all set in BuildGroupTree.
constexpr int CodeListRole = Qt::UserRole + 1;
constexpr int CountRole = Qt::UserRole + 2;
constexpr int RootRole = Qt::UserRole + 3;
constexpr int GroupCodeRole = Qt::UserRole + 4;

// Sort entries: text, key, descending. The words say the direction; the arrow only repeats it.
struct SortEntry {
    const char16_t *text;
    ViewSort::Key key;
    bool descending;
};
// The index of an entry is the combo's index: sortChanged reads it, and SyncSortCombo maps a sort
// back to 0 to 3 in this order.
const SortEntry SortEntries[] = {
    {u"по наименованию, от Я до А", ViewSort::Name, true},
    {u"по наименованию, от А до Я", ViewSort::Name, false},
    {u"по цене, сначала дорогие", ViewSort::Price, true},
    {u"по цене, сначала дешёвые", ViewSort::Price, false},
};

// A 16×16 triangle that points down for descending and up for ascending.
QIcon arrowIcon(bool descending)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2c, 0x55, 0x94));
    p.setPen(Qt::NoPen);
    const QPolygonF down{{3, 5}, {13, 5}, {8, 12}};
    const QPolygonF up{{3, 11}, {13, 11}, {8, 4}};
    p.drawPolygon(descending ? down : up);
    return QIcon(pixmap);
}

// A node's place among all nodes of the tree, counted from the top.
int NodePosition(QTreeWidget *tree, const QTreeWidgetItem *node)
{
    int position = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++position)
        if (*it == node)
            return position;
    return 0;
}

// Returns nullptr when the position is past the last node, for example position 9 in a tree of 9
// nodes.
QTreeWidgetItem *NodeAt(QTreeWidget *tree, int position)
{
    QTreeWidgetItemIterator it(tree);
    for (; *it && position > 0; ++it)
        --position;
    return *it;
}

} // namespace

void TMainForm::FillSortCombo()
{
    for (const SortEntry &entry : SortEntries)
        bcbSort->addItem(arrowIcon(entry.descending), QString::fromUtf16(entry.text));
    bcbSort->setCurrentIndex(2);   // the statement's own order
}

// ---------------------------------------------------------------- group tree

void TMainForm::ClearGroupTree()
{
    // The widget and the node data are cleared together, so roles and nodes never come from
    // different builds.
    tvMain->clear();
    m_tree = GroupTreeData();
}

void TMainForm::BuildGroupTree()
{
    // The group shown before is chosen again, so that the tree, the header and the
    // products keep showing the same group after an editor read the groups again.
    const QTreeWidgetItem *before = selectedNode();
    // The group and its code list are read before the clear deletes the items.
    const std::optional<qint32> shownGroup =
        before ? std::optional(before->data(0, GroupCodeRole).toInt()) : std::nullopt;
    const QString shownCodeList = before ? before->data(0, CodeListRole).toString() : QString();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Repaints are held while the items are added, and turned back on on both the normal path and
    // the error path.
    tvMain->setUpdatesEnabled(false);
    QTreeWidgetItem *chosen = nullptr;
    try {
        ClearGroupTree();
        const bool showChildren = m_dm->qryEnterprise.Row().showChildGroupProducts == 1;
        m_tree = BuildGroupTreeData(m_dm->qryProductGroups.Rows(), m_products->ProductCounts(), showChildren);
        // Items are indexed like the nodes, so every parent must come before its children in
        // nodes: a child takes items[parent] as its parent item.
        std::vector<QTreeWidgetItem *> items(m_tree.nodes.size(), nullptr);
        for (size_t i = 0; i < m_tree.nodes.size(); ++i) {
            const GroupNode &node = m_tree.nodes[i];
            auto *item = node.isRoot() ? new QTreeWidgetItem(tvMain) : new QTreeWidgetItem(items[size_t(node.parent)]);
            item->setText(0, node.text);
            item->setData(0, CodeListRole, node.codeList);
            item->setData(0, CountRole, node.productCount);
            item->setData(0, RootRole, node.isRoot());
            item->setData(0, GroupCodeRole, node.code);
            items[i] = item;
            if (shownGroup && node.code == *shownGroup)
                chosen = item;
        }
        // The first node is expanded, and it is chosen when the previously shown group no longer
        // exists.
        if (!items.empty()) {
            items[0]->setExpanded(true);
            if (!chosen)
                chosen = items[0];
            tvMain->setCurrentItem(chosen);
            tvMain->scrollToItem(chosen);
        }
    } catch (...) {
        tvMain->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
        throw;
    }
    tvMain->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    UpdateHeaderCaption();
    // A group gone, or one whose subgroups changed, selects other products now.
    const bool sameSelection = chosen && chosen->data(0, CodeListRole).toString() == shownCodeList;
    // Products are searched again only when a group was shown before and a product set is open.
    if (shownGroup && !sameSelection && m_products && m_products->IsOpen())
        showNodeProducts(chosen, false);
}

QTreeWidgetItem *TMainForm::selectedNode() const
{
    const QList<QTreeWidgetItem *> selected = tvMain->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// The clickable area starts at the cell's left edge and is the text's width plus the focus margin
// on each side, at most the cell's width: a text 80 pixels wide with a margin of 3 gives 86.
QRect TMainForm::TreeNodeTextRect(QTreeWidgetItem *item) const
{
    const QRect cell = tvMain->visualItemRect(item);
    const int textWidth = tvMain->fontMetrics().horizontalAdvance(item->text(0));
    const int margin = tvMain->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tvMain) + 1;
    return QRect(cell.left(), cell.top(), qMin(cell.width(), textWidth + 2 * margin), cell.height());
}

// The node's text is its hint only when its end runs past the cell's right edge or past the
// viewport; otherwise the hint is empty.
QString TMainForm::TreeNodeHint(QTreeWidgetItem *item) const
{
    const QRect cell = tvMain->visualItemRect(item);
    const int textWidth = tvMain->fontMetrics().horizontalAdvance(item->text(0));
    const int margin = tvMain->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tvMain) + 1;
    const bool clipped = cell.left() + textWidth + 2 * margin > std::min(cell.right() + 1, tvMain->viewport()->width());
    return clipped ? item->text(0) : QString();
}

// Mouse releases are not consumed and go on to the tree; tooltip events are always consumed, so
// the tree shows only the hint chosen here.
bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tvMain->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        QTreeWidgetItem *item = tvMain->itemAt(mouse->position().toPoint());
        // Only a click on a node's text selects products, not one on its button or beside it.
        if (item && mouse->button() == Qt::LeftButton && TreeNodeTextRect(item).contains(mouse->position().toPoint()))
            ClickTreeNode(item);
    } else if (watched == tvMain->viewport() && event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QTreeWidgetItem *item = tvMain->itemAt(help->pos());
        const QString hint = item ? TreeNodeHint(item) : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, tvMain->viewport());
        return true;
    } else if ((watched == cbMakers || watched == chkIsNew) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnFindClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ClickTreeNode(QTreeWidgetItem *item)
{
    tvMain->setCurrentItem(item);
    // Clearing the search text first makes the search select the group's products only.
    edtFind->clear();
    if (item->childCount() > 0)
        item->setExpanded(true);
    showNodeProducts(item, true);
    UpdateHeaderCaption();
}

void TMainForm::showNodeProducts(QTreeWidgetItem *item, bool focusView)
{
    // "Весь товар" holds every product; a group its own, or with the option its subgroups' too.
    const bool showChildren = m_dm && m_dm->qryEnterprise.Row().showChildGroupProducts == 1;
    // Otherwise, for example a group with no products of its own while the option is off, the
    // product set is closed and both views are emptied.
    if (item && (item->data(0, RootRole).toBool() || item->data(0, CountRole).toInt() > 0 || showChildren)) {
        runSearch(focusView);
    } else {
        m_products->Close();
        gtvMainImages->Refresh();
        FillListView();
        UpdateActionStates();
    }
}

void TMainForm::UpdateHeaderCaption()
{
    if (m_activeGroup == BasketPage) {
        // What an update did to the lines is to be noticed before the order goes.
        QStringList changed;
        // Each count is listed only when it is not zero; with none, the header just says
        // "Корзина".
        if (const size_t withdrawn = m_basket.Withdrawn().size())
            changed << QStringLiteral("снято с продажи поставщиком: %1").arg(withdrawn);
        if (const int repriced = gtvBasket->PriceChangedLines())
            changed << QStringLiteral("цена изменилась при обновлении у позиций: %1").arg(repriced);
        if (const int repacked = gtvBasket->PackChangedLines())
            changed << QStringLiteral("изменилась упаковка у позиций: %1").arg(repacked);
        pnlInfo->setText(changed.isEmpty() ? QStringLiteral("Корзина")
                                           : QStringLiteral("Корзина — ") + changed.join(QStringLiteral(", ")));
        return;
    }
    QTreeWidgetItem *node = selectedNode();
    // Outside the basket page the header names the selected node, or the page's caption when no
    // node is selected.
    pnlInfo->setText(node ? node->text(0) : nbMain->Caption(m_activeGroup));
}

// ---------------------------------------------------------------- product selection

void TMainForm::btnFindClick() { runSearch(true); }

void TMainForm::runSearch(bool focusView)
{
    m_searchTimer->stop();   // a search typed and then confirmed runs once
    if (!m_dm || !m_dm->IsConnected())
        return;
    QTreeWidgetItem *node = selectedNode();
    // The root adds no code list, so the search runs over every group.
    const bool rootSelected = node && node->data(0, RootRole).toBool();
    QStringList codeLists;
    if (node && !rootSelected)
        codeLists << node->data(0, CodeListRole).toString();
    const ProductSearch search{edtFind->text(), codeLists, cbMakers->currentText(), chkIsNew->isChecked()};

    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // When opening fails the views are still refreshed, and they show whatever the product set
        // holds after the failure.
        m_products->Open(search);
    } catch (const AppError &e) {
        QApplication::restoreOverrideCursor();
        gtvMainImages->Refresh();
        FillListView();
        UpdateActionStates();
        ShowErrorMessage(e.message());
        return;
    }
    QApplication::restoreOverrideCursor();
    ApplyStockFilter();
    FillListView();
    UpdateActionStates();
    if (focusView)
        (m_activeGroup == CatalogueList ? static_cast<QWidget *>(gtvMainList->grid()) : gtvMainImages->grid())->setFocus();
}

void TMainForm::CataloguePdf()
{
    if (!m_products->IsOpen() || m_products->IsEmpty()) {
        ShowWarningMessage(QStringLiteral("Нет товаров для каталога: выберите группу или найдите товары"));
        return;
    }
    const QString path = ChoosePdfPath(this, QStringLiteral("Каталог.pdf"));
    if (path.isEmpty())
        return;
    // The products as the active view shows them, in its order.
    const std::vector<int> &visible = m_products->Visible();
    const std::vector<ProductListRow> &rows = m_products->Rows();
    const ViewSort sort = m_activeGroup == CatalogueList ? gtvMainList->Sort() : gtvMainImages->Sort();
    // The order is given as positions in visible, so each one is mapped back to a row index below.
    const std::vector<int> order = ViewSortOrder(
        int(visible.size()), sort, [&](int i) { return rows[size_t(visible[size_t(i)])].name; },
        [&](int i) { return rows[size_t(visible[size_t(i)])].price; });
    // The description starts with the header text, then the search text, the chosen maker and the
    // new-products filter, where they are set.
    QStringList selection{pnlInfo->text()};
    if (!edtFind->text().trimmed().isEmpty())
        selection << QStringLiteral("поиск «%1»").arg(edtFind->text().trimmed());
    if (cbMakers->currentText() != AllMakersText && !cbMakers->currentText().isEmpty())
        selection << cbMakers->currentText();
    if (chkIsNew->isChecked())
        selection << QStringLiteral("только новинки");
    std::vector<int> shown;
    for (int i : order)
        shown.push_back(visible[size_t(i)]);
    QProgressDialog progress(QStringLiteral("Каталог в PDF..."), QStringLiteral("Отмена"), 0, int(shown.size()), this);
    progress.setWindowTitle(QStringLiteral("Каталог в PDF"));
    progress.setWindowModality(Qt::WindowModal);
    // The progress dialog appears only if writing takes longer than 400 ms.
    progress.setMinimumDuration(400);
    try {
        const bool written = WriteProductListPdf(path, *m_products, shown, m_dm->qryEnterprise.Row(),
                                                 selection.join(QStringLiteral(", ")), [&](int done, int) {
                                                     progress.setValue(done);
                                                     return !progress.wasCanceled();
                                                 });
        progress.reset();
        if (written)
            ShowInfoMessage(QStringLiteral("Каталог сохранён в файл ") + QDir::toNativeSeparators(path));
    } catch (const AppError &e) {
        progress.reset();
        ShowErrorMessage(e.message());
    }
}

void TMainForm::ApplyStockFilter()
{
    if (!m_products->IsOpen())
        return;
    m_products->SetFilter(chkIsStock->isChecked(), chkIsShowImage->isChecked());
    // Only changed products are shown when that box is checked and there was a last load;
    // otherwise no code limit applies.
    m_products->SetOnlyCodes(chkChangedOnly->isChecked() && m_lastLoad ? std::optional(m_lastLoad->ChangedCodes())
                                                                      : std::nullopt);
    gtvMainImages->Refresh();
}

void TMainForm::FillListView()
{
    // The list reads the products where they are, row by row as it shows them.
    if (m_products->IsOpen())
        gtvMainList->SetProducts([this]() -> const std::vector<ProductListRow> & { return m_products->Rows(); },
                                 m_products->Visible());
    else
        gtvMainList->Clear();
}

void TMainForm::ShowBasketMarks()
{
    gtvMainImages->BasketChanged();
}

void TMainForm::filterChanged()
{
    if (!m_products || !m_products->IsOpen())
        return;
    ApplyStockFilter();
    FillListView();
    UpdateActionStates();
}

// A chosen maker that is not in the new list is not found, so the box is left with no current
// item.
void TMainForm::FillMakerList(const QString &chosen)
{
    // Filling the box is no choice of the user's: it searches nothing.
    const QSignalBlocker quiet(cbMakers);
    cbMakers->clear();
    cbMakers->addItem(AllMakersText);
    cbMakers->addItems(m_products->Makers());
    if (chosen.isEmpty() || chosen == AllMakersText) {
        cbMakers->setCurrentIndex(0);
        return;
    }
    cbMakers->setCurrentIndex(cbMakers->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void TMainForm::sortChanged(int entry)
{
    // Out-of-range entries are ignored, such as -1 while the combo is empty.
    if (entry < 0 || entry >= int(std::size(SortEntries)))
        return;
    const ViewSort sort{SortEntries[entry].key, SortEntries[entry].descending};
    // On the basket page only the basket view is sorted; on the catalogue pages both catalogue
    // views get the same sort.
    if (m_activeGroup == BasketPage) {
        gtvBasket->SetSort(sort);
        return;
    }
    gtvMainImages->SetSort(sort);
    gtvMainList->SetSort(sort);
}

void TMainForm::SyncSortCombo()
{
    ViewSort sort;
    switch (m_activeGroup) {
    case CatalogueImages: sort = gtvMainImages->Sort(); break;
    case CatalogueList: sort = gtvMainList->Sort(); break;
    case BasketPage: sort = gtvBasket->Sort(); break;
    }
    // A sort key that is neither name nor price maps to the first entry.
    int entry = 0;
    if (sort.key == ViewSort::Name)
        entry = sort.descending ? 0 : 1;
    else if (sort.key == ViewSort::Price)
        entry = sort.descending ? 2 : 3;
    bcbSort->setCurrentIndex(entry);
}

QString TMainForm::currentCodeOfView() const
{
    switch (m_activeGroup) {
    // The cards have no current code of their own: the product set's current row is used.
    case CatalogueImages: return m_products && m_products->CurrentRow() ? m_products->CurrentRow()->code : QString();
    case CatalogueList: return gtvMainList->CurrentCode();
    case BasketPage: return gtvBasket->CurrentCode();
    }
    return QString();
}

void TMainForm::ReopenGroupsAtSamePlace(bool lastWhenPastEnd)
{
    // The tree is rebuilt as a side effect of reopening the groups query, and KeepTreePlace
    // restores the selection afterwards.
    KeepTreePlace([this] { m_dm->qryProductGroups.Open(); }, lastWhenPastEnd);   // rebuilds the tree with the new counts
}

void TMainForm::KeepTreePlace(const std::function<void()> &rebuild, bool lastWhenPastEnd)
{
    const QTreeWidgetItem *before = selectedNode();
    const std::optional<qint32> group = before ? std::optional(before->data(0, GroupCodeRole).toInt()) : std::nullopt;
    // The position is taken before rebuild, because it refers to the old tree.
    const int position = NodePosition(tvMain, before);
    rebuild();
    // The rebuilt tree chose the same group again where it still is; only a group gone takes the place's node.
    if (const QTreeWidgetItem *kept = selectedNode(); kept && group && kept->data(0, GroupCodeRole).toInt() == *group) {
        UpdateHeaderCaption();
        return;
    }
    // The node now at the old position takes the place of a group that is gone.
    QTreeWidgetItem *node = NodeAt(tvMain, position);
    // If the deleted group was the last node, the position is past the end, and the tree's new
    // last node is chosen instead.
    if (!node && lastWhenPastEnd) {
        for (QTreeWidgetItemIterator it(tvMain); *it; ++it)
            node = *it;
    }
    if (node && node != selectedNode()) {
        tvMain->setCurrentItem(node);
        tvMain->scrollToItem(node);
        if (m_products->IsOpen())
            showNodeProducts(node, false);   // the products follow the node the header names
    }
    UpdateHeaderCaption();
}

void TMainForm::ShowStoredProduct(const QString &code, qint32 group)
{
    m_dm->qryProductGroups.Open();   // the tree again, with the new counts
    // A group's key is its code in quotes, so group 17 gives '17'; the first non-root node whose
    // code list begins with it is chosen.
    const QString key = u'\'' + QString::number(group) + u'\'';
    for (QTreeWidgetItemIterator it(tvMain); *it; ++it) {
        if (!(*it)->data(0, RootRole).toBool() && (*it)->data(0, CodeListRole).toString().startsWith(key)) {
            tvMain->setCurrentItem(*it);
            tvMain->scrollToItem(*it);
            break;
        }
    }
    edtFind->clear();
    UpdateHeaderCaption();
    // The search runs after the node is chosen and the text is cleared, so the stored product's
    // group is listed and both views can then select its code.
    btnFindClick();
    gtvMainImages->SetCurrentCode(code);
    gtvMainList->SetCurrentCode(code);
}

void TMainForm::RefreshProductsAt(const QString &code)
{
    if (!m_products->IsOpen())
        return;
    try {
        // A failed reopen is shown, and the filters and views are refreshed over whatever the set
        // holds afterwards.
        m_products->Reopen();
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    ApplyStockFilter();
    FillListView();
    UpdateActionStates();
    // An empty code is passed as it is, for example after a deletion.
    gtvMainImages->SetCurrentCode(code);
    gtvMainList->SetCurrentCode(code);
}
