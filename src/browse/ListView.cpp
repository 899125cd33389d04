#include "browse/ListView.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Money.h"
#include "widgets/ColumnWidths.h"
#include "widgets/GridCellMoves.h"
#include "widgets/GridFooter.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <optional>
#include <map>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

enum Column {
    ButtonColumn,
    CodeColumn,
    NameColumn,
    QuantityBasketColumn,
    QuantityPackColumn,
    PackColumn,
    RestColumn,
    PriceColumn,
    PriceAllBasketColumn,
    DescriptionColumn,
    CommentColumn,
    ColumnCount
};

struct ColumnInfo {
    QString title;
    int weight;   // share of the grid's width
};

const ColumnInfo &Info(int column)
{
    static const ColumnInfo columns[ColumnCount] = {
        {u"Увеличить изображение"_s, 25}, {u"Код"_s, 32},          {u"Наименование"_s, 117},
        {u"В корзине шт"_s, 39},          {u"Шт в уп"_s, 39},      {u"В корзине уп"_s, 50},
        {u"На складе"_s, 58},             {u"Цена"_s, 50},         {u"В корзине на сумму"_s, 49},
        {u"Описание"_s, 73},              {u"Примечание"_s, 51},
    };
    return columns[column];
}

// Only the basket columns take the focus; they are where quantities get typed.
bool IsFocusable(int column)
{
    return column == QuantityBasketColumn || column == PackColumn;
}

bool IsBasketColumn(int column)
{
    return column == QuantityBasketColumn || column == PackColumn || column == PriceAllBasketColumn;
}

const QColor InBasketColour(0xDC, 0xEA, 0xFA);

bool IsNumeric(int column)
{
    return column >= QuantityBasketColumn && column <= PriceAllBasketColumn;
}


const QString HintPicture = u"Увеличить изображение"_s;

// The header; the picture column's section shows the button's glyph.
class ListHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (logicalIndex == ButtonColumn) {
            QRect glyph(0, 0, 16, 16);
            glyph.moveCenter(rect.center());
            DrawMagnifier(*painter, glyph, palette().color(QPalette::ButtonText));
        }
    }
};

// Where the basket's products lie among the rows, by the basket line's place: each
// line's code and its product's index into the rows, kept from one fill to the next.
// A kept index is used only while the row there still holds the code, and a product
// found missing is looked for again only in other rows (read again), so that a fill
// costs the basket's lines; the codes not known yet are looked for in one pass over
// the rows.
class BasketRows {
public:
    static constexpr int Unknown = -2;

    // The line's product: its index into rows, -1 when rows hold no such product,
    // Unknown when it was not looked for.
    int rowOf(int line, const QString &code, const std::vector<ProductListRow> &rows)
    {
        forgetOtherRows(rows);
        if (line < 0 || size_t(line) >= m_lines.size() || m_lines[size_t(line)].code != code)
            return Unknown;
        const int index = m_lines[size_t(line)].row;
        if (index < 0)
            return index;
        return size_t(index) < rows.size() && rows[size_t(index)].code == code ? index : Unknown;
    }

    // The product of a code where it was told or one of the lines known has it; Unknown when none.
    int rowOfCode(const QString &code, const std::vector<ProductListRow> &rows)
    {
        if (const auto told = m_told.constFind(code); told != m_told.cend())
            if (size_t(*told) < rows.size() && rows[size_t(*told)].code == code)
                return *told;
        for (size_t line = 0; line < m_lines.size(); ++line)
            if (m_lines[line].code == code)
                if (const int index = rowOf(int(line), code, rows); index >= 0)
                    return index;
        return Unknown;
    }

    // Where a changed product was found, for its next change before the next fill.
    void remember(const QString &code, int index) { m_told.insert(code, index); }

