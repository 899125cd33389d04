#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class FbDatabase;
class TDM;

// What an update load did to one product.
enum class ChangeKind {
    Added = 1,
    Removed = 2,
    Dearer = 3,
    Cheaper = 4,
    BackInStock = 5,
    OutOfStock = 6,
};

struct ProductChange {
    ChangeKind kind = ChangeKind::Added;
    QString code;
    QString name;
    double oldValue = 0;   // the price before, or the stock before
    double newValue = 0;
};

// Everything one load changed, as it was recorded when it ended.
struct LoadChanges {
    int number = 0;
    QDateTime loaded;
    std::vector<ProductChange> changes;

    int Count(ChangeKind kind) const;
    // The codes of the products still in the catalogue that the load changed.
    QSet<QString> ChangedCodes() const;
    // The price changes by code.
    QHash<QString, ProductChange> PriceChanges() const;
};

// "новых 3, удалено 1, подорожало 120, подешевело 80, снова в наличии 5, закончилось 2":
// every kind with its count, "изменений нет" when there is none.
QString ChangeCountsText(const LoadChanges &load);

// The catalogue keeps the changes of its last loads in a table of its own, made
// when the first load needs it, so catalogues made before keep working.
constexpr int KeptLoads = 10;

// Makes the table when the catalogue has none yet, in a transaction of its own;
// true when it made it.
bool EnsureLoadHistoryTable(FbDatabase &database);
// Drops the table again in the data module's write transaction and commits: the first
// load of a catalogue made before, undone in that transaction, leaves it as it was.
void DropLoadHistoryTable(TDM &dm);

// Records a load's changes in the load's own write transaction, and forgets all
// but the last KeptLoads loads.
void RecordLoadChanges(TDM &dm, const QDateTime &loaded, const std::vector<ProductChange> &changes);

// The last load's changes; nothing when no load was recorded (or the catalogue has no table).
std::optional<LoadChanges> ReadLastLoadChanges(TDM &dm);
