/*
 * A dialog that reads a price-list spreadsheet into an editable preview and imports the ticked
 * rows into the catalogue. The user names the file and the sheet columns. btnReadClick has
 * ReadSheetRowsApart read the file in a process of its own while each row goes to a
 * PriceListReader, whose finish gives the rows of the PriceListModel. The model judges each row
 * against the catalogue under the import options (append, group for new products, zero stock),
 * which optionsChanged copies into it. btnInputClick hands the ticked rows to ImportPriceList and
 * then rereads the groups. Column fields are stored as global settings and per file for up to 50
 * recent files.
 */
#include "admin/InputProductsWindow.h"

#include "admin/ProductDialog.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "exchange/SheetReadProcess.h"
#include "widgets/BalloonHint.h"
#include "widgets/ColumnWidths.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/GridFooter.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"
#include "widgets/WindowHelpers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// ColumnCount sizes ColumnTitles and the width tables in eventFilter, so a new column needs an
// entry in each.
enum Column {
    SelectColumn,
    CodeColumn,
    NameColumn,
    GroupColumn,
    PriceColumn,
    QuantityPackColumn,
    RestColumn,
    DescriptionColumn,
    MakerColumn,
    BarcodeColumn,
    AppendColumn,
    ChangeColumn,
    ColumnCount
};

const QString ColumnTitles[ColumnCount] = {
    u"Выбрать"_s,   u"Код"_s,          u"Наименование"_s, u"Группа товара"_s, u"Цена"_s,        u"Кол-во в упак."_s,
    u"На складе"_s, u"Описание"_s,     u"Торговая марка"_s, u"Штрихкод"_s,     u"Новый товар"_s, u"Что изменится"_s,
};

// Backgrounds: read-only cells, new rows, changed rows or cells, and rows that will not be
// imported.
const QColor ReadOnlyColor(0xEE, 0xEE, 0xEE);
const QColor NewRowColor(0xE3, 0xF4, 0xE1);
const QColor ChangedRowColor(0xFF, 0xF4, 0xD6);
const QColor NotImportedColor(0xFB, 0xDE, 0xDC);

// These columns show a check box through CheckStateRole; only SelectColumn can be set.
bool IsCheckColumn(int column)
{
    return column == SelectColumn || column == AppendColumn;
}

// An absent number shows as an empty cell.
QString Number(const std::optional<double> &value)
{
    return value ? FloatToDotStr(*value) : QString();
}

// "1 234.50", as every window shows money.
QString PriceText(const std::optional<Money> &price)
{
    return price ? FormatGroupedMoney(*price) : QString();
}

} // namespace

// The preview's rows, edited in place; the group column shows the group's name. What a
// row says depends on the import's options: the window keeps them here.
class PriceListModel : public QAbstractTableModel {
public:
    // The preview rows in the order read; edits, ticks and removals change these entries, and
    // Rows() exposes them.
    std::vector<PriceListRow> rows;
    // Group code to name, ordered by code; filled by fillGroups and also listed by the group
    // cell's combo box.
    std::map<qint32, QString> groupNames;
    // A copy of the window's options, taken by optionsChanged; the displayed group, the report and
    // the colours depend on them.
    PriceListImportOptions options;
    // Also supplies the palette that greys out imported rows.
    QWidget *grid = nullptr;   // where a refused value's balloon points