    // Looks for the lines' codes in one pass over the rows, comparing a cheap hash
    // of each row's code before the code itself.
    void find(const std::vector<std::pair<int, QString>> &lines, const std::vector<ProductListRow> &rows)
    {
        forgetOtherRows(rows);
        size_t size = 16;
        while (size < 2 * lines.size())
            size *= 2;
        std::vector<quint64> hashes(size, 0);
        std::vector<int> wanted(size, -1);   // index into lines
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto &[line, code] = lines[i];
            if (size_t(line) >= m_lines.size())
                m_lines.resize(size_t(line) + 1);
            m_lines[size_t(line)] = {code, -1};
            const quint64 hash = Hash(code);
            size_t slot = hash & (size - 1);
            while (wanted[slot] >= 0)
                slot = (slot + 1) & (size - 1);
            hashes[slot] = hash;
            wanted[slot] = int(i);
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            const quint64 hash = Hash(rows[r].code);
            for (size_t slot = hash & (size - 1); wanted[slot] >= 0; slot = (slot + 1) & (size - 1)) {
                const auto &[line, code] = lines[size_t(wanted[slot])];
                if (hashes[slot] == hash && code == rows[r].code)
                    m_lines[size_t(line)].row = int(r);
            }
        }
    }

private:
    // FNV-1a: far cheaper than a string hash table's look-up, and enough to pass over most rows.
    static quint64 Hash(QStringView text)
    {
        quint64 hash = 14695981039346656037ull;
        for (QChar c : text)
            hash = (hash ^ c.unicode()) * 1099511628211ull;
        return hash;
    }

    // Other rows (read again): the products found missing may be there now.
    void forgetOtherRows(const std::vector<ProductListRow> &rows)
    {
        if (rows.data() == m_rowsData && rows.size() == m_rowsSize)
            return;
        m_rowsData = rows.data();
        m_rowsSize = rows.size();
        m_told.clear();
        for (Line &line : m_lines)
            if (line.row == -1)
                line.row = Unknown;
    }

    struct Line {
        QString code;
        int row = Unknown;
    };
    std::vector<Line> m_lines;
    QHash<QString, int> m_told;
    const void *m_rowsData = nullptr;
    size_t m_rowsSize = 0;
};

// The shown products' footer sums: stock over every row, the basket's columns over
// the rows the basket counts (kept by the product's index into the rows, so that one
// change costs one product).
struct ListSums {
    double rest = 0;
    Money quantity;
    Money packs;
    Money priceAll;
    std::unordered_map<int, ListBasketColumns> inBasket;

    void add(int index, const ListBasketColumns &columns)
    {
        quantity += columns.quantity;
        packs += columns.packs;
        priceAll += columns.priceAll;
        inBasket[index] = columns;
    }
    // Takes out what the product counted; false when it counted nothing.
    bool remove(int index)
    {
        const auto found = inBasket.find(index);
        if (found == inBasket.end())
            return false;
        quantity -= found->second.quantity;
        packs -= found->second.packs;
        priceAll -= found->second.priceAll;
        inBasket.erase(found);
        return true;
    }
};

