#pragma once

#include "core/Money.h"

#include <QDate>
#include <QString>

// Number and date formats of the program's files and of its windows, text and
// file-name helpers. All of them are independent of the process locale.

// General format with 18 significant digits and "." as the decimal separator;
// no trailing zeros, no trailing point: 0 -> "0", 0.25 -> "0.25", 1.2 -> "1.19999999999999996".
QString FloatToDotStr(double value);

// "." and "," both count as the decimal separator; blanks around the number are
// allowed, a sign, one decimal point and an exponent too. Anything else throws AppError.
Money DotStrToCurr(const QString &text);

// "0.00": two decimals rounded half away from zero, "-" for negatives, no grouping.
QString FormatMoneyDot(Money value);

// Numbers as every window shows them (files keep their own formats): money with two
// decimals and a blank between thousands ("1 234.50"), quantities with the same
// grouping and only the decimals they need ("1 000", "3.5", "0.25"). The decimal
// separator is always ".", whatever the locale, so that all windows agree.
QString FormatGroupedMoney(Money value);
QString FormatGroupedMoney(double value);
QString FormatQuantity(Money value);
QString FormatQuantity(double value);

QDate FirstDayOfMonth(const QDate &date);

// The text after the n-th separator up to the next one (or the end). Empty for
// n <= 0 or an empty text; the whole text when it has fewer than n separators.
QString ExtractDelimitedField(const QString &text, int n, QChar separator);

// Removes the twenty characters that may not stand in a picture file name.
QString StripForbiddenChars(const QString &text);
