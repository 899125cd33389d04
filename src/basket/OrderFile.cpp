/*
 * Writes the basket's unmarked lines as an order file and reads such files back. WriteOrderFile
 * picks the form from the name's extension: name=value text through NameValueList, or an .xlsx
 * workbook built in this process with libxlsxwriter, first into a temporary file beside the target
 * and then renamed over it. ReadOrderFile tells a workbook from text by its first bytes, takes the
 * cells from the caller's reader, and turns either form into OrderFileContent whose entries look
 * like a text order, ready for ReplaceBasketFile. The workbook writer and reader share the row,
 * column and heading constants, so the sheet layout can only change in both at once.
 */
#include "basket/OrderFile.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/NumericLocale.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Index of the last folder separator of a path, -1 when it has none.
qsizetype LastSeparator(const QString &path)
{
#ifdef Q_OS_WIN
    // A Windows path may end its folder part with '/', '\\' or a drive colon, so the largest of
    // the three indexes wins: "C:dir\\a.txt" gives 5; all three are -1 when none occurs.
    return std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
#else
    return path.lastIndexOf(u'/');
#endif
}

// The folder part without its trailing separator; a root folder keeps its separator.
QString FolderPart(const QString &path, qsizetype separator)
{
    QString folder = path.left(separator);
    // "/a.txt" with separator 0 leaves an empty folder and becomes "/"; "C:\\a.txt" with separator
    // 2 gives "C:" and becomes "C:\\".
    if (folder.isEmpty() || folder.endsWith(u':'))
        folder = path.left(separator + 1);
    return folder;
}

std::filesystem::path FileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    // Wide characters on Windows; elsewhere the same 8-bit encoding QFile uses, so the rename
    // names the file Qt created.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

AppError WriteFailure(const QString &path, const QString &reason)
{
    return AppError(u"Невозможно записать файл "_s + path + u": "_s + reason);
}

// A line that goes into an order: a marked one counts nowhere.
bool Ordered(const BasketLine &line)
{
    // Both the workbook writer and BuildTextOrder skip lines for which this is false.
    return !line.isDelete;
}

const QString WorkbookDatePrefix = u"Заказ от "_s;
const QString WorkbookTouchPrefix = u"Контактное лицо: "_s;
const QString WorkbookPhonePrefix = u"Телефон: "_s;
const QString WorkbookCodeHeading = u"Код"_s;
const QString WorkbookQuantityHeading = u"Заказ"_s;
const QString WorkbookPriceHeading = u"Цена"_s;
// OrderFromWorkbook looks for its headings on this same row, so writer and reader must agree on
// it.
constexpr int WorkbookHeadingRow = 4;   // row 5 of the sheet
constexpr int CodeColumn = 0, NameColumn = 1, PriceColumn = 2, SumColumn = 3, QuantityColumn = 4;   // A, B, C, D, E