// The table over the products' indices; a row is read only when a cell is asked for.
class ListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A value typed into a basket column: the code, whether it is packs, and the
    // value (empty when the cell was emptied). The basket decides; the row follows
    // through basketChanged.
    std::function<void(const QString &, bool, std::optional<Money>)> edited;
    // A product's description by its code, asked for only when a cell shows it.
    std::function<QString(const QString &)> descriptionOf;
    // The prices the last update load changed, by code.
    QHash<QString, ProductChange> priceChanges;
    ListBasketSource basket;

    void setProducts(TListView::RowsSource rows, std::vector<int> shown, ViewSort sort)
    {
        beginResetModel();
        m_rows = std::move(rows);
        m_shown = std::move(shown);
        m_shownFlags.clear();
        // One pass over the shown rows, which lie scattered in memory, for what the
        // fill needs of each: its stock for the sum and its price for the order.
        std::vector<double> prices;
        double rest = 0;
        if (m_rows) {
            const std::vector<ProductListRow> &all = m_rows();
            prices.resize(m_shown.size());
            for (size_t i = 0; i < m_shown.size(); ++i) {
                const int index = m_shown[i];
                if (index < 0 || size_t(index) >= all.size())
                    continue;
                rest += all[size_t(index)].rest;
                prices[i] = all[size_t(index)].price;
            }
        }
        sortRows(sort, &prices);
        endResetModel();
        countSums();
        m_sums.rest = rest;
    }

    void setSort(ViewSort sort)
    {
        beginResetModel();
        sortRows(sort);
        endResetModel();
    }

    const ProductListRow *rowAt(int viewRow) const
    {
        const int index = productRow(viewRow);
        return index >= 0 ? &m_rows()[size_t(index)] : nullptr;
    }

    // The product's index into the rows, -1 when none (or the rows are no longer there).
    int productRow(int viewRow) const
    {
        if (viewRow < 0 || viewRow >= int(m_order.size()) || !m_rows)
            return -1;
        const int index = m_order[size_t(viewRow)];
        return index >= 0 && size_t(index) < m_rows().size() ? index : -1;
    }

    int viewRowOfProductRow(int index) const
    {
        const auto it = std::find(m_order.begin(), m_order.end(), index);
        return it == m_order.end() ? -1 : int(it - m_order.begin());
    }

    int viewRowOfCode(const QString &code) const
    {
        for (int i = 0; i < int(m_order.size()); ++i)
            if (const ProductListRow *row = rowAt(i); row && row->code == code)
                return i;
        return -1;
    }

    // Whether the product at this index into the rows is one of the shown ones.
    bool shows(int index) const
    {
        if (m_shownFlags.empty() && !m_shown.empty()) {
            m_shownFlags.assign(m_rows().size(), false);
            for (int i : m_shown)
                if (i >= 0 && size_t(i) < m_shownFlags.size())
                    m_shownFlags[size_t(i)] = true;
        }
        return index >= 0 && size_t(index) < m_shownFlags.size() && m_shownFlags[size_t(index)];
    }

    // One product's basket columns changed: the sums follow; the rows on screen,
    // the product's among them where it is shown (viewRow when known), are painted
    // again. productIndex is its index into the rows where the caller knows it.
    void basketChanged(const QString &code, int productIndex, int viewRow)
    {
        if (!m_rows)
            return;
        const std::vector<ProductListRow> &rows = m_rows();
        const auto holds = [&](int index) {
            return index >= 0 && size_t(index) < rows.size() && rows[size_t(index)].code == code;
        };
        if (!holds(productIndex))   // a value typed into a row: that row's product
            productIndex = m_edited;
        if (!holds(productIndex))
            productIndex = m_basketRows.rowOfCode(code, rows);
        if (productIndex < 0) {
            const int found = viewRowOfCode(code);
            productIndex = found >= 0 ? m_order[size_t(found)] : -1;
        }
        if (productIndex >= 0)
            m_basketRows.remember(code, productIndex);
        if (!shows(productIndex))
            return;
        m_sums.remove(productIndex);
        if (const std::optional<ListBasketColumns> columns = columnsOf(code))
            m_sums.add(productIndex, *columns);
        if (viewRow >= 0)
            emit dataChanged(index(viewRow, QuantityBasketColumn), index(viewRow, PriceAllBasketColumn));
        else if (rowCount() > 0)
            emit dataChanged(index(0, QuantityBasketColumn), index(rowCount() - 1, PriceAllBasketColumn));
    }

    void basketReset()
    {
        countSums();
        if (rowCount() > 0)
            emit dataChanged(index(0, QuantityBasketColumn), index(rowCount() - 1, PriceAllBasketColumn));
    }

    const ListSums &sums() const { return m_sums; }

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
        const ProductListRow *row = rowAt(index.row());
        if (!row)
            return QVariant();
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
            return text(*row, column);
        case Qt::EditRole:
            // The editor gets the number plainly, as it is typed.
            if (column == QuantityBasketColumn) {
                const std::optional<ListBasketColumns> inBasket = columnsOf(row->code);
                return inBasket ? inBasket->quantity.toString() : QString();
            }
            return text(*row, column);
        case Qt::FontRole:
            // Pieces that are not a whole number of packs: the pack count is bold.
            if (column == PackColumn) {
                const std::optional<ListBasketColumns> inBasket = columnsOf(row->code);
                if (inBasket && IsPartialPack(inBasket->quantity, Money::fromDouble(row->quantityPack))) {
                    QFont bold;
                    bold.setBold(true);
                    return bold;
                }
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            if (column == ButtonColumn)
                return int(Qt::AlignCenter);
            return int((IsNumeric(column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        case Qt::BackgroundRole:
            // A product in the basket shows it in its basket columns, as its card carries a badge.
            if (IsBasketColumn(column) && columnsOf(row->code))
                return InBasketColour;
            if (!IsFocusable(column))
                return QColor(0xF0, 0xF0, 0xF0);
            return QVariant();
        case Qt::DecorationRole:
            if (column == PriceColumn)
                if (const auto change = priceChanges.constFind(row->code); change != priceChanges.cend())
                    return PriceArrowPixmap(change->kind == ChangeKind::Dearer);
            return QVariant();
        case Qt::ToolTipRole:
            if (column == ButtonColumn)
                return HintPicture;
            if (column == PriceColumn)
                if (const auto change = priceChanges.constFind(row->code); change != priceChanges.cend())
                    return PriceChangeHint(*change);
            if (column == DescriptionColumn && descriptionOf) {
                const QString description = descriptionOf(row->code);
                if (!description.isEmpty())
                    return description;
            }
            return QVariant();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
            return QVariant();
        // The picture column is too narrow for its title: it shows the button's glyph and the title as a hint.
        if (role == Qt::DisplayRole)
            return section == ButtonColumn ? QVariant() : QVariant(Info(section).title);
        if (role == Qt::ToolTipRole)
            return Info(section).title;

        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter | Qt::TextWordWrap);
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        const bool basket = index.column() == QuantityBasketColumn || index.column() == PackColumn;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | (basket ? Qt::ItemIsEditable : Qt::NoItemFlags);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        const ProductListRow *row = rowAt(index.row());
        if (!row || role != Qt::EditRole || !edited)
            return false;
        const QString text = value.toString().trimmed();
        std::optional<Money> entered;
        if (!text.isEmpty()) {
            try {
                entered = DotStrToCurr(text);
            } catch (const AppError &) {
                return false;   // not a number: the cell keeps its value
            }
        }
        m_edited = productRow(index.row());
        edited(row->code, index.column() == PackColumn, entered);
        return true;
    }

private:
    std::optional<ListBasketColumns> columnsOf(const QString &code) const
    {
        return basket.columnsOf ? basket.columnsOf(code) : std::nullopt;
    }

    QString text(const ProductListRow &row, int column) const
    {
        switch (column) {
        case CodeColumn: return row.code;
        case NameColumn: return row.name;
        // Empty basket columns: the product is not in the basket.
        case QuantityBasketColumn:
        case PackColumn:
        case PriceAllBasketColumn: {
            const std::optional<ListBasketColumns> inBasket = columnsOf(row.code);
            if (!inBasket)
                return QString();
            return column == QuantityBasketColumn ? FormatQuantity(inBasket->quantity)
                   : column == PackColumn         ? FormatQuantity(inBasket->packs)
                                                  : FormatGroupedMoney(inBasket->priceAll);
        }
        case QuantityPackColumn: return FormatQuantity(PackSize(row.quantityPack));
        case RestColumn: return FormatQuantity(row.rest);
        case PriceColumn: return FormatGroupedMoney(Money::fromDouble(row.price));
        case DescriptionColumn: return descriptionOf ? descriptionOf(row.code).simplified() : QString();
        case CommentColumn: return row.comment();
        default: return QString();
        }
    }

    // The shown products in the sort's order: by a column on cheap keys, or as given.
    // prices: of the shown rows, where the caller has them already.
    void sortRows(ViewSort sort, const std::vector<double> *prices = nullptr)
    {
        if (sort.key == ViewSort::None || !m_rows) {
            m_order = m_shown;
            return;
        }
        const std::vector<ProductListRow> &rows = m_rows();
        const auto row = [&](int i) -> const ProductListRow * {
            const int index = m_shown[size_t(i)];
            return index >= 0 && size_t(index) < rows.size() ? &rows[size_t(index)] : nullptr;
        };
        const std::vector<int> order = ViewSortOrder(
            int(m_shown.size()), sort, [&](int i) { return row(i) ? row(i)->name : QString(); },
            [&](int i) {
                if (prices)
                    return (*prices)[size_t(i)];
                return row(i) ? row(i)->price : 0.0;
            });
        m_order.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            m_order[i] = m_shown[size_t(order[i])];
    }

    // The footer's basket sums over the shown products. The basket's products are found
    // among them by their index into the rows, kept from one fill to the next, so
    // that the sums cost the basket's lines and not a look-up for every product shown.
    // The basket's sums; the stock's stays as the fill counted it.
    void countSums()
    {
        const double rest = m_sums.rest;
        m_sums = ListSums();
        m_sums.rest = rest;
        if (!m_rows)
            return;
        const std::vector<ProductListRow> &rows = m_rows();
        if (!basket.forEach)
            return;
        std::vector<std::pair<int, QString>> unknown;
        std::vector<ListBasketColumns> unknownColumns;
        basket.forEach([&](int line, const QString &code, const ListBasketColumns &columns) {
            const int index = m_basketRows.rowOf(line, code, rows);
            if (index == BasketRows::Unknown) {
                unknown.emplace_back(line, code);
                unknownColumns.push_back(columns);
            } else if (shows(index)) {
                m_sums.add(index, columns);
            }
        });
        if (unknown.empty())
            return;
        m_basketRows.find(unknown, rows);
        for (size_t i = 0; i < unknown.size(); ++i) {
            const int index = m_basketRows.rowOf(unknown[i].first, unknown[i].second, rows);
            if (shows(index))
                m_sums.add(index, unknownColumns[i]);
        }
    }

    TListView::RowsSource m_rows;
    BasketRows m_basketRows;
    std::vector<int> m_shown;   // indices into the rows, as given
    std::vector<int> m_order;   // the table's rows: indices into the rows
    mutable std::vector<bool> m_shownFlags;
    int m_edited = -1;   // the product of the row a value was last typed into   // by index into the rows, made when first asked
    ListSums m_sums;
};

// Keeps the current cell in a focusable column: a click or a move elsewhere in a
// row lands on the row's basket column.
class FocusSelectionModel : public QItemSelectionModel {
public:
    using QItemSelectionModel::QItemSelectionModel;

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override
    {
        QModelIndex target = index;
        if (index.isValid() && !IsFocusable(index.column()))
            target = index.siblingAtColumn(IsFocusable(currentIndex().column()) ? currentIndex().column()
                                                                                : QuantityBasketColumn);
        QItemSelectionModel::setCurrentIndex(target, command);
    }
};

class ListGrid;

// The basket columns' editors: Enter goes on to the grid, whose move to the next cell
// commits and closes the editor. Qt's own Enter would commit it once more from the
// event queue, when it no longer belongs to the grid.
class QuantityDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool eventFilter(QObject *editor, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return false;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }
};

