#include "widgets/ColumnWidths.h"

#include <cstddef>
#include <cstdint>

std::vector<int> FitColumnWidths(int total, const std::vector<ColumnShare> &columns)
{
    const std::size_t count = columns.size();
    std::vector<int> widths(count);
    std::vector<bool> atMinimum(count);
    for (std::size_t c = 0; c < count; ++c)
        atMinimum[c] = columns[c].weight <= 0;
    // A column whose share falls below its minimum keeps the minimum; the others
    // share what is left, until every share holds.
    for (;;) {
        std::int64_t left = total;
        std::int64_t weights = 0;
        for (std::size_t c = 0; c < count; ++c) {
            if (atMinimum[c])
                left -= columns[c].minimum;
            else
                weights += columns[c].weight;
        }
        bool settled = true;
        if (weights > 0) {
            for (std::size_t c = 0; c < count; ++c) {
                if (!atMinimum[c] && left * columns[c].weight / weights < columns[c].minimum) {
                    atMinimum[c] = true;
                    settled = false;
                }
            }
        }
        if (!settled)
            continue;
        // Running sums keep the total exact whatever the rounding.
        std::int64_t given = 0;
        std::int64_t weightSoFar = 0;
        for (std::size_t c = 0; c < count; ++c) {
            if (atMinimum[c]) {
                widths[c] = columns[c].minimum;
                continue;
            }
            weightSoFar += columns[c].weight;
            const std::int64_t end = left * weightSoFar / weights;
            widths[c] = int(end - given);
            given = end;
        }
        return widths;
    }
}
