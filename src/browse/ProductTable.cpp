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

DatabaseLowering::DatabaseLowering() : m_lower(0x10000, 0) {}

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

// What the database's LOWER makes of a text of the catalogue's code page.
QString DatabaseLower(TDM &dm, const QString &text)
{
    FbStatement query(dm.trRead, u"SELECT LOWER(CAST(? AS TYPE OF COLUMN PRODUCTS.NAME)) FROM RDB$DATABASE"_s);
    query.setText(0, text);
    query.open(dm.trRead);
    const QString lowered = query.fetch() ? query.getText(0) : QString();
    query.close();
    if (lowered.size() != text.size())
        throw DbError(u"База данных не сообщила строчные буквы своей кодировки"_s);
    return lowered;
}

// Every character the catalogue's code page holds, and what the database's LOWER
// makes of it: asked of the database itself, so the search lowers as it does.
DatabaseLowering ReadDatabaseLowering(TDM &dm)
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
        lowered = DatabaseLower(dm, characters);
    } catch (const DbError &) {
        // One character the database refuses: ask one at a time, leaving out the refused.
        QString held;
        for (QChar c : characters) {
            try {
                lowered += DatabaseLower(dm, QString(c));
                held += c;
            } catch (const DbError &) {
            }
        }
        characters = held;
    }
    DatabaseLowering lowering;
    for (qsizetype i = 0; i < characters.size(); ++i)
        lowering.Set(characters[i], lowered[i]);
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
                                   "ISORDER, QUANTITYPACK, REST, ISNEW FROM PRODUCTS "_s;

} // namespace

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
        row.comment = ProductStatusText(row.isOrder, row.rest, row.isNew);
        Facts fact;
        fact.nameNull = query.isNull(0);
        fact.groupNull = query.isNull(3);
        fact.priceNull = query.isNull(4);
        fact.makerNull = query.isNull(5);
        facts.push_back(fact);
        rows.push_back(std::move(row));
    }
    query.close();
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
    lower.rows.insert(lower.rows.end(), std::make_move_iterator(upper.rows.begin()), std::make_move_iterator(upper.rows.end()));
    lower.facts.insert(lower.facts.end(), upper.facts.begin(), upper.facts.end());
    return lower;
}

QString ProductTable::MiddleCode() const
{
    return m_rows.empty() ? QString() : m_rows[m_rows.size() / 2].code;
}

namespace {

// The code in the middle of the catalogue's, asked of the database when no earlier
// read tells it.
QString MiddleCodeOfTheDatabase(TDM &dm)
{
    return dm.qryCommand(u"SELECT FIRST 1 SKIP ((SELECT COUNT(*) FROM PRODUCTS) / 2) CODE FROM PRODUCTS ORDER BY CODE"_s)
        .value(0)
        .toString();
}

} // namespace

std::shared_ptr<const ProductTable> ProductTable::Read(TDM &dm, QString middleCode)
{
    auto table = std::make_shared<ProductTable>();
    table->m_changeCount = dm.dbMain.changeCount();
    table->m_lowering = ReadDatabaseLowering(dm);
    if (middleCode.isEmpty())
        middleCode = MiddleCodeOfTheDatabase(dm);
    // The halves below and above the middle code are read at once, each on an
    // attachment of its own; when they cannot be, one read on the program's own.
    std::optional<Part> whole = middleCode.isEmpty() ? std::nullopt : Part::readInTwoHalves(dm.DatabaseName, middleCode);
    if (!whole) {
        FbStatement query(dm.trRead, ProductTableSelect + u"ORDER BY CODE"_s);
        whole.emplace();
        whole->read(query, dm.trRead);
    }
    table->m_rows = std::move(whole->rows);
    table->m_facts = std::move(whole->facts);
    return table;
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
    // Rows are in code order, so a stable sort leaves equal prices by code.
    std::stable_sort(selected.begin(), selected.end(), [&](int a, int b) {
        const bool noneA = m_facts[size_t(a)].priceNull, noneB = m_facts[size_t(b)].priceNull;
        if (noneA != noneB)
            return noneB;
        return m_rows[size_t(a)].price > m_rows[size_t(b)].price;
    });
    return selected;
}
