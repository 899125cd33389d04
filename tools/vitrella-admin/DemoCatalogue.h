#pragma once

#include <QString>

struct DemoOptions {
    int products = 80;
    int groups = 10;
    // How many different pictures to draw; products share them round-robin.
    int pictures = 80;
};

// Fills a new, empty catalogue with a company, a group tree and products with
// pictures made by the program's own picture rules. Throws AppError on failure.
void FillDemoCatalogue(const QString &path, const DemoOptions &options);
