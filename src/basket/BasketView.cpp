/*
 * Shows a Basket as an editable grid, with a totals footer below it and a notice above it for
 * withdrawn products, all inside TBasketView. BasketModel maps each view row through a sort order
 * onto the basket's lines, with the withdrawn lines appended after them. It turns typed pieces,
 * typed packs and delete marks into Basket calls, reports each change that is not refused through
 * the owner's basketChanged signal, and reports each refusal through quantityRefused together with
 * the widget to point at. BasketDelegate paints the pictures and centred check boxes, creates
 * whole-number line editors and makes Enter commit and move on. BasketGrid owns the model, shares
 * its width out among the columns and keeps Tab and Enter on the input cells, while TBasketView's
 * Refresh and RefreshLine choose between updating values in place and a full reset that keeps the
 * current product.
 */
#include "basket/BasketView.h"

#include "browse/CardView.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "widgets/ColumnWidths.h"
#include "widgets/GridCellMoves.h"
#include "widgets/GridFooter.h"
#include "widgets/MessageDialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// The model's column numbers in display order; Info's table and every column test go by these
// values, and ColumnCount, kept last, is the number of columns.
enum Column {
    ImageColumn,
    CodeColumn,
    NameColumn,
    QuantityColumn,
    QuantityPackColumn,
    PackColumn,
    RestColumn,
    PriceColumn,
    PriceAllColumn,
    DeleteColumn,
    ColumnCount
};

// A header title and its weight, which applyWidths passes to FitColumnWidths together with the
// column's minimum width.
struct ColumnInfo {
    QString title;
    int weight;   // share of the grid's width
};

// Titles and weights indexed by Column; the table has exactly ColumnCount entries, so column must
// lie in 0..ColumnCount-1.
const ColumnInfo &Info(int column)
{
    static const ColumnInfo columns[ColumnCount] = {
        {u"Изображение"_s, 100}, {u"Код"_s, 80},     {u"Наименование"_s, 250}, {u"Кол-во"_s, 70},
        {u"Шт в уп"_s, 62},     {u"Кол-во упаковок"_s, 82}, {u"На складе"_s, 72}, {u"Цена"_s, 88},
        {u"Всего"_s, 100},      {u"Удалить"_s, 64},
    };
    return columns[column];
}

// The fixed height of every row, set on the vertical header; the image column's minimum width is
// also derived from it (75 pixels).
constexpr int RowHeight = 50;
// A thumbnail of 150 x 100 keeps its proportions in a row of RowHeight.
constexpr int ImageMinimumWidth = RowHeight * 3 / 2;
// The narrowest the name column may become in applyWidths, whatever its weight.
constexpr int NameMinimumWidth = 120;

// Only pieces and packs are typed in; the delete box is changed through its check state instead.
bool IsEditable(int column)
{
    return column == QuantityColumn || column == PackColumn;
}

// Where the cursor goes on Enter and Tab: the cells the user changes.
bool IsInputCell(int column)
{
    return IsEditable(column) || column == DeleteColumn;
}

// Quantity through PriceAll are the numeric columns and are right-aligned.
bool IsNumeric(int column)
{
    return column >= QuantityColumn && column <= PriceAllColumn;
}

// Shown over the viewport while there are no rows; WithdrawnText is added under the name of a
// withdrawn line.
const QString EmptyText = u"<Нет данных для отображения>"_s;
const QString WithdrawnText = u"снят с продажи поставщиком"_s;
// Yellow marks the pieces-per-pack cell after a rebuild changed the pack size, grey is the colour
// of the no-photo text, and red colours a line whose quantity exceeds its stock.
const QColor PackChangedColor(0xFF, 0xF0, 0xB0);
const QColor NoPictureColor(0x80, 0x80, 0x80);
const QColor OverStockColor(0xFF, 0x00, 0x00);

// A typed cell value as a quantity: empty means 0; text is read with either
// decimal separator so that the rule, not the parser, judges fractions.
Money ParseQuantity(const QVariant &value)
{
    // Line editors hand in text, so a blank cell counts as 0, and the basket keeps a line whose
    // quantity is 0.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        return text.isEmpty() ? Money() : DotStrToCurr(text);
    }
    // Any other variant must convert to a number; when it does not, AppError is thrown, and
    // setData turns it into a refusal balloon.
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        throw AppError(u"\""_s + value.toString() + u"\" не является числом"_s);
    return Money::fromDouble(number);
}

// The style's check indicator size, centred in the cell; one rectangle serves for painting the
// box, for hit-testing clicks and for telling a double-click on the box from one elsewhere in the
// cell.
QRect CheckRect(const QRect &cell, const QStyle *style)
{
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight);
    QRect rect(0, 0, w, h);
    rect.moveCenter(cell.center());
    return rect;
}

// Table model over a Basket it does not own: row r shows the line m_order[r], and the columns
// follow Column.
class BasketModel : public QAbstractTableModel {
public:
    // A member of the grid, so it has no parent object.
    explicit BasketModel(TBasketView *owner) : m_owner(owner) {}