// The picture column: a small push button with a magnifier on every row.
class ButtonDelegate : public QStyledItemDelegate {
public:
    explicit ButtonDelegate(ListGrid *grid);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ListGrid *m_grid;
};

constexpr int ButtonWidth = 28;
// How many codes spread over the rows are measured when the rows change.
constexpr int SampledCodes = 400;

QRect ButtonRect(const QRect &cell)
{
    QRect rect(0, 0, std::min(cell.width() - 6, ButtonWidth), cell.height() - 4);
    rect.moveCenter(cell.center());
    return rect;
}

class ListGrid : public QTableView {
public:
    explicit ListGrid(TListView *owner) : QTableView(owner), m_owner(owner)
    {
        setObjectName(u"gtvMainList"_s);
        setModel(&m_model);
        QItemSelectionModel *old = selectionModel();
        setSelectionModel(new FocusSelectionModel(&m_model, this));
        delete old;
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
        setSortingEnabled(false);
        setWordWrap(false);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        verticalHeader()->hide();
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        setHorizontalHeader(new ListHeader(Qt::Horizontal, this));
        QHeaderView *header = horizontalHeader();
        header->setSectionsClickable(false);
        header->setSectionsMovable(false);
        header->setHighlightSections(false);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setMinimumSectionSize(8);
        setItemDelegate(new QuantityDelegate(this));
        setItemDelegateForColumn(ButtonColumn, new ButtonDelegate(this));
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { measureCodes(false); });
        // The selected row keeps the highlight colour when the grid loses the focus.
        QPalette pal = palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        setPalette(pal);
    }

    ListModel &listModel() { return m_model; }
    bool isDown(int row) const { return m_downRow == row; }

    // The next focusable cell after index, on to the next row after the last one.
    QModelIndex nextCell(const QModelIndex &index) const
    {
        return NextInputCell(m_model, index, ColumnCount, QuantityBasketColumn, IsFocusable);
    }

    QModelIndex previousCell(const QModelIndex &index) const
    {
        return PreviousInputCell(m_model, index, PackColumn, IsFocusable);
    }

    // The code column is as wide as the widest code measured: not every code of a
    // long list, but a spread of them when the rows change (fresh), and then each row
    // that comes on screen; a wider one widens the column. Each code is summed from
    // its characters' widths, the widest of them measured exactly.
    void measureCodes(bool fresh)
    {
        if (fresh)
            m_widestCode = 0;
        const int count = m_model.rowCount();
        int first = rowAt(0);
        int last = rowAt(viewport()->height() - 1);
        if (first < 0)
            first = 0;
        if (last < 0)
            last = std::min(count - 1, first + viewport()->height() / std::max(1, rowHeight(0)) + 1);
        std::vector<int> rows;
        if (fresh)
            for (int r = 0, step = std::max(1, count / SampledCodes); r < count; r += step)
                rows.push_back(r);
        for (int r = first; r <= last && r < count; ++r)
            rows.push_back(r);
        const QFontMetrics cells(font());
        const QString *widest = nullptr;
        int widestSum = -1;
        for (int r : rows) {
            const ProductListRow *row = m_model.rowAt(r);
            if (!row)
                continue;
            int width = 0;
            for (QChar c : row->code) {
                auto it = m_advances.constFind(c.unicode());
                if (it == m_advances.constEnd())
                    it = m_advances.insert(c.unicode(), cells.horizontalAdvance(c));
                width += *it;
            }
            if (width > widestSum) {
                widestSum = width;
                widest = &row->code;
            }
        }
        const int measured = widest ? cells.horizontalAdvance(*widest) : 0;
        if (fresh || measured > m_widestCode) {
            m_widestCode = std::max(m_widestCode, measured);
            applyWidths();
        }
    }

    // Column widths as shares of the grid's width, summing to it exactly, none
    // narrower than its content needs: a title's longest word, a code, a sum.
    // Only when the grid is narrower than all of these does it scroll sideways.
    void applyWidths()
    {
        const QFontMetrics titles(horizontalHeader()->font());
        const QFontMetrics cells(font());
        const int sum = cells.horizontalAdvance(u"000 000.00"_s);
        const int code = m_widestCode;
        std::vector<ColumnShare> shares;
        for (int c = 0; c < ColumnCount; ++c) {
            int minimum = ButtonWidth + 6;
            if (c != ButtonColumn) {
                for (const QString &word : Info(c).title.split(u' '))
                    minimum = std::max(minimum, titles.horizontalAdvance(word));
                if (c == CodeColumn)
                    minimum = std::max(minimum, std::min(code, 8 * sum / 5));
                if (c == PriceColumn || c == PriceAllBasketColumn)
                    minimum = std::max(minimum, sum);
                minimum += 12;
            }
            shares.push_back({Info(c).weight, minimum});
        }
        const std::vector<int> widths = FitColumnWidths(viewport()->width(), shares);
        for (int c = 0; c < ColumnCount; ++c)
            setColumnWidth(c, widths[size_t(c)]);
        // The header grows to show every wrapped title whole.
        const QFontMetrics fm(horizontalHeader()->font());
        int height = fm.height();
        for (int c = ButtonColumn + 1; c < ColumnCount; ++c) {
            const QRect box(0, 0, std::max(columnWidth(c) - 8, 8), 1000);
            height = std::max(height, fm.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, Info(c).title).height());
        }
        horizontalHeader()->setFixedHeight(height + 10);
    }

    // The cell editor whose value is being written, while it is.
    QWidget *committingEditor() const { return m_committing; }

