#include "widgets/ColumnWidths.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

int Sum(const std::vector<int> &widths)
{
    return std::accumulate(widths.begin(), widths.end(), 0);
}

TEST(ColumnWidthsTest, SharesFollowTheWeightsAndFillTheWidthExactly)
{
    const struct {
        int total;
        std::vector<ColumnShare> columns;
        std::vector<int> expected;
    } cases[] = {
        {600, {{1, 0}, {2, 0}, {3, 0}}, {100, 200, 300}},
        {100, {{1, 0}, {1, 0}, {1, 0}}, {33, 33, 34}},              // rounding never loses a pixel
        {600, {{1, 150}, {2, 0}, {3, 0}}, {150, 180, 270}},         // a minimum holds, the rest share
        {600, {{0, 100}, {1, 0}, {1, 0}}, {100, 250, 250}},         // weight 0: exactly its minimum
        {300, {{1, 80}, {1, 90}, {10, 100}}, {80, 90, 130}},        // two minimums in a row
        {200, {{1, 100}, {1, 100}, {1, 100}}, {100, 100, 100}},     // too narrow: minimums, the grid scrolls
    };
    for (const auto &c : cases) {
        const std::vector<int> widths = FitColumnWidths(c.total, c.columns);
        EXPECT_EQ(widths, c.expected) << "total " << c.total;
        int minimums = 0;
        for (const ColumnShare &column : c.columns)
            minimums += column.minimum;
        if (minimums <= c.total)
            EXPECT_EQ(Sum(widths), c.total);
        for (size_t i = 0; i < widths.size(); ++i)
            EXPECT_GE(widths[i], c.columns[i].minimum);
    }
}

} // namespace
