#pragma once

#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <QElapsedTimer>
#include <QString>

#include <vector>

// The raw rate, rows/s: the products inserted through the data layer into a new
// catalogue at path in one transaction, the yardstick of the loads.
inline double RawInsertRate(const QString &path, const std::vector<ProductRow> &products)
{
    CreateCatalogue(path);
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    QElapsedTimer timer;
    timer.start();
    for (const ProductRow &row : products)
        dm.qryProduct.Insert(row);
    dm.CommitWrite();
    const double rate = products.size() / (timer.nsecsElapsed() / 1e9);
    dm.Disconnect();
    return rate;
}
