#pragma once

#include "basket/Basket.h"
#include "basket/NameValueList.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Order files made from the basket: the text order (name=value lines, the same
// form as the basket file) and the spreadsheet order for people; reading either
// back; the choice of the order file's name.

// The date as order files and the order mail write it: the user's short format.
QString OrderDateText(const QDate &date);

// "Partner", "Date", then "Touch" and "Phone" when not empty, then code=quantity
// for every unmarked line in basket order. Names are matched without regard to
// case: a repeated name replaces the earlier value instead of adding a line.
NameValueList BuildTextOrder(const std::vector<BasketLine> &lines, const QString &partner, const QDate &date,
                             const QString &touch, const QString &phone);
// Windows-1251, CR LF, atomically; throws AppError.
void WriteTextOrder(const QString &path, const NameValueList &order);

// An Excel 2007 workbook (".xlsx") whose sheet "Заказ" holds the heading in B1..B4,
// the column headings "Код", "Наименование", "Цена", "Сумма", "Заказ" in A5..E5 and
// from row 6 on one row for every unmarked line: code and name as text, price, sum
// and quantity as numbers. Numbers are written with a point whatever the locale.
// Written beside the target and renamed over it when complete; throws AppError
// and leaves any file already at the path untouched on failure.
void WriteSpreadsheetOrder(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                           const QDate &date, const QString &touch, const QString &phone);

// LegacySpreadsheet, ".xls", is refused for writing: the workbook library writes
// only the Excel 2007 format, and that format under an ".xls" name makes Excel warn
// that the file is not what its name says. Older copies' ".xls" orders are read.
enum class OrderFormat { Invalid, Text, Spreadsheet, LegacySpreadsheet };

// The file name's extension from its last "." on (".txt"); empty when it has none.
QString FileExtension(const QString &path);
// ".txt" the text order, ".xlsx" the spreadsheet order, ".xls" the legacy workbook,
// refused for writing; letter case counts.
OrderFormat OrderFormatOf(const QString &path);

// The order file in the format its name's extension names: the text order or the
// workbook. Throws AppError: "Указан файл с недопустимым расширением" (or
// LegacyWorkbookRefusal) for a name of no format we write, and when the file
// cannot be written.
void WriteOrderFile(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                    const QDate &date, const QString &touch, const QString &phone);

// One product line of an order file: the code, the pieces, and the price where the
// file holds one (a workbook does; a text order does not: its reader takes prices
// from its own catalogue).
struct OrderFileLine {
    QString code;
    Money quantity;
    std::optional<Money> price;
};

// An order file as read back: its entries as a text order holds them (heading,
// then code=quantity; for a workbook those of the text order it stands for), which
// become the basket file, and its product lines in file order.
struct OrderFileContent {
    NameValueList entries;
    std::vector<OrderFileLine> lines;
};

// The cells of a workbook's active sheet as texts, row by row from A1, numbers
// with a point. A workbook comes from outside (a mail attachment): the program and
// vitrella-admin read it in a process of their own and hand only its cells here.
using WorkbookCells = std::vector<std::vector<QString>>;
using WorkbookReader = std::function<WorkbookCells(const QString &path)>;

// Reads an order file of ours: a workbook (.xlsx, or .xls of an older copy; told by
// its first bytes, not its name) through readWorkbook, anything else as a text order.
// A text order names "Partner" on its first line or "Date" on its second (letter case
// counts); a workbook has "Код" in A5 and "Заказ" in E5. Every quantity is a whole
// number of 0 or more. Throws AppError: "Файл с именем … не существует", "Неверный
// формат файла заказа" with what is wrong as the detail, or readWorkbook's own error.
OrderFileContent ReadOrderFile(const QString &path, const WorkbookReader &readWorkbook);
// The order's entries become the basket file (Windows-1251, CR LF, atomically); throws AppError.
void ReplaceBasketFile(const OrderFileContent &order, const QString &basketPath);

// What the catalogue's order format option (ENTERPRISE.FORMATORDER) offers in the
// save-file chooser: its filter and the default extension (without the dot).
struct OrderFileKind {
    QString filter;
    QString defaultExt;
};
OrderFileKind OrderFileKindFor(int formatOrder);
// What "Открыть заказ" offers: our text orders and workbooks, older copies' ".xls" too.
OrderFileKind OrderFileKindToOpen();
// DocumentsDir + "Заказ." + the extension.
QString DefaultOrderPath(const QString &defaultExt);
// The remembered name when it has the default extension (case counts), else the
// default path: a change of the format option drops a name of the other format.
// A workbook name of an older copy ("x.xls") becomes the same name as "x.xlsx".
QString InitialOrderPath(const QString &remembered, const QString &defaultExt);

// The order file name typed into the order details dialog, checked in the order
// the dialog reports the faults.
struct OrderPathCheck {
    enum Problem { None, Empty, NoFolder, BadExtension, LegacyExtension };
    Problem problem = None;
    QString path;     // a name without folder is taken in the current folder
    QString folder;   // the folder part of path, without a trailing separator
    bool exists = false;
};
OrderPathCheck CheckOrderPath(const QString &text, const QString &currentDir);

// Why an ".xls" name is refused, for the dialog and the order command.
inline const QString LegacyWorkbookRefusal =
    QStringLiteral("Формат Excel 97-2003 (*.xls) не поддерживается, укажите файл с расширением .xlsx");