    // A model reset makes views drop every index that pointed into the old rows.
    void reset(std::vector<PriceListRow> newRows)
    {
        beginResetModel();
        rows = std::move(newRows);
        endResetModel();
    }
    // One dataChanged over the whole table, for changes that touch every row such as options or
    // all ticks; an empty table has no valid corner index.
    void rowsChanged()
    {
        if (!rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }

    // A flat table: no item has children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Horizontal titles come from ColumnTitles.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
            return ColumnTitles[section];
        // Rows are numbered as on the sheet, where the reasons point.
        if (orientation == Qt::Vertical && role == Qt::DisplayRole && section >= 0 && section < rowCount())
            return rows[size_t(section)].sheetRow;
        if (orientation == Qt::Vertical && role == Qt::ToolTipRole)
            return u"Строка листа"_s;
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // The code and the novelty are facts of the sheet and the catalogue: shown, never focused.
        if (index.column() == CodeColumn || index.column() == AppendColumn || index.column() == ChangeColumn)
            return Qt::ItemIsEnabled;
        if (index.column() == SelectColumn)
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const PriceListRow &row = rows[size_t(index.row())];
        const int column = index.column();
        if (role == Qt::CheckStateRole && IsCheckColumn(column)) {
            // Each tick column reads its own flag: SelectColumn isSelect, AppendColumn isAppend.
            const bool checked = column == SelectColumn ? row.isSelect : row.isAppend;
            return checked ? Qt::Checked : Qt::Unchecked;
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (column) {
            // Editing sees the raw code; the cell shows the code through VisibleCode.
            case CodeColumn: return role == Qt::EditRole ? row.code : VisibleCode(row.code);
            case NameColumn: return row.name;
            case GroupColumn: {
                // The editor starts from the row's own group code.
                if (role == Qt::EditRole)
                    return row.productGroupCode;
                // The cell shows the group the row would get, through GroupOfRow; a new row
                // without a group can show the options' group, as the tooltip below tells.
                const auto name = groupNames.find(GroupOfRow(row, options));
                return name != groupNames.end() ? name->second : QString();
            }
            case PriceColumn:
                // The editor gets the plain amount from Money::toString; the cell shows it
                // grouped.
                return role == Qt::EditRole ? (row.price ? row.price->toString() : QString()) : PriceText(row.price);
            case QuantityPackColumn: return Number(row.quantityPack);
            case RestColumn: return Number(row.rest);
            case DescriptionColumn: return row.description;
            case MakerColumn: return row.maker;
            case BarcodeColumn: return row.barcode;
            case ChangeColumn: return RowReport(row, options);
            default: return {};
            }
        }
        if (role == Qt::TextAlignmentRole && (column == PriceColumn || column == QuantityPackColumn || column == RestColumn))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        // Only with the grid known can imported rows take its disabled text colour.
        if (role == Qt::ForegroundRole && row.isImport && grid)
            return grid->palette().color(QPalette::Disabled, QPalette::Text);   // imported rows turn grey
        if (role == Qt::BackgroundRole) {
            if (column == CodeColumn || column == AppendColumn)
                return ReadOnlyColor;
            if (column == ChangeColumn && !row.isImport) {
                // A row that will not be imported is coloured so before its kind of change is
                // looked at.
                if (ShownAsNotImported(row, options))
                    return NotImportedColor;
                const RowChange change = ChangeOf(row);
                if (change == RowChange::New)
                    return NewRowColor;
                if (change == RowChange::Changed)
                    return ChangedRowColor;
            }
            // The price and the stock that an import would change stand out where they are.
            if (!row.isImport && row.stored && column == PriceColumn && row.price &&
                Money::fromDouble(row.stored->price) != *row.price)
                return ChangedRowColor;
            // A missing stock counts as 0: an empty cell against a stored stock of 5 is marked as
            // changed.
            if (!row.isImport && row.stored && column == RestColumn && row.rest.value_or(0) != row.stored->rest)
                return ChangedRowColor;
        }
        if (role == Qt::ToolTipRole && column == PriceColumn && row.stored && row.price &&
            Money::fromDouble(row.stored->price) != *row.price)
            return QString(u"В каталоге: "_s + PriceText(Money::fromDouble(row.stored->price)));
        if (role == Qt::ToolTipRole && column == ChangeColumn)
            return RowReport(row, options);
        // A code wider than its column is read whole in the hint.
        if (role == Qt::ToolTipRole && column == CodeColumn)
            return VisibleCode(row.code);
        if (role == Qt::ToolTipRole && column == GroupColumn && row.productGroupCode == 0 && GroupOfRow(row, options) != 0)
            return u"Группа для нового товара"_s;
        return {};
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return false;
        PriceListRow &row = rows[size_t(index.row())];
        const int column = index.column();
        // Ticking repaints the whole row, since its report depends on the tick.
        if (role == Qt::CheckStateRole && column == SelectColumn) {
            row.isSelect = value.toInt() == Qt::Checked;
            emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));   // and what it says
            return true;
        }
        if (role != Qt::EditRole)
            return false;
        // Every typed value is trimmed first.
        const QString text = value.toString().trimmed();
        std::optional<Money> amount;
        if (column == PriceColumn || column == QuantityPackColumn || column == RestColumn) {
            NumberProblem problem = NumberProblem::None;
            // Only NotANumber and OutOfRange refuse the value; the balloon points at the grid and
            // the row keeps its old value.
            amount = NumberOfText(text, problem);
            if (problem == NumberProblem::NotANumber || problem == NumberProblem::OutOfRange) {
                ShowFieldHint(grid,
                              problem == NumberProblem::OutOfRange ? u"Число вне допустимого диапазона. "_s
                                                                   : u"Введите число. "_s,
                              u"Неверное значение"_s, 5000);
                return false;
            }
        }
        // Quantity and stock are kept as doubles, while the price stays Money.
        const auto asDouble = [&] { return amount ? std::optional(amount->toDouble()) : std::nullopt; };
        switch (column) {
        case NameColumn:
            // An empty name is refused; the lengths below cut the name to 300, description to
            // 1000, maker to 30 and barcode to 20 characters.
            if (text.isEmpty())
                return false;
            row.name = text.left(300);
            break;
        case GroupColumn:
            // The value comes from the group delegate as a group code.
            row.productGroupCode = value.toInt();
            row.unknownGroup.clear();   // the sheet's group is no longer what counts
            break;
        case PriceColumn: row.price = amount; break;
        case QuantityPackColumn: row.quantityPack = asDouble(); break;
        case RestColumn: row.rest = asDouble(); break;
        case DescriptionColumn: row.description = text.left(1000); break;
        case MakerColumn: row.maker = text.left(30); break;
        case BarcodeColumn: row.barcode = text.left(20); break;
        default: return false;
        }
        // The whole row is repainted because its report and colours may depend on the changed
        // field.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
        return true;
    }

    bool removeRows(int row, int count, const QModelIndex &parent) override
    {
        // Out-of-range or zero-length requests remove nothing and return false.
        if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
            return false;
        beginRemoveRows(parent, row, row + count - 1);
        rows.erase(rows.begin() + row, rows.begin() + row + count);
        endRemoveRows();
        return true;
    }
};

namespace {

// The group cell edits through the list of groups by name.
class GroupLookupDelegate : public QStyledItemDelegate {
public:
    // Holds the model to list its groupNames as they are when an editor opens.
    GroupLookupDelegate(const PriceListModel &model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *combo = new QComboBox(parent);
        // The std::map gives the entries in code order.
        for (const auto &[code, name] : m_model.groupNames)
            combo->addItem(name, code);
        return combo;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *combo = static_cast<QComboBox *>(editor);
        // A code not in the list gives index -1, so nothing is preselected.
        combo->setCurrentIndex(combo->findData(index.data(Qt::EditRole)));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        const QVariant code = static_cast<QComboBox *>(editor)->currentData();
        // With nothing chosen the data is invalid and the model is left as it was.
        if (code.isValid())
            model->setData(index, code, Qt::EditRole);
    }

private:
    const PriceListModel &m_model;
};

QLineEdit *ColumnField(QWidget *parent, const char *name)
{
    // Up to five digits, or nothing.
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaximumWidth(60);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,5}"_s), edit));
    return edit;
}

int ColumnNumber(const QLineEdit *edit)
{
    // Example: "  7 " gives 7.
    return edit->text().trimmed().toInt();   // empty: 0, not read
}

// A column field's text from a setting: a value stored by hand may hold what the field
// refuses, so only its digits are kept.
void SetColumnText(QLineEdit *field, const QString &text)
{
    // Example: a stored "C3" becomes "3", and "123456" becomes "12345".
    field->setText(text);
    if (!field->hasAcceptableInput())
        field->setText(field->text().remove(QRegularExpression(u"[^0-9]"_s)).left(5));
}

