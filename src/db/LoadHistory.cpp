/*
 * Summarises, stores and reads back the product changes of update loads. LoadChanges answers
 * counts, changed codes and price changes over its vector, and ChangeCountsText turns the counts
 * into one line of text. RecordLoadChanges packs a load's changes into a JSON blob with Encode and
 * writes it as a new numbered LOADHISTORY row in the data module's write transaction, then prunes
 * old rows. ReadLastLoadChanges takes the highest-numbered row and unpacks it with Decode.
 * EnsureLoadHistoryTable must have made the table before the first record.
 */
#include "db/LoadHistory.h"

#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

using namespace Qt::StringLiterals;

int LoadChanges::Count(ChangeKind kind) const
{
    // Counts by a linear scan on each call; a kind with no changes gives 0.
    return int(std::count_if(changes.begin(), changes.end(), [&](const ProductChange &c) { return c.kind == kind; }));
}

QSet<QString> LoadChanges::ChangedCodes() const
{
    QSet<QString> codes;
    // Removed products are left out, since their codes are no longer in the catalogue.
    for (const ProductChange &change : changes)
        if (change.kind != ChangeKind::Removed)
            codes.insert(change.code);
    return codes;
}

QHash<QString, ProductChange> LoadChanges::PriceChanges() const
{
    QHash<QString, ProductChange> prices;
    for (const ProductChange &change : changes)
        if (change.kind == ChangeKind::Dearer || change.kind == ChangeKind::Cheaper)
            prices.insert(change.code, change);
    return prices;
}

QString ChangeCountsText(const LoadChanges &load)
{
    const struct {
        ChangeKind kind;
        const char16_t *words;
    } kinds[] = {
        {ChangeKind::Added, u"новых"},         {ChangeKind::Removed, u"удалено"},
        {ChangeKind::Dearer, u"подорожало"},   {ChangeKind::Cheaper, u"подешевело"},
        {ChangeKind::BackInStock, u"снова в наличии"}, {ChangeKind::OutOfStock, u"закончилось"},
    };
    QStringList parts;
    // Kinds come in the table's fixed order and a kind with count 0 is skipped: a load with 3
    // added and 80 cheaper gives "новых 3, подешевело 80".
    for (const auto &k : kinds)
        if (const int count = load.Count(k.kind); count > 0)
            parts << QString::fromUtf16(k.words) + u' ' + QString::number(count);
    return parts.isEmpty() ? u"изменений нет"_s : parts.join(u", "_s);
}

namespace {

void AppendJsonText(QByteArray &json, const QString &text)
{
    json += '"';
    for (const char byte : text.toUtf8()) {
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += byte;
        } else if (uchar(byte) < 0x20) {
            json += "\\u00";
            json += "0123456789abcdef"[uchar(byte) >> 4];
            json += "0123456789abcdef"[uchar(byte) & 15];
        } else {
            json += byte;
        }
    }
    json += '"';
}

// One change a line: [kind, code, old, new, name]. Text of any kind survives JSON.
// Written by hand: a large load's thousands of changes took the JSON classes longer
// than the rest of their recording.
QByteArray Encode(const std::vector<ProductChange> &changes)
{
    QByteArray json;
    json.reserve(qsizetype(changes.size()) * 64);
    json += '[';
    for (const ProductChange &c : changes) {
        // Before the first change only the opening bracket is in the buffer, so a size of 1 means
        // no comma is needed yet.
        if (json.size() > 1)
            json += ',';
        json += '[' + QByteArray::number(int(c.kind)) + ',';
        AppendJsonText(json, c.code);
        json += ',' + QByteArray::number(c.oldValue, 'g', QLocale::FloatingPointShortest) + ','
                + QByteArray::number(c.newValue, 'g', QLocale::FloatingPointShortest) + ',';
        AppendJsonText(json, c.name);
        json += ']';
    }
    json += ']';
    return json;
}

