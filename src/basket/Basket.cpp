/*
 * Keeps the customer's order basket as lines mirrored into a name-value file, with one entry per
 * product code whose value is the quantity plus an optional deletion-mark suffix. m_lineOfCode
 * maps each code to the index of its first line; whenever m_lines changes it must be rebuilt by
 * reindex or extended by indexLast. Each quantity goes through writeQuantity, which checks the
 * rules and that the order's sum still fits; setEntry then updates the entry, and save writes the
 * file. AddAll and Reload write only once for many changes. Reload rebuilds the lines from the
 * file through catalogue lookups, keeps unknown codes as withdrawn lines and counts pack-size
 * changes.
 */
#include "basket/Basket.h"

#include <limits>

#include "core/AppError.h"
#include "core/Formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString MarkedSuffix = QStringLiteral("IsDelete");

} // namespace

std::optional<QString> QuantityRuleError(Money value)
{
    if (value < Money())
        return QStringLiteral("Количество не может быть отрицательным");
    if (value > Money::fromInt(MaxBasketQuantity))
        return QStringLiteral("Количество не может быть больше 999 999 999");
    // A fraction is detected by a point or comma in the value's dot-string text.
    const QString text = FloatToDotStr(value.toDouble());
    if (text.contains(u',') || text.contains(u'.'))
        return QStringLiteral("Количество должно быть целым числом");
    return std::nullopt;
}

Basket::Basket(QString filePath) : m_filePath(std::move(filePath)) {}

int Basket::Find(const QString &code) const
{
    // -1 when no line has the code.
    return m_lineOfCode.value(code, -1);
}

void Basket::reindex()
{
    m_lineOfCode.clear();
    m_lineOfCode.reserve(qsizetype(m_lines.size()));
    // From the last line back, so that the first line of a code is the one kept.
    for (size_t i = m_lines.size(); i-- > 0;)
        m_lineOfCode.insert(m_lines[i].code, int(i));
}

void Basket::indexLast()
{
    // Precondition: m_lines is non-empty, because this is called right after a push_back.
    if (!m_lineOfCode.contains(m_lines.back().code))   // an earlier line of the code stays the one found
        m_lineOfCode.insert(m_lines.back().code, int(m_lines.size() - 1));
}

std::optional<Money> Basket::ListQuantity(const QString &code) const
{
    const int index = Find(code);
    if (index < 0)
        return std::nullopt;
    const BasketLine &line = m_lines[size_t(index)];
    // A marked line or a zero quantity counts as absent from the list.
    if (line.isDelete || line.quantity.isZero())
        return std::nullopt;
    return line.quantity;
}

std::optional<qint64> Basket::ListPacks(const QString &code) const
{
    if (!ListQuantity(code))
        return std::nullopt;
    // Find is known to succeed here because ListQuantity has just found the line.
    return m_lines[size_t(Find(code))].pack;
}

BasketTotals Basket::Totals() const
{
    BasketTotals totals;
    for (const BasketLine &line : m_lines) {
        // Marked lines count toward none of the totals.
        if (line.isDelete)
            continue;
        ++totals.lineCount;
        // Only whole units are summed, since the integer division drops any fraction.
        totals.quantityTotal += line.quantity.units() / Money::Scale;
        totals.packTotal += line.pack;
        totals.amountTotal += line.priceAll();
    }
    return totals;
}

BasketLine Basket::makeLine(const BasketProduct &product) const
{
    BasketLine line;
    line.code = product.code;
    line.name = product.name;
    line.price = Money::fromDouble(product.price);
    line.quantityPack = PackSize(product.quantityPack);   // a product not sold in packs: one piece
    line.rest = Money::fromDouble(product.rest);
    line.smallImage = product.smallImage;
    return line;
}

