#include "core/Formats.h"

#include "core/AppError.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

QString FloatToDotStr(double value)
{
    // Negative zero prints as plain "0", as every other zero does.
    if (value == 0)
        return u"0"_s;
    // to_chars never looks at the C locale, which Qt sets from the environment.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 18);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

Money DotStrToCurr(const QString &text)
{
    const auto notANumber = [&text] { return AppError(u"\""_s + text + u"\" не является числом"_s); };
    const auto outOfRange = [&text] {
        return AppError(u"Число \""_s + text + u"\" вне допустимого диапазона денежных сумм"_s);
    };

    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && text[i] <= u' ')
        ++i;
    while (end > i && text[end - 1] <= u' ')
        --end;

    bool negative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    // The value is digits x 10^(exponent - fractionDigits), kept exact in decimal
    // so that "0.1" is exactly a thousand units and halves really are halves.
    std::string digits; // without leading zeros
    qint64 fractionDigits = 0;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; i < end; ++i) {
        const QChar c = text[i];
        if (IsDigit(c)) {
            sawDigit = true;
            if (sawPoint)
                ++fractionDigits;
            if (!digits.empty() || c != u'0')
                digits += char(c.unicode());
        } else if (c == u'.' || c == u',') {
            if (sawPoint)
                throw notANumber();
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit)
        throw notANumber();

    qint64 exponent = 0;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool exponentNegative = false;
        if (i < end && (text[i] == u'+' || text[i] == u'-')) {
            exponentNegative = text[i] == u'-';
            ++i;
        }
        bool sawExponentDigit = false;
        for (; i < end && IsDigit(text[i]); ++i) {
            sawExponentDigit = true;
            // Anything past a million is out of range or zero anyway; stop growing there.
            if (exponent < 1'000'000)
                exponent = exponent * 10 + (text[i].unicode() - u'0');
        }
        if (!sawExponentDigit)
            throw notANumber();
        if (exponentNegative)
            exponent = -exponent;
    }
    if (i != end)
        throw notANumber();

    if (digits.empty())
        return Money();

    // Units are ten-thousandths: shift the decimal point four places further.
    const qint64 scale = exponent - fractionDigits + 4;
    const auto length = static_cast<qint64>(digits.size());
    // Digits that end up before the units' decimal point; 10^19 exceeds every qint64.
    const qint64 kept = length + scale;
    if (kept > 19)
        throw outOfRange();

    quint64 units = 0;
    for (qint64 k = 0; k < std::min(kept, length); ++k)
        units = units * 10 + quint64(digits[k] - '0');
    for (qint64 k = length; k < kept; ++k)
        units *= 10;
    if (kept >= 0 && kept < length) {
        // Round the dropped digits, halves to even.
        const char first = digits[kept];
        const bool restNonZero = digits.find_first_not_of('0', kept + 1) != std::string::npos;
        if (first > '5' || (first == '5' && (restNonZero || (units & 1))))
            ++units;
    }

    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (units > limit)
        throw outOfRange();
    return Money::fromUnits(negative ? qint64(0 - units) : qint64(units));
}

QString FormatMoneyDot(Money value)
{
    const bool negative = value.units() < 0;
    const quint64 magnitude = negative ? 0 - quint64(value.units()) : quint64(value.units());
    // Hundredths, halves away from zero.
    const quint64 cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    const QString text = QString::number(cents / 100) + u'.' + QString::number(cents % 100).rightJustified(2, u'0');
    if (negative && cents != 0)
        return u'-' + text;
    return text;
}

namespace {

// A blank before every third digit of the whole part, counted from the decimal point.
QString GroupThousands(QString text)
{
    const qsizetype start = text.startsWith(u'-') ? 1 : 0;
    qsizetype point = text.indexOf(u'.');
    if (point < 0)
        point = text.size();
    for (qsizetype i = point - 3; i > start; i -= 3)
        text.insert(i, u' ');
    return text;
}

} // namespace

QString FormatGroupedMoney(Money value)
{
    return GroupThousands(FormatMoneyDot(value));
}

QString FormatGroupedMoney(double value)
{
    try {
        return FormatGroupedMoney(Money::fromDouble(value));
    } catch (const AppError &) {
        // Beyond any real price; shown in full rather than not at all.
        return std::isfinite(value) ? GroupThousands(QString::number(value, 'f', 2)) : QString::number(value);
    }
}

QString FormatQuantity(Money value)
{
    return GroupThousands(value.toString());
}

QString FormatQuantity(double value)
{
    try {
        return FormatQuantity(Money::fromDouble(value));
    } catch (const AppError &) {
        // Beyond the money type: whole digits, never an exponent.
        return std::isfinite(value) ? GroupThousands(QString::number(value, 'f', 0)) : QString::number(value);
    }
}

QDate FirstDayOfMonth(const QDate &date)
{
    return QDate(date.year(), date.month(), 1);
}

QString ExtractDelimitedField(const QString &text, int n, QChar separator)
{
    if (n <= 0 || text.isEmpty())
        return QString();
    qsizetype start = -1;
    for (int k = 0; k < n; ++k) {
        start = text.indexOf(separator, start + 1);
        if (start < 0)
            return text;
    }
    const qsizetype stop = text.indexOf(separator, start + 1);
    return text.mid(start + 1, stop < 0 ? -1 : stop - start - 1);
}

QString StripForbiddenChars(const QString &text)
{
    static constexpr std::u16string_view forbidden = u"~!@$%^&*\"№;:?',./|\\`";
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (forbidden.find(c.unicode()) == std::u16string_view::npos)
            result += c;
    }
    return result;
}