// The fields kept for each price list read, newest first, as lines of the nine column
// texts, the first and the last row, and the file: "1,2,3,4,5,6,7,8,9,1,0<tab>/path".
const QString FileFieldsSetting = u"InputProductsFileColumns"_s;
// The nine column fields, then the first row and the last row.
constexpr int FieldCount = 11;
// Older files beyond this many are forgotten.
constexpr size_t RememberedFiles = 50;

struct FileFields {
    QString file;
    QStringList texts;
};

// How a file name is known again: the absolute path, whichever way it was written.
QString FileKey(const QString &fileName)
{
    // Blank names give an empty key, which is never remembered or looked up; a relative name is
    // made absolute against the current folder.
    const QString name = fileName.trimmed();
    return name.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(name).absoluteFilePath());
}

std::vector<FileFields> ReadFileFields()
{
    std::vector<FileFields> files;
    for (const QString &line : AppIni().ReadStringDef(FileFieldsSetting, {}).split(u'\n', Qt::SkipEmptyParts)) {
        // The line is split at its first tab, so a tab inside the file name stays part of the
        // name.
        const qsizetype tab = line.indexOf(u'\t');
        const QStringList texts = line.left(tab).split(u',');
        // A line without text before a tab, or without exactly eleven texts, is skipped.
        if (tab > 0 && texts.size() == FieldCount)
            files.push_back({line.mid(tab + 1), texts});
    }
    return files;
}

void WriteFileFields(const std::vector<FileFields> &files)
{
    QStringList lines;
    // Written back as read: the texts joined by commas, a tab, then the file.
    for (const FileFields &file : files)
        lines << file.texts.join(u',') + u'\t' + file.file;
    AppIni().WriteString(FileFieldsSetting, lines.join(u'\n'));
}

} // namespace

