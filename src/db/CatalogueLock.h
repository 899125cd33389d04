#pragma once

#include "core/AppError.h"
#include "db/Firebird.h"

#include <QString>

#include <memory>

// A lock for the whole catalogue, taken by the long works that change much of it
// (an import of a price list, an update load, a publish, a recompression), so that
// a second one is told who is at work instead of waiting for it or deadlocking.
//
// The lock is a row of CATALOGUELOCK held by a transaction that stays open for the
// work's duration on an attachment of its own: the engine releases it when that
// attachment ends, even when the program holding it crashed. Who holds it, which
// work and since when is a second row, committed by the holder once the lock is its.

// The catalogue is busy: "Каталог сейчас обновляет ANNA (импорт прайс-листа, начат в 14:05)".
class CatalogueBusy : public AppError {
public:
    using AppError::AppError;
};

// Makes the lock's table when missing; false when the catalogue cannot hold it (a
// read-only file, a user without the right to alter it).
bool EnsureCatalogueLockTable(FbDatabase &database);

class CatalogueLock {
public:
    // The works' names as the busy sentence gives them.
    static QString PriceListImport();
    static QString UpdateLoad();
    static QString Publishing();
    static QString Recompression();

    // Takes the lock of the catalogue at path for work, without waiting: throws
    // CatalogueBusy when another holds it. A catalogue that cannot hold the lock's
    // table (a read-only file, a user without the right) is not locked.
    CatalogueLock(const QString &path, const QString &work);
    // Releases the lock.
    ~CatalogueLock();
    CatalogueLock(const CatalogueLock &) = delete;
    CatalogueLock &operator=(const CatalogueLock &) = delete;

    // Whether the lock is held (false for a catalogue without the table).
    bool isHeld() const { return m_hold != nullptr; }
    // The attachment that holds it, as the monitoring tables number it (MON$ATTACHMENT_ID):
    // ending that attachment, as an administrator or a crash does, releases the lock.
    qint64 attachmentId() const { return m_attachmentId; }

private:
    FbDatabase m_database;
    qint64 m_attachmentId = 0;
    std::unique_ptr<FbTransaction> m_hold;
};
