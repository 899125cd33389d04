#pragma once

#include <vector>

// How a grid column takes its part of the grid's width.
struct ColumnShare {
    int weight;    // share of the width beyond the minimums; 0: exactly its minimum
    int minimum;   // narrowest width that still shows its content
};

// Widths proportional to the weights, none below its minimum, summing to total
// exactly. When total cannot hold every minimum, each column gets its minimum
// (their sum is then more than total, and the grid scrolls sideways).
std::vector<int> FitColumnWidths(int total, const std::vector<ColumnShare> &columns);