// Writes the order's cells into a new workbook file at workbookPath.
void WriteWorkbook(const QString &workbookPath, const std::vector<BasketLine> &lines, const QString &partner,
                   const QDate &date, const QString &touch, const QString &phone)
{
    // The library writes every number of the file (cells, column widths, page
    // margins) with printf, which would follow a Russian LC_NUMERIC with a comma.
    const CNumericLocaleScope pointNumbers;
    // The file name is encoded the way QFile encodes names; the file itself is only written by
    // workbook_close.
    lxw_workbook *workbook = workbook_new(QFile::encodeName(workbookPath).constData());
    if (!workbook)
        throw AppError(u"Недостаточно памяти для книги заказа"_s);
    // Holds the first failure; every later library call is skipped once it is set, but
    // workbook_close still runs to free the workbook.
    lxw_error error = LXW_NO_ERROR;
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Заказ");
    lxw_format *heading = workbook_add_format(workbook);
    lxw_format *numberHeading = workbook_add_format(workbook);   // over numbers, which stand to the right
    lxw_format *money = workbook_add_format(workbook);
    if (!sheet || !heading || !numberHeading || !money) {
        error = LXW_ERROR_MEMORY_MALLOC_FAILED;
    } else {
        format_set_bold(heading);
        format_set_bold(numberHeading);
        format_set_align(numberHeading, LXW_ALIGN_RIGHT);
        format_set_num_format(money, "#,##0.00");
        const std::pair<lxw_col_t, double> widths[] = {
            {CodeColumn, 16}, {NameColumn, 45}, {PriceColumn, 12}, {SumColumn, 14}, {QuantityColumn, 10}};
        for (const auto &[column, width] : widths)
            if (error == LXW_NO_ERROR)
                error = worksheet_set_column(sheet, column, column, width, nullptr);
        // A height of 0 pages leaves the number of pages down unlimited.
        worksheet_fit_to_pages(sheet, 1, 0);   // printed, all columns on the width of a page
    }
    // Codes and names are text, so a code such as "007" keeps its zeros. The library
    // leaves out an empty text without format: such a cell simply stays empty.
    const auto put = [&](lxw_row_t row, lxw_col_t column, const QString &text, lxw_format *format = nullptr) {
        if (error == LXW_NO_ERROR)
            error = worksheet_write_string(sheet, row, column, text.toUtf8().constData(), format);
    };
    const auto putNumber = [&](lxw_row_t row, lxw_col_t column, Money value, lxw_format *format = nullptr) {
        if (error == LXW_NO_ERROR)
            error = worksheet_write_number(sheet, row, column, value.toDouble(), format);
    };
    // Rows 1 to 4 of column B hold date, partner, contact and phone; the reader strips the same
    // prefixes to get the values back.
    put(0, NameColumn, WorkbookDatePrefix + OrderDateText(date));
    put(1, NameColumn, partner);
    put(2, NameColumn, WorkbookTouchPrefix + touch);
    put(3, NameColumn, WorkbookPhonePrefix + phone);
    put(WorkbookHeadingRow, CodeColumn, WorkbookCodeHeading, heading);
    put(WorkbookHeadingRow, NameColumn, u"Наименование"_s, heading);
    put(WorkbookHeadingRow, PriceColumn, WorkbookPriceHeading, numberHeading);
    put(WorkbookHeadingRow, SumColumn, u"Сумма"_s, numberHeading);
    put(WorkbookHeadingRow, QuantityColumn, WorkbookQuantityHeading, numberHeading);
    // Only ordered lines take a row, so marked lines leave no gaps in the sheet.
    lxw_row_t row = WorkbookHeadingRow + 1;
    for (const BasketLine &line : lines) {
        if (!Ordered(line))
            continue;
        put(row, CodeColumn, line.code);
        put(row, NameColumn, line.name);
        putNumber(row, PriceColumn, line.price, money);
        putNumber(row, SumColumn, line.priceAll(), money);
        putNumber(row, QuantityColumn, line.quantity);
        ++row;
    }
    // Closing writes the file and frees the workbook, so it runs after a failed cell too.
    const lxw_error closed = workbook_close(workbook);
    // A failure while writing cells wins over the close result, so the message names the first
    // thing that went wrong.
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR)
        throw AppError(u"Не удалось записать книгу заказа: "_s + QString::fromUtf8(lxw_strerror(error)));
}

// The heading entries of a text order, then code=quantity of each line.
NameValueList TextOrderEntries(const QString &partner, const QString &date, const QString &touch, const QString &phone,
                               const std::vector<std::pair<QString, Money>> &lines)
{
    NameValueList order;
    // Partner and Date are always written, even when empty; Touch and Phone only when they have
    // text.
    order.Set(u"Partner"_s, partner);
    order.Set(u"Date"_s, date);
    if (!touch.isEmpty())
        order.Set(u"Touch"_s, touch);
    if (!phone.isEmpty())
        order.Set(u"Phone"_s, phone);
    for (const auto &[code, quantity] : lines)
        order.Set(code, FloatToDotStr(quantity.toDouble()));
    return order;
}

AppError BadOrderFile(const QString &detail)
{
    return AppError(u"Неверный формат файла заказа"_s, detail);
}

