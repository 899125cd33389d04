#pragma once

#include "core/Money.h"
#include "db/Firebird.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TDM;

// The first entry of the trade-mark box: no trade mark chosen.
inline const QString AllMakersText = QStringLiteral("Все торговые марки");

// Whether the search is about to list the whole catalogue and must ask first.
bool NeedsWholeCatalogueConfirmation(bool rootSelected, const QString &searchText, const QString &maker);

// The condition of the product list ("WHERE ..."): the search text lower-cased and
// matched inside names and codes ("%" and "_" act as wildcards), the selected
// groups' code lists, the trade mark (AllMakersText or empty for none) and novelties.
QString BuildProductCondition(const QString &searchText, const QStringList &groupCodeLists, const QString &maker,
                              bool newOnly);

// The complete statement of the product list for a condition.
QString ProductListStatement(const QString &condition);

// The condition the product list holds before the first search: it selects nothing.
inline const QString NothingCondition = QStringLiteral("WHERE CODE IN (NULL)");

// The status text every product carries: "Под заказ", "Временно отсутствует", "Новинка!" or empty.
QString ProductStatusText(qint16 isOrder, double rest, qint16 isNew);

// One row of the product list: every column but the large picture.
struct ProductListRow {
    QString name;
    QString code;
    QString description;
    FbBlobId smallImage;        // read on demand: a catalogue may hold tens of thousands
    qint32 productGroupCode = 0;
    double price = 0;
    QString maker;
    qint16 isStock = 0;
    qint16 isOrder = 0;
    double quantityPack = 0;
    QString checksum;
    QDate updateDate;
    double rest = 0;
    QString barcode;
    qint16 isNew = 0;
    QString comment;            // the status text

    bool hasImage() const { return !smallImage.isNull(); }
    bool passesStockFilter() const { return (rest != 0) || isOrder != 0; }
};

// The main window's product list: one statement over PRODUCTS whose condition
// changes with every search, and a client-side filter on the fetched rows
// (stock, picture) that never queries again.
class ProductList {
public:
    explicit ProductList(TDM &dm);

    // Runs the statement with this condition; the list stays closed if it fails.
    void Open(const QString &condition);
    // Runs the last statement again.
    void Reopen() { Open(m_condition); }
    void Close();
    bool IsOpen() const { return m_open; }
    const QString &Condition() const { return m_condition; }

    // The filter of the two check boxes; applies to the fetched rows at once.
    void SetFilter(bool stockOnly, bool withImageOnly);
    bool StockOnly() const { return m_stockOnly; }
    bool WithImageOnly() const { return m_withImageOnly; }

    // All fetched rows, in the statement's order, and the indices of those that pass the filter.
    const std::vector<ProductListRow> &Rows() const { return m_rows; }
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

private:
    void refilter();

    TDM &m_dm;
    QString m_condition = NothingCondition;
    bool m_open = false;
    bool m_stockOnly = false;
    bool m_withImageOnly = false;
    std::vector<ProductListRow> m_rows;
    std::vector<int> m_visible;
    int m_current = -1;
};

// One row of the list view's table: a copy of a product list row taken when the
// table is filled, plus the basket columns.
struct ListProductRow {
    QString code;
    QString name;
    Money price;
    double quantityPack = 0;
    QString description;
    QString comment;
    QString maker;
    bool isStock = false;
    bool isShowImage = false;
    double rest = 0;
    FbBlobId smallImage;
    Money quantityBasket;
    Money pack;
    Money priceAllBasket;
};

// Copies the visible rows of the product list, in order.
std::vector<ListProductRow> FillListRows(const ProductList &products);

// Every distinct trade mark, ordered without regard to case.
QStringList ReadMakers(TDM &dm);