protected:
    void commitData(QWidget *editor) override
    {
        m_committing = editor;
        QTableView::commitData(editor);
        m_committing = nullptr;
    }

    // The viewport, not the grid: a vertical scroll bar coming or going changes it too.
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            applyWidths();
            measureCodes(false);   // more rows may be on screen now
        }
        return QTableView::viewportEvent(event);
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange)
            m_advances.clear();
        QTableView::changeEvent(event);
    }

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        const QModelIndex current = currentIndex();
        switch (action) {
        case MoveNext:
            return nextCell(current);
        case MovePrevious:
            return previousCell(current);
        case MoveRight:
            return current.isValid() && current.column() < PackColumn ? current.siblingAtColumn(PackColumn) : current;
        case MoveLeft:
            return current.isValid() && current.column() > QuantityBasketColumn
                       ? current.siblingAtColumn(QuantityBasketColumn)
                       : current;
        default:
            return QTableView::moveCursor(action, modifiers);
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            const QModelIndex next = nextCell(currentIndex());
            if (next.isValid() && next != currentIndex()) {
                setCurrentIndex(next);
            } else if (QWidget *editor = indexWidget(currentIndex())) {   // the last cell takes its value
                commitData(editor);
                closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        QTableView::mousePressEvent(event);
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && onButton(index, event->position().toPoint())) {
            m_downRow = index.row();
            viewport()->update(visualRect(index));
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QTableView::mouseReleaseEvent(event);
        if (m_downRow < 0)
            return;
        const int row = m_downRow;
        m_downRow = -1;
        viewport()->update(visualRect(m_model.index(row, ButtonColumn)));
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.row() == row && onButton(index, event->position().toPoint()))
            showDetail(row);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() != Qt::LeftButton || !index.isValid())
            return;
        // On the button a quick second click is one more click.
        if (onButton(index, event->position().toPoint()))
            mousePressEvent(event);
        else
            showDetail(index.row());
    }

