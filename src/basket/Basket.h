#pragma once

#include "basket/NameValueList.h"
#include "core/Money.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// One line of the basket: a product and how many of it the customer orders.
struct BasketLine {
    QString code;
    QString name;
    Money price;
    Money quantity;          // pieces; kept a whole number, 0 or more
    bool isDelete = false;   // marked for deletion: counts nowhere
    Money quantityPack;      // pieces per pack; 1 when the product has none
    qint32 pack = 0;         // whole packs: quantity / quantityPack truncated
    QByteArray smallImage;
    Money rest;
    // The supplier withdrew the product: the line is shown with what was last known
    // of it, but counts nowhere and is never ordered. Only lines of Withdrawn() have it.
    bool withdrawn = false;
    // The pieces per pack before a rebuild found another pack size; 0 when unchanged.
    // Cleared when the customer sets the line's quantity again.
    Money packBefore;

    Money priceAll() const { return price * quantity; }
};

struct BasketTotals {
    int lineCount = 0;
    qint64 quantityTotal = 0;
    qint64 packTotal = 0;
    Money amountTotal;
};

// What the basket needs to know of a catalogue product.
struct BasketProduct {
    QString code;
    QString name;
    double price = 0;
    double quantityPack = 0;   // 0: not sold in packs
    double rest = 0;
    QByteArray smallImage;
};

// The quantity rule for every quantity written into the basket or its list-view
// columns: the balloon text when the value is refused, nothing when it is taken.
std::optional<QString> QuantityRuleError(Money value);
// The heading entries of a text order opened as the basket: names, not products.
inline const QStringList OrderHeadingNames = {QStringLiteral("Partner"), QStringLiteral("Date"), QStringLiteral("Touch"),
                                              QStringLiteral("Phone")};

// What a rebuild found changed in lines that were in the basket before it.
struct BasketReloadChanges {
    int withdrawn = 0;     // lines whose product is no longer in the catalogue
    int packChanged = 0;   // lines whose product has another pack size
};
// "; в корзине сняты с продажи: 1; в корзине изменилась упаковка: 2" for the load's
// message; empty when nothing changed.
QString BasketReloadChangesText(const BasketReloadChanges &changes);

// The most pieces of one product: what a pack count and the grids can show.
inline constexpr qint64 MaxBasketQuantity = 999'999'999;
// The title of that balloon.
inline const QString QuantityRuleTitle = QStringLiteral("Неверное значение");

// The basket: lines in the order they were made, the entries of the basket file
// (the authority for that file) and the unit of the last entry. Every change of a
// line is written to the file at once; a refused quantity changes nothing.
// Operations that take a quantity return the quantity rule's text when they
// refuse it; a failure to write the file throws AppError with the change kept in
// memory.
class Basket {
public:
    explicit Basket(QString filePath = QString());

    const QString &FilePath() const { return m_filePath; }
    const std::vector<BasketLine> &Lines() const { return m_lines; }
    // Lines whose product the supplier withdrew, in file order: the customer's entries,
    // kept in the file until removed, outside every total, order and print.
    const std::vector<BasketLine> &Withdrawn() const { return m_withdrawn; }
    const NameValueList &Entries() const { return m_entries; }
    // No line at all, withdrawn ones included.
    bool IsEmpty() const { return m_lines.empty() && m_withdrawn.empty(); }
    // The first line of this code (exact comparison), -1 when none. A look-up by hash.
    int Find(const QString &code) const;
    // Whether some code has more than one line (an older file may name a product twice).
    bool HasRepeatedCodes() const { return size_t(m_lineOfCode.size()) != m_lines.size(); }
    // Pieces of an unmarked line with a quantity other than 0, else nothing:
    // what the list view shows as "in the basket".
    std::optional<Money> ListQuantity(const QString &code) const;
    // Its packs beside them, nothing where ListQuantity gives nothing.
    std::optional<qint64> ListPacks(const QString &code) const;
    BasketTotals Totals() const;

    // Adds pieces of a product: a marked line takes the quantity and loses its
    // mark, an unmarked one adds it, a missing one is made.
    std::optional<QString> AddToBasket(const BasketProduct &product, Money quantity);
    // AddToBasket for each item in turn, the file written once at the end; the
    // refusal of each item, in order (nothing for one that was added).
    std::vector<std::optional<QString>> AddAll(const std::vector<std::pair<BasketProduct, Money>> &items);
    // One pack (one piece for a product without packs), as the card button does.
    std::optional<QString> AddPack(const BasketProduct &product);
    // The pieces of a line, typed in the basket grid (or the quantity panel,
    // which also clears the mark).
    std::optional<QString> SetQuantity(int line, Money quantity, bool clearMark = false);
    // The packs of a line: pieces become packs × pieces per pack.
    std::optional<QString> SetPacks(int line, qint64 packs, bool clearMark = false);
    void SetMarked(int line, bool marked);
    // The list view's "В корзине шт" of a product (empty: no value): makes or
    // changes its line; an empty or 0 quantity keeps an existing line with 0.
    // The value the list shows already changes nothing: it is what an editor
    // leaving its cell untouched reports, and must not unmark a line or turn
    // pieces into whole packs.
    std::optional<QString> SetFromList(const BasketProduct &product, std::optional<Money> quantity);
    // The list view's "В корзине уп" of a product, by the same rule.
    std::optional<QString> SetPacksFromList(const BasketProduct &product, std::optional<qint64> packs);

    // Removes every line and entry and deletes the basket file.
    void Clear();
    // Removes the marked lines and their entries.
    void DeleteMarked();
    // Removes the withdrawn lines and their entries.
    void RemoveWithdrawn();

    // Rebuilds the lines from the basket file, taking each product afresh from the
    // catalogue through lookup. An entry whose code is not in the catalogue keeps its
    // entry and, when it holds a quantity, becomes a withdrawn line that shows what
    // the basket last knew of the product, else what withdrawnLookup knows (the last
    // load's record of deleted products), else only its code. A line whose pack size
    // differs from the one it had before is marked with the old size. Stops at the
    // first entry of a catalogue product whose quantity is not a number or breaks the
    // rule, keeping the lines made before it, and returns the error text then.
    using ProductLookup = std::function<std::optional<BasketProduct>(const QString &code)>;
    std::optional<QString> Reload(const ProductLookup &lookup, const ProductLookup &withdrawnLookup = {});
    // What the last Reload changed in the lines that were there before it.
    const BasketReloadChanges &LastReloadChanges() const { return m_reloadChanges; }

    // The unit of the last quantity entry: packs or pieces.
    bool LastEntryInPacks = false;

private:
    BasketLine makeLine(const BasketProduct &product) const;
    // A line for a code the catalogue no longer has: as the basket last showed it
    // (known), else as withdrawnLookup knows it, else its code alone.
    BasketLine withdrawnLine(const QString &code, const BasketLine *known, const ProductLookup &withdrawnLookup) const;
    std::optional<QString> writeQuantity(BasketLine &line, Money quantity);
    void setEntry(const BasketLine &line);
    void commit(const BasketLine &line);
    // Adds without writing the file.
    std::optional<QString> add(const BasketProduct &product, Money quantity);
    void save();
    // The index of the lines by code, made again after a change of many lines;
    // indexLast takes in a line just appended.
    void reindex();
    void indexLast();

    QString m_filePath;
    std::vector<BasketLine> m_lines;
    QHash<QString, int> m_lineOfCode;   // the first line of each code
    std::vector<BasketLine> m_withdrawn;
    BasketReloadChanges m_reloadChanges;
    NameValueList m_entries{Qt::CaseSensitive};   // two products whose codes differ in case are two entries
};