    // Where a refusal's balloon points when no editor is committing.
    void setFallbackAnchor(QWidget *widget) { m_fallbackAnchor = widget; }
    // The editor whose value is being written, for the refusal's balloon.
    void setCommittingEditor(QWidget *editor) { m_editor = editor; }
    // Whether the last setData refused its value; after Enter the delegate reads this to decide
    // whether to keep the editor open.
    bool lastWriteRefused() const { return m_lastRefused; }
    // Called after every change written through the grid, so that the footer totals follow it.
    std::function<void()> onTotalsChanged;

    Basket *basket() const { return m_basket; }
    // The prices the last update load changed, by code.
    QHash<QString, ProductChange> priceChanges;

    ViewSort sort() const { return m_sort; }
    // Takes effect at the next reload.
    void setSort(ViewSort sort) { m_sort = sort; }

    // Resets the whole view; a null basket shows no rows at all.
    void setBasket(Basket *basket)
    {
        m_basket = basket;
        reload();
    }

    // Takes the lines afresh: new and vanished lines, changed names and pictures.
    void reload()
    {
        // A reset closes editors and drops the current cell; the thumbnails are dropped too, since
        // the same code may now carry another picture.
        beginResetModel();
        m_thumbnails.clear();
        m_order.clear();
        if (m_basket) {
            const auto &lines = m_basket->Lines();
            // ViewSortOrder orders the indices of the unwithdrawn lines by name or price according
            // to m_sort. For example, with 3 lines and 2 withdrawn ones, m_order could be
            // {2,0,1,3,4}, where 3 and 4 stand for Withdrawn()[0] and Withdrawn()[1].
            m_order = ViewSortOrder(
                int(lines.size()), m_sort, [&lines](int i) { return lines[size_t(i)].name; },
                [&lines](int i) { return lines[size_t(i)].price.toDouble(); });
            // The withdrawn lines below the others, as the file has them.
            for (size_t i = 0; i < m_basket->Withdrawn().size(); ++i)
                m_order.push_back(int(lines.size() + i));
        }
        endResetModel();
    }

    // True while a change typed into the grid is being reported.
    bool isChanging() const { return m_changing; }

