#pragma once

#include "TestSupport.h"

#include "db/CatalogueDatabase.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

// A new, empty catalogue in a temporary folder, and a data module on it.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file(QStringLiteral("Vitrella.fdb"));
        CreateCatalogue(path);
        dm.DatabaseName = path;
    }

    // A second, independent look at the file: what is really committed.
    QVariantList committed(const QString &sql)
    {
        FbDatabase other;
        other.connect(path);
        FbTransaction read(other, FbTransaction::Kind::Read);
        FbStatement query(read, sql);
        query.open(read);
        QVariantList row;
        if (query.fetch())
            for (int i = 0; i < query.columnCount(); ++i)
                row.append(query.value(i));
        query.close();
        read.commit();
        return row;
    }

    TestDir dir;
    QString path;
    TDM dm;
};
