#pragma once

#include "db/LoadHistory.h"
#include "exchange/ExchangeFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class TDM;

// Where a load stands, for its progress bar and label.
struct LoadProgress {
    int position = 0;
    int maximum = 0;
    QString step;
};

struct LoadSummary {
    bool completed = false;   // false: stopped by the user
    int processed = 0;        // product lines
    int added = 0;            // new products
    int pictures = 0;         // pictures that arrived
    LoadChanges changes;      // what the load did, as it is recorded in the catalogue
};

struct LoadOptions {
    bool loadImages = true;
    // The bytes of a package picture by its file name; nothing when it cannot be had.
    std::function<std::optional<QByteArray>(const QString &pictureName)> fetchPicture;
    // Called after every line; false stops the load after that line.
    std::function<bool(const LoadProgress &)> progress;
};

// Brings the catalogue up to date with a parsed package: groups and products
// inserted or changed where a value differs, thumbnails made from the pictures
// whose checksum changed, and, for a load that was not stopped, what the package
// no longer holds deleted. What it did to the products (added, deleted, dearer,
// cheaper, back in stock, out of stock) is recorded beside them, also for a load
// that was stopped. The price date becomes today and everything is committed. A failure throws after undoing the load's product changes (the
// groups, committed when their section ends, stay).
LoadSummary LoadPackage(TDM &dm, const ExchangeData &package, const LoadOptions &options);

// A load that was started and did not end (the program was killed or the machine
// went down) leaves a mark beside the catalogue until a later load completes or
// fails cleanly, so that the next start can say so.
bool LoadWasInterrupted(const QString &catalogue);