// The pieces of an order line: a number, whole, 0 or more.
Money OrderQuantity(const QString &text, int lineNumber, const QString &where)
{
    // A prefix such as "Строка 3: ", so every message names the line it is about.
    const QString at = where + u' ' + QString::number(lineNumber) + u": "_s;
    // A blank or all-space value is refused before it reaches the number parser.
    if (text.trimmed().isEmpty())
        throw BadOrderFile(at + u"не указано количество"_s);
    Money quantity;
    try {
        quantity = DotStrToCurr(text);
    } catch (const AppError &e) {
        throw BadOrderFile(at + u"количество: "_s + e.message());
    }
    // QuantityRuleError gives a reason when it refuses the number, and that reason goes into the
    // message together with the text as the file wrote it.
    if (const std::optional<QString> refused = QuantityRuleError(quantity))
        throw BadOrderFile(at + u"количество «"_s + text + u"»: "_s + *refused);
    return quantity;
}

// A file that starts as a zip package (.xlsx, .ods) or a compound document (.xls).
bool IsWorkbookFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than the signatures fails both tests and is read as a text order.
    const QByteArray head = file.read(8);
    return head.startsWith("PK\x03\x04") || head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

OrderFileContent ReadTextOrder(const QString &path)
{
    OrderFileContent order{NameValueList::Load(path), {}};
    const auto &entries = order.entries.Entries();
    const auto nameAt = [&entries](size_t index, const QString &name) {
        return index < entries.size() && entries[index].hasValue && entries[index].name == name;
    };
    // The file is accepted when either test holds: a valued "Partner" as the first entry, or a
    // valued "Date" as the second. Names are compared with letter case here.
    if (!nameAt(0, u"Partner"_s) && !nameAt(1, u"Date"_s))
        throw BadOrderFile(u"Текстовый заказ начинается строкой Partner=… или называет Date=… во второй строке"_s);
    for (size_t i = 0; i < entries.size(); ++i) {
        const NameValueList::Entry &entry = entries[i];
        // Entries without a value and the heading names, compared without letter case, are
        // skipped; every other entry becomes a product line, numbered by its position counted from
        // 1.
        if (!entry.hasValue || OrderHeadingNames.contains(entry.name, Qt::CaseInsensitive))
            continue;
        order.lines.push_back({entry.name, OrderQuantity(entry.value, int(i) + 1, u"Строка"_s), std::nullopt});
    }
    return order;
}

// A cell's text as a value of the text order: without line breaks and control characters.
QString PlainText(const QString &text)
{
    QString plain = text;
    // Line breaks, tabs and other control characters turn into spaces before trimming: "A\nB "
    // becomes "A B".
    for (QChar &c : plain)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return plain.trimmed();
}