// The model has no Qt parent; the destructor deletes it.
TInputProductsForm::TInputProductsForm(TDM &dm, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_model(new PriceListModel)
{
    setObjectName(u"InputProductsForm"_s);
    setWindowTitle(u"Загрузка из файла Excel"_s);
    // A plain window with minimise, maximise and close buttons, resizable through the size grip.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    lblFileName = new QLabel(u"Имя файла: "_s, this);
    edtFileName = new QLineEdit(this);
    edtFileName->setObjectName(u"edtFileName"_s);
    lblFileName->setBuddy(edtFileName);
    btnFileName = new QToolButton(this);
    btnFileName->setObjectName(u"btnFileName"_s);
    btnFileName->setText(u"..."_s);
    btnFileName->setToolTip(u"Выбрать файл"_s);
    chkView = new QCheckBox(u"Показать содержимое"_s, this);
    chkView->setObjectName(u"chkView"_s);
    chkView->setToolTip(u"После чтения открыть файл в программе электронных таблиц"_s);

    edtCode = ColumnField(this, "edtCode");
    edtName = ColumnField(this, "edtName");
    edtProductGroup = ColumnField(this, "edtProductGroup");
    edtPrice = ColumnField(this, "edtPrice");
    edtQuantityPack = ColumnField(this, "edtQuantityPack");
    edtDescription = ColumnField(this, "edtDescription");
    edtMaker = ColumnField(this, "edtMaker");
    edtRest = ColumnField(this, "edtRest");
    edtBarcode = ColumnField(this, "edtBarcode");
    // Each column field starts at its default, "1" to "9", and is filtered for typed keys in
    // eventFilter.
    for (const ColumnSetting &column : columnSettings()) {
        column.field->setText(column.byDefault);   // kept when a stored setting cannot be read
        column.field->installEventFilter(this);
    }
    edtBeginStr = new QSpinBox(this);
    edtBeginStr->setObjectName(u"edtBeginStr"_s);
    // A spreadsheet's row range; the last row may be 0.
    edtBeginStr->setRange(1, 1048576);
    edtEndStr = new QSpinBox(this);
    edtEndStr->setObjectName(u"edtEndStr"_s);
    edtEndStr->setRange(0, 1048576);
    edtEndStr->setToolTip(u"0: до последней заполненной строки листа"_s);

    chkAppend = new QCheckBox(u"Добавлять в базу отсутствующие позиции"_s, this);
    chkAppend->setObjectName(u"chkAppend"_s);
    lblProductGroups = new QLabel(u"Группа для нового товара: "_s, this);
    lkpProductGroups = new QComboBox(this);
    lkpProductGroups->setObjectName(u"lkpProductGroups"_s);
    // Enabled only while chkAppend is ticked, through the connection below.
    lkpProductGroups->setEnabled(false);
    lkpProductGroups->setMinimumWidth(220);
    lblProductGroups->setBuddy(lkpProductGroups);
    chkIsStock = new QCheckBox(u"Считать весь неимпортированный товар отсутствующим на складе"_s, this);
    chkIsStock->setObjectName(u"chkIsStock"_s);
    btnRead = new QPushButton(u"Считать данные из файла"_s, this);
    btnRead->setObjectName(u"btnRead"_s);
    btnRead->setDefault(true);

    lblReadNote = new QLabel(this);
    lblReadNote->setObjectName(u"lblReadNote"_s);
    lblReadNote->setWordWrap(true);
    lblReadNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblReadNote->hide();

    gridMain = new QTableView(this);
    gridMain->setObjectName(u"gridMain"_s);
    // The model points its refusal balloons at the grid and takes its palette.
    m_model->grid = gridMain;
    gridMain->setModel(m_model);
    gridMain->setItemDelegateForColumn(GroupColumn, new GroupLookupDelegate(*m_model, gridMain));
    gridMain->setSelectionBehavior(QAbstractItemView::SelectItems);
    gridMain->setSelectionMode(QAbstractItemView::SingleSelection);
    gridMain->verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridMain->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    // Room for two header lines, since titles wrap at their blanks.
    gridMain->horizontalHeader()->setMinimumHeight(2 * gridMain->fontMetrics().height() + 8);
    gridMain->verticalHeader()->setDefaultSectionSize(gridMain->fontMetrics().height() + 8);
    // A double click opens the product, so cells are edited by typing, F2 or a second click.
    gridMain->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
    // The grid's own filter catches Ctrl+Delete; its viewport's filter catches resizes to share
    // out the column widths.
    gridMain->installEventFilter(this);
    gridMain->viewport()->installEventFilter(this);
    gridMain->setToolTip(u"Ctrl+Delete удаляет строку из списка"_s);
    // A child of the viewport laid over the grid; mouse events pass through it, and updateFooter
    // shows it only while there are no rows.
    lblEmpty = new QLabel(u"<Нет данных для отображения>"_s, gridMain->viewport());
    lblEmpty->setObjectName(u"lblEmpty"_s);
    lblEmpty->setAlignment(Qt::AlignCenter);
    lblEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A count under the code column and the summary of changes under the report column.
    footer = new TGridFooter(gridMain, {{CodeColumn, u"Count"_s}, {ChangeColumn, u"Changes"_s}}, CodeColumn, this);
    // The current row's report in full: a reason is often longer than its cell.
    lblRowReport = new QLabel(this);
    lblRowReport->setObjectName(u"lblRowReport"_s);
    lblRowReport->setWordWrap(true);
    lblRowReport->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblRowReport->setMinimumHeight(2 * lblRowReport->fontMetrics().lineSpacing());
    lblRowReport->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    btnSelectAll = new QPushButton(u"Отметить все"_s, this);
    btnSelectAll->setObjectName(u"btnSelectAll"_s);
    btnSelectNone = new QPushButton(u"Снять все отметки"_s, this);
    btnSelectNone->setObjectName(u"btnSelectNone"_s);
    btnInput = new QPushButton(u"Импортировать отмеченные позиции"_s, this);
    btnInput->setObjectName(u"btnInput"_s);
    btnClose = new QPushButton(u"Закрыть"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnHelp = new QPushButton(u"Справка"_s, this);
    btnHelp->setObjectName(u"btnHelp"_s);
    for (QPushButton *button : {btnSelectAll, btnSelectNone, btnInput, btnClose, btnHelp})
        button->setAutoDefault(false);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(lblFileName);
    fileRow->addWidget(edtFileName, 1);
    fileRow->addWidget(btnFileName);
    fileRow->addSpacing(12);
    fileRow->addWidget(chkView);

    auto *fields = new QGridLayout;
    const auto addField = [&](int row, int pair, const QString &caption, QWidget *field) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addWidget(label, row, pair * 3);
        fields->addWidget(field, row, pair * 3 + 1);
        fields->setColumnMinimumWidth(pair * 3 + 2, 24);
    };
    addField(0, 0, u"Колонка кода: "_s, edtCode);
    addField(1, 0, u"Колонка наименования: "_s, edtName);
    addField(2, 0, u"Колонка кода группы товара: "_s, edtProductGroup);
    addField(0, 1, u"Колонка цены: "_s, edtPrice);
    addField(1, 1, u"Колонка кол-ва в упак.: "_s, edtQuantityPack);
    addField(2, 1, u"Колонка описания: "_s, edtDescription);
    addField(0, 2, u"Колонка торговой марки: "_s, edtMaker);
    addField(1, 2, u"Колонка кол-ва на складе: "_s, edtRest);
    addField(2, 2, u"Колонка штрихкода: "_s, edtBarcode);
    addField(0, 3, u"Начальная строка: "_s, edtBeginStr);
    addField(1, 3, u"Конечная строка: "_s, edtEndStr);
    fields->setColumnStretch(12, 1);

    auto *appendRow = new QHBoxLayout;
    appendRow->addWidget(chkAppend);
    appendRow->addSpacing(24);
    appendRow->addWidget(lblProductGroups);
    appendRow->addWidget(lkpProductGroups);
    appendRow->addStretch(1);

    auto *readRow = new QHBoxLayout;
    readRow->addWidget(chkIsStock);
    readRow->addStretch(1);
    readRow->addWidget(btnRead);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnSelectAll);
    buttons->addWidget(btnSelectNone);
    buttons->addWidget(btnInput);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    buttons->addWidget(btnHelp);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addLayout(fields);
    layout->addLayout(appendRow);
    layout->addLayout(readRow);
    layout->addWidget(lblReadNote);
    layout->addWidget(gridMain, 1);
    layout->addWidget(footer);
    layout->addWidget(lblRowReport);
    layout->addLayout(buttons);

    connect(btnFileName, &QToolButton::clicked, this, &TInputProductsForm::chooseFile);
    connect(chkAppend, &QCheckBox::toggled, lkpProductGroups, &QWidget::setEnabled);
    // What the rows say depends on these.
    connect(chkAppend, &QCheckBox::toggled, this, &TInputProductsForm::optionsChanged);
    connect(chkIsStock, &QCheckBox::toggled, this, &TInputProductsForm::optionsChanged);
    // Changing the group for new products also changes what new rows show.
    connect(lkpProductGroups, &QComboBox::currentIndexChanged, this, &TInputProductsForm::optionsChanged);
    connect(btnRead, &QPushButton::clicked, this, &TInputProductsForm::btnReadClick);
    connect(btnSelectAll, &QPushButton::clicked, this, &TInputProductsForm::btnSelectAllClick);
    connect(btnSelectNone, &QPushButton::clicked, this, &TInputProductsForm::btnSelectNoneClick);
    connect(btnInput, &QPushButton::clicked, this, &TInputProductsForm::btnInputClick);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpSpreadsheetImport); });
    // The tick column is excluded so that double-clicking a check box does not open the product.
    connect(gridMain, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.column() != SelectColumn)
            OpenProductOfRow(index.row());
    });
    // The footer and row report follow every reset, removal and edit of the model.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TInputProductsForm::updateFooter);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TInputProductsForm::updateFooter);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TInputProductsForm::updateFooter);
    connect(gridMain->selectionModel(), &QItemSelectionModel::currentChanged, this, &TInputProductsForm::updateRowReport);

    // The groups are listed before the settings are read; fillGroups also gives the model its
    // first options.
    fillGroups();
    readSettings();
    // Only now: the fields read above are the window's own, not a file's.
    connect(edtFileName, &QLineEdit::textChanged, this, &TInputProductsForm::fileNameChanged);
    updateFooter();
    resize(1180, 720);
    CenterOnDesktop(this);
}