    // Shows changed values of the same lines without a reset, which would close
    // the editor being committed and lose the current cell.
    void refreshValues()
    {
        // A different row count means lines came or went, and only a reset can show that.
        if (!m_basket || m_basket->Lines().size() + m_basket->Withdrawn().size() != m_order.size()) {
            reload();
            return;
        }
        m_thumbnails.clear();
        // Every cell of every row is reported as changed, but the order is not rebuilt, so a
        // renamed or repriced line keeps its row until the next reload.
        if (!m_order.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }

    // The basket line of a view row; -1 for a withdrawn line, which cannot be changed.
    int lineAt(int viewRow) const
    {
        // Rows out of range, rows with no basket and withdrawn rows all give -1, so setData and
        // flags treat them as unchangeable.
        if (!m_basket || viewRow < 0 || viewRow >= int(m_order.size()))
            return -1;
        const int line = m_order[size_t(viewRow)];
        return line < int(m_basket->Lines().size()) ? line : -1;
    }

    // What a view row shows: a basket line or a withdrawn one.
    const BasketLine *rowAt(int viewRow) const
    {
        if (!m_basket || viewRow < 0 || viewRow >= int(m_order.size()))
            return nullptr;
        // An index past Lines() addresses Withdrawn(): lines.size()+k is withdrawn line k, and
        // anything beyond that gives null.
        const size_t line = size_t(m_order[size_t(viewRow)]);
        const auto &lines = m_basket->Lines();
        const auto &withdrawn = m_basket->Withdrawn();
        if (line < lines.size())
            return &lines[line];
        return line - lines.size() < withdrawn.size() ? &withdrawn[line - lines.size()] : nullptr;
    }

    // A linear scan in view order, so when a file names a product twice, the first row with that
    // code wins; gives -1 when no row has the code.
    int viewRowOfCode(const QString &code) const
    {
        for (int row = 0; row < int(m_order.size()); ++row)
            if (const BasketLine *line = rowAt(row); line && line->code == code)
                return row;
        return -1;
    }

    // Decodes a line's image bytes once per code and caches the pixmap until the next reload or
    // refreshValues; a line without image bytes gets a null pixmap, which the delegate draws as
    // the no-photo text.
    QPixmap thumbnail(int viewRow) const
    {
        const BasketLine *line = rowAt(viewRow);
        if (!line || line->smallImage.isEmpty())
            return QPixmap();
        auto it = m_thumbnails.find(line->code);
        if (it == m_thumbnails.end())
            it = m_thumbnails.emplace(line->code, QPixmap::fromImage(QImage::fromData(line->smallImage))).first;
        return it->second;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_order.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // A row with no line behind it has no data in any role.
        const BasketLine *line = rowAt(index.row());
        if (!line)
            return QVariant();
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
            return text(*line, column);
        case Qt::EditRole:
            return editText(*line, column);
        case Qt::CheckStateRole:
            // A withdrawn line gives no check state, and that null value is what makes the
            // delegate skip painting and toggling its box.
            if (column == DeleteColumn && !line->withdrawn)
                return int(line->isDelete ? Qt::Checked : Qt::Unchecked);
            return QVariant();
        case Qt::ForegroundRole:
            // A marked or withdrawn line counts nowhere, which outweighs a shortage of stock.
            if (line->isDelete || line->withdrawn)
                return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
            // More pieces than stock turns the whole line red, for example a quantity of 12
            // against a rest of 10.
            if (line->quantity > line->rest)
                return OverStockColor;
            return QVariant();
        case Qt::BackgroundRole:
            if (column == QuantityPackColumn && !line->packBefore.isZero())
                return PackChangedColor;
            return QVariant();
        case Qt::FontRole:
            // The pack count is bold when IsPartialPack reports pieces left over from whole packs.
            if (column == PackColumn && !line->withdrawn && IsPartialPack(line->quantity, line->quantityPack)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            return int((IsNumeric(column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        case Qt::DecorationRole:
            // The arrow and the hint exist only for codes that SetPriceChanges handed in.
            if (column == PriceColumn)
                if (const auto change = priceChanges.constFind(line->code); change != priceChanges.cend())
                    return PriceArrowPixmap(change->kind == ChangeKind::Dearer);
            return QVariant();
        case Qt::ToolTipRole:
            if (column == PriceColumn)
                if (const auto change = priceChanges.constFind(line->code); change != priceChanges.cend())
                    return PriceChangeHint(*change);
            if (column == QuantityPackColumn && !line->packBefore.isZero())
                return u"Размер упаковки изменился при обновлении: было %1, стало %2"_s.arg(
                    FormatQuantity(line->packBefore), FormatQuantity(line->quantityPack));
            if (column == NameColumn && line->withdrawn)
                return u"Товар снят с продажи поставщиком и в заказ не войдёт"_s;
            // Otherwise the name column's tooltip holds the full name, which the cell may cut off
            // with an ellipsis.
            return column == NameColumn ? QVariant(line->name) : QVariant();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
            return QVariant();
        if (role == Qt::DisplayRole)
            return Info(section).title;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter | Qt::TextWordWrap);
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A withdrawn row can be selected, but it is neither editable nor checkable.
        if (lineAt(index.row()) < 0)
            return flags;   // a withdrawn line
        if (IsEditable(index.column()))
            flags |= Qt::ItemIsEditable;
        if (index.column() == DeleteColumn)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    // Writes a check mark, a typed piece count or a typed pack count into the basket. Returns true
    // when the value was taken or equals what is shown, and false for a cell that cannot be set or
    // a refused value; every refusal also goes out through refuse.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // Cleared first, so that a refusal from an earlier edit is never read as this one's.
        m_lastRefused = false;
        const int lineIndex = lineAt(index.row());
        if (lineIndex < 0)
            return false;
        const BasketLine &line = m_basket->Lines()[size_t(lineIndex)];
        const int column = index.column();

        if (column == DeleteColumn && role == Qt::CheckStateRole) {
            const bool marked = value.toInt() == int(Qt::Checked);
            // An unchanged mark writes nothing to the file.
            if (marked == line.isDelete)
                return true;
            return change(index, [&]() -> std::optional<QString> {
                m_basket->SetMarked(lineIndex, marked);
                return std::nullopt;
            });
        }
        if (!IsEditable(column) || role != Qt::EditRole)
            return false;

        Money typed;
        try {
            typed = ParseQuantity(value);
        } catch (const AppError &e) {
            return refuse(e.message());
        }
        if (column == QuantityColumn) {
            // An editor leaving an untouched cell must not rewrite the file.
            if (typed == line.quantity)
                return true;
            return change(index, [&] { return m_basket->SetQuantity(lineIndex, typed); });
        }
        // The typed pack value passes the same quantity rule before it is compared with the line,
        // so a negative count is refused here with the rule's text.
        if (auto refused = QuantityRuleError(typed))
            return refuse(*refused);
        // The whole part of the typed value; the editor's validator already admits only whole
        // numbers, so a typed 3 gives 3 packs.
        const qint64 packs = typed.units() / Money::Scale;
        // An unchanged pack count writes nothing, so a line of 25 pieces in packs of 10 (shown as
        // 2 packs) is not cut to 20 when the editor leaves 2 untouched.
        if (packs == line.pack)
            return true;
        return change(index, [&] { return m_basket->SetPacks(lineIndex, packs); });
    }

private:
    // A withdrawn line shows what was last known of it, but no stock and no sum.
    static QString text(const BasketLine &line, int column)
    {
        switch (column) {
        case CodeColumn: return line.code;
        case NameColumn:
            if (!line.withdrawn)
                return line.name;
            // A withdrawn line shows its last known name with the withdrawn text on a second line,
            // or that text alone when it is known only by its code.
            return line.name.isEmpty() ? WithdrawnText : line.name + u'\n' + WithdrawnText;
        case QuantityColumn: return FormatQuantity(line.quantity);
        case QuantityPackColumn: return FormatQuantity(line.quantityPack);
        case PackColumn: return FormatQuantity(Money::fromInt(line.pack));
        case RestColumn: return line.withdrawn ? QString() : FormatQuantity(line.rest);
        // A withdrawn line known only by its code has a zero price, and its price cell is left
        // blank rather than showing 0.
        case PriceColumn: return line.withdrawn && line.price.isZero() ? QString() : FormatGroupedMoney(line.price);
        case PriceAllColumn: return line.withdrawn ? QString() : FormatGroupedMoney(line.priceAll());
        default: return QString();
        }
    }

    // What an editor starts from: the number alone, as it is typed.
    static QString editText(const BasketLine &line, int column)
    {
        // Raw numbers without grouping, which the editor's validator accepts as they are.
        switch (column) {
        case QuantityColumn: return line.quantity.toString();
        case PackColumn: return QString::number(line.pack);
        default: return text(line, column);
        }
    }

    bool refuse(const QString &text)
    {
        m_lastRefused = true;
        // The balloon points at the editor being committed; otherwise it points at the viewport
        // that the grid set.
        QWidget *anchor = m_editor ? m_editor.data() : m_fallbackAnchor.data();
        emit m_owner->quantityRefused(anchor, text);
        return false;
    }

    // Runs a change of the basket; a refusal changes nothing, a failed write keeps
    // the change in memory and is reported.
    bool change(const QModelIndex &index, const std::function<std::optional<QString>()> &apply)
    {
        // The code is read before apply runs, so the signal names the line that was edited.
        const QString code = m_basket->Lines()[size_t(lineAt(index.row()))].code;
        try {
            if (auto refused = apply())
                return refuse(*refused);
        } catch (const AppError &e) {
            // A failed write keeps the change in memory, so after the message it is shown and
            // reported like one that was taken.
            ShowErrorMessage(e.message());
        }
        // Only this row is repainted here; the other rows and the order are left to the owner's
        // Refresh.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
        if (onTotalsChanged)
            onTotalsChanged();
        // m_changing tells Refresh, when it is called back from basketChanged, to update values in
        // place instead of resetting, because a reset would close the editor in the middle of its
        // commit.
        m_changing = true;
        emit m_owner->basketChanged(code);
        m_changing = false;
        return true;
    }

    TBasketView *m_owner;
    Basket *m_basket = nullptr;
    // Indices at or past the size of Lines() stand for withdrawn lines, in file order.
    std::vector<int> m_order;   // view rows: indices into the basket's lines
    ViewSort m_sort{ViewSort::Name, false};
    // Keyed by code, and mutable so that the const painting path can fill it.
    mutable std::map<QString, QPixmap> m_thumbnails;
    // QPointer makes a destroyed editor or viewport read as null, so refuse then has no anchor.
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_fallbackAnchor;
    bool m_lastRefused = false;
    bool m_changing = false;
};

class BasketGrid;

// Draws the picture and the check box cells, edits whole numbers and keeps a
// line's colour on the selected row.
class BasketDelegate : public QStyledItemDelegate {
public:
    BasketDelegate(BasketGrid *grid, BasketModel *model);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void paintPicture(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintCheck(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    BasketGrid *m_grid;
    BasketModel *m_model;
};

class BasketGrid : public QTableView {
public:
    // The model is a member built with the owner, so its signals go out through TBasketView; the
    // delegate is parented to the grid.
    explicit BasketGrid(TBasketView *owner) : QTableView(owner), m_owner(owner), m_model(owner)
    {
        setObjectName(u"gtvBasket"_s);
        setModel(&m_model);
        m_model.setFallbackAnchor(viewport());
        setItemDelegate(new BasketDelegate(this, &m_model));
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        // Editors open as soon as a quantity cell becomes current, as if always shown.
        setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::AnyKeyPressed |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        setSortingEnabled(false);
        setWordWrap(true);
        setTextElideMode(Qt::ElideRight);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        verticalHeader()->hide();
        verticalHeader()->setDefaultSectionSize(RowHeight);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        QHeaderView *header = horizontalHeader();
        header->setSectionsClickable(false);
        header->setSectionsMovable(false);
        header->setHighlightSections(false);
        header->setMinimumSectionSize(8);
        header->setSectionResizeMode(QHeaderView::Fixed);
        // A light selection, so that red and grey lines stay readable when selected.
        QPalette pal = palette();
        const QColor light(0xCC, 0xE4, 0xF7);
        // Both the active and the inactive groups are set, so the selection looks the same when
        // the grid loses focus.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::Highlight, light);
            pal.setColor(group, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
        }
        setPalette(pal);

        m_emptyLabel = new QLabel(EmptyText, viewport());
        m_emptyLabel->setObjectName(u"lblBasketEmpty"_s);
        m_emptyLabel->setAlignment(Qt::AlignCenter);
        // Mouse events pass through the label to the viewport below it.
        m_emptyLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_emptyLabel->setForegroundRole(QPalette::WindowText);
        QPalette grey = m_emptyLabel->palette();
        grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::Text));
        m_emptyLabel->setPalette(grey);
        // After every reset, the empty label follows the row count, and the codes are measured
        // once before the widths are shared out again.
        connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
            m_emptyLabel->setVisible(m_model.rowCount() == 0);
            measureCodes();
            applyWidths();   // the code column fits the longest code
        });
    }

    BasketModel &basketModel() { return m_model; }
    bool isEditing() const { return state() == EditingState; }

    // The next input cell after index, on to the next line after the last one.
    QModelIndex nextCell(const QModelIndex &index) const
    {
        return NextInputCell(m_model, index, ColumnCount, QuantityColumn, IsInputCell);
    }

    QModelIndex previousCell(const QModelIndex &index) const
    {
        return PreviousInputCell(m_model, index, DeleteColumn, IsInputCell);
    }

    void showDetail(int viewRow)
    {
        // A withdrawn product is no longer in the catalogue to be shown.
        if (const BasketLine *line = m_model.rowAt(viewRow); line && !line->withdrawn)
            emit m_owner->showDetailRequested(line->code, line->name);
    }

protected:
    // Tab and Shift+Tab step only between input cells, wrapping to the next or the previous line.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        if (action == MoveNext)
            return nextCell(currentIndex());
        if (action == MovePrevious)
            return previousCell(currentIndex());
        return QTableView::moveCursor(action, modifiers);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter moves to the next input cell when no editor is open; while one is open, the
        // delegate's event filter sees Enter first.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            const QModelIndex next = nextCell(currentIndex());
            if (next.isValid())
                setCurrentIndex(next);
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // Only a left double-click on a cell does anything.
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (event->button() != Qt::LeftButton || !index.isValid())
            return;
        // On the check box a quick second click is one more click.
        if (index.column() == DeleteColumn && CheckRect(visualRect(index), style()).contains(pos))
            QTableView::mousePressEvent(event);
        else
            showDetail(index.row());
    }

    bool viewportEvent(QEvent *event) override
    {
        // Each resize stretches the empty label over the viewport and shares the new width out
        // among the columns again.
        if (event->type() == QEvent::Resize) {
            m_emptyLabel->setGeometry(viewport()->rect());
            applyWidths();
        }
        return QTableView::viewportEvent(event);
    }

private:
    // Column widths as shares of the grid's width, summing to it exactly, none
    // narrower than its content needs; only a grid narrower than all of these
    // scrolls sideways. The header is as high as the longest wrapped title needs.
    // The widest code of the lines, measured once for each set of lines rather than at
    // every resize: each code summed from its characters' widths, the widest exactly.
    void measureCodes()
    {
        // Summing cached character advances is cheap but ignores kerning, so it only picks the
        // widest code; that single code is then measured in full. Withdrawn lines count too,
        // because their rows are shown.
        const QFontMetrics cells(font());
        QHash<char16_t, int> advances;
        const QString *widest = nullptr;
        int widestSum = -1;
        if (const Basket *basket = m_model.basket())
            for (const auto *lines : {&basket->Lines(), &basket->Withdrawn()})
                for (const BasketLine &line : *lines) {
                    int width = 0;
                    for (QChar c : line.code) {
                        auto it = advances.constFind(c.unicode());
                        if (it == advances.constEnd())
                            it = advances.insert(c.unicode(), cells.horizontalAdvance(c));
                        width += *it;
                    }
                    if (width > widestSum) {
                        widestSum = width;
                        widest = &line.code;
                    }
                }
        // With no basket or no lines the width is 0, and the code column keeps its title's width.
        m_widestCode = widest ? cells.horizontalAdvance(*widest) : 0;
    }

    void applyWidths()
    {
        // Each column's minimum is its widest title word, since titles wrap at spaces, plus 12
        // pixels. The code column also fits its widest code, the price columns fit a grouped
        // six-digit price, and the image and name columns have their own floors.
        const QFontMetrics titles(horizontalHeader()->font());
        const QFontMetrics cells(font());
        const int sum = cells.horizontalAdvance(u"000 000.00"_s);
        const int code = m_widestCode;
        std::vector<ColumnShare> shares;
        for (int c = 0; c < ColumnCount; ++c) {
            int minimum = 0;
            for (const QString &word : Info(c).title.split(u' '))
                minimum = std::max(minimum, titles.horizontalAdvance(word));
            if (c == CodeColumn)
                minimum = std::max(minimum, std::min(code, 8 * sum / 5));
            if (c == PriceColumn || c == PriceAllColumn)
                minimum = std::max(minimum, sum);
            minimum += 12;
            if (c == ImageColumn)
                minimum = std::max(minimum, ImageMinimumWidth);
            if (c == NameColumn)
                minimum = std::max(minimum, NameMinimumWidth);
            shares.push_back({Info(c).weight, minimum});
        }
        const std::vector<int> widths = FitColumnWidths(viewport()->width(), shares);
        int height = titles.height();
        for (int c = 0; c < ColumnCount; ++c) {
            setColumnWidth(c, widths[size_t(c)]);
            // Each title is wrapped into its column's width less 8 pixels, with at least 8, and
            // the tallest wrapped title, plus 10 pixels, sets the header height.
            const QRect box(0, 0, std::max(widths[size_t(c)] - 8, 8), 1000);
            height = std::max(height, titles.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, Info(c).title).height());
        }
        horizontalHeader()->setFixedHeight(height + 10);
    }

