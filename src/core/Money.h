#pragma once

#include <QString>
#include <QtGlobal>

// Money and quantities in memory: fixed point with four decimals, held exactly
// as a count of ten-thousandths. Conversions from floating point round to the
// nearest ten-thousandth, halves to even, as the catalogue's other copies do.
class Money {
public:
    static constexpr qint64 Scale = 10000;

    constexpr Money() = default;
    static constexpr Money fromUnits(qint64 units) { Money m; m.m_units = units; return m; }
    static Money fromDouble(double value);   // throws AppError when out of range or not finite
    static Money fromInt(qint64 whole);      // throws AppError when out of range

    constexpr qint64 units() const { return m_units; }
    double toDouble() const { return double(m_units) / Scale; }
    bool isZero() const { return m_units == 0; }

    // Plain decimal text with "." and only the decimals needed ("12.5", "-3", "0.0001").
    QString toString() const;

    // Sums never wrap around: a result beyond the range throws AppError.
    friend Money operator+(Money a, Money b);
    friend Money operator-(Money a, Money b);
    friend Money operator-(Money a);
    // The product is rounded to four decimals, halves to even.
    friend Money operator*(Money a, Money b);
    Money &operator+=(Money o) { return *this = *this + o; }
    Money &operator-=(Money o) { return *this = *this - o; }
    friend constexpr auto operator<=>(Money a, Money b) = default;

private:
    qint64 m_units = 0;
};

// The pieces in a pack as the program counts them: a pack size of 0 (or below,
// which no catalogue should hold) means single pieces, a pack of 1.
Money PackSize(Money quantityPack);
Money PackSize(double quantityPack);

// Whole packs of a quantity: quantity / PackSize(quantityPack) truncated.
qint64 PacksOf(Money quantity, Money quantityPack);

// Whether the pieces are not a whole number of packs (the pack count is then drawn bold).
bool IsPartialPack(Money quantity, Money quantityPack);