TInputProductsForm::~TInputProductsForm()
{
    // The view lets go of the model before the model is deleted; the view itself goes later with
    // the dialog.
    gridMain->setModel(nullptr);
    delete m_model;
}

const std::vector<PriceListRow> &TInputProductsForm::Rows() const
{
    return m_model->rows;
}

void TInputProductsForm::fillGroups()
{
    // The chosen group is kept across the refill by its code.
    const QVariant chosen = lkpProductGroups->currentData();
    // Signals stay blocked while the list is cleared and refilled, so optionsChanged runs once at
    // the end.
    const QSignalBlocker quiet(lkpProductGroups);
    m_model->groupNames.clear();
    lkpProductGroups->clear();
    // The first entry, code 0 with no text, means no group chosen.
    lkpProductGroups->addItem(QString(), 0);
    for (const ProductGroupRow &group : m_dm.qryProductGroups.Rows()) {
        m_model->groupNames[group.code] = group.name;
        lkpProductGroups->addItem(group.name, group.code);
    }
    // A chosen group that is gone falls back to the empty entry.
    lkpProductGroups->setCurrentIndex(std::max(0, lkpProductGroups->findData(chosen)));
    optionsChanged();
}

std::vector<TInputProductsForm::ColumnSetting> TInputProductsForm::columnSettings() const
{
    // Settings key, field and default for each column; this order is also the order of the texts
    // stored per file.
    return {{u"CodeColumn"_s, edtCode, u"1"_s},           {u"NameColumn"_s, edtName, u"2"_s},
            {u"ProductGroupColumn"_s, edtProductGroup, u"3"_s}, {u"PriceColumn"_s, edtPrice, u"4"_s},
            {u"QuantityPackColumn"_s, edtQuantityPack, u"5"_s}, {u"DescriptionColumn"_s, edtDescription, u"6"_s},
            {u"MakerColumn"_s, edtMaker, u"7"_s},         {u"RestColumn"_s, edtRest, u"8"_s},
            {u"BarcodeColumn"_s, edtBarcode, u"9"_s}};
}

void TInputProductsForm::readSettings()
{
    try {
        // The default is Import.xls in the documents folder.
        edtFileName->setText(AppIni().ReadStringDef(u"InputProductsFileName"_s, JoinPath(DocumentsDir(), u"Import.xls"_s)));
    } catch (const AppError &) {
        // A damaged value leaves the default of the field.
    }
    readFieldSettings();
}

void TInputProductsForm::readFieldSettings()
{
    TAppIni &ini = AppIni();
    try {
        for (const ColumnSetting &column : columnSettings())
            SetColumnText(column.field, ini.ReadStringDef(column.name, column.byDefault));
        // setValue keeps stored values within each spin box's range.
        edtBeginStr->setValue(ini.ReadIntegerDef(u"BeginStr"_s, 1));
        edtEndStr->setValue(ini.ReadIntegerDef(u"EndStr"_s, 0));
    } catch (const AppError &) {
        // A damaged value leaves the defaults of the fields.
    }
}

// Eleven texts in the order of columnSettings, then the first and the last row.
QStringList TInputProductsForm::fieldTexts() const
{
    QStringList texts;
    for (const ColumnSetting &column : columnSettings())
        texts << column.field->text();
    texts << QString::number(edtBeginStr->value()) << QString::number(edtEndStr->value());
    return texts;
}

void TInputProductsForm::setFieldTexts(const QStringList &texts)
{
    const std::vector<ColumnSetting> settings = columnSettings();
    // A text missing from the list sets an empty field.
    for (size_t i = 0; i < settings.size(); ++i)
        SetColumnText(settings[i].field, texts.value(qsizetype(i)));
    // A missing or empty first row becomes 0, which the spin box raises to 1.
    edtBeginStr->setValue(texts.value(FieldCount - 2).toInt());
    edtEndStr->setValue(texts.value(FieldCount - 1).toInt());
}

void TInputProductsForm::rememberFileFields(const QString &fileName)
{
    const QString key = FileKey(fileName);
    if (key.isEmpty() || key.contains(u'\n') || key.contains(u'\r'))
        return;   // a name that a line of the setting cannot hold
    try {
        std::vector<FileFields> files = ReadFileFields();
        std::erase_if(files, [&](const FileFields &file) { return file.file == key; });
        files.insert(files.begin(), {key, fieldTexts()});
        if (files.size() > RememberedFiles)
            files.resize(RememberedFiles);
        WriteFileFields(files);
        // The fields now belong to this file, so a later name of an unknown file brings the global
        // fields back.
        m_fieldsFromFile = true;
    } catch (const AppError &) {
        // Not remembered: the fields stay as they are for this time.
    }
}

// Runs on every change of the file name, typed or chosen; a file read before brings back its own
// fields.
void TInputProductsForm::fileNameChanged(const QString &fileName)
{
    const QString key = FileKey(fileName);
    try {
        for (const FileFields &file : ReadFileFields())
            if (!key.isEmpty() && file.file == key) {
                setFieldTexts(file.texts);
                m_fieldsFromFile = true;
                return;
            }
    } catch (const AppError &) {
        // Settings that cannot be read remember nothing.
    }
    // A file not read before: the window's own fields, unless the user's own are up.
    if (m_fieldsFromFile) {
        // readFieldSettings reads the global keys, which writeSettings updates only on closing.
        readFieldSettings();
        m_fieldsFromFile = false;
    }
}

void TInputProductsForm::showColumns(const PriceListColumns &columns)
{
    // A column of 0, not found, leaves the field empty.
    const auto text = [](int column) { return column > 0 ? QString::number(column) : QString(); };
    edtCode->setText(text(columns.code));
    edtName->setText(text(columns.name));
    edtProductGroup->setText(text(columns.group));
    edtPrice->setText(text(columns.price));
    edtQuantityPack->setText(text(columns.quantityPack));
    edtDescription->setText(text(columns.description));
    edtMaker->setText(text(columns.maker));
    edtRest->setText(text(columns.rest));
    edtBarcode->setText(text(columns.barcode));
}

