#pragma once

#include "core/AppError.h"

#include <QDateTime>
#include <QString>

#include <optional>

class FbDatabase;
class FbTransaction;

// Several people may edit one catalogue on a server at once. PRODUCTS,
// PRODUCTGROUPS and ENTERPRISE carry a stamp the engine keeps in triggers
// (ROWVERSION grows with every insert and update, CHANGEDBY and CHANGEDAT say
// who and when), so every change, a load's or an import's too, moves it. An
// editor remembers the stamp it read and saves only over that very version.

// Adds the stamp columns and triggers where missing, in a transaction of its own.
// False, with nothing changed, when the catalogue cannot be altered (a read-only
// file, a user without the right): its saves are then not compared.
bool EnsureRowVersions(FbDatabase &database);

// Whether the catalogue keeps stamps (the table's ROWVERSION column exists).
bool HasRowVersions(FbTransaction &transaction, const QString &table);

// A row's stamp as read. Without stamps in the catalogue, version is empty and
// a save over it compares nothing. A row not changed since the stamps came has
// version 0 and no name or time.
struct RowStamp {
    std::optional<qint64> version;
    QString changedBy;
    QDateTime changedAt;
};

// The stamp of a product, a group or the company row; nothing when the row is gone.
std::optional<RowStamp> ReadProductStamp(FbTransaction &transaction, const QString &code);
std::optional<RowStamp> ReadGroupStamp(FbTransaction &transaction, qint32 code);
std::optional<RowStamp> ReadCompanyStamp(FbTransaction &transaction);

// A save refused because someone else changed or deleted the row since it was read;
// the message names who and when ("Товар «…» изменил(а) ANNA в 14:05").
class EditConflict : public AppError {
public:
    EditConflict(QString message, bool deleted) : AppError(std::move(message)), m_deleted(deleted) {}
    // The row no longer exists: there is no version of theirs to see.
    bool deleted() const { return m_deleted; }

private:
    bool m_deleted;
};

// The conflict for a row found changed (now: its current stamp) or gone (nothing).
// subject is the sentence's start: "Товар «Чайник»", "Группу «Посуда»", "Данные о компании".
EditConflict ConflictOver(const QString &subject, const std::optional<RowStamp> &now);
QString ProductSubject(const QString &name);
QString GroupSubject(const QString &name);
QString CompanySubject();

// Throws the conflict when the row's stamp is no longer the one read; does nothing
// without stamps. For saves whose statements carry no condition of their own.
void CheckUnchanged(const QString &subject, const RowStamp &read, const std::optional<RowStamp> &now);
