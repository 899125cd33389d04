/*
 * Tests of the text conversions in core/Formats. FloatToDotStr writes doubles with a dot whatever
 * the C locale. DotStrToCurr reads text into Money's ten-thousandths, rounding and range-checking
 * as it goes. The screen formats split thousands into groups, and the date, field and character
 * helpers are checked alongside them. Most tests walk a table of cases under SCOPED_TRACE, so a
 * failure names the case that broke.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/Formats.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Lets the tables hold their texts as UTF-8 std::string, non-ASCII ones included, and hand them to
// the QString-based functions.
QString Q(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

TEST(FormatsTest, FloatToDotStrWritesEighteenSignificantDigits)
{
    struct Case {
        double value;
        std::string text;
    };
    // Eighteen significant digits expose the binary value: 1.2 is stored just below 1.2, so it
    // prints as 1.19999999999999996. Negative zero loses its sign, and trailing zeros are dropped.
    const std::vector<Case> cases = {
        {0.0, "0"},
        {-0.0, "0"},
        {12.0, "12"},
        {0.25, "0.25"},
        {-3.5, "-3.5"},
        {1.2, "1.19999999999999996"},
        {0.1, "0.100000000000000006"},
        {123456789012.5, "123456789012.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToDotStr(c.value).toStdString(), c.text);
    }
}

TEST(FormatsTest, FloatToDotStrReadsBackToTheSameValue)
{
    // Very small and very large values come out in an exponent form; whatever
    // its shape, it has to carry the value exactly.
    const std::vector<double> values = {1e-7, -2.5e-300, 1.5e20, std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::denorm_min(), 1.0 / 3.0};
    // std::from_chars ignores the locale, so it parses the text the same way wherever the test
    // runs. The parse must consume every character and give back the identical double.
    for (const double value : values) {
        const std::string text = FloatToDotStr(value).toStdString();
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find(','), std::string::npos);
        double back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(result.ptr, text.data() + text.size());
        EXPECT_EQ(back, value);
    }
}

TEST(FormatsTest, FloatToDotStrIgnoresTheCLocale)
{
    // The locale name is copied, because the pointer setlocale returns may be overwritten by the
    // next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char *withCommaPoint = nullptr;
    // These are locales whose decimal point is a comma. The first one installed is used.
    for (const char *name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.utf8", "de_DE.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            withCommaPoint = name;
            break;
        }
    }
    // No such locale installed: compile one of our own (localedef comes with the C library).
    TestDir compiled;
    if (!withCommaPoint) {
        const QByteArray target = QFile::encodeName(compiled.file(QStringLiteral("ru_RU.UTF-8")));
        const std::string command = "localedef -i ru_RU -f UTF-8 '" + target.toStdString() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "cannot build a ru_RU locale (package locales)";
        // LOCPATH makes the C library look for locales in the folder where localedef just wrote
        // one.
        qputenv("LOCPATH", QFile::encodeName(compiled.path()));
        withCommaPoint = std::setlocale(LC_ALL, "ru_RU.UTF-8");
        ASSERT_NE(withCommaPoint, nullptr);
    }
    // Without a comma decimal point in force, the check below would pass without testing anything.
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    const std::string text = FloatToDotStr(-3.5).toStdString();
    // The old locale is restored before the expectation, so the tests after this one run as before
    // even if it fails.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "-3.5") << "locale " << withCommaPoint;
}

TEST(FormatsTest, DotStrToCurrReadsNumbersExactly)
{
    struct Case {
        std::string text;
        qint64 units;
    };
    // One unit is 0.0001, so "12,5" reads as 125000. Comma and dot both serve as the decimal
    // point, surrounding whitespace is skipped, and an exponent may follow. On rounding, "0.00015"
    // is 1.5 units and goes to the even 2, while "0.00005" goes to 0. Any nonzero digit after that
    // 5 tips it up to 1. The qint64 bounds are exactly ±922337203685477.5807/5808.
    const std::vector<Case> cases = {
        {"12,5", 125000},
        {"12.5", 125000},
        {" -3 ", -30000},
        {"\t+7\r\n", 70000},
        {"1e2", 1000000},
        {"1.5E-1", 1500},
        {"2E+3", 20000000},
        {".5", 5000},
        {"5.", 50000},
        {"-,25", -2500},
        {"0.1", 1000},
        {"0.0001", 1},
        {"000123.4500", 1234500},
        // Beyond four decimals: nearest, halves to even, judged on every digit.
        {"0.00005", 0},
        {"0.00015", 2},
        {"0.000050000000000000000001", 1},
        {"-0.00015", -2},
        {"123.45678901234567890123", 1234568},
        {"12345678901234567890123e-20", 1234568},
        {"0.000000000000000000000000000000012e31", 1200},
        {"1e-1000", 0},
        {"0e999999999999999999999", 0},
        {"-0", 0},
        {"922337203685477.5807", std::numeric_limits<qint64>::max()},
        {"-922337203685477.5808", std::numeric_limits<qint64>::min()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DotStrToCurr(Q(c.text)).units(), c.units);
    }
}

TEST(FormatsTest, DotStrToCurrRejectsWhatIsNotANumber)
{
    // Each of these texts is rejected: lone signs or points, grouping separators, doubled signs,
    // hex, a no-break space and non-ASCII digits.
    const std::vector<std::string> texts = {
        "", "   ", ".", "-", "+", "e5", "1 2", "1,234.5", "1..2", "abc", "12a", "1e", "1e+", "1e5.5",
        "--1", "1-", "0x10", "1\u00a0000", "١٢", // no-break space; Arabic-Indic digits
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        try {
            const Money value = DotStrToCurr(Q(text));
            ADD_FAILURE() << "read as " << value.units() << " units";
        } catch (const AppError &error) {
            // The message must quote the rejected text, followed by its fixed phrase.
            EXPECT_TRUE(error.message().contains(u"\""_s + Q(text) + u"\" не является числом"_s))
                << error.what();
        }
    }
}

TEST(FormatsTest, DotStrToCurrRejectsWhatIsOutOfRange)
{
    // The first two sit one unit past each bound. 1e15 needs 10^19 units, and so does the last
    // text once its exponent is applied.
    const std::vector<std::string> texts = {
        "922337203685477.5808", "-922337203685477.5809", "1e15", "-1e15", "99999999999999999999",
        "1e999999999999999999", "0.00000000000000000001e35",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DotStrToCurr(Q(text)), AppError);
    }
}

TEST(FormatsTest, FormatMoneyDotRoundsToCentsHalvesAwayFromZero)
{
    struct Case {
        qint64 units;
        std::string text;
    };
    // Each unit count is rounded to cents with halves going away from zero. 50 units (0.005)
    // becomes 0.01, and 250 becomes 0.03, not the even 0.02. 49 and -49 both print 0.00 with no
    // sign.
    const std::vector<Case> cases = {
        {12345000, "1234.50"},
        {50, "0.01"},
        {-50, "-0.01"},
        {49, "0.00"},
        {-49, "0.00"},
        {0, "0.00"},
        {-12345678, "-1234.57"},
        {150, "0.02"},
        {250, "0.03"},
        {99950, "10.00"},
        {std::numeric_limits<qint64>::max(), "922337203685477.58"},
        {std::numeric_limits<qint64>::min(), "-922337203685477.58"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatMoneyDot(Money::fromUnits(c.units)).toStdString(), c.text);
    }
}

// The one format of money and of quantities on screen: the same text from a
// Money and from the double the catalogue stores, whatever the locale.
TEST(FormatsTest, ScreenFormatsGroupThousandsWithADot)
{
    struct Case {
        double value;
        std::string money;
        std::string quantity;
    };
    // Each value goes through both the double and the Money overloads, which must agree. Money is
    // rounded to cents, so 999.995 carries over to 1 000.00 and -0.001 loses its sign. A quantity
    // keeps -0.001 as it is.
    const std::vector<Case> cases = {
        {0, "0.00", "0"},
        {100, "100.00", "100"},
        {999, "999.00", "999"},
        {1000, "1 000.00", "1 000"},
        {3.5, "3.50", "3.5"},
        {0.5, "0.50", "0.5"},
        {1.25, "1.25", "1.25"},
        {0.25, "0.25", "0.25"},
        {1234.5, "1 234.50", "1 234.5"},
        {-1234.5, "-1 234.50", "-1 234.5"},
        {-3, "-3.00", "-3"},
        {999.995, "1 000.00", "999.995"},
        {12345.67, "12 345.67", "12 345.67"},
        {1234567.891, "1 234 567.89", "1 234 567.891"},
        {-0.001, "0.00", "-0.001"},
        {-100000, "-100 000.00", "-100 000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatGroupedMoney(c.value).toStdString(), c.money);
        EXPECT_EQ(FormatGroupedMoney(Money::fromDouble(c.value)).toStdString(), c.money);
        EXPECT_EQ(FormatQuantity(c.value).toStdString(), c.quantity);
        EXPECT_EQ(FormatQuantity(Money::fromDouble(c.value)).toStdString(), c.quantity);
    }
    // Beyond the money type: in full, never as an exponent.
    EXPECT_EQ(FormatGroupedMoney(1e20).toStdString(), "100 000 000 000 000 000 000.00");
    EXPECT_EQ(FormatQuantity(-1e15).toStdString(), "-1 000 000 000 000 000");
}

TEST(FormatsTest, FirstDayOfMonth)
{
    // A leap day, a year's last day and a first day that maps to itself.
    EXPECT_EQ(FirstDayOfMonth(QDate(2024, 2, 29)), QDate(2024, 2, 1));
    EXPECT_EQ(FirstDayOfMonth(QDate(2023, 12, 31)), QDate(2023, 12, 1));
    EXPECT_EQ(FirstDayOfMonth(QDate(2023, 1, 1)), QDate(2023, 1, 1));
}

TEST(FormatsTest, ExtractDelimitedFieldCountsSeparators)
{
    struct Case {
        std::string text;
        int n;
        std::string field;
    };
    // Field n lies between the n-th separator and the next one, so ";a;b;c" with n=2 gives "b".
    // When n exceeds the number of separators, the whole text comes back, as in n=4 here and "abc"
    // with n=1. An n of zero or less gives an empty field.
    const std::vector<Case> cases = {
        {";a;b;c", 1, "a"},
        {";a;b;c", 2, "b"},
        {";a;b;c", 3, "c"},
        {";a;b;c", 0, ""},
        {";a;b;c", -1, ""},
        {";a;b;c", 4, ";a;b;c"},
        {"a;;b", 1, ""},
        {"a;;b", 2, "b"},
        {"a;b;", 2, ""},
        {"abc", 1, "abc"},
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" n=" << c.n);
        EXPECT_EQ(ExtractDelimitedField(Q(c.text), c.n, u';').toStdString(), c.field);
    }
}

TEST(FormatsTest, StripForbiddenCharsRemovesExactlyTheTwenty)
{
    // The second line holds all twenty forbidden characters. The third holds letters, digits,
    // other punctuation and a tab, which must all pass through unchanged.
    EXPECT_EQ(StripForbiddenChars(u"A-1/2, \"x\""_s).toStdString(), "A-12 x");
    EXPECT_EQ(StripForbiddenChars(u"~!@$%^&*\"№;:?',./|\\`"_s).toStdString(), "");
    const QString kept = u"Тест ёЁ Zz 09 #-_+=()[]{}<> «»\t"_s;
    EXPECT_EQ(StripForbiddenChars(kept).toStdString(), kept.toStdString());
}

} // namespace
