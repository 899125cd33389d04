#pragma once

#include "db/LoadHistory.h"
#include "db/PackageTrust.h"
#include "exchange/ExchangeFile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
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
    // What the catalogue knows of signed packages after this one, written with the load
    // when it completes (a stopped load may be taken again); nothing for an unsigned package.
    std::optional<PackageTrust> trust;
    // A package of at least this many product lines has the stored products compared in
    // two halves at once, each on an attachment of its own; a smaller one in one walk.
    size_t twoHalvesFrom = 10000;
};

// A package line the catalogue cannot take, or a load the engine refused; the load
// was undone. message() names the line of the exchange file and what is wrong with it
// ("Строка 57: поле 1 (код товара): «…» — длиннее 20 символов"), or only what went
// wrong when no line is to blame; detail() holds the engine's own text, if any.
class LoadError : public AppError {
public:
    LoadError(int line, const QString &what, const QString &detail = QString());
    int line() const { return m_line; }   // 0: no line is to blame

private:
    int m_line;
};

// Brings the catalogue up to date with a parsed package: groups and products
// inserted or changed where a value differs, thumbnails made from the pictures
// whose checksum changed, and, for a load that was not stopped, what the package
// no longer holds deleted. What it did to the products (added, deleted, dearer,
// cheaper, back in stock, out of stock) is recorded beside them, and the price date
// becomes today. All of it is committed at once at the end, also for a load that was
// stopped (what it did up to the stop stays): a load that fails or is killed leaves
// the catalogue as it was. Lines the catalogue cannot hold are refused before
// anything changes. Throws LoadError, or AppError when the catalogue file is read-only
// or holds a number beyond the money range.
LoadSummary LoadPackage(TDM &dm, const ExchangeData &package, const LoadOptions &options);

// Loads of earlier versions of the program committed the groups before the products,
// and marked the catalogue while they ran: a catalogue still marked was left with new
// groups beside old products by a load that was killed. The mark goes with the next
// load that completes; loads now are whole or undone and mark nothing.
bool LoadWasInterrupted(const QString &catalogue);
// What the program and vitrella-admin say of such a catalogue.
QString InterruptedLoadText();

// The sentence the window and vitrella-admin say first of a load that failed, the
// cause (LoadError's message) after it.
inline const QString LoadFailedSentence = QStringLiteral("Загрузка не завершена, каталог остался прежним.");