void TInputProductsForm::writeSettings()
{
    TAppIni &ini = AppIni();
    try {
        // Written on every closing, through done.
        ini.WriteString(u"InputProductsFileName"_s, edtFileName->text());
        for (const ColumnSetting &column : columnSettings())
            ini.WriteString(column.name, column.field->text());
        ini.WriteInteger(u"BeginStr"_s, edtBeginStr->value());
        ini.WriteInteger(u"EndStr"_s, edtEndStr->value());
    } catch (const AppError &) {
        // Settings that cannot be written are not worth a message on closing.
    }
}

PriceListColumns TInputProductsForm::columns() const
{
    PriceListColumns columns;
    // An empty column field gives 0, and that column is not read.
    columns.code = ColumnNumber(edtCode);
    columns.name = ColumnNumber(edtName);
    columns.group = ColumnNumber(edtProductGroup);
    columns.price = ColumnNumber(edtPrice);
    columns.quantityPack = ColumnNumber(edtQuantityPack);
    columns.description = ColumnNumber(edtDescription);
    columns.maker = ColumnNumber(edtMaker);
    columns.rest = ColumnNumber(edtRest);
    columns.barcode = ColumnNumber(edtBarcode);
    columns.firstRow = edtBeginStr->value();
    columns.lastRow = edtEndStr->value();
    return columns;
}

qint32 TInputProductsForm::newProductGroup() const
{
    return lkpProductGroups->currentData().toInt();
}

PriceListImportOptions TInputProductsForm::importOptions() const
{
    PriceListImportOptions options;
    options.append = chkAppend->isChecked();
    // Without append the group is 0, so the choice in the combo box changes nothing then.
    options.newProductGroup = options.append ? newProductGroup() : 0;
    options.zeroStock = chkIsStock->isChecked();
    return options;
}

void TInputProductsForm::optionsChanged()
{
    m_model->options = importOptions();
    // Every row may show differently under the new options.
    m_model->rowsChanged();
}

void TInputProductsForm::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, u"Открыть файл импорта"_s, edtFileName->text(),
        u"Прайс-листы (*.xlsx *.xls *.ods *.csv);;Книга Microsoft Excel (*.xlsx *.xls);;"
        u"Книга OpenDocument (*.ods);;Текст CSV (*.csv *.txt);;Все файлы (*)"_s);
    if (!path.isEmpty())
        edtFileName->setText(QDir::toNativeSeparators(path));
}

bool TInputProductsForm::readRowsApart(const QString &path, const std::function<void(std::vector<QString> &&)> &takeRow)
{
    // The file is read by a process of its own; meanwhile the window answers, and the
    // read button stops the read. What could start other work waits.
    const QPointer<TInputProductsForm> alive(this);
    // btnRead is not among these: it stays enabled as the stop button.
    const QList<QWidget *> waiting{edtFileName, btnFileName, btnSelectAll, btnSelectNone, btnInput, gridMain};
    for (QWidget *widget : waiting)
        widget->setEnabled(false);
    const QString readCaption = btnRead->text();
    btnRead->setText(u"Остановить чтение"_s);
    m_reading = true;
    m_stopReading = false;
    bool read = false;
    QString failure, detail;
    try {
        // The progress callback runs the event loop, then answers whether to go on; false ends the
        // read with SheetReadStopped.
        ReadSheetRowsApart(path, takeRow, {}, [&] {
            QApplication::processEvents();
            return alive && !m_stopReading;
        });
        read = true;
    } catch (const SheetReadStopped &) {
    } catch (const AppError &e) {
        failure = e.message();
        detail = e.detail();
    } catch (const std::exception &e) {
        failure = u"Файл "_s + SheetFileName(path) + u" не удалось прочитать"_s;
        detail = QString::fromLocal8Bit(e.what());
    }
    // With the window gone, no member may be touched.
    if (!alive)
        return false;
    m_reading = false;
    btnRead->setText(readCaption);
    for (QWidget *widget : waiting)
        widget->setEnabled(true);
    // After a failed or stopped read the wait message goes here; after a full read the caller
    // hides it once the preview is built.
    if (!read)
        HideWaitMessage();
    if (!failure.isEmpty())
        ShowErrorWithDetails(failure, detail);
    // done asked to close while reading; the window closes now, and the caller treats this as no
    // read.
    if (m_closeAfterRead) {
        close();
        return false;
    }
    return read;
}

