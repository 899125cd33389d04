/*
 * Adds and reads per-row change stamps on the three stamped tables. EnsureRowVersions gives each
 * table that lacks ROWVERSION the stamp columns and a BEFORE INSERT OR UPDATE trigger, all in one
 * transaction that is rolled back on DbError. The three Read*Stamp functions go through ReadStamp,
 * which returns an empty stamp when the table has no column and nothing when the row is missing.
 * CheckUnchanged compares a stamp read earlier with a fresh one and throws the EditConflict that
 * ConflictOver words from a subject phrase.
 */
#include "db/RowVersions.h"

#include "db/Firebird.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString StampedTables[] = {u"PRODUCTS"_s, u"PRODUCTGROUPS"_s, u"ENTERPRISE"_s};

QStringList StampStatements(const QString &table)
{
    // COALESCE lets a row that predates the column, with a NULL version, go to 1 on its first
    // update, the same as an insert.
    return {
        u"ALTER TABLE %1 ADD ROWVERSION INTEGER, ADD CHANGEDBY VARCHAR(63), ADD CHANGEDAT TIMESTAMP"_s.arg(table),
        u"CREATE TRIGGER %1_STAMP FOR %1 ACTIVE BEFORE INSERT OR UPDATE POSITION 0 AS "
        "BEGIN "
        "  IF (INSERTING) THEN NEW.ROWVERSION = 1; "
        "  ELSE NEW.ROWVERSION = COALESCE(OLD.ROWVERSION, 0) + 1; "
        "  NEW.CHANGEDBY = CURRENT_USER; "
        "  NEW.CHANGEDAT = CURRENT_TIMESTAMP; "
        "END"_s.arg(table),
    };
}

std::optional<RowStamp> ReadStamp(FbTransaction &transaction, const QString &table, const QString &condition,
                                  const std::function<void(FbStatement &)> &bind)
{
    if (!HasRowVersions(transaction, table))
        return RowStamp{};
    // The timestamp as text: the data layer reads dates only.
    FbStatement select(transaction, u"SELECT FIRST 1 ROWVERSION, CHANGEDBY, CAST(CHANGEDAT AS VARCHAR(24)) FROM "_s + table
                                        + condition);
    bind(select);
    select.open(transaction);
    std::optional<RowStamp> stamp;
    if (select.fetch()) {
        // left(19) keeps the yyyy-MM-dd HH:mm:ss part of the cast text and drops any fraction.
        // Text that does not parse leaves changedAt invalid, and ConflictOver then names no time.
        stamp = RowStamp{select.getInt(0), select.getText(1).trimmed(),
                         QDateTime::fromString(select.getText(2).left(19), u"yyyy-MM-dd HH:mm:ss"_s)};
    }
    select.close();
    return stamp;
}

} // namespace

bool HasRowVersions(FbTransaction &transaction, const QString &table)
{
    FbStatement query(transaction, u"SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = 'ROWVERSION'"_s);
    query.setText(0, table);
    query.open(transaction);
    const bool found = query.fetch();
    query.close();
    return found;
}

bool EnsureRowVersions(FbDatabase &database)
{
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    try {
        for (const QString &table : StampedTables) {
            // Tables that already have stamps are skipped, so a second run changes nothing.
            if (HasRowVersions(transaction, table))
                continue;
            for (const QString &statement : StampStatements(table))
                database.executeImmediate(transaction, statement);
        }
        // One commit covers all three tables: on any DbError the transaction is rolled back and
        // none of them is altered.
        transaction.commit();
        return true;
    } catch (const DbError &) {
        // Read-only, or not ours to alter: the catalogue opens as it is.
        if (transaction.isActive())
            transaction.rollback();
        return false;
    }
}

std::optional<RowStamp> ReadProductStamp(FbTransaction &transaction, const QString &code)
{
    return ReadStamp(transaction, u"PRODUCTS"_s, u" WHERE CODE = ?"_s, [&](FbStatement &s) { s.setText(0, code); });
}

std::optional<RowStamp> ReadGroupStamp(FbTransaction &transaction, qint32 code)
{
    return ReadStamp(transaction, u"PRODUCTGROUPS"_s, u" WHERE CODE = ?"_s, [&](FbStatement &s) { s.setInt(0, code); });
}

std::optional<RowStamp> ReadCompanyStamp(FbTransaction &transaction)
{
    return ReadStamp(transaction, u"ENTERPRISE"_s, QString(), [](FbStatement &) {});
}

QString ProductSubject(const QString &name)
{
    return u"Товар «"_s + name + u"»"_s;
}

QString GroupSubject(const QString &name)
{
    return u"Группу «"_s + name + u"»"_s;
}

QString CompanySubject()
{
    return u"Данные о компании"_s;
}

EditConflict ConflictOver(const QString &subject, const std::optional<RowStamp> &now)
{
    if (!now) {
        // "Товар … удалён", "Группа … удалена": the subject is in the accusative for the other sentence.
        QString nominative = subject;
        // mid(6) drops the six letters of the accusative word, so "Группу «Посуда»" becomes
        // "Группа «Посуда» удалена …". Every other subject, the company's too, goes unchanged into
        // the other sentence.
        if (nominative.startsWith(u"Группу"_s))
            return EditConflict(u"Группа"_s + nominative.mid(6) + u" удалена другим пользователем"_s, true);
        return EditConflict(nominative + u" удалён другим пользователем"_s, true);
    }
    const QString who = now->changedBy.isEmpty() ? u"другой пользователь"_s : now->changedBy;
    const QString when = now->changedAt.isValid() ? u" в "_s + now->changedAt.toString(u"HH:mm"_s) : QString();
    return EditConflict(subject + u" изменил(а) "_s + who + when, false);
}

void CheckUnchanged(const QString &subject, const RowStamp &read, const std::optional<RowStamp> &now)
{
    // Only an empty optional skips the check; version 0 is still compared.
    if (!read.version)
        return;
    if (!now || now->version != read.version)
        throw ConflictOver(subject, now);
}
