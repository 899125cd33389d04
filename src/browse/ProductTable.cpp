#include "browse/ProductTable.h"

#include "core/TextFile.h"
#include "core/BackgroundWork.h"
#include "db/CatalogueDatabase.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

QString ProductStatusText(qint16 isOrder, double rest, qint16 isNew)
{
    if (isOrder != 0)
        return u"Под заказ"_s;
    if (rest == 0)
        return u"Временно отсутствует"_s;
    if (isNew == 1)
        return u"Новинка!"_s;
    return QString();
}

DatabaseLowering::DatabaseLowering() : m_lower(0x10000, 0), m_upper(0x10000, 0) {}

void DatabaseLowering::SetUpper(QChar character, QChar upper)
{
    m_upper[character.unicode()] = upper.unicode();
}

void DatabaseLowering::Set(QChar character, QChar lowered)
{
    m_lower[character.unicode()] = lowered.unicode();
}

bool SqlLikeMatches(QStringView text, QStringView pattern, const DatabaseLowering &lowering)
{
    // Greedy, going back only to the last "%": linear for the usual patterns.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == lowering.Lower(text[t]))) {
            ++t;
            ++p;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

namespace {

// Whether text, lowered, holds needle: the search text without wildcards.
bool ContainsLowered(QStringView text, QStringView needle, const DatabaseLowering &lowering)
{
    const qsizetype last = text.size() - needle.size();
    for (qsizetype start = 0; start <= last; ++start) {
        qsizetype i = 0;
        while (i < needle.size() && lowering.Lower(text[start + i]) == needle[i])
            ++i;
        if (i == needle.size())
            return true;
    }
    return false;
}

// The trade mark comparison of the database ignores blanks at the end.
QStringView WithoutTrailingBlanks(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return text.first(end);
}

// What the database's LOWER (or UPPER) makes of a text of the catalogue's code page.
QString DatabaseLower(FbTransaction &transaction, const QString &text, const QString &function = u"LOWER"_s)
{
    FbStatement query(transaction, u"SELECT "_s + function + u"(CAST(? AS TYPE OF COLUMN PRODUCTS.NAME)) FROM RDB$DATABASE"_s);
    query.setText(0, text);
    query.open(transaction);
    const QString lowered = query.fetch() ? query.getText(0) : QString();
    query.close();
    if (lowered.size() != text.size())
        throw DbError(u"База данных не сообщила строчные буквы своей кодировки"_s);
    return lowered;
}

// Every character the catalogue's code page holds, and what the database's LOWER
// makes of it: asked of the database itself, so the search lowers as it does.
DatabaseLowering ReadDatabaseLowering(FbTransaction &transaction)
{
    // A byte the code page leaves undefined decodes to a control character the
    // database does not take.
    QString characters;
    for (int byte = 1; byte < 256; ++byte) {
        const QString character = DecodeWin1251(QByteArray(1, char(byte)));
        if (character.size() == 1 && character[0] != QChar::ReplacementCharacter
            && !(character[0] >= u'\u0080' && character[0] <= u'\u009F'))
            characters += character;
    }
    QString lowered;
    try {
        lowered = DatabaseLower(transaction, characters);
    } catch (const DbError &) {
        // One character the database refuses: ask one at a time, leaving out the refused.
        QString held;
        for (QChar c : characters) {
            try {
                lowered += DatabaseLower(transaction, QString(c));
                held += c;
            } catch (const DbError &) {
            }
        }
        characters = held;
    }
    DatabaseLowering lowering;
    for (qsizetype i = 0; i < characters.size(); ++i)
        lowering.Set(characters[i], lowered[i]);
    // Every character held is taken by UPPER as by LOWER.
    const QString upper = DatabaseLower(transaction, characters, u"UPPER"_s);
    for (qsizetype i = 0; i < characters.size(); ++i)
        lowering.SetUpper(characters[i], upper[i]);
    return lowering;
}

// The group codes of the tree's quoted lists ("'12','15'").
std::vector<qint32> GroupCodes(const QStringList &lists)
{
    std::vector<qint32> codes;
    for (const QString &list : lists)
        for (QStringView item : QStringView(list).split(u',')) {
            bool number = false;
            const qint32 code = item.trimmed().toString().remove(u'\'').toInt(&number);
            if (number)   // NULL, the whole catalogue's list, matches no group
                codes.push_back(code);
        }
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace

bool ProductTable::holdsEveryCharacter(QStringView text) const
{
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return m_lowering.Holds(c); });
}

namespace {

// Read in the order of the codes, which then settles the order of equal prices.
// Descriptions are read when shown: they would take more room than the rest.
const QString ProductTableSelect = u"SELECT NAME, CODE, SMALLIMAGE, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, "
                                   "ISORDER, QUANTITYPACK, REST, ISNEW, BARCODE FROM PRODUCTS "_s;

// The byte of the catalogue's code page of every character it holds (0 for others).
const std::vector<uchar> &CodePageBytes()
{
    static const std::vector<uchar> bytes = [] {
        std::vector<uchar> table(0x10000, 0);
        for (int byte = 1; byte < 256; ++byte) {
            const QString character = DecodeWin1251(QByteArray(1, char(byte)));
            if (character.size() == 1)
                table[character[0].unicode()] = uchar(byte);
        }
        return table;
    }();
    return bytes;
}

} // namespace

int CompareCodes(QStringView a, QStringView b)
{
    const std::vector<uchar> &byteOf = CodePageBytes();
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const uchar x = i < a.size() ? byteOf[a[i].unicode()] : uchar(' ');
        const uchar y = i < b.size() ? byteOf[b[i].unicode()] : uchar(' ');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void ProductTable::Part::read(FbStatement &query, FbTransaction &transaction)
{
    QSet<QString> makers;
    query.open(transaction);
    while (query.fetch()) {
        ProductListRow row;
        row.name = query.getText(0);
        row.code = query.getText(1);
        row.smallImage = query.getBlobId(2);
        row.productGroupCode = qint32(query.getInt(3));
        row.price = query.getDouble(4);
        row.maker = *makers.insert(query.getText(5));   // a few trade marks, each held once
        row.isStock = qint16(query.getInt(6));
        row.isOrder = qint16(query.getInt(7));
        row.quantityPack = query.getDouble(8);
        row.rest = query.getDouble(9);
        row.isNew = qint16(query.getInt(10));
        Facts fact;
        fact.nameNull = query.isNull(0);
        fact.groupNull = query.isNull(3);
        fact.priceNull = query.isNull(4);
        fact.makerNull = query.isNull(5);
        facts.push_back(fact);
        rows.push_back(std::move(row));
        // Barcodes only for finding a product by one: bytes of the code page in one buffer.
        const QString barcode = query.getText(11);
        BarcodeSpan span{quint32(barcodeBytes.size()), 0};
        if (!barcode.isEmpty()) {
            const std::vector<uchar> &byteOf = CodePageBytes();
            for (QChar c : barcode)
                barcodeBytes.append(char(byteOf[c.unicode()]));
            span.length = quint32(barcode.size());
        }
        barcodes.push_back(span);
    }
    query.close();
}

void ProductTable::Part::append(Part &&other)
{
    rows.insert(rows.end(), std::make_move_iterator(other.rows.begin()), std::make_move_iterator(other.rows.end()));
    facts.insert(facts.end(), other.facts.begin(), other.facts.end());
    const quint32 shift = quint32(barcodeBytes.size());
    for (BarcodeSpan span : other.barcodes)
        barcodes.push_back({span.start + shift, span.length});
    barcodeBytes += other.barcodeBytes;
    other = Part();
}

void ProductTable::Part::sortByCode()
{
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return CompareCodes(rows[a].code, rows[b].code) < 0; });
    Part sorted;
    sorted.barcodeBytes = std::move(barcodeBytes);
    for (size_t i : order) {
        sorted.rows.push_back(std::move(rows[i]));
        sorted.facts.push_back(facts[i]);
        sorted.barcodes.push_back(barcodes[i]);
    }
    *this = std::move(sorted);
}

