#include "browse/ProductTable.h"

#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"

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

bool SqlLikeMatches(QStringView text, QStringView pattern)
{
    // Greedy, going back only to the last "%": linear for the usual patterns.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == text[t])) {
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
QHash<char16_t, char16_t> DatabaseLowering(TDM &dm)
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
    QHash<char16_t, char16_t> lower;
    lower.reserve(characters.size());
    for (qsizetype i = 0; i < characters.size(); ++i)
        lower.insert(characters[i].unicode(), lowered[i].unicode());
    return lower;
}

// The group codes of the tree's quoted lists ("'12','15'").
std::vector<qint32> GroupCodes(const QStringList &lists)
{
    std::vector<qint32> codes;
    for (const QString &list : lists)
        for (QStringView item : QStringView(list).split(u','))
            codes.push_back(item.trimmed().toString().remove(u'\'').toInt());
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace

QString ProductTable::lowered(const QString &text) const
{
    QString result = text;
    for (QChar &c : result)
        c = QChar(m_lower.value(c.unicode(), c.unicode()));
    return result;
}

bool ProductTable::holdsEveryCharacter(QStringView text) const
{
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return m_lower.contains(c.unicode()); });
}

std::shared_ptr<const ProductTable> ProductTable::Read(TDM &dm)
{
    auto table = std::make_shared<ProductTable>();
    table->m_changeCount = dm.dbMain.changeCount();
    table->m_lower = DatabaseLowering(dm);
    // In the order of the codes, which then settles the order of equal prices.
    FbStatement query(dm.trRead, u"SELECT NAME, CODE, DESCRIPTION, SMALLIMAGE, PRODUCTGROUPCODE, PRICE, MAKER, ISSTOCK, "
                                 "ISORDER, QUANTITYPACK, CHECKSUM, UPDATEDATE, REST, BARCODE, ISNEW "
                                 "FROM PRODUCTS ORDER BY CODE"_s);
    query.open(dm.trRead);
    while (query.fetch()) {
        ProductListRow row;
        row.name = query.getText(0);
        row.code = query.getText(1);
        row.description = query.getText(2);
        row.smallImage = query.getBlobId(3);
        row.productGroupCode = qint32(query.getInt(4));
        row.price = query.getDouble(5);
        row.maker = query.getText(6);
        row.isStock = qint16(query.getInt(7));
        row.isOrder = qint16(query.getInt(8));
        row.quantityPack = query.getDouble(9);
        row.checksum = query.getText(10);
        row.updateDate = query.getDate(11);
        row.rest = query.getDouble(12);
        row.barcode = query.getText(13);
        row.isNew = qint16(query.getInt(14));
        row.comment = ProductStatusText(row.isOrder, row.rest, row.isNew);
        Facts facts;
        facts.nameNull = query.isNull(0);
        facts.groupNull = query.isNull(4);
        facts.priceNull = query.isNull(5);
        facts.makerNull = query.isNull(6);
        table->m_facts.push_back(facts);
        table->m_nameLower.push_back(table->lowered(row.name));
        table->m_codeLower.push_back(table->lowered(row.code));
        table->m_rows.push_back(std::move(row));
    }
    query.close();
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
    const auto matches = [&](const QString &text) { return plain ? text.contains(inner) : SqlLikeMatches(text, pattern); };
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
        if ((facts.nameNull || !matches(m_nameLower[size_t(i)])) && !matches(m_codeLower[size_t(i)]))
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