QString WithoutPrefix(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

OrderFileContent OrderFromWorkbook(const WorkbookCells &cells)
{
    const auto cell = [&cells](size_t row, size_t column) {
        // Cells beyond the end of a short or ragged row read as empty, so a missing cell is never
        // an error by itself.
        return row < cells.size() && column < cells[row].size() ? cells[row][column] : QString();
    };
    const size_t headingRow = WorkbookHeadingRow;
    // Only the code and quantity headings are required; surrounding spaces are ignored.
    if (cell(headingRow, CodeColumn).trimmed() != WorkbookCodeHeading ||
        cell(headingRow, QuantityColumn).trimmed() != WorkbookQuantityHeading)
        throw BadOrderFile(u"В книге заказа нет заголовков «Код» в ячейке A5 и «Заказ» в ячейке E5"_s);
    // Orders of older copies have no prices.
    std::optional<size_t> priceColumn;
    // Every column of the heading row is scanned and the last "Цена" found wins; without one every
    // line's price stays empty.
    for (size_t column = 0; column < (headingRow < cells.size() ? cells[headingRow].size() : 0); ++column)
        if (cell(headingRow, column).trimmed() == WorkbookPriceHeading)
            priceColumn = column;

    OrderFileContent order;
    std::vector<std::pair<QString, Money>> quantities;
    for (size_t row = headingRow + 1; row < cells.size(); ++row) {
        const QString code = cell(row, CodeColumn);
        // Rows with a blank code are skipped, so gaps in the sheet are allowed and reading runs to
        // the last row of cells.
        if (code.trimmed().isEmpty())
            continue;
        // One-based, as the sheet shows it: index 5 is sheet row 6.
        const int sheetRow = int(row) + 1;
        // The code becomes the name of a basket file entry.
        if (PlainText(code) != code || code.contains(u'='))
            throw BadOrderFile(u"Строка листа "_s + QString::number(sheetRow) + u": код «"_s + PlainText(code) +
                               u"» содержит недопустимые знаки"_s);
        OrderFileLine line{code, OrderQuantity(cell(row, QuantityColumn), sheetRow, u"Строка листа"_s), std::nullopt};
        // An empty price cell leaves the price unset rather than zero.
        if (priceColumn && !cell(row, *priceColumn).trimmed().isEmpty()) {
            try {
                line.price = DotStrToCurr(cell(row, *priceColumn));
            } catch (const AppError &e) {
                throw BadOrderFile(u"Строка листа "_s + QString::number(sheetRow) + u": цена: "_s + e.message());
            }
        }
        quantities.emplace_back(line.code, line.quantity);
        order.lines.push_back(line);
    }
    // The heading is rebuilt from B1 to B4 without their prefixes, so entries match what
    // BuildTextOrder would write for the same order.
    order.entries = TextOrderEntries(PlainText(cell(1, NameColumn)),
                                     PlainText(WithoutPrefix(cell(0, NameColumn), WorkbookDatePrefix)),
                                     PlainText(WithoutPrefix(cell(2, NameColumn), WorkbookTouchPrefix)),
                                     PlainText(WithoutPrefix(cell(3, NameColumn), WorkbookPhonePrefix)), quantities);
    return order;
}

} // namespace

QString OrderDateText(const QDate &date)
{
    // QLocale() is the application's default locale.
    return QLocale().toString(date, QLocale::ShortFormat);
}

NameValueList BuildTextOrder(const std::vector<BasketLine> &lines, const QString &partner, const QDate &date,
                             const QString &touch, const QString &phone)
{
    std::vector<std::pair<QString, Money>> quantities;
    for (const BasketLine &line : lines)
        if (Ordered(line))
            quantities.emplace_back(line.code, line.quantity);
    return TextOrderEntries(partner, OrderDateText(date), touch, phone, quantities);
}

void WriteTextOrder(const QString &path, const NameValueList &order)
{
    order.Save(path);
}

void WriteSpreadsheetOrder(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                           const QDate &date, const QString &touch, const QString &phone)
{
    // There is no spreadsheet application to look for: the workbook is made in
    // this process, in the Office Open XML format its ".xlsx" name promises.
    const QString target = QFileInfo(path).absoluteFilePath();
    // A temporary name beside the target: the rename below then stays on one file
    // system, and a failure never leaves half a workbook under the user's name.
    QTemporaryFile temporary(target + u".XXXXXX"_s);
    if (!temporary.open())
        throw WriteFailure(path, temporary.errorString());
    const QString temporaryPath = temporary.fileName();
    // Auto-remove stays on, so any throw before the rename deletes the temporary file.
    temporary.close();   // the library opens it again by name

    WriteWorkbook(temporaryPath, lines, partner, date, touch, phone);

    // The temporary file is private to its owner; the order is an ordinary file.
    const QFileDevice::Permissions permissions = QFileInfo::exists(target)
        ? QFile::permissions(target)
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(temporaryPath, permissions);

    std::error_code error;
    // The rename replaces a file already at the target; until it succeeds the old file is
    // untouched.
    std::filesystem::rename(FileSystemPath(temporaryPath), FileSystemPath(target), error);
    if (error)
        throw WriteFailure(path, QString::fromLocal8Bit(error.message()));
    temporary.setAutoRemove(false);   // it is the order now
}

QString FileExtension(const QString &path)
{
    // A dot before the start of the name lies in a folder name: "/a.b/c" has no extension, while
    // "a." gives ".".
    const qsizetype nameStart = LastSeparator(path) + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < nameStart ? QString() : path.mid(dot);
}

