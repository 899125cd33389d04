#pragma once

#include "app/Uploader.h"

#include <QDate>
#include <QString>

#include <functional>

class FbStatement;
class TDM;
struct ProductRow;

// The product columns a package carries, first in every select that feeds it,
// and the reading of them from the current row.
extern const QString PackageProductColumns;
ProductRow ReadPackageColumns(const FbStatement &query);

struct PublishOptions {
    QString directory;             // where the package is written
    QDate since;                   // pictures whose update date is on or after it go along
    Uploader *uploader = nullptr;  // with a connected uploader, every file also goes to its FTP folder
    std::function<void(const QString &step)> step;
};

struct PublishSummary {
    int products = 0;
    int pictures = 0;
};

// Writes the catalogue's update package into the directory: the pictures changed
// since the date, then "vitr.7z" holding "vitr.txt" (whose loose copy is removed).
// Throws AppError ("Нет данных для выгрузки" for a catalogue without products).
PublishSummary PublishPackage(TDM &dm, const PublishOptions &options);