void TInputProductsForm::btnReadClick()
{
    // A second press while reading asks the read to stop.
    if (m_reading) {
        m_stopReading = true;
        return;
    }
    if (!m_model->rows.empty() && !AskConfirmation(u"Список товаров будет очищен. Продолжить"_s))
        return;
    const QString path = edtFileName->text();
    // A pipe or a device is read too (by the reading process, under its limits); only what
    // is not there, or is a folder, is no file.
    if (!QFileInfo::exists(path) || QFileInfo(path).isDir()) {
        ShowErrorMessage(u"Файл с именем '"_s + path + u"' не существует"_s);
        return;
    }
    // The code and name columns must be given; the other columns may stay empty.
    if (edtCode->text().trimmed().isEmpty()) {
        ShowControlHint(edtCode, u"Необходимо указать колонку кода."_s, u"Нельзя считать данные из файла"_s, 5000);
        return;
    }
    if (edtName->text().trimmed().isEmpty()) {
        ShowControlHint(edtName, u"Необходимо указать колонку наименования."_s, u"Нельзя считать данные из файла"_s,
                        5000);
        return;
    }
    // The group for new products is asked for at the import, and only when a row needs it.
    ShowWaitMessage(u"Считывание данных из файла"_s);
    // The old preview is cleared before reading starts.
    m_model->reset({});
    lblReadNote->hide();
    // Each row goes into the preview as it arrives, so that no whole table is held. A
    // failure of the catalogue's side stops the read and is said as such.
    PriceListPreview preview;
    QString catalogueFailure;
    // Runs one step against the catalogue; a failure is kept as the message and stops the read
    // through m_stopReading.
    const auto comparing = [&](const std::function<void()> &work) {
        try {
            work();
        } catch (const AppError &e) {
            catalogueFailure = e.message();
        } catch (const std::exception &e) {
            // Memory running out over a huge sheet is said here, never left to the event loop.
            catalogueFailure = QString::fromLocal8Bit(e.what());
        }
        if (!catalogueFailure.isEmpty())
            m_stopReading = true;
    };
    std::optional<PriceListReader> reader;
    // New rows without a group of their own take the chosen one at the import, as it is then.
    comparing([&] { reader.emplace(columns(), m_dm, 0); });
    const bool read = reader && readRowsApart(path, [&](std::vector<QString> &&row) {
        // After a failure, further rows are ignored until the read stops.
        if (catalogueFailure.isEmpty())
            comparing([&] { reader->addRow(std::move(row)); });
    });
    // A failure against the catalogue is told in place of the read's own outcome.
    if (!catalogueFailure.isEmpty()) {
        HideWaitMessage();
        ShowErrorWithDetails(u"Не удалось сверить прайс-лист с каталогом"_s, catalogueFailure);
        return;
    }
    if (!read)
        return;   // stopped, refused (and said why), or the window is gone
    // A failure in finish leaves the preview empty: the grid is emptied, the fields still
    // remembered, and the error told after.
    comparing([&] { preview = reader->finish(); });
    m_model->reset(std::move(preview.rows));
    m_snapshotChanges = preview.catalogueChanges;
    // When the reader found a header row, the fields show the columns found there.
    if (preview.headerRow > 0)
        showColumns(preview.columns);
    lblReadNote->setText(preview.headerNote);
    lblReadNote->setVisible(!preview.headerNote.isEmpty());
    // Only a full read remembers the fields for this file.
    rememberFileFields(path);
    HideWaitMessage();
    // The file is opened in the desktop's program for its type.
    if (chkView->isChecked())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (!catalogueFailure.isEmpty()) {
        ShowErrorWithDetails(u"Не удалось сверить прайс-лист с каталогом"_s, catalogueFailure);
        return;
    }
    if (preview.failed) {
        ShowErrorMessage(u"Данные из файла считаны некорректно: "_s + preview.failure);
        return;
    }
    gridMain->setFocus();
    // The focus goes to the name of the first row.
    if (m_model->rowCount() > 0)
        gridMain->setCurrentIndex(m_model->index(0, NameColumn));
}

void TInputProductsForm::setAllTicks(bool ticked)
{
    // The current cell is kept across the repaint.
    const QModelIndex current = gridMain->currentIndex();
    for (PriceListRow &row : m_model->rows)
        row.isSelect = ticked;
    m_model->rowsChanged();
    gridMain->setCurrentIndex(current);
}

void TInputProductsForm::btnSelectAllClick()
{
    setAllTicks(true);
}

void TInputProductsForm::btnSelectNoneClick()
{
    setAllTicks(false);
}

