#pragma once

#include "db/Firebird.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class TDM;

// The first entry of the trade-mark box: no trade mark chosen.
inline const QString AllMakersText = QStringLiteral("Все торговые марки");

// The status text every product carries: "Под заказ", "Временно отсутствует", "Новинка!" or empty.
QString ProductStatusText(qint16 isOrder, double rest, qint16 isNew);

// One product as the views show it.
struct ProductListRow {
    QString name;
    QString code;
    FbBlobId smallImage;        // read on demand: a catalogue may hold tens of thousands
    qint32 productGroupCode = 0;
    double price = 0;
    QString maker;
    qint16 isStock = 0;
    qint16 isOrder = 0;
    double quantityPack = 0;
    double rest = 0;
    qint16 isNew = 0;
    QString comment;            // the status text

    bool hasImage() const { return !smallImage.isNull(); }
    bool passesStockFilter() const { return (rest != 0) || isOrder != 0; }
};

// What the product list selects: products whose name or code holds the search text
// ("%" and "_" act as wildcards), in the selected groups, of the trade mark and,
// when asked, novelties only.
struct ProductSearch {
    QString text;
    QStringList groupCodeLists;   // the tree's lists of quoted group codes: "'12','15'"
    QString maker;                // AllMakersText or empty: any trade mark
    bool newOnly = false;
    bool nothing = false;         // selects no product: the list before the first search

    static ProductSearch Nothing()
    {
        ProductSearch search;
        search.nothing = true;
        return search;
    }
    bool operator==(const ProductSearch &) const = default;
};

// How the catalogue's database lowers each character its code page holds; any
// other character is not held.
class DatabaseLowering {
public:
    DatabaseLowering();
    void Set(QChar character, QChar lowered);
    bool Holds(QChar c) const { return m_lower[c.unicode()] != 0; }
    QChar Lower(QChar c) const { return QChar(m_lower[c.unicode()] ? m_lower[c.unicode()] : c.unicode()); }

private:
    std::vector<char16_t> m_lower;   // by character; 0 for one the code page does not hold
};

// Whether text, lowered, matches an SQL LIKE pattern without an escape character:
// "%" stands for any run of characters, "_" for any one.
bool SqlLikeMatches(QStringView text, QStringView pattern, const DatabaseLowering &lowering);

// Every product of the catalogue in memory, in the order of their codes, as one read
// of the database left them; a search runs over it without a query. Names and codes
// are lowered the way the database lowers them, so the search selects exactly what
// the database's own comparison would.
class ProductTable {
public:
    // Reads every product; the table is what the database holds at this change count.
    // The products below and above a code near the middle of the catalogue's (an
    // earlier table's MiddleCode(), or asked of the database when empty) are read at once.
    static std::shared_ptr<const ProductTable> Read(TDM &dm, QString middleCode = QString());

    const std::vector<ProductListRow> &Rows() const { return m_rows; }
    quint64 ChangeCount() const { return m_changeCount; }
    // The code of the middle row; empty for an empty table.
    QString MiddleCode() const;

    // The rows the search selects, by price descending (no price last), equal prices
    // by code.
    std::vector<int> Select(const ProductSearch &search) const;

private:
    bool holdsEveryCharacter(QStringView text) const;

    // What NULL columns the database's comparisons see, which the rows show as empty or 0.
    struct Facts {
        bool nameNull = false;
        bool groupNull = false;
        bool priceNull = false;
        bool makerNull = false;
    };

    // Rows read in code order, with their facts.
    struct Part {
        std::vector<ProductListRow> rows;
        std::vector<Facts> facts;

        void read(FbStatement &query, FbTransaction &transaction);
        // Part of the products, on an attachment of its own that carries the catalogue's bytes.
        static Part readHalf(const QString &catalogue, const QString &condition, const QString &middleCode);
        // The lower half and the upper one read at once; nothing when either fails.
        static std::optional<Part> readInTwoHalves(const QString &catalogue, const QString &middleCode);
    };

    std::vector<ProductListRow> m_rows;
    std::vector<Facts> m_facts;
    DatabaseLowering m_lowering;
    quint64 m_changeCount = 0;
};
