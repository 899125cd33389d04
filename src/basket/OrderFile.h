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

// A workbook whose first sheet holds the heading in B1..B4, "Код"/"Заказ" in A5/E5
// and from row 6 on code, name and quantity of every unmarked line, all as text.
// Written beside the target and renamed over it when complete; throws AppError
// and leaves any file already at the path untouched on failure.
void WriteSpreadsheetOrder(const QString &path, const std::vector<BasketLine> &lines, const QString &partner,
                           const QDate &date, const QString &touch, const QString &phone);

enum class OrderFormat { Invalid, Text, Spreadsheet };

// The file name's extension from its last "." on (".txt"); empty when it has none.
QString FileExtension(const QString &path);
// ".txt" the text order, ".xls" the spreadsheet order; letter case counts.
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
QString InitialOrderPath(const QString &remembered, const QString &defaultExt);

// The order file name typed into the order details dialog, checked in the order
// the dialog reports the faults.
struct OrderPathCheck {
    enum Problem { None, Empty, NoFolder, BadExtension };
    Problem problem = None;
    QString path;     // a name without folder is taken in the current folder
    QString folder;   // the folder part of path, without a trailing separator
    bool exists = false;
};
OrderPathCheck CheckOrderPath(const QString &text, const QString &currentDir);