ProductTable::Part ProductTable::Part::readHalf(const QString &catalogue, const QString &condition, const QString &middleCode)
{
    FbDatabase database;
    database.connect(catalogue, FbLogin(), FbCharset::Win1251);
    FbTransaction transaction(database, FbTransaction::Kind::Read);
    FbStatement query(transaction, ProductTableSelect + condition + u" ORDER BY CODE"_s);
    query.setText(0, middleCode);
    Part part;
    part.read(query, transaction);
    return part;
}

std::optional<ProductTable::Part> ProductTable::Part::readInTwoHalves(const QString &catalogue, const QString &middleCode)
{
    Part lower, upper;
    if (!RunTwoAtOnce([&] { lower = readHalf(catalogue, u"WHERE CODE < ?"_s, middleCode); },
                      [&] { upper = readHalf(catalogue, u"WHERE CODE >= ?"_s, middleCode); }))
        return std::nullopt;
    lower.append(std::move(upper));
    return lower;
}

QString ProductTable::MiddleCode() const
{
    return m_rows.empty() ? QString() : m_rows[m_rows.size() / 2].code;
}

namespace {

// The code in the middle of the catalogue's, asked of the database when no earlier
// read tells it.
QString MiddleCodeOfTheDatabase(FbTransaction &transaction)
{
    FbStatement query(transaction,
                      u"SELECT FIRST 1 SKIP ((SELECT COUNT(*) FROM PRODUCTS) / 2) CODE FROM PRODUCTS ORDER BY CODE"_s);
    query.open(transaction);
    const QString code = query.fetch() ? query.getText(0) : QString();
    query.close();
    return code;
}

// Where a read begins: taken before the rows are read, in a transaction of its own, so
// that whatever is committed after it is found by the next read. Unknown when the
// catalogue does not tell (the next read then reads everything).
ProductReadMark ReadMark(FbDatabase &database)
{
    try {
        FbTransaction transaction(database, FbTransaction::Kind::Read);
        FbStatement query(transaction, u"SELECT t.MON$OLDEST_ACTIVE, d.MON$DATABASE_NAME, "
                                       "CAST(d.MON$CREATION_DATE AS VARCHAR(30)) FROM MON$TRANSACTIONS t, MON$DATABASE d "
                                       "WHERE t.MON$TRANSACTION_ID = CURRENT_TRANSACTION"_s);
        query.open(transaction);
        ProductReadMark mark;
        if (query.fetch() && !query.isNull(0))
            mark = {query.getText(1) + u'|' + query.getText(2), query.getInt(0)};
        query.close();
        transaction.commit();
        return mark;
    } catch (const DbError &) {
        return ProductReadMark();
    }
}

} // namespace

