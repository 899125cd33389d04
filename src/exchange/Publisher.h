#pragma once

#include "net/FtpUploader.h"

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
    QString directory;   // where the package is written
    QDate since;         // pictures whose update date is on or after it go along
    // Puts a written file into the FTP folder of a connected session; empty when the
    // package goes to the directory only.
    std::function<UploadResult(const QString &file)> upload;
    std::function<void(const QString &step)> step;
    // Called now and then during the long parts, so that a window keeps painting.
    std::function<void()> keepAlive;
};

struct PublishSummary {
    int products = 0;
    int pictures = 0;
};

// Whether the catalogue holds any product, which publishing needs.
bool CatalogueHasProducts(TDM &dm);

// Writes the catalogue's update package into the directory: the pictures changed
// since the date, then "vitr.7z" holding "vitr.txt" (whose loose copy is removed).
// Throws AppError ("Нет данных для выгрузки" for a catalogue without products).
PublishSummary PublishPackage(TDM &dm, const PublishOptions &options);