void TInputProductsForm::btnInputClick()
{
    // Nothing ticked: a balloon at the grid, and nothing imported.
    const bool anyTicked =
        std::any_of(m_model->rows.begin(), m_model->rows.end(), [](const PriceListRow &row) { return row.isSelect; });
    if (!anyTicked) {
        ShowControlHint(gridMain, u"Необходимо выбрать товар. "_s, u"Не выбрано ни одного товара"_s, 5000);
        return;
    }
    const PriceListImportOptions options = importOptions();
    // The group for new products is needed only when a ticked row needs it, so it is asked for
    // only now.
    if (NewProductGroupNeeded(m_model->rows, options)) {
        ShowControlHint(lkpProductGroups, u"Необходимо указать группу товара. "_s, u"Не указана группа товара"_s, 5000);
        return;
    }
    ShowWaitMessage(u"Импорт в базу"_s);
    QString failure;
    PriceListImportSummary summary;
    try {
        summary = ImportPriceList(
            m_dm, m_model->rows, options,
            [](int walked, int total) {
                // Each step shows its progress; returning true lets the import go on to the end.
                ShowWaitMessage(u"Импорт в базу: %1 из %2"_s.arg(walked).arg(total));
                return true;
            },
            m_snapshotChanges);
    } catch (const CatalogueBusy &e) {
        // Nothing imported: another work has the catalogue.
        HideWaitMessage();
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    } catch (const AppError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    // The rows are repainted after any import, complete or broken off.
    m_model->rowsChanged();
    HideWaitMessage();
    if (!failure.isEmpty())
        ShowErrorWithDetails(u"Импорт прерван ошибкой базы данных; в каталог записаны только строки, ставшие серыми"_s,
                             failure);
    else if (!summary.skipped.empty())
        ShowInfoMessage(u"Импортировано строк: %1, не импортировано: %2 — причина указана у каждой строки в колонке "
                        u"«Что изменится»"_s.arg(summary.updated + summary.added).arg(summary.skipped.size()));
    try {
        // The groups are read again, which rebuilds the main window's tree; the main
        // window does it itself when it listens, so as to stay where it was.
        if (afterImport)
            afterImport();
        else
            m_dm.qryProductGroups.Open();
        // Both group lists are refilled from the groups as now read, keeping the chosen one.
        fillGroups();
    } catch (const AppError &e) {
        ShowErrorWithDetails(u"Не удалось перечитать группы каталога"_s, e.message());
    }
}

void TInputProductsForm::OpenProductOfRow(int row)
{
    // A row outside the table opens nothing.
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The code is copied, so it stays valid while the product dialog runs.
    const QString code = m_model->rows[size_t(row)].code;
    try {
        // A code that no product can have is not looked for.
        if (!CodeRefusal(m_model->rows[size_t(row)]).isEmpty() || !m_dm.qryProduct.Read(code)) {
            ShowInfoMessage(u"Товар с кодом '"_s + VisibleCode(code) + u"' не найден"_s);
            return;
        }
    } catch (const AppError &e) {
        ShowErrorWithDetails(u"Не удалось прочитать товар из каталога"_s, e.message());
        return;
    }
    TProductForm form(m_dm, this);
    // A saved product has the main window reread, as after an import.
    form.afterSave = [this](const ProductRow &) {
        if (afterImport)
            afterImport();
    };
    form.Execute(false, code);
}

QString TInputProductsForm::FooterText() const
{
    // Imported rows are counted first, then rows that will not be imported, then the kind of
    // change of the rest.
    int fresh = 0, changed = 0, same = 0, imported = 0, notImported = 0;
    for (const PriceListRow &row : m_model->rows) {
        if (row.isImport) {
            ++imported;
            continue;
        }
        if (ShownAsNotImported(row, m_model->options)) {
            ++notImported;
            continue;
        }
        switch (ChangeOf(row)) {
        case RowChange::New: ++fresh; break;
        case RowChange::Changed: ++changed; break;
        case RowChange::Unchanged: ++same; break;
        }
    }
    QStringList kinds;
    // Zero counts are left out. Example: 2 imported, 3 new and 5 unchanged give "новых: 3, без
    // изменений: 5, импортировано: 2".
    for (const auto &[count, kind] : {std::pair{fresh, u"новых"_s}, {changed, u"изменится"_s},
                                      {same, u"без изменений"_s}, {imported, u"импортировано"_s},
                                      {notImported, u"не импортируется"_s}})
        if (count > 0)
            kinds << kind + u": "_s + QString::number(count);
    return kinds.join(u", "_s);
}

void TInputProductsForm::updateFooter()
{
    footer->SetText(u"Count"_s, QString::number(m_model->rowCount()));
    footer->SetText(u"Changes"_s, m_model->rows.empty() ? QString() : FooterText());
    // The empty-table label is sized to the whole viewport.
    lblEmpty->setVisible(m_model->rowCount() == 0);
    lblEmpty->resize(gridMain->viewport()->size());
    // The row report is refreshed with every footer update.
    updateRowReport();
}

void TInputProductsForm::updateRowReport()
{
    lblRowReport->setText(RowReportLine());
}

QString TInputProductsForm::RowReportLine() const
{
    const QModelIndex current = gridMain->currentIndex();
    // No current row, or one past the end after a removal, gives an empty line.
    if (!current.isValid() || current.row() >= m_model->rowCount())
        return {};
    const PriceListRow &row = m_model->rows[size_t(current.row())];
    const QString report = row.isImport ? u"импортирована"_s : RowReport(row, m_model->options);
    // Example: "Строка 12, код «A1»: без изменений" when the row's report is empty.
    return u"Строка %1, код «%2»"_s.arg(row.sheetRow).arg(VisibleCode(row.code)) +
           (report.isEmpty() ? u": без изменений"_s : u": "_s + report);
}

bool TInputProductsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Among the watched objects, the line edits parented to the dialog are the column fields.
        if (auto *edit = qobject_cast<QLineEdit *>(watched); edit && edit->parent() == this) {
            // A column number takes digits only; anything else typed is refused with a word why.
            const QString text = key->text();
            const bool typed = !text.isEmpty() && text[0].isPrint();
            // Keys held with Ctrl or Alt pass, so copying, pasting and shortcuts still work; keys
            // without printable text, such as Backspace, also pass.
            if (typed && !text[0].isDigit() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                ShowFieldHint(edit, u"Введите номер колонки. "_s, u"Неверное значение"_s, 5000);
                return true;
            }
        } else if (watched == gridMain && key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            // Rows go without asking: they are only the preview.
            if (const QModelIndex current = gridMain->currentIndex(); current.isValid())
                m_model->removeRows(current.row(), 1, {});
            return true;
        }
    }
    if (event->type() == QEvent::Resize && watched == gridMain->viewport()) {
        // Shares of the width, none narrower than its title or a typical value.
        // What will change, or why not, is the column the rows are read for: the widest share.
        static const int Weights[ColumnCount] = {0, 1, 3, 2, 1, 0, 0, 1, 1, 0, 0, 5};
        static const char *const Samples[ColumnCount] = {"", "ABCDEFGHIJKL", "Болт М6", "Группа 1",
                                                          "12 345.00", "", "", "", "",
                                                          "4600000000000", "", "цена 10 → 12"};
        const QFontMetrics header(gridMain->horizontalHeader()->font());
        const QFontMetrics cells(gridMain->font());
        std::vector<ColumnShare> shares;
        for (int column = 0; column < ColumnCount; ++column) {
            // Titles wrap at their blanks, so the longest word is what must fit.
            int title = 0;
            for (const QString &word : ColumnTitles[column].split(u' '))
                title = std::max(title, header.horizontalAdvance(word));
            // Each column's minimum is the wider of its longest title word plus 14 and its sample
            // value plus 10; a zero-weight column keeps just that.
            shares.push_back({Weights[column], std::max(title + 14, cells.horizontalAdvance(QString::fromUtf8(Samples[column])) + 10)});
        }
        // FitColumnWidths shares out the current viewport width, so the columns follow every
        // resize.
        const std::vector<int> widths = FitColumnWidths(gridMain->viewport()->width(), shares);
        for (int column = 0; column < ColumnCount; ++column)
            gridMain->setColumnWidth(column, widths[size_t(column)]);
        lblEmpty->resize(gridMain->viewport()->size());
    }
    // Unhandled events go on to the base class.
    return QDialog::eventFilter(watched, event);
}

void TInputProductsForm::keyPressEvent(QKeyEvent *event)
{
    if (ShowHelpOnF1(event, HelpSpreadsheetImport))
        return;
    QDialog::keyPressEvent(event);
}

// Every way of closing ends here. While reading, the close is put off until the read stops;
// otherwise the settings are written first.
void TInputProductsForm::done(int result)
{
    if (m_reading) {
        // The read is stopped first; the window closes as soon as it has ended.
        m_stopReading = true;
        m_closeAfterRead = true;
        return;
    }
    writeSettings();
    QDialog::done(result);
}
