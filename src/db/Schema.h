#pragma once

#include <QString>
#include <QStringList>

// The catalogue's tables, as statements to run in order on a new database.
QStringList CatalogueSchema();

// Creates a new, empty catalogue at path: the tables and the single ENTERPRISE row
// (READONLY 0, FORMATORDER 0, SHOWCHILDGROUPPRODUCTS 0). Refuses to overwrite an
// existing file; throws AppError or DbError, leaving no half-made file behind.
void CreateCatalogue(const QString &path);
