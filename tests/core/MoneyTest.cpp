#include "core/AppError.h"
#include "core/Money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr qint64 MaxUnits = std::numeric_limits<qint64>::max();
constexpr qint64 MinUnits = std::numeric_limits<qint64>::min();

TEST(MoneyTest, FromDoubleRoundsTheExactValueHalvesToEven)
{
    struct Case {
        double value;
        qint64 units;
    };
    const std::vector<Case> cases = {
        {12.5, 125000},
        {-3.0, -30000},
        {0.1, 1000},
        {1.2, 12000},
        // The double nearest 0.00005 lies a little above half a unit; multiplying
        // in double precision would round it to exactly 0.5 and then to 0.
        {0.00005, 1},
        {0.00025, 3},
        // ... and the one nearest 0.00035 a little below 3.5 units.
        {0.00035, 3},
        {-0.00035, -3},
        // Odd multiples of 1/32 are exact halves of a unit.
        {0.03125, 312},
        {0.09375, 938},
        {-0.03125, -312},
        {-0.09375, -938},
        {1e-300, 0},
        {-5e-324, 0},
        {922337203685477.5, 9223372036854775000},
        {-922337203685477.5, -9223372036854775000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(Money::fromDouble(c.value).units(), c.units);
    }
}

TEST(MoneyTest, FromDoubleRefusesWhatCannotBeHeld)
{
    const std::vector<double> values = {
        std::nan(""),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        922337203685477.625, // the next double after the largest one that fits
        -922337203685477.625,
        1e300,
    };
    for (const double value : values) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        EXPECT_THROW(Money::fromDouble(value), AppError);
    }
}

TEST(MoneyTest, ToStringWritesOnlyTheNeededDecimals)
{
    struct Case {
        qint64 units;
        std::string text;
    };
    const std::vector<Case> cases = {
        {125000, "12.5"},
        {-30000, "-3"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {0, "0"},
        {10000000, "1000"},
        {12340, "1.234"},
        {MaxUnits, "922337203685477.5807"},
        {MinUnits, "-922337203685477.5808"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units);
        EXPECT_EQ(Money::fromUnits(c.units).toString().toStdString(), c.text);
    }
}

TEST(MoneyTest, ProductIsRoundedToFourDecimalsHalvesToEven)
{
    struct Case {
        qint64 a;
        qint64 b;
        qint64 product;
    };
    const std::vector<Case> cases = {
        {5, 5000, 2},       // 0.0005 x 0.5 = 0.00025
        {15, 5000, 8},      // 0.0015 x 0.5 = 0.00075
        {-5, 5000, -2},
        {-15, 5000, -8},
        {25, 5000, 12},     // 0.00125
        {1, 6000, 1},       // 0.00006
        {1, 4000, 0},       // 0.00004
        {-1, 6000, -1},
        {1, 1, 0},
        {1234567891234, 30000, 3703703673702},   // 123456789.1234 x 3
        // The intermediate product is far beyond 64 bits, the result is not.
        {9000000000000000, 100000, 90000000000000000},
        {MaxUnits, 10000, MaxUnits},
        {MinUnits, 10000, MinUnits},
        {MaxUnits, -10000, -MaxUnits},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        EXPECT_EQ((Money::fromUnits(c.a) * Money::fromUnits(c.b)).units(), c.product);
    }
}

TEST(MoneyTest, ProductOutOfRangeThrows)
{
    EXPECT_THROW(Money::fromUnits(MaxUnits) * Money::fromInt(2), AppError);
    EXPECT_THROW(Money::fromUnits(MinUnits) * Money::fromInt(-1), AppError);
}

TEST(MoneyTest, SumsNeverWrapAround)
{
    const Money top = Money::fromUnits(MaxUnits);
    const Money bottom = Money::fromUnits(MinUnits);
    const Money unit = Money::fromUnits(1);
    EXPECT_THROW(top + unit, AppError);
    EXPECT_THROW(bottom - unit, AppError);
    EXPECT_THROW(-bottom, AppError);
    Money total = top - unit;
    EXPECT_THROW(total += Money::fromInt(1), AppError);
    EXPECT_EQ(total, top - unit);   // a refused sum leaves the total as it was
    EXPECT_THROW(Money::fromInt(MaxUnits / Money::Scale + 1), AppError);
    EXPECT_EQ((top - unit) + unit, top);
    EXPECT_EQ(-top, Money::fromUnits(-MaxUnits));
}

// A pack size of 0 is a pack of one piece wherever packs are counted: the card,
// the list's "В корзине уп" and the basket must agree.
TEST(MoneyTest, PackSizeZeroCountsAsOnePiece)
{
    struct Case {
        double pack;
        double quantity;
        qint64 packs;
        bool partial;
    };
    const std::vector<Case> cases = {
        {0, 7, 7, false},  {0, 2.5, 2, true},   {-3, 4, 4, false}, {6, 13, 2, true},
        {6, 12, 2, false}, {0.5, 3, 6, false},  {1e-6, 5, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pack);
        const Money pack = Money::fromDouble(c.pack);
        EXPECT_EQ(PackSize(c.pack), c.pack >= 0.0001 ? pack : Money::fromInt(1));
        EXPECT_EQ(PacksOf(Money::fromDouble(c.quantity), pack), c.packs);
        EXPECT_EQ(IsPartialPack(Money::fromDouble(c.quantity), pack), c.partial);
    }
}

} // namespace