std::optional<QString> Basket::writeQuantity(BasketLine &line, Money quantity)
{
    if (auto refused = QuantityRuleError(quantity))
        return refused;
    // The line's sum and the whole order's must stay within what a sum can hold.
    try {
        // The total is discarded: it is computed so that a sum too large for Money raises AppError
        // here. Lines with the same code are left out, since this line replaces them.
        Money total = line.price * quantity;
        for (const BasketLine &other : m_lines)
            if (&other != &line && other.code != line.code && !other.isDelete)
                total += other.priceAll();
    } catch (const AppError &) {
        return QStringLiteral("Сумма заказа с таким количеством слишком велика");
    }
    // pack is stored as qint32, so a pack count beyond its range is refused even when the quantity
    // itself passed the rules.
    if (PacksOf(quantity, line.quantityPack) > std::numeric_limits<qint32>::max())
        return QStringLiteral("Количество не может быть больше 999 999 999");
    line.quantity = quantity;
    line.pack = qint32(PacksOf(quantity, line.quantityPack));
    line.packBefore = Money();   // the customer has chosen the quantity for the new pack size
    return std::nullopt;
}

std::optional<QString> Basket::AddToBasket(const BasketProduct &product, Money quantity)
{
    if (auto refused = add(product, quantity))
        return refused;
    save();
    return std::nullopt;
}

std::vector<std::optional<QString>> Basket::AddAll(const std::vector<std::pair<BasketProduct, Money>> &items)
{
    std::vector<std::optional<QString>> refusals;
    refusals.reserve(items.size());
    for (const auto &[product, quantity] : items)
        refusals.push_back(add(product, quantity));
    save();   // once for them all
    return refusals;
}

std::optional<QString> Basket::add(const BasketProduct &product, Money quantity)
{
    const int index = Find(product.code);
    if (index >= 0) {
        // The change is made on a copy, so a refused quantity leaves the stored line untouched. A
        // marked line restarts from the added amount: marked 5 plus 3 gives 3, unmarked 5 plus 3
        // gives 8.
        BasketLine changed = m_lines[size_t(index)];
        const Money total = changed.isDelete ? quantity : changed.quantity + quantity;
        if (auto refused = writeQuantity(changed, total))
            return refused;
        changed.isDelete = false;
        m_lines[size_t(index)] = changed;
        // Only the entry is set here; AddToBasket and AddAll do the saving.
        setEntry(m_lines[size_t(index)]);
        return std::nullopt;
    }
    BasketLine line = makeLine(product);
    if (auto refused = writeQuantity(line, quantity))
        return refused;
    m_lines.push_back(line);
    indexLast();
    setEntry(m_lines.back());
    return std::nullopt;
}

std::optional<QString> Basket::AddPack(const BasketProduct &product)
{
    // A pack adds PackSize pieces; LastEntryInPacks changes only when the add succeeded.
    const auto refused = AddToBasket(product, PackSize(product.quantityPack));
    if (!refused)
        LastEntryInPacks = true;
    return refused;
}

std::optional<QString> Basket::SetQuantity(int index, Money quantity, bool clearMark)
{
    // at() rejects an out-of-range index before anything is changed.
    BasketLine changed = m_lines.at(size_t(index));
    if (auto refused = writeQuantity(changed, quantity))
        return refused;
    if (clearMark)
        changed.isDelete = false;
    m_lines[size_t(index)] = changed;
    LastEntryInPacks = false;
    commit(m_lines[size_t(index)]);
    return std::nullopt;
}

std::optional<QString> Basket::SetPacks(int index, qint64 packs, bool clearMark)
{
    const BasketLine &line = m_lines.at(size_t(index));
    // The pieces are packs times pack size: 3 packs of 12 give 36.
    const auto refused = SetQuantity(index, Money::fromInt(packs) * line.quantityPack, clearMark);
    if (!refused)
        LastEntryInPacks = true;
    return refused;
}

void Basket::SetMarked(int index, bool marked)
{
    m_lines.at(size_t(index)).isDelete = marked;
    commit(m_lines[size_t(index)]);
}