private:
    bool onButton(const QModelIndex &index, const QPoint &pos) const
    {
        return index.isValid() && index.column() == ButtonColumn && ButtonRect(visualRect(index)).contains(pos);
    }

    void showDetail(int viewRow)
    {
        if (const ProductListRow *row = m_model.rowAt(viewRow))
            emit m_owner->showDetailRequested(row->code, row->name);
    }


    TListView *m_owner;
    ListModel m_model;
    int m_widestCode = 0;
    QHash<char16_t, int> m_advances;   // of the grid's font, by character
    QPointer<QWidget> m_committing;
    int m_downRow = -1;
};

ButtonDelegate::ButtonDelegate(ListGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void ButtonDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionButton button;
    button.rect = ButtonRect(option.rect);
    button.palette = option.palette;
    button.state = QStyle::State_Enabled | (m_grid->isDown(index.row()) ? QStyle::State_Sunken : QStyle::State_Raised);
    const QWidget *widget = option.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    DrawMagnifier(*painter, button.rect, option.palette.color(QPalette::Active, QPalette::ButtonText));
}

// The sums under the grid, one label under each summed column.
const std::pair<int, QString> FooterColumns[] = {
    {ButtonColumn, u"Count"_s}, {QuantityBasketColumn, u"QuantityBasket"_s}, {PackColumn, u"Pack"_s},
    {RestColumn, u"Rest"_s},    {PriceAllBasketColumn, u"PriceAllBasket"_s},
};

} // namespace