std::vector<ProductChange> Decode(const QByteArray &bytes)
{
    std::vector<ProductChange> changes;
    // Invalid JSON or a non-array gives an empty array, so the result is an empty vector rather
    // than an error.
    const QJsonArray all = QJsonDocument::fromJson(bytes).array();
    changes.reserve(size_t(all.size()));
    for (const QJsonValue &value : all) {
        const QJsonArray c = value.toArray();
        const int kind = c.at(0).toInt();
        // Drops any kind outside 1 to 6, including a missing or non-numeric first element, which
        // reads as 0.
        if (kind < int(ChangeKind::Added) || kind > int(ChangeKind::OutOfStock))
            continue;
        // Positions follow Encode's order: the name is element 4, and the old and new values are
        // elements 2 and 3.
        changes.push_back({ChangeKind(kind), c.at(1).toString(), c.at(4).toString(), c.at(2).toDouble(), c.at(3).toDouble()});
    }
    return changes;
}

} // namespace

bool EnsureLoadHistoryTable(FbDatabase &database)
{
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    // An existing table returns false without committing anything.
    if (TableExists(transaction, u"LOADHISTORY"_s))
        return false;
    // CHANGES is a binary blob that holds Encode's JSON bytes.
    database.executeImmediate(transaction, u"CREATE TABLE LOADHISTORY (LOADNO INTEGER NOT NULL, LOADED TIMESTAMP NOT NULL,"
                                           " CHANGES BLOB SUB_TYPE 0, CONSTRAINT PK_LOADHISTORY PRIMARY KEY (LOADNO))"_s);
    transaction.commit();
    return true;
}

void DropLoadHistoryTable(TDM &dm)
{
    // Another transaction could not drop it while this one has written into it.
    dm.dbMain.executeImmediate(dm.trWrite, u"DROP TABLE LOADHISTORY"_s);
    dm.CommitWrite();
}

void RecordLoadChanges(TDM &dm, const QDateTime &loaded, const std::vector<ProductChange> &changes)
{
    // Read in the write transaction: a read in another one would keep the table in use
    // for as long as that one lasts, and a first load that fails could not drop it again.
    FbStatement next(dm.trWrite, u"SELECT COALESCE(MAX(LOADNO), 0) + 1 FROM LOADHISTORY"_s);
    next.open(dm.trWrite);
    // The aggregate always yields one row, which is 1 on an empty table; the fallback only covers
    // a fetch that returns nothing.
    const int number = next.fetch() ? int(next.getInt(0)) : 1;
    next.close();
    // The time is bound as text and cast twice on the server, so it must use the yyyy-MM-dd
    // HH:mm:ss form that is bound below.
    FbStatement insert(dm.trWrite, u"INSERT INTO LOADHISTORY (LOADNO, LOADED, CHANGES) VALUES (?, CAST(CAST(? AS VARCHAR(24)) AS TIMESTAMP), ?)"_s);
    insert.setInt(0, number);
    insert.setText(1, loaded.toString(u"yyyy-MM-dd HH:mm:ss"_s));
    insert.setBlob(2, Encode(changes));
    insert.execute(dm.trWrite);
    FbStatement forget(dm.trWrite, u"DELETE FROM LOADHISTORY WHERE LOADNO <= ?"_s);
    // Keeps the newest KeptLoads rows: after recording load 15, loads up to 5 are deleted, which
    // leaves 6 to 15.
    forget.setInt(0, number - KeptLoads);
    forget.execute(dm.trWrite);
}

std::optional<LoadChanges> ReadLastLoadChanges(TDM &dm)
{
    if (!TableExists(dm.trRead, u"LOADHISTORY"_s))
        return std::nullopt;
    FbStatement query(dm.trRead, u"SELECT FIRST 1 LOADNO, CAST(LOADED AS VARCHAR(24)), CHANGES FROM LOADHISTORY"
                                 " ORDER BY LOADNO DESC"_s);
    query.open(dm.trRead);
    std::optional<LoadChanges> last;
    if (query.fetch()) {
        LoadChanges load;
        load.number = int(query.getInt(0));
        // The first 19 characters fit the parse pattern and drop whatever the cast adds after the
        // seconds.
        load.loaded = QDateTime::fromString(query.getText(1).left(19), u"yyyy-MM-dd HH:mm:ss"_s);
        load.changes = Decode(query.getBlob(2));
        last = std::move(load);
    }
    query.close();
    return last;
}
