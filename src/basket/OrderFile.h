#pragma once

#include "basket/Basket.h"
#include "basket/NameValueList.h"

#include <QDate>
#include <QString>

#include <vector>

// Order files made from the basket: the text order (name=value lines, the same
// form as the basket file) and the spreadsheet order for people; reading a text
// order back; the choice of the order file's name.

// The date as order files and the order mail write it: the user's short format.
QString OrderDateText(const QDate &date);

// "Partner", "Date", then "Touch" and "Phone" when not empty, then code=quantity
// for every unmarked line in basket order. Names are matched without regard to
// case: a repeated name replaces the earlier value instead of adding a line.
NameValueList BuildTextOrder(const std::vector<BasketLine> &lines, const QString &partner, const QDate &date,
                             const QString &touch, const QString &phone);
// Windows-1251, CR LF, atomically; throws AppError.
void WriteTextOrder(const QString &path, const NameValueList &order);

// An Excel 2007 workbook (".xlsx") whose first sheet holds the heading in B1..B4, "Код"/"Заказ" in A5/E5
// and from row 6 on code, name and quantity of every unmarked line, all as text.
// Written beside the target and renamed over it when complete; throws AppError
// and leaves any file already at the path untouched on failure.
void WriteSpreadsheetOrder(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                           const QDate &date, const QString &touch, const QString &phone);

// LegacySpreadsheet, ".xls", is refused: the workbook library writes only the
// Excel 2007 format, and that format under an ".xls" name makes Excel warn that
// the file is not what its name says.
enum class OrderFormat { Invalid, Text, Spreadsheet, LegacySpreadsheet };

// The file name's extension from its last "." on (".txt"); empty when it has none.
QString FileExtension(const QString &path);
// ".txt" the text order, ".xlsx" the spreadsheet order, ".xls" the refused
// legacy workbook; letter case counts.
OrderFormat OrderFormatOf(const QString &path);

// Empty when the file is a text order, else the message for the user.
QString CheckOrderFile(const QString &path);
// The order's lines become the basket file (Windows-1251, CR LF, atomically); throws AppError.
void ReplaceBasketFile(const QString &orderPath, const QString &basketPath);

// What the catalogue's order format option (ENTERPRISE.FORMATORDER) offers in the
// save-file chooser: its filter and the default extension (without the dot).
struct OrderFileKind {
    QString filter;
    QString defaultExt;
};
OrderFileKind OrderFileKindFor(int formatOrder);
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