std::optional<QString> Basket::SetFromList(const BasketProduct &product, std::optional<Money> quantity)
{
    // An unchanged value does nothing, and that includes clearing a cell already blank, since
    // nullopt equals nullopt.
    if (quantity == ListQuantity(product.code))
        return std::nullopt;
    const Money pieces = quantity.value_or(Money());
    if (auto refused = QuantityRuleError(pieces))
        return refused;
    const int index = Find(product.code);
    // A blank or zero for a product not in the basket adds no line; a product already there keeps
    // its line with quantity 0.
    if (index < 0 && pieces.isZero())
        return std::nullopt;   // nothing ordered, nothing to keep
    if (index < 0) {
        m_lines.push_back(makeLine(product));
        indexLast();
        writeQuantity(m_lines.back(), pieces);
        commit(m_lines.back());
    } else {
        BasketLine &line = m_lines[size_t(index)];
        line.isDelete = false;
        writeQuantity(line, pieces);
        commit(line);
    }
    LastEntryInPacks = false;
    return std::nullopt;
}

std::optional<QString> Basket::SetPacksFromList(const BasketProduct &product, std::optional<qint64> packs)
{
    if (packs == ListPacks(product.code))
        return std::nullopt;
    std::optional<Money> pieces;
    if (packs)
        pieces = Money::fromInt(*packs) * PackSize(product.quantityPack);
    const auto refused = SetFromList(product, pieces);
    if (!refused)
        LastEntryInPacks = true;
    return refused;
}

void Basket::Clear()
{
    m_lines.clear();
    m_lineOfCode.clear();
    m_withdrawn.clear();
    m_entries.Clear();
    // Memory is already cleared when the file removal fails and throws.
    if (!m_filePath.isEmpty() && QFile::exists(m_filePath) && !QFile::remove(m_filePath))
        throw AppError(QStringLiteral("Невозможно удалить файл ") + m_filePath);
}

void Basket::DeleteMarked()
{
    std::vector<BasketLine> kept;
    bool removed = false;
    for (BasketLine &line : m_lines) {
        if (line.isDelete) {
            // Marked codes lose their entries, and reindex follows because the surviving lines
            // shift to new indexes.
            m_entries.Remove(line.code);
            removed = true;
        } else {
            kept.push_back(std::move(line));
        }
    }
    m_lines = std::move(kept);
    reindex();
    if (removed)
        save();
}

void Basket::RemoveWithdrawn()
{
    // Withdrawn lines exist only after a Reload has produced them.
    if (m_withdrawn.empty())
        return;
    for (const BasketLine &line : m_withdrawn)
        m_entries.Remove(line.code);
    m_withdrawn.clear();
    save();
}

namespace {

// An entry's value: the quantity's text and the deletion mark written after it.
struct EntryQuantity {
    QString number;
    bool marked = false;
};

EntryQuantity SplitEntryValue(QString value)
{
    // The suffix is matched in any letter case, so "5isdelete" gives the number "5", marked.
    const bool marked = value.endsWith(MarkedSuffix, Qt::CaseInsensitive);
    if (marked)
        value.chop(MarkedSuffix.size());
    return {value, marked};
}

// The first line of each code, by code.
QHash<QString, const BasketLine *> LinesByCode(const std::vector<BasketLine> &lines)
{
    QHash<QString, const BasketLine *> byCode;
    byCode.reserve(qsizetype(lines.size()));
    // Walking from the end lets earlier lines overwrite later ones, so the first line of a code
    // wins.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        byCode.insert(line->code, &*line);
    return byCode;
}

} // namespace

BasketLine Basket::withdrawnLine(const QString &code, const BasketLine *known,
                                 const ProductLookup &withdrawnLookup) const
{
    BasketLine line;
    if (known) {
        line = *known;
    } else if (const auto product = withdrawnLookup ? withdrawnLookup(code) : std::nullopt) {
        line = makeLine(*product);
    } else {
        line.quantityPack = Money::fromInt(1);
    }
    line.code = code;
    line.withdrawn = true;
    line.packBefore = Money();
    line.rest = Money();   // nothing of it is in stock any more
    return line;
}

