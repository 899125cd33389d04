#include "basket/OrderFile.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// Index of the last folder separator of a path, -1 when it has none.
qsizetype LastSeparator(const QString &path)
{
#ifdef Q_OS_WIN
    return std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
#else
    return path.lastIndexOf(u'/');
#endif
}

// The folder part without its trailing separator; a root folder keeps its separator.
QString FolderPart(const QString &path, qsizetype separator)
{
    QString folder = path.left(separator);
    if (folder.isEmpty() || folder.endsWith(u':'))
        folder = path.left(separator + 1);
    return folder;
}

std::filesystem::path FileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

AppError WriteFailure(const QString &path, const QString &reason)
{
    return AppError(u"Невозможно записать файл "_s + path + u": "_s + reason);
}

// Writes the order's cells into a new workbook file at workbookPath.
void WriteWorkbook(const QString &workbookPath, const std::vector<BasketLine> &lines, const QString &partner,
                   const QDate &date, const QString &touch, const QString &phone)
{
    lxw_workbook *workbook = workbook_new(QFile::encodeName(workbookPath).constData());
    if (!workbook)
        throw AppError(u"Недостаточно памяти для книги заказа"_s);
    lxw_error error = LXW_NO_ERROR;
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    if (!sheet)
        error = LXW_ERROR_MEMORY_MALLOC_FAILED;
    // Every value is text, so a code such as "007" keeps its zeros. The library
    // leaves out an empty text without format: such a cell simply stays empty.
    const auto put = [&](lxw_row_t row, lxw_col_t column, const QString &text) {
        if (error == LXW_NO_ERROR)
            error = worksheet_write_string(sheet, row, column, text.toUtf8().constData(), nullptr);
    };
    constexpr lxw_col_t A = 0, B = 1, E = 4;
    put(0, B, u"Заказ от "_s + OrderDateText(date));
    put(1, B, partner);
    put(2, B, u"Контактное лицо: "_s + touch);
    put(3, B, u"Телефон: "_s + phone);
    put(4, A, u"Код"_s);
    put(4, E, u"Заказ"_s);
    lxw_row_t row = 5;
    for (const BasketLine &line : lines) {
        if (line.isDelete)
            continue;
        put(row, A, line.code);
        put(row, B, line.name);
        put(row, E, FloatToDotStr(line.quantity.toDouble()));
        ++row;
    }
    // Closing writes the file and frees the workbook, so it runs after a failed cell too.
    const lxw_error closed = workbook_close(workbook);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR)
        throw AppError(u"Не удалось записать книгу заказа: "_s + QString::fromUtf8(lxw_strerror(error)));
}

} // namespace

QString OrderDateText(const QDate &date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

NameValueList BuildTextOrder(const std::vector<BasketLine> &lines, const QString &partner, const QDate &date,
                             const QString &touch, const QString &phone)
{
    NameValueList order;
    order.Set(u"Partner"_s, partner);
    order.Set(u"Date"_s, OrderDateText(date));
    if (!touch.isEmpty())
        order.Set(u"Touch"_s, touch);
    if (!phone.isEmpty())
        order.Set(u"Phone"_s, phone);
    for (const BasketLine &line : lines)
        if (!line.isDelete)
            order.Set(line.code, FloatToDotStr(line.quantity.toDouble()));
    return order;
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
    temporary.close();   // the library opens it again by name

    WriteWorkbook(temporaryPath, lines, partner, date, touch, phone);

    // The temporary file is private to its owner; the order is an ordinary file.
    const QFileDevice::Permissions permissions = QFileInfo::exists(target)
        ? QFile::permissions(target)
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(temporaryPath, permissions);

    std::error_code error;
    std::filesystem::rename(FileSystemPath(temporaryPath), FileSystemPath(target), error);
    if (error)
        throw WriteFailure(path, QString::fromLocal8Bit(error.message()));
    temporary.setAutoRemove(false);   // it is the order now
}

QString FileExtension(const QString &path)
{
    const qsizetype nameStart = LastSeparator(path) + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < nameStart ? QString() : path.mid(dot);
}

OrderFormat OrderFormatOf(const QString &path)
{
    const QString extension = FileExtension(path);
    if (extension == u".txt")
        return OrderFormat::Text;
    if (extension == u".xlsx")
        return OrderFormat::Spreadsheet;
    if (extension == u".xls")
        return OrderFormat::LegacySpreadsheet;
    return OrderFormat::Invalid;
}

QString CheckOrderFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists() || file.isDir())
        return u"Файл с именем "_s + path + u" не существует"_s;
    NameValueList order;
    try {
        order = NameValueList::Load(path);
    } catch (const AppError &e) {
        return e.message();
    }
    const auto &entries = order.Entries();
    const auto nameAt = [&entries](size_t index, const QString &name) {
        return index < entries.size() && entries[index].hasValue && entries[index].name == name;
    };
    if (nameAt(0, u"Partner"_s) || nameAt(1, u"Date"_s))
        return QString();
    return u"Неверный формат файла заказа"_s;
}

void ReplaceBasketFile(const QString &orderPath, const QString &basketPath)
{
    WriteWin1251Lines(basketPath, ReadWin1251Lines(orderPath));
}

OrderFileKind OrderFileKindFor(int formatOrder)
{
    switch (formatOrder) {
    case 0: return {u"Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"txt"_s};
    case 1: return {u"Книга Microsoft Excel (*.xlsx);;Все файлы (*.*)"_s, u"xlsx"_s};
    default:
        return {u"Книга Microsoft Excel (*.xlsx);;Текстовые файлы (*.txt);;Все файлы (*.*)"_s, u"xlsx"_s};
    }
}

QString DefaultOrderPath(const QString &defaultExt)
{
    return DocumentsDir() + u"Заказ."_s + defaultExt;
}

QString InitialOrderPath(const QString &remembered, const QString &defaultExt)
{
    const QString extension = FileExtension(remembered);
    if (extension == u'.' + defaultExt)
        return remembered;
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
    check.path = LastSeparator(text) < 0 ? JoinPath(QDir::toNativeSeparators(currentDir), text) : text;
    check.folder = FolderPart(check.path, LastSeparator(check.path));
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
