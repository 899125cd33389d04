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

class ListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A value typed into a basket column: the code, whether it is packs, and the
    // value (empty when the cell was emptied). The basket decides; the row follows
    // through setBasketColumns.
    std::function<void(const QString &, bool, std::optional<Money>)> edited;
    // A product's description by its code, asked for only when a cell shows it.
    std::function<QString(const QString &)> descriptionOf;
    // The prices the last update load changed, by code.
    QHash<QString, ProductChange> priceChanges;

    void setBasketColumns(const QString &code, Money quantity, Money pack, Money priceAll)
    {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            ListProductRow &row = m_rows[i];
            if (row.code != code)
                continue;
            row.quantityBasket = quantity;
            row.pack = pack;
            row.priceAllBasket = priceAll;
            const int viewRow = viewRowOfCode(code);
            if (viewRow >= 0)
                emit dataChanged(index(viewRow, 0), index(viewRow, ColumnCount - 1));
        }
    }

    void setRows(std::vector<ListProductRow> rows, ViewSort sort)
    {
        beginResetModel();
        m_rows = std::move(rows);
        sortRows(sort);
        endResetModel();
    }

    void setSort(ViewSort sort)
    {
        beginResetModel();
        sortRows(sort);
        endResetModel();
    }

    const std::vector<ListProductRow> &rows() const { return m_rows; }

    const ListProductRow *rowAt(int viewRow) const
    {
        if (viewRow < 0 || viewRow >= int(m_order.size()))
            return nullptr;
        return &m_rows[size_t(m_order[size_t(viewRow)])];
    }

    int viewRowOfCode(const QString &code) const
    {
        for (int i = 0; i < int(m_order.size()); ++i)
            if (rowAt(i)->code == code)
                return i;
        return -1;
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
        const ListProductRow *row = rowAt(index.row());
        if (!row)
            return QVariant();
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
            return text(*row, column);
        case Qt::EditRole:
            // The editor gets the number plainly, as it is typed.
            if (column == QuantityBasketColumn)
                return row->quantityBasket.isZero() ? QString() : row->quantityBasket.toString();
            return text(*row, column);
        case Qt::FontRole:
            // Pieces that are not a whole number of packs: the pack count is bold.
            if (column == PackColumn && IsPartialPack(row->quantityBasket, Money::fromDouble(row->quantityPack))) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            if (column == ButtonColumn)
                return int(Qt::AlignCenter);
            return int((IsNumeric(column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        case Qt::BackgroundRole:
            // A product in the basket shows it in its basket columns, as its card carries a badge.
            if (IsBasketColumn(column) && !row->quantityBasket.isZero())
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
        const ListProductRow *row = rowAt(index.row());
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
        edited(row->code, index.column() == PackColumn, entered);
        return true;
    }

private:
    QString text(const ListProductRow &row, int column) const
    {
        switch (column) {
        case CodeColumn: return row.code;
        case NameColumn: return row.name;
        // Empty basket columns: the product is not in the basket.
        case QuantityBasketColumn: return row.quantityBasket.isZero() ? QString() : FormatQuantity(row.quantityBasket);
        case QuantityPackColumn: return FormatQuantity(PackSize(row.quantityPack));
        case PackColumn: return row.quantityBasket.isZero() ? QString() : FormatQuantity(row.pack);
        case RestColumn: return FormatQuantity(row.rest);
        case PriceColumn: return FormatGroupedMoney(row.price);
        case PriceAllBasketColumn: return row.quantityBasket.isZero() ? QString() : FormatGroupedMoney(row.priceAllBasket);
        case DescriptionColumn: return descriptionOf ? descriptionOf(row.code).simplified() : QString();
        case CommentColumn: return row.comment;
        default: return QString();
        }
    }

    void sortRows(ViewSort sort)
    {
        m_order = ViewSortOrder(
            int(m_rows.size()), sort, [this](int i) { return m_rows[size_t(i)].name; },
            [this](int i) { return m_rows[size_t(i)].price.toDouble(); });
    }

    std::vector<ListProductRow> m_rows;   // as given
    std::vector<int> m_order;             // the table's rows: indices into m_rows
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

    // Measures the widest code once for each new set of rows, not at every resize:
    // each code by its characters' widths, the widest of them exactly.
    void measureCodes()
    {
        const QFontMetrics cells(font());
        QHash<char16_t, int> advances;
        const QString *widest = nullptr;
        int widestSum = -1;
        for (const ListProductRow &row : m_model.rows()) {
            int width = 0;
            for (QChar c : row.code) {
                auto it = advances.constFind(c.unicode());
                if (it == advances.constEnd())
                    it = advances.insert(c.unicode(), cells.horizontalAdvance(c));
                width += *it;
            }
            if (width > widestSum) {
                widestSum = width;
                widest = &row.code;
            }
        }
        m_widestCode = widest ? cells.horizontalAdvance(*widest) : 0;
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
        if (event->type() == QEvent::Resize)
            applyWidths();
        return QTableView::viewportEvent(event);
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
        if (const ListProductRow *row = m_model.rowAt(viewRow))
            emit m_owner->showDetailRequested(row->code, row->name);
    }


    TListView *m_owner;
    ListModel m_model;
    int m_widestCode = 0;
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
        const ListProductRow *row = grid->listModel().rowAt(grid->currentIndex().row());
        return row ? row->code : QString();
    }

    // Makes the row with code current (the first row when it is gone), keeping the column.
    void restoreCurrent(const QString &code)
    {
        ListModel &model = grid->listModel();
        int row = model.viewRowOfCode(code);
        if (row < 0 && model.rowCount() > 0)
            row = 0;
        if (row >= 0) {
            grid->setCurrentIndex(model.index(row, QuantityBasketColumn));
            grid->scrollTo(grid->currentIndex());
        }
    }

    void updateSums()
    {
        Money quantityBasket, pack, priceAllBasket;
        double rest = 0;
        for (const ListProductRow &row : grid->listModel().rows()) {
            quantityBasket += row.quantityBasket;
            pack += row.pack;
            priceAllBasket += row.priceAllBasket;
            rest += row.rest;
        }
        footer->SetText(u"Count"_s, FormatQuantity(double(grid->listModel().rows().size())));
        // Quantities as the rows show them: 3.5 pieces in stock are not 4.
        footer->SetText(u"QuantityBasket"_s, FormatQuantity(quantityBasket));
        footer->SetText(u"Pack"_s, FormatQuantity(pack));
        footer->SetText(u"PriceAllBasket"_s, FormatGroupedMoney(priceAllBasket));
        footer->SetText(u"Rest"_s, FormatQuantity(rest));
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

    connect(d->grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        const QString code = d->currentCode();
        if (code != d->shownCode) {
            d->shownCode = code;
            emit currentProductChanged(code);
        }
    });
    d->updateSums();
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

void TListView::SetBasketColumns(const QString &code, Money quantity, Money pack, Money priceAll)
{
    d->grid->listModel().setBasketColumns(code, quantity, pack, priceAll);
    d->updateSums();
}

void TListView::SetRows(std::vector<ListProductRow> rows)
{
    const QString code = d->currentCode();
    d->grid->listModel().setRows(std::move(rows), d->sort);
    d->grid->measureCodes();
    d->grid->applyWidths();   // the code column fits the longest code
    d->restoreCurrent(code);
    d->updateSums();
    const QString now = d->currentCode();
    if (now != d->shownCode) {
        d->shownCode = now;
        emit currentProductChanged(now);
    }
}

const std::vector<ListProductRow> &TListView::Rows() const
{
    return d->grid->listModel().rows();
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
    const QString code = d->currentCode();
    d->sort = sort;
    d->grid->listModel().setSort(sort);
    d->restoreCurrent(code);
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