    TBasketView *m_owner;
    BasketModel m_model;
    QLabel *m_emptyLabel;
    int m_widestCode = 0;
};

BasketDelegate::BasketDelegate(BasketGrid *grid, BasketModel *model)
    : QStyledItemDelegate(grid), m_grid(grid), m_model(model)
{
}

void BasketDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // With the highlighted text given the normal text brush, a selected row keeps its red or grey,
    // on the light selection colour the grid sets.
    QStyledItemDelegate::initStyleOption(option, index);
    // The line's own colour (red, grey) also on the selected row.
    option->palette.setBrush(QPalette::HighlightedText, option->palette.brush(QPalette::Text));
}

void BasketDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The picture and delete cells are painted here, and every other cell by the base delegate.
    if (index.column() == ImageColumn)
        paintPicture(painter, option, index);
    else if (index.column() == DeleteColumn)
        paintCheck(painter, option, index);
    else
        QStyledItemDelegate::paint(painter, option, index);
}

void BasketDelegate::paintPicture(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The cell's background and selection are drawn first, and the picture or text goes on top of
    // them.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect box = option.rect.adjusted(3, 3, -3, -3);
    const QPixmap pixmap = m_model->thumbnail(index.row());
    painter->save();
    if (!pixmap.isNull()) {
        QSize size = pixmap.size();
        // The picture keeps its proportions inside the cell less 3 pixels on each side; for
        // example, a 150x100 thumbnail in a 94x44 box is drawn at 66x44, centred.
        size.scale(box.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), size);
        target.moveCenter(box.center());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(target, pixmap);
    } else {
        QFont small = option.font;
        // The no-photo text is drawn one point smaller than the cell font, but never below 6
        // points.
        small.setPointSize(std::max(6, small.pointSize() - 1));
        painter->setFont(small);
        painter->setPen(NoPictureColor);
        painter->drawText(box, Qt::AlignCenter, u"НЕТ ФОТО"_s);
    }
    painter->restore();
}