std::optional<QString> Basket::Reload(const ProductLookup &lookup, const ProductLookup &withdrawnLookup)
{
    // What the basket showed, for the withdrawn lines and the pack sizes.
    std::vector<BasketLine> previous = std::move(m_lines);
    // Previously withdrawn lines are included, so a product withdrawn earlier keeps its name and
    // price.
    previous.insert(previous.end(), m_withdrawn.begin(), m_withdrawn.end());
    m_lines.clear();
    m_lineOfCode.clear();
    m_withdrawn.clear();
    m_reloadChanges = {};
    // With no file the basket is empty, and the entries are cleared to match.
    if (m_filePath.isEmpty() || !QFile::exists(m_filePath)) {
        m_entries.Clear();
        return std::nullopt;
    }
    const QHash<QString, const BasketLine *> previousOf = LinesByCode(previous);
    m_entries = NameValueList::Load(m_filePath, Qt::CaseSensitive);
    // The loop walks this copy because m_entries is changed inside it by Remove and setEntry; the
    // copy also tells whether anything changed.
    const NameValueList before = m_entries;
    std::optional<QString> failure;
    for (const NameValueList::Entry &entry : before.Entries()) {
        if (!entry.hasValue)
            continue;
        const EntryQuantity value = SplitEntryValue(entry.value);
        const std::optional<BasketProduct> product = lookup(entry.name);
        if (!product) {
            // Not in the catalogue: the entry stays, and a quantity makes a withdrawn line.
            if (OrderHeadingNames.contains(entry.name, Qt::CaseInsensitive))
                continue;
            const BasketLine *before = previousOf.value(entry.name);
            BasketLine line = withdrawnLine(entry.name, before, withdrawnLookup);
            line.isDelete = value.marked;
            try {
                // A refused or unreadable quantity drops only the line; the entry itself remains
                // in the file.
                if (writeQuantity(line, DotStrToCurr(value.number)))
                    continue;
            } catch (const AppError &) {
                continue;   // no number: nothing the customer ordered
            }
            // Counted only when the product was a catalogue line before, so a product already
            // withdrawn is not counted again.
            if (before && !before->withdrawn)
                ++m_reloadChanges.withdrawn;
            m_withdrawn.push_back(line);
            continue;
        }
        // An older file may name the product in other letter case: its entry takes the real code.
        if (product->code != entry.name)
            m_entries.Remove(entry.name);
        BasketLine line = makeLine(*product);
        line.isDelete = value.marked;
        try {
            // A bad quantity for a catalogue product ends the reload there: the lines read so far
            // stay, and the message is returned.
            if ((failure = writeQuantity(line, DotStrToCurr(value.number))))
                break;
        } catch (const AppError &e) {
            failure = e.message();
            break;
        }
        if (const BasketLine *before = previousOf.value(line.code); before && !before->withdrawn) {
            // A changed pack size keeps the old size in packBefore until writeQuantity clears it;
            // otherwise an earlier unhandled change carries over.
            if (before->quantityPack != line.quantityPack) {
                line.packBefore = before->quantityPack;
                ++m_reloadChanges.packChanged;
            } else {
                line.packBefore = before->packBefore;   // not yet seen to
            }
        }
        m_lines.push_back(line);
        indexLast();
        setEntry(line);
    }
    // One write for the whole rebuild, and none when the entries read as they were written.
    if (m_entries.Lines() != before.Lines())
        save();
    return failure;
}

QString BasketReloadChangesText(const BasketReloadChanges &changes)
{
    QString text;
    // Each part starts with "; " so the text can follow another; the result is empty when nothing
    // changed.
    if (changes.withdrawn > 0)
        text += QStringLiteral("; в корзине сняты с продажи: ") + QString::number(changes.withdrawn);
    if (changes.packChanged > 0)
        text += QStringLiteral("; в корзине изменилась упаковка: ") + QString::number(changes.packChanged);
    return text;
}

void Basket::setEntry(const BasketLine &line)
{
    // The value is the quantity's dot text, followed by MarkedSuffix when the line is marked.
    m_entries.Set(line.code, FloatToDotStr(line.quantity.toDouble()) + (line.isDelete ? MarkedSuffix : QString()));
}

void Basket::commit(const BasketLine &line)
{
    setEntry(line);
    save();
}

void Basket::save()
{
    // An empty path keeps the basket in memory only, never written.
    if (m_filePath.isEmpty())
        return;
    // A new user may have no documents folder yet; the basket must not be lost for it.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    m_entries.Save(m_filePath);
}
