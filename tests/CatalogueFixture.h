#pragma once

#include "TestSupport.h"

#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <memory>

// A new empty catalogue, Vitrella.fdb in the folder, created and connected as the
// program connects to its own.
inline std::unique_ptr<TDM> ConnectNewCatalogue(const TestDir &dir)
{
    const QString path = dir.file(QStringLiteral("Vitrella.fdb"));
    CreateCatalogue(path);
    auto dm = std::make_unique<TDM>();
    dm->DatabaseName = path;
    dm->Connect();
    return dm;
}