void BasketDelegate::paintCheck(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool checked = opt.checkState == Qt::Checked;
    // The style's own indicator and any text are removed, so that the background is drawn without
    // a box at the left edge.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (index.data(Qt::CheckStateRole).isNull())
        return;   // a withdrawn line has no mark to set

    // The box in the middle of the cell rather than at its left edge.
    QStyleOptionViewItem check = option;
    check.rect = CheckRect(option.rect, style);
    // The box takes only the cell's enabled state and the mark, whether or not the row is
    // selected.
    check.state = (option.state & QStyle::State_Enabled) | (checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
}

// The delete box toggles on a left-button release inside the box, or on Space or Select; any other
// event or place is left alone. Every other column goes to the base delegate.
bool BasketDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (index.column() != DeleteColumn)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (index.data(Qt::CheckStateRole).isNull())
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        if (mouse->button() != Qt::LeftButton || !CheckRect(option.rect, style).contains(mouse->position().toPoint()))
            return false;
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
    } else {
        return false;
    }
    const bool checked = index.data(Qt::CheckStateRole).toInt() == int(Qt::Checked);
    // The toggle goes through setData, which writes the mark to the basket and reports it.
    model->setData(index, int(checked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
    return true;
}

QWidget *BasketDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Only the pieces and packs cells get an editor.
    if (!IsEditable(index.column()))
        return nullptr;
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(index.column() == QuantityColumn ? u"edtBasketQuantity"_s : u"edtBasketPack"_s);
    editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Whole numbers, a sign too: a negative must reach the rule and be refused there.
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression(u"-?\\d{0,9}"_s), editor));
    return editor;
}

void BasketDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit)
        return;
    // The raw number is selected, so typing replaces it and does not add to it.
    edit->setText(index.data(Qt::EditRole).toString());
    edit->selectAll();
}

void BasketDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit)
        return;
    // The editor is set only for the duration of this setData, so that a refusal balloon points at
    // it.
    m_model->setCommittingEditor(editor);
    model->setData(index, edit->text(), Qt::EditRole);
    m_model->setCommittingEditor(nullptr);
}

void BasketDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // A line editor of its natural height in the middle of the tall row.
    QRect rect = option.rect.adjusted(2, 0, -2, 0);
    // The editor keeps its natural height, unless the row is lower, and is centred vertically in
    // the 50-pixel row.
    const int height = std::min(rect.height(), editor->sizeHint().height());
    rect.setTop(option.rect.center().y() - height / 2);
    rect.setHeight(height);
    editor->setGeometry(rect);
}

bool BasketDelegate::eventFilter(QObject *object, QEvent *event)
{
    // Qt installs the delegate as the event filter of its editors, so Enter and double-clicks in
    // an editor reach this filter before the editor itself.
    auto *editor = qobject_cast<QLineEdit *>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // commitData makes the view call setModelData, and through it setData, which may call
            // the owner back and reset the grid.
            emit commitData(editor);
            // A Refresh in answer to the change has already closed this editor.
            if (!editor->isVisible())
                return true;
            // A refused value stays in the editor (Escape takes it back); a taken one moves on.
            if (m_model->lastWriteRefused())
                editor->selectAll();
            else
                emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
            return true;
        }
    }
    // A double-click inside an editor opens the detail of the row under it, as it does on any
    // other cell.
    if (editor && event->type() == QEvent::MouseButtonDblClick) {
        m_grid->showDetail(m_grid->indexAt(editor->geometry().center()).row());
        return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// The totals under the grid, one label under each totalled column.
const std::pair<int, QString> FooterColumns[] = {
    {ImageColumn, u"Count"_s},
    {QuantityColumn, u"Quantity"_s},
    {PackColumn, u"Pack"_s},
    {PriceAllColumn, u"PriceAll"_s},
};

} // namespace

