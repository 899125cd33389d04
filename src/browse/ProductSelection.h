#pragma once

#include "browse/ProductTable.h"
#include "core/BackgroundWork.h"
#include "db/Firebird.h"

#include <QCache>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDM;

// The search as a condition of the database's product statement ("WHERE ..."): the
// search text lower-cased and matched inside names and codes ("%" and "_" act as
// wildcards), the selected groups' code lists, the trade mark (AllMakersText or
// empty for none) and novelties.
QString BuildProductCondition(const ProductSearch &search);

// The database statement whose rows, by price descending and equal prices by code,
// are what ProductList selects for the condition; the search itself runs in memory.
QString ProductListStatement(const QString &condition);

// The main window's product list: a search over the catalogue's products, held in
// memory and brought up to date after each change of the database (reading only what
// changed), and a filter on the selected rows (stock, picture) that never queries again.
class ProductList {
public:
    explicit ProductList(TDM &dm);
    ~ProductList();

    // Starts reading the products on a thread of their own (start-up, a local file);
    // ready runs on that thread when it ends. The first use of the products waits for it.
    void StartReading(std::function<void()> ready = {});
    // Whether that read is still going on.
    bool IsReading() const;
    // Others changed the products: the next use reads what changed even though this
    // program's own change count stayed.
    void NoteChangedElsewhere() { m_changedElsewhere = true; }
    // The products in memory, brought up to date; null when they cannot be read.
    const ProductTable *Table();
    // The number of products of every group code, from the products in memory.
    QHash<qint32, int> ProductCounts();
    // Every trade mark once, as ReadMakers orders them, from the products in memory.
    QStringList Makers();

    // Selects what the search finds, reading the products again when the database
    // changed since they were read; the list stays closed if that fails.
    void Open(const ProductSearch &search);
    // Runs the last search again.
    void Reopen() { Open(m_search); }
    // Runs it again over the products brought up to date, whether this program changed
    // them or another one did.
    void ReadAgain()
    {
        m_changedElsewhere = true;
        Reopen();
    }
    void Close();
    bool IsOpen() const { return m_open; }
    const ProductSearch &Search() const { return m_search; }

    // The filter of the two check boxes; applies to the fetched rows at once.
    void SetFilter(bool stockOnly, bool withImageOnly);
    // Narrows the filter to these codes (the products the last load changed); none: no narrowing.
    void SetOnlyCodes(std::optional<QSet<QString>> codes);
    bool StockOnly() const { return m_stockOnly; }
    bool WithImageOnly() const { return m_withImageOnly; }

    // Every product read; the selection, the visible rows and the current one are indices into it.
    const std::vector<ProductListRow> &Rows() const;
    // The rows the search selected, in its order, and those of them that pass the filter.
    const std::vector<int> &Selected() const { return m_selected; }
    const std::vector<int> &Visible() const { return m_visible; }
    bool IsEmpty() const { return m_visible.empty(); }

    // The current product: an index into Rows(), -1 when none.
    int Current() const { return m_current; }
    void SetCurrent(int row);
    const ProductListRow *CurrentRow() const;
    // Makes the visible product with this code current; false when none.
    bool Locate(const QString &code);

    // The thumbnail of a row, read from the database on demand (empty when none).
    QByteArray SmallImage(const ProductListRow &row) const;
    // A product's description, read when first asked for and kept a while.
    QString Description(const QString &code) const;

private:
    // Reads the products unless what was read is still what the database holds.
    void readProductsIfChanged();
    void refilter();

    TDM &m_dm;
    ProductSearch m_search = ProductSearch::Nothing();
    bool m_open = false;
    bool m_stockOnly = false;
    bool m_withImageOnly = false;
    std::optional<QSet<QString>> m_onlyCodes;
    std::unique_ptr<ProductTable> m_table;
    bool m_changedElsewhere = false;
    // The read at start-up and what it brings.
    std::unique_ptr<BackgroundWork> m_reading;
    std::unique_ptr<ProductTable> m_readInBackground;
    std::atomic<bool> m_readingDone{false};
    QString m_middleCode;   // of the last products read: where the next read splits them
    std::vector<int> m_selected;
    std::vector<int> m_visible;
    int m_current = -1;
    mutable std::unique_ptr<FbStatement> m_descriptionQuery;
    mutable QCache<QString, QString> m_descriptions{4096};
};

// Every distinct trade mark, ordered without regard to case.
QStringList ReadMakers(TDM &dm);
