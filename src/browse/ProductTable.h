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
    // The texts first and the small numbers last: no room lost between them.
    QString name;
    QString code;
    QString maker;
    FbBlobId smallImage;        // read on demand: a catalogue may hold tens of thousands
    double price = 0;
    double quantityPack = 0;
    double rest = 0;
    qint32 productGroupCode = 0;
    qint16 isStock = 0;
    qint16 isOrder = 0;
    qint16 isNew = 0;

    // The status text, made when asked for rather than held by every row.
    QString comment() const { return ProductStatusText(isOrder, rest, isNew); }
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
    void SetUpper(QChar character, QChar upper);
    bool Holds(QChar c) const { return m_lower[c.unicode()] != 0; }
    QChar Lower(QChar c) const { return QChar(m_lower[c.unicode()] ? m_lower[c.unicode()] : c.unicode()); }
    QChar Upper(QChar c) const { return QChar(m_upper[c.unicode()] ? m_upper[c.unicode()] : c.unicode()); }

private:
    std::vector<char16_t> m_lower;   // by character; 0 for one the code page does not hold
    std::vector<char16_t> m_upper;   // the same for the database's UPPER
};

// Whether text, lowered, matches an SQL LIKE pattern without an escape character:
// "%" stands for any run of characters, "_" for any one.
bool SqlLikeMatches(QStringView text, QStringView pattern, const DatabaseLowering &lowering);

// Where a read of the products stood: the catalogue it read and the oldest transaction
// still open when it began. Every change committed after the read is one of that
// transaction's or of a later one, so the next read needs only rows whose record
// version is that old or newer.
struct ProductReadMark {
    QString database;          // the file's name and creation time: a file replaced starts again
    qint64 oldestActive = -1;  // -1: unknown, the next read reads everything
    bool operator==(const ProductReadMark &) const = default;
};

// Compares two codes as the database orders them: by the bytes of the catalogue's
// code page, the shorter one padded with blanks.
int CompareCodes(QStringView a, QStringView b);

// Every product of the catalogue in memory, in the order of their codes, as one read
// of the database left them; a search runs over it without a query. Names and codes
// are lowered the way the database lowers them, so the search selects exactly what
// the database's own comparison would.
class ProductTable {
public:
    // Reads every product; the table is what the database holds at this change count.
    // The products below and above a code near the middle of the catalogue's (an
    // earlier table's MiddleCode(), or asked of the database when empty) are read at once.
    static std::unique_ptr<ProductTable> Read(TDM &dm, QString middleCode = QString());
    // The same on attachments of its own only (a local file), so that it may run on
    // another thread while the program goes on with its own; throws DbError when it cannot.
    // changeCount is the program's change count when it began.
    static std::unique_ptr<ProductTable> ReadApart(const QString &catalogue, quint64 changeCount);

    // Brings the table to what the database holds now: the products changed since the
    // last read are read again, new ones put in their place by code and deleted ones
    // dropped. False, with the table as it was, when what changed cannot be told (then
    // the whole table is to be read again); throws DbError when the catalogue cannot be read.
    bool ReadChanges(TDM &dm);

    const std::vector<ProductListRow> &Rows() const { return m_rows; }
    quint64 ChangeCount() const { return m_changeCount; }
    // The code of the middle row; empty for an empty table.
    QString MiddleCode() const;

    // The rows the search selects, by price descending (no price last), equal prices
    // by code.
    std::vector<int> Select(const ProductSearch &search) const;

    // Every trade mark once (exactly as stored, so "ACME" and "acme" are two), ordered as
    // the database orders them by UPPER.
    QStringList Makers() const;
    // The number of products of every group code (those without a group not counted).
    QHash<qint32, int> ProductCounts() const;
    // The row of a code, exactly as stored; -1 when none.
    int FindCode(QStringView code) const;
    // A row's barcode; empty when it has none.
    QString Barcode(int row) const;

private:
    bool holdsEveryCharacter(QStringView text) const;
    // Whether row a comes before row b in the search's order of prices.
    bool pricedBefore(int a, int b) const;
    // Every row in that order, made when first needed after a change.
    const std::vector<int> &byPrice() const;
    void forgetPriceOrder();
    // Keeps the price order after these rows changed (-1: rows added or removed).
    void keepPriceOrder(const std::vector<int> &replaced);

    // What NULL columns the database's comparisons see, which the rows show as empty or 0.
    struct Facts {
        bool nameNull = false;
        bool groupNull = false;
        bool priceNull = false;
        bool makerNull = false;
    };
    // Where a row's barcode lies in the table's buffer of barcodes (Windows-1251 bytes).
    struct BarcodeSpan {
        quint32 start = 0;
        quint32 length = 0;
    };

    // Rows read in code order, with their facts and barcodes.
    struct Part {
        std::vector<ProductListRow> rows;
        std::vector<Facts> facts;
        std::vector<BarcodeSpan> barcodes;
        QByteArray barcodeBytes;

        void read(FbStatement &query, FbTransaction &transaction);
        void append(Part &&other);
        // Into the database's order of codes.
        void sortByCode();
        // Part of the products, on an attachment of its own that carries the catalogue's bytes.
        static Part readHalf(const QString &catalogue, const QString &condition, const QString &middleCode);
        // The lower half and the upper one read at once; nothing when either fails.
        static std::optional<Part> readInTwoHalves(const QString &catalogue, const QString &middleCode);
    };
    // Every product, on the transaction's attachment or, where they can be, in two
    // halves at once around middleCode (asked of the database when empty).
    void readWhole(FbTransaction &transaction, const QString &catalogue, QString middleCode);
    void take(Part &&whole);
    // Puts the changed rows (in code order) in place of the stored ones of their codes, or
    // between them when new.
    // The rows replaced; -1 among them when rows were added.
    std::vector<int> merge(Part &&changed);
    // Drops the rows whose codes the database no longer holds.
    void dropDeleted(FbTransaction &transaction);
    void moveRow(size_t from, size_t to);

    std::vector<ProductListRow> m_rows;
    std::vector<Facts> m_facts;
    std::vector<BarcodeSpan> m_barcodes;
    QByteArray m_barcodeBytes;
    DatabaseLowering m_lowering;
    quint64 m_changeCount = 0;
    ProductReadMark m_mark;
    mutable std::vector<int> m_byPrice;   // empty until first needed
};