class TBasketView::Private {
public:
    BasketGrid *grid = nullptr;
    TGridFooter *footer = nullptr;
    QFrame *notice = nullptr;   // over the grid while the basket holds withdrawn lines
    QLabel *noticeText = nullptr;
    QPushButton *removeWithdrawn = nullptr;

    BasketModel &model() { return grid->basketModel(); }
    const BasketModel &model() const { return grid->basketModel(); }

    // The code of the current row, whether withdrawn or not; empty when there is no current row.
    QString currentCode()
    {
        const BasketLine *line = model().rowAt(grid->currentIndex().row());
        return line ? line->code : QString();
    }

    // Takes the lines afresh and stays on the same product and column (the first
    // line when that product is gone).
    void reloadKeepingCurrent()
    {
        const QString code = currentCode();
        // Without a current cell, the pieces column is used.
        const int column = grid->currentIndex().isValid() ? grid->currentIndex().column() : int(QuantityColumn);
        model().reload();
        int row = model().viewRowOfCode(code);
        // If the product is gone, the first row becomes current; with no rows at all, nothing is
        // set.
        if (row < 0 && model().rowCount() > 0)
            row = 0;
        if (row >= 0)
            grid->setCurrentIndex(model().index(row, column));
    }

    // The basket's own totals: marked lines count nowhere, unlike the column sums.
    void updateTotals()
    {
        // A missing basket shows zero totals.
        BasketTotals totals;
        if (Basket *basket = model().basket())
            totals = basket->Totals();
        footer->SetText(u"Count"_s, QString::number(totals.lineCount));
        footer->SetText(u"Quantity"_s, FormatQuantity(Money::fromInt(totals.quantityTotal)));
        footer->SetText(u"Pack"_s, FormatQuantity(Money::fromInt(totals.packTotal)));
        footer->SetText(u"PriceAll"_s, FormatGroupedMoney(totals.amountTotal));
        updateNotice();
    }

    void updateNotice()
    {
        const Basket *basket = model().basket();
        const size_t withdrawn = basket ? basket->Withdrawn().size() : 0;
        notice->setVisible(withdrawn > 0);
        // The text is set even while the notice is hidden; NoticeText reports it only while the
        // notice is shown.
        noticeText->setText(u"Поставщик снял с продажи товары корзины: %1. Они показаны серым и в заказ не войдут."_s.arg(withdrawn));
    }

    void makeNotice(TBasketView *owner)
    {
        notice = new QFrame(owner);
        notice->setObjectName(u"pnlWithdrawn"_s);
        notice->setFrameShape(QFrame::StyledPanel);
        notice->setStyleSheet(u"#pnlWithdrawn { background: #FFF6D5; border: 1px solid #E0C870; }"_s);
        noticeText = new QLabel(notice);
        noticeText->setObjectName(u"lblWithdrawn"_s);
        noticeText->setWordWrap(true);
        removeWithdrawn = new QPushButton(u"Удалить снятые с продажи"_s, notice);
        removeWithdrawn->setObjectName(u"btnRemoveWithdrawn"_s);
        // The button never becomes the default button, so Enter in the grid does not press it.
        removeWithdrawn->setAutoDefault(false);
        auto *layout = new QHBoxLayout(notice);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(noticeText, 1);
        layout->addWidget(removeWithdrawn);
        notice->hide();
        // The button only emits removeWithdrawnRequested; removing the lines is left to whoever
        // connects to it.
        QObject::connect(removeWithdrawn, &QPushButton::clicked, owner, &TBasketView::removeWithdrawnRequested);
    }
};