class TListView::Private {
public:
    ListGrid *grid = nullptr;
    TGridFooter *footer = nullptr;
    ViewSort sort;
    QString shownCode;   // the code last announced by currentProductChanged

    QString currentCode() const
    {
        const ProductListRow *row = grid->listModel().rowAt(grid->currentIndex().row());
        return row ? row->code : QString();
    }

    // Makes the product current again (the first row when it is gone): found by its index into the rows where that still holds its code, else by its code.
    void restoreCurrent(int productRow, const QString &code)
    {
        ListModel &model = grid->listModel();
        int row = productRow >= 0 ? model.viewRowOfProductRow(productRow) : -1;
        const ProductListRow *there = model.rowAt(row);
        if (!there || there->code != code)
            row = code.isEmpty() ? -1 : model.viewRowOfCode(code);
        if (row < 0 && model.rowCount() > 0)
            row = 0;
        if (row >= 0) {
            grid->setCurrentIndex(model.index(row, QuantityBasketColumn));
            grid->scrollTo(grid->currentIndex());
        }
    }

    void announceCurrent(TListView *view)
    {
        const QString now = currentCode();
        if (now != shownCode) {
            shownCode = now;
            emit view->currentProductChanged(now);
        }
    }

    void showSums()
    {
        const ListSums &sums = grid->listModel().sums();
        footer->SetText(u"Count"_s, FormatQuantity(double(grid->listModel().rowCount())));
        // Quantities as the rows show them: 3.5 pieces in stock are not 4.
        footer->SetText(u"QuantityBasket"_s, FormatQuantity(sums.quantity));
        footer->SetText(u"Pack"_s, FormatQuantity(sums.packs));
        footer->SetText(u"PriceAllBasket"_s, FormatGroupedMoney(sums.priceAll));
        footer->SetText(u"Rest"_s, FormatQuantity(sums.rest));
    }
};

