#include "core/Money.h"

#include "core/AppError.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MaxUnits = std::numeric_limits<qint64>::max();
constexpr qint64 MinUnits = std::numeric_limits<qint64>::min();

// n / 2^shift rounded to the nearest integer, halves to even; shift > 0.
__int128 ShiftRoundHalfEven(__int128 n, int shift)
{
    const bool negative = n < 0;
    unsigned __int128 a = negative ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
    if (shift >= 127)
        return 0; // n is below 2^68 here, so the quotient is far below one half
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    const unsigned __int128 rest = a & ((half << 1) - 1);
    unsigned __int128 q = a >> shift;
    if (rest > half || (rest == half && (q & 1)))
        ++q;
    return negative ? -static_cast<__int128>(q) : static_cast<__int128>(q);
}

// n / d rounded to the nearest integer, halves to even; d > 0.
__int128 DivRoundHalfEven(__int128 n, __int128 d)
{
    const bool negative = n < 0;
    const __int128 a = negative ? -n : n;
    __int128 q = a / d;
    const __int128 r = a % d;
    if (2 * r > d || (2 * r == d && (q & 1)))
        ++q;
    return negative ? -q : q;
}

} // namespace

Money Money::fromDouble(double value)
{
    if (!std::isfinite(value))
        throw AppError(u"Число %1 не является конечным"_s.arg(value));
    // Beyond 1e15 the result cannot fit; below it the exact product fits in 128 bits.
    if (std::fabs(value) >= 1e15)
        throw AppError(u"Число %1 вне допустимого диапазона денежных сумм"_s.arg(value));

    // value = mantissa * 2^exponent exactly, so value * 10000 is computed without
    // any intermediate rounding and only the final rounding to a unit remains.
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    const qint64 mantissa = static_cast<qint64>(std::ldexp(fraction, 53));
    exponent -= 53;
    __int128 units = static_cast<__int128>(mantissa) * Scale;
    if (exponent >= 0)
        units <<= exponent; // |value| < 1e15 keeps this well inside 128 bits
    else
        units = ShiftRoundHalfEven(units, -exponent);

    if (units > MaxUnits || units < MinUnits)
        throw AppError(u"Число %1 вне допустимого диапазона денежных сумм"_s.arg(value));
    return fromUnits(static_cast<qint64>(units));
}

QString Money::toString() const
{
    // Through unsigned arithmetic so that the most negative value has a magnitude too.
    const bool negative = m_units < 0;
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(m_units) : static_cast<quint64>(m_units);
    QString text = QString::number(magnitude / Scale);
    quint64 fraction = magnitude % Scale;
    if (fraction != 0) {
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        text += u'.' + QString::number(fraction).rightJustified(digits, u'0');
    }
    if (negative)
        return u'-' + text;
    return text;
}

namespace {

[[noreturn]] void OutOfRange(const QString &what)
{
    throw AppError(what + u" вне допустимого диапазона денежных сумм"_s);
}

} // namespace

Money Money::fromInt(qint64 whole)
{
    qint64 units = 0;
    if (__builtin_mul_overflow(whole, Scale, &units))
        OutOfRange(u"Число "_s + QString::number(whole));
    return fromUnits(units);
}

Money operator+(Money a, Money b)
{
    qint64 units = 0;
    if (__builtin_add_overflow(a.m_units, b.m_units, &units))
        OutOfRange(u"Сумма "_s + a.toString() + u" + "_s + b.toString());
    return Money::fromUnits(units);
}

Money operator-(Money a, Money b)
{
    qint64 units = 0;
    if (__builtin_sub_overflow(a.m_units, b.m_units, &units))
        OutOfRange(u"Разность "_s + a.toString() + u" - "_s + b.toString());
    return Money::fromUnits(units);
}

Money operator-(Money a)
{
    return Money() - a;
}

Money operator*(Money a, Money b)
{
    const __int128 product = static_cast<__int128>(a.m_units) * b.m_units;
    const __int128 units = DivRoundHalfEven(product, Money::Scale);
    if (units > MaxUnits || units < MinUnits)
        throw AppError(u"Произведение %1 × %2 вне допустимого диапазона денежных сумм"_s.arg(a.toString(), b.toString()));
    return Money::fromUnits(static_cast<qint64>(units));
}

Money PackSize(Money quantityPack)
{
    return quantityPack.units() > 0 ? quantityPack : Money::fromUnits(Money::Scale);
}

Money PackSize(double quantityPack)
{
    // Below a ten-thousandth (0, negatives) rounds to no pack at all; huge ones are nonsense too.
    if (!(quantityPack > 0) || quantityPack >= 1e15)
        return Money::fromUnits(Money::Scale);
    return PackSize(Money::fromDouble(quantityPack));
}

qint64 PacksOf(Money quantity, Money quantityPack)
{
    return quantity.units() / PackSize(quantityPack).units();
}

bool IsPartialPack(Money quantity, Money quantityPack)
{
    return quantity.units() % PackSize(quantityPack).units() != 0;
}