TBasketView::TBasketView(QWidget *parent) : QWidget(parent), d(new Private)
{
    d->grid = new BasketGrid(this);
    // The footer follows the grid's columns, with a label under each column listed in
    // FooterColumns.
    d->footer = new TGridFooter(d->grid, {std::begin(FooterColumns), std::end(FooterColumns)}, ImageColumn, this);
    d->footer->setObjectName(u"pnlBasketFooter"_s);
    d->makeNotice(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->notice);
    layout->addWidget(d->grid);
    layout->addWidget(d->footer);
    // Focus given to the view goes to the grid.
    setFocusProxy(d->grid);

    // Every change written through the grid updates the footer and the notice.
    d->model().onTotalsChanged = [this] { d->updateTotals(); };
    d->updateTotals();
}

TBasketView::~TBasketView()
{
    delete d;
}

void TBasketView::SetBasket(Basket *basket)
{
    d->model().setBasket(basket);
    // A new basket starts on the first line's pieces cell, which may open its editor at once,
    // since CurrentChanged is an edit trigger.
    if (d->model().rowCount() > 0)
        d->grid->setCurrentIndex(d->model().index(0, QuantityColumn));
    d->updateTotals();
}

void TBasketView::SetPriceChanges(QHash<QString, ProductChange> changes)
{
    // Only price decorations and tooltips depend on these changes, so repainting the viewport is
    // enough and no reset is needed.
    d->model().priceChanges = std::move(changes);
    d->grid->viewport()->update();
}

int TBasketView::PackChangedLines() const
{
    const Basket *basket = d->model().basket();
    if (!basket)
        return 0;
    // Only the unwithdrawn lines are counted, marked ones included.
    return int(std::count_if(basket->Lines().begin(), basket->Lines().end(),
                             [](const BasketLine &line) { return !line.packBefore.isZero(); }));
}

QPushButton *TBasketView::RemoveWithdrawnButton() const
{
    return d->removeWithdrawn;
}

QString TBasketView::NoticeText() const
{
    return d->notice->isHidden() ? QString() : d->noticeText->text();
}

int TBasketView::PriceChangedLines() const
{
    const Basket *basket = d->model().basket();
    if (!basket)
        return 0;
    const QHash<QString, ProductChange> &changes = d->model().priceChanges;
    // Marked lines do not count as price changes.
    return int(std::count_if(basket->Lines().begin(), basket->Lines().end(), [&](const BasketLine &line) {
        return !line.isDelete && changes.contains(line.code);
    }));
}

void TBasketView::Refresh()
{
    // Called back while the grid reports its own change: the lines are the same ones.
    if (d->model().isChanging()) {
        d->model().refreshValues();
        d->updateTotals();
        return;
    }
    d->reloadKeepingCurrent();
    d->updateTotals();
}

void TBasketView::RefreshLine()
{
    // The same lines: their values again, in the order they have. A line that came or
    // went takes them all afresh.
    const Basket *basket = d->model().basket();
    // The counts are compared to choose: an equal number of rows keeps the order and updates
    // values in place, and a different number means a reset.
    if (basket && size_t(d->model().rowCount()) == basket->Lines().size() + basket->Withdrawn().size())
        d->model().refreshValues();
    else
        d->reloadKeepingCurrent();
    d->updateTotals();
}

void TBasketView::SetSort(ViewSort sort)
{
    // The sort is stored first, because setSort takes effect only at a reload.
    d->model().setSort(sort);
    d->reloadKeepingCurrent();
}

ViewSort TBasketView::Sort() const
{
    return d->model().sort();
}

QString TBasketView::CurrentCode() const
{
    return d->currentCode();
}

bool TBasketView::SetCurrentCode(const QString &code)
{
    const int row = d->model().viewRowOfCode(code);
    if (row < 0)
        return false;
    // The current column is kept, or the pieces column is used when there is none, and the row is
    // scrolled into view.
    const int column = d->grid->currentIndex().isValid() ? d->grid->currentIndex().column() : int(QuantityColumn);
    d->grid->setCurrentIndex(d->model().index(row, column));
    d->grid->scrollTo(d->grid->currentIndex());
    return true;
}

void TBasketView::FocusQuantityColumn(bool packs)
{
    int row = d->grid->currentIndex().row();
    if (row < 0 && d->model().rowCount() > 0)
        row = 0;
    // Focus first: the grid taking it from an open editor would close that editor.
    d->grid->setFocus();
    // With no rows, the grid still takes focus, but no cell is made current.
    if (row < 0)
        return;
    const QModelIndex target = d->model().index(row, packs ? PackColumn : QuantityColumn);
    d->grid->setCurrentIndex(target);
    // Making a quantity cell current may already have opened its editor through the CurrentChanged
    // trigger; edit is called only when it did not.
    if (!d->grid->isEditing())
        d->grid->edit(target);
}

QTableView *TBasketView::grid() const
{
    return d->grid;
}

QString TBasketView::FooterText(const QString &column) const
{
    return d->footer->Text(column);
}