void ProductTable::take(Part &&whole)
{
    m_rows = std::move(whole.rows);
    m_facts = std::move(whole.facts);
    m_barcodes = std::move(whole.barcodes);
    m_barcodeBytes = std::move(whole.barcodeBytes);
    forgetPriceOrder();
}

void ProductTable::keepPriceOrder(const std::vector<int> &replaced)
{
    // Rows added or removed renumber them all; a few changed move each to its new place.
    if (m_byPrice.empty() || replaced.empty())
        return;
    if (replaced.size() > 1000 || std::find(replaced.begin(), replaced.end(), -1) != replaced.end()) {
        forgetPriceOrder();
        return;
    }
    const std::vector<int> sorted = [&] {
        std::vector<int> rows = replaced;
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    const auto moved = [&](int row) { return std::binary_search(sorted.begin(), sorted.end(), row); };
    m_byPrice.erase(std::remove_if(m_byPrice.begin(), m_byPrice.end(), moved), m_byPrice.end());
    const auto before = [&](int a, int b) { return pricedBefore(a, b) || (!pricedBefore(b, a) && a < b); };
    for (int row : sorted)
        m_byPrice.insert(std::lower_bound(m_byPrice.begin(), m_byPrice.end(), row, before), row);
}

void ProductTable::forgetPriceOrder()
{
    m_byPrice = std::vector<int>();
}

void ProductTable::readWhole(FbTransaction &transaction, const QString &catalogue, QString middleCode)
{
    m_lowering = ReadDatabaseLowering(transaction);
    if (middleCode.isEmpty())
        middleCode = MiddleCodeOfTheDatabase(transaction);
    // The halves below and above the middle code are read at once, each on an
    // attachment of its own; when they cannot be, one read on the transaction's.
    std::optional<Part> whole = middleCode.isEmpty() ? std::nullopt : Part::readInTwoHalves(catalogue, middleCode);
    if (!whole) {
        FbStatement query(transaction, ProductTableSelect + u"ORDER BY CODE"_s);
        whole.emplace();
        whole->read(query, transaction);
    }
    take(std::move(*whole));
}

std::unique_ptr<ProductTable> ProductTable::Read(TDM &dm, QString middleCode)
{
    auto table = std::make_unique<ProductTable>();
    table->m_changeCount = dm.dbMain.changeCount();
    table->m_mark = ReadMark(dm.dbMain);
    table->readWhole(dm.trRead, dm.DatabaseName, std::move(middleCode));
    return table;
}

std::unique_ptr<ProductTable> ProductTable::ReadApart(const QString &catalogue, quint64 changeCount)
{
    auto table = std::make_unique<ProductTable>();
    table->m_changeCount = changeCount;
    FbDatabase database;
    database.connect(catalogue, FbLogin(), FbCharset::Win1251);
    table->m_mark = ReadMark(database);
    FbTransaction transaction(database, FbTransaction::Kind::Read);
    table->readWhole(transaction, catalogue, QString());
    return table;
}

bool ProductTable::ReadChanges(TDM &dm)
{
    if (m_mark.oldestActive < 0)
        return false;
    const quint64 changeCount = dm.dbMain.changeCount();
    const ProductReadMark mark = ReadMark(dm.dbMain);
    if (mark.oldestActive < 0 || mark.database != m_mark.database)
        return false;
    // Two whole passes over the table, at once on attachments of their own where they can
    // be; the engine's record version is the transaction that wrote the row.
    const QString changedSelect = ProductTableSelect + u"WHERE RDB$RECORD_VERSION >= ? ORDER BY CODE"_s;
    const QString countSelect = u"SELECT COUNT(*) FROM PRODUCTS"_s;
    const qint64 since = m_mark.oldestActive;
    const auto readChanged = [&](FbTransaction &transaction) {
        // First the places of the rows written since: a pass that reads no column of
        // theirs costs a third of one that does. Then those rows by their places.
        constexpr size_t Many = 20000, Batch = 1000;
        std::vector<QByteArray> keys;
        FbStatement keyQuery(transaction, u"SELECT RDB$DB_KEY FROM PRODUCTS WHERE RDB$RECORD_VERSION >= ?"_s);
        keyQuery.setInt(0, since);
        keyQuery.open(transaction);
        while (keys.size() <= Many && keyQuery.fetch())
            keys.push_back(keyQuery.getBytes(0).toByteArray());
        keyQuery.close();
        Part part;
        if (keys.size() > Many) {
            FbStatement query(transaction, changedSelect);
            query.setInt(0, since);
            part.read(query, transaction);
            return part;
        }
        for (size_t first = 0; first < keys.size(); first += Batch) {
            QStringList places;
            for (size_t i = first; i < std::min(keys.size(), first + Batch); ++i)
                places << u"x'"_s + QString::fromLatin1(keys[i].toHex()) + u'\'';
            FbStatement query(transaction, ProductTableSelect + u"WHERE RDB$DB_KEY IN ("_s + places.join(u',') + u')');
            Part batch;
            batch.read(query, transaction);
            part.append(std::move(batch));
        }
        part.sortByCode();
        return part;
    };
    const auto readCount = [&](FbTransaction &transaction) {
        FbStatement query(transaction, countSelect);
        query.open(transaction);
        const qint64 rows = query.fetch() ? query.getInt(0) : -1;
        query.close();
        return rows;
    };
    const auto apart = [&](const auto &work) {
        FbDatabase database;
        database.connect(dm.DatabaseName, FbLogin(), FbCharset::Win1251);
        FbTransaction transaction(database, FbTransaction::Kind::Read);
        return work(transaction);
    };
    Part changed;
    qint64 count = -1;
    FbTransaction transaction(dm.dbMain, FbTransaction::Kind::Read);
    if (IsServerAddress(dm.DatabaseName)
        || !RunTwoAtOnce([&] { changed = apart(readChanged); }, [&] { count = apart(readCount); })) {
        changed = readChanged(transaction);
        count = readCount(transaction);
    }
    std::vector<int> replaced = merge(std::move(changed));
    // Every row the database holds is here now; more rows than it holds means some were deleted.
    if (qint64(m_rows.size()) != count) {
        dropDeleted(transaction);
        replaced.push_back(-1);
    }
    transaction.commit();
    keepPriceOrder(replaced);
    m_mark = mark;
    m_changeCount = changeCount;
    return true;
}

void ProductTable::moveRow(size_t from, size_t to)
{
    m_rows[to] = std::move(m_rows[from]);
    m_facts[to] = m_facts[from];
    m_barcodes[to] = m_barcodes[from];
}

std::vector<int> ProductTable::merge(Part &&changed)
{
    std::vector<int> replaced;
    // Barcodes of changed rows go after the stored ones; the replaced ones stay unused
    // until the buffer is built anew, once they are as many as the rest.
    const quint32 shift = quint32(m_barcodeBytes.size());
    m_barcodeBytes += changed.barcodeBytes;
    std::vector<size_t> added;   // indices into changed, in code order
    for (size_t i = 0; i < changed.rows.size(); ++i) {
        changed.barcodes[i].start += shift;
        const auto place = std::lower_bound(m_rows.begin(), m_rows.end(), changed.rows[i].code,
                                            [](const ProductListRow &row, const QString &code) {
                                                return CompareCodes(row.code, code) < 0;
                                            });
        if (place != m_rows.end() && CompareCodes(place->code, changed.rows[i].code) == 0) {
            const size_t at = size_t(place - m_rows.begin());
            replaced.push_back(int(at));
            m_rows[at] = std::move(changed.rows[i]);
            m_facts[at] = changed.facts[i];
            m_barcodes[at] = changed.barcodes[i];
        } else {
            added.push_back(i);
        }
    }
    if (!added.empty()) {
        replaced.push_back(-1);   // the rows' numbers changed
        // Merged from the back, in place: every row moves once.
        size_t old = m_rows.size();
        size_t write = old + added.size();
        m_rows.resize(write);
        m_facts.resize(write);
        m_barcodes.resize(write);
        for (size_t next = added.size(); next > 0;) {
            const size_t from = added[next - 1];
            --write;
            if (old > 0 && CompareCodes(m_rows[old - 1].code, changed.rows[from].code) > 0) {
                moveRow(--old, write);
            } else {
                m_rows[write] = std::move(changed.rows[from]);
                m_facts[write] = changed.facts[from];
                m_barcodes[write] = changed.barcodes[from];
                --next;
            }
        }
    }
    qint64 used = 0;
    for (BarcodeSpan span : m_barcodes)
        used += span.length;
    if (used * 2 < m_barcodeBytes.size()) {
        QByteArray packed;
        packed.reserve(used);
        for (BarcodeSpan &span : m_barcodes) {
            const quint32 start = quint32(packed.size());
            packed.append(m_barcodeBytes.constData() + span.start, span.length);
            span.start = start;
        }
        m_barcodeBytes = std::move(packed);
    }
    return replaced;
}

void ProductTable::dropDeleted(FbTransaction &transaction)
{
    // Both in code order: one walk side by side.
    FbStatement query(transaction, u"SELECT CODE FROM PRODUCTS ORDER BY CODE"_s);
    query.open(transaction);
    size_t read = 0, kept = 0;
    while (query.fetch() && read < m_rows.size()) {
        const QString code = query.getText(0);
        while (read < m_rows.size() && CompareCodes(m_rows[read].code, code) < 0)
            ++read;   // not in the database: deleted
        if (read < m_rows.size() && CompareCodes(m_rows[read].code, code) == 0) {
            if (kept != read)
                moveRow(read, kept);
            ++kept;
            ++read;
        }
    }
    query.close();
    m_rows.resize(kept);
    m_facts.resize(kept);
    m_barcodes.resize(kept);
}

QStringList ProductTable::Makers() const
{
    // The database's grouping ignores blanks at the end: of such spellings, the shortest.
    QHash<QString, QString> distinct;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_facts[i].makerNull)
            continue;
        const QString &maker = m_rows[i].maker;
        QString &kept = distinct[WithoutTrailingBlanks(maker).toString()];
        if (kept.isNull() || maker.size() < kept.size())
            kept = maker;
    }
    std::vector<std::pair<QString, QString>> makers;   // upper, as stored
    for (const QString &maker : std::as_const(distinct)) {
        QString upper = maker;
        for (QChar &c : upper)
            c = m_lowering.Upper(c);
        makers.emplace_back(upper, maker);
    }
    std::sort(makers.begin(), makers.end(), [](const auto &a, const auto &b) {
        const int order = CompareCodes(a.first, b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    QStringList sorted;
    for (const auto &maker : makers)
        sorted << maker.second;
    return sorted;
}

QHash<qint32, int> ProductTable::ProductCounts() const
{
    QHash<qint32, int> counts;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_facts[i].groupNull)
            ++counts[m_rows[i].productGroupCode];
    return counts;
}

int ProductTable::FindCode(QStringView code) const
{
    const auto place = std::lower_bound(m_rows.begin(), m_rows.end(), code, [](const ProductListRow &row, QStringView c) {
        return CompareCodes(row.code, c) < 0;
    });
    return place != m_rows.end() && place->code == code ? int(place - m_rows.begin()) : -1;
}

QString ProductTable::Barcode(int row) const
{
    const BarcodeSpan span = m_barcodes[size_t(row)];
    return DecodeWin1251(QByteArrayView(m_barcodeBytes.constData() + span.start, span.length));
}

std::vector<int> ProductTable::Select(const ProductSearch &search) const
{
    if (search.nothing)
        return {};
    const QString inner = search.text.toLower();
    const QString pattern = u'%' + inner + u'%';
    const bool anyMaker = search.maker.isEmpty() || search.maker == AllMakersText;
    const QStringView maker = WithoutTrailingBlanks(search.maker);
    // The database refuses to compare a character its code page cannot hold: no product has it.
    if (!holdsEveryCharacter(inner) || (!anyMaker && !holdsEveryCharacter(maker)))
        return {};
    const bool plain = !inner.contains(u'%') && !inner.contains(u'_');
    const auto matches = [&](const QString &text) {
        return plain ? ContainsLowered(text, inner, m_lowering) : SqlLikeMatches(text, pattern, m_lowering);
    };
    const std::vector<qint32> groups = GroupCodes(search.groupCodeLists);

    std::vector<int> selected;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const ProductListRow &row = m_rows[size_t(i)];
        const Facts &facts = m_facts[size_t(i)];
        if (!search.groupCodeLists.isEmpty()
            && (facts.groupNull || !std::binary_search(groups.begin(), groups.end(), row.productGroupCode)))
            continue;
        if (!anyMaker && (facts.makerNull || WithoutTrailingBlanks(row.maker) != maker))
            continue;
        if (search.newOnly && row.isNew != 1)
            continue;
        if ((facts.nameNull || !matches(row.name)) && !matches(row.code))
            continue;
        selected.push_back(i);
    }
    if (selected.size() * 8 < m_rows.size()) {
        // A few: sorted by themselves. Rows are in code order, so a stable sort leaves
        // equal prices by code.
        std::stable_sort(selected.begin(), selected.end(), [&](int a, int b) { return pricedBefore(a, b); });
        return selected;
    }
    // Many: taken in the price order of all rows, kept from one search to the next.
    std::vector<bool> chosen(m_rows.size(), false);
    for (int i : selected)
        chosen[size_t(i)] = true;
    size_t next = 0;
    for (int i : byPrice())
        if (chosen[size_t(i)])
            selected[next++] = i;
    return selected;
}

bool ProductTable::pricedBefore(int a, int b) const
{
    const bool noneA = m_facts[size_t(a)].priceNull, noneB = m_facts[size_t(b)].priceNull;
    if (noneA != noneB)
        return noneB;
    return m_rows[size_t(a)].price > m_rows[size_t(b)].price;
}

const std::vector<int> &ProductTable::byPrice() const
{
    if (!m_byPrice.empty() || m_rows.empty())
        return m_byPrice;
    {
        // Sorted over the keys side by side rather than over rows scattered in memory.
        struct Key {
            bool none;
            double price;
            int row;
        };
        std::vector<Key> keys(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            keys[i] = {m_facts[i].priceNull, m_rows[i].price, int(i)};
        std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.none != b.none)
                return b.none;
            if (a.price != b.price)
                return a.price > b.price;
            return a.row < b.row;
        });
        m_byPrice.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            m_byPrice[i] = keys[i].row;
    }
    return m_byPrice;
}