TListView::TListView(QWidget *parent) : QWidget(parent), d(new Private)
{
    d->grid = new ListGrid(this);
    d->grid->listModel().edited = [this](const QString &code, bool packs, std::optional<Money> value) {
        if (onBasketEntered)
            onBasketEntered(code, packs, value);
    };
    d->footer = new TGridFooter(d->grid, {std::begin(FooterColumns), std::end(FooterColumns)}, ButtonColumn, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->grid);
    layout->addWidget(d->footer);
    setFocusProxy(d->grid);

    connect(d->grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { d->announceCurrent(this); });
    d->showSums();
}

TListView::~TListView()
{
    delete d;
}

QWidget *TListView::RefusalAnchor() const
{
    QWidget *editor = d->grid->committingEditor();
    return editor ? editor : d->grid->viewport();
}

void TListView::SetProducts(RowsSource rows, std::vector<int> shown)
{
    ListModel &model = d->grid->listModel();
    const int productRow = model.productRow(d->grid->currentIndex().row());
    const QString code = d->currentCode();
    model.setProducts(std::move(rows), std::move(shown), d->sort);
    d->grid->measureCodes(true);   // the code column fits the widest code seen
    d->restoreCurrent(productRow, code);
    d->showSums();
    d->announceCurrent(this);
}

void TListView::Clear()
{
    SetProducts(RowsSource(), {});
}

int TListView::ProductRowAt(int viewRow) const
{
    return d->grid->listModel().productRow(viewRow);
}

void TListView::SetBasketSource(ListBasketSource source)
{
    d->grid->listModel().basket = std::move(source);
    BasketReset();
}

void TListView::BasketChanged(const QString &code, int productRow)
{
    ListModel &model = d->grid->listModel();
    // A quantity typed into the list is the current row's.
    const int viewRow = d->grid->currentIndex().row();
    const ProductListRow *current = model.rowAt(viewRow);
    const bool isCurrent = current && current->code == code;
    model.basketChanged(code, isCurrent ? model.productRow(viewRow) : productRow, isCurrent ? viewRow : -1);
    d->showSums();
}

void TListView::BasketReset()
{
    d->grid->listModel().basketReset();
    d->showSums();
}

void TListView::SetPriceChanges(QHash<QString, ProductChange> changes)
{
    d->grid->listModel().priceChanges = std::move(changes);
    d->grid->viewport()->update();
}

void TListView::SetDescriptionSource(std::function<QString(const QString &code)> descriptionOf)
{
    d->grid->listModel().descriptionOf = std::move(descriptionOf);
}

int TListView::RowCount() const
{
    return d->grid->listModel().rowCount();
}

void TListView::SetSort(ViewSort sort)
{
    ListModel &model = d->grid->listModel();
    const int productRow = model.productRow(d->grid->currentIndex().row());
    const QString code = d->currentCode();
    d->sort = sort;
    model.setSort(sort);
    d->restoreCurrent(productRow, code);
}

ViewSort TListView::Sort() const
{
    return d->sort;
}

QString TListView::CurrentCode() const
{
    return d->currentCode();
}

bool TListView::SetCurrentCode(const QString &code)
{
    const int row = d->grid->listModel().viewRowOfCode(code);
    if (row < 0)
        return false;
    d->grid->setCurrentIndex(d->grid->listModel().index(row, QuantityBasketColumn));
    d->grid->scrollTo(d->grid->currentIndex());
    return true;
}

void TListView::FocusBasketColumn(bool packs)
{
    int row = d->grid->currentIndex().row();
    if (row < 0 && RowCount() > 0)
        row = 0;
    if (row >= 0)
        d->grid->setCurrentIndex(d->grid->listModel().index(row, packs ? PackColumn : QuantityBasketColumn));
    d->grid->setFocus();
}

QTableView *TListView::grid() const
{
    return d->grid;
}

QString TListView::FooterText(const QString &column) const
{
    return d->footer->Text(column);
}