OrderFormat OrderFormatOf(const QString &path)
{
    const QString extension = FileExtension(path);
    // Compared with letter case: ".TXT" is Invalid.
    if (extension == u".txt")
        return OrderFormat::Text;
    if (extension == u".xlsx")
        return OrderFormat::Spreadsheet;
    if (extension == u".xls")
        return OrderFormat::LegacySpreadsheet;
    return OrderFormat::Invalid;
}

void WriteOrderFile(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                    const QDate &date, const QString &touch, const QString &phone)
{
    switch (OrderFormatOf(path)) {
    case OrderFormat::Text:
        WriteTextOrder(path, BuildTextOrder(lines, partner, date, touch, phone));
        return;
    case OrderFormat::Spreadsheet:
        WriteSpreadsheetOrder(path, lines, partner, date, touch, phone);
        return;
    case OrderFormat::LegacySpreadsheet:
        // An ".xls" name gets its own message instead of the general extension refusal.
        throw AppError(LegacyWorkbookRefusal);
    case OrderFormat::Invalid:
        break;
    }
    // Invalid leaves the switch and ends here.
    throw AppError(u"Указан файл с недопустимым расширением"_s);
}

OrderFileContent ReadOrderFile(const QString &path, const WorkbookReader &readWorkbook)
{
    const QFileInfo file(path);
    // A folder counts as a missing file.
    if (!file.exists() || file.isDir())
        throw AppError(u"Файл с именем "_s + path + u" не существует"_s);
    // The content decides, not the name: a ".txt" name holding a zip package goes to the workbook
    // reader.
    return IsWorkbookFile(path) ? OrderFromWorkbook(readWorkbook(path)) : ReadTextOrder(path);
}

void ReplaceBasketFile(const OrderFileContent &order, const QString &basketPath)
{
    order.entries.Save(basketPath);
}

OrderFileKind OrderFileKindFor(int formatOrder)
{
    // 0 offers text only and 1 workbooks only; any other value offers both with the workbook as
    // default.
    switch (formatOrder) {
    case 0: return {u"Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"txt"_s};
    case 1: return {u"Книга Microsoft Excel (*.xlsx);;Все файлы (*.*)"_s, u"xlsx"_s};
    default:
        return {u"Книга Microsoft Excel (*.xlsx);;Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"xlsx"_s};
    }
}

OrderFileKind OrderFileKindToOpen()
{
    return {u"Заказы (*.txt *.xlsx *.xls);;Текстовые файлы (*.txt);;Книга Microsoft Excel (*.xlsx *.xls);;"
            u"Все файлы (*.*)"_s,
            u"txt"_s};
}

QString DefaultOrderPath(const QString &defaultExt)
{
    return DocumentsDir() + u"Заказ."_s + defaultExt;
}

QString InitialOrderPath(const QString &remembered, const QString &defaultExt)
{
    const QString extension = FileExtension(remembered);
    // The extension is compared with the dot added: "txt" matches ".txt".
    if (extension == u'.' + defaultExt)
        return remembered;
    // "x.xls" becomes "x.xlsx" and keeps its folder.
    if (extension == u".xls" && defaultExt == u"xlsx")
        return remembered + u'x';
    return DefaultOrderPath(defaultExt);
}

OrderPathCheck CheckOrderPath(const QString &text, const QString &currentDir)
{
    OrderPathCheck check;
    if (text.isEmpty()) {
        check.problem = OrderPathCheck::Empty;
        return check;
    }
    // A name without any separator is taken in the current folder, written with native separators.
    check.path = LastSeparator(text) < 0 ? JoinPath(QDir::toNativeSeparators(currentDir), text) : text;
    check.folder = FolderPart(check.path, LastSeparator(check.path));
    // Folder first, then extension, then the ".xls" case; exists is looked up only when every
    // check passes, so it stays false on any problem.
    if (!QFileInfo(check.folder).isDir())
        check.problem = OrderPathCheck::NoFolder;
    else if (OrderFormatOf(check.path) == OrderFormat::Invalid)
        check.problem = OrderPathCheck::BadExtension;
    else if (OrderFormatOf(check.path) == OrderFormat::LegacySpreadsheet)
        check.problem = OrderPathCheck::LegacyExtension;
    else
        check.exists = QFileInfo::exists(check.path);
    return check;
}
