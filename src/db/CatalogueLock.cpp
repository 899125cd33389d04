#include "db/CatalogueLock.h"

#include <ibase.h>

using namespace Qt::StringLiterals;

namespace {

// Row 1 is the lock, row 2 says who holds it.
constexpr int LockRow = 1;
constexpr int HolderRow = 2;

// Whether the engine refused the row because another transaction holds it.
bool IsLockConflict(const DbError &error)
{
    return error.engineCode() == isc_lock_conflict || error.engineCode() == isc_deadlock ||
           error.engineCode() == isc_update_conflict;
}

} // namespace

bool EnsureCatalogueLockTable(FbDatabase &database)
{
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    try {
        if (!TableExists(transaction, u"CATALOGUELOCK"_s)) {
            database.executeImmediate(transaction, u"CREATE TABLE CATALOGUELOCK (ID INTEGER NOT NULL, HOLDER VARCHAR(63),"
                                                   " WORK VARCHAR(100), STARTED TIMESTAMP, CONSTRAINT PK_CATALOGUELOCK PRIMARY KEY (ID))"_s);
            transaction.commitRetaining();
            database.executeImmediate(transaction, u"INSERT INTO CATALOGUELOCK (ID) VALUES (%1)"_s.arg(LockRow));
            database.executeImmediate(transaction, u"INSERT INTO CATALOGUELOCK (ID) VALUES (%1)"_s.arg(HolderRow));
        }
        transaction.commit();
        return true;
    } catch (const DbError &) {
        if (transaction.isActive())
            transaction.rollback();
        return false;
    }
}

namespace {

// "начат", "начата" or "начато", as the work's first word asks: импорт, загрузка, пересжатие.
QString StartedWord(const QString &work)
{
    const QString noun = work.section(u' ', 0, 0);
    if (noun.endsWith(u'а'))
        return u"начата"_s;
    if (noun.endsWith(u'е'))
        return u"начато"_s;
    return u"начат"_s;
}

// The busy sentence from the holder's committed row.
CatalogueBusy BusyError(FbDatabase &database, const DbError &conflict)
{
    FbTransaction read(database, FbTransaction::Kind::Read);
    FbStatement select(read, u"SELECT HOLDER, WORK, CAST(STARTED AS VARCHAR(24)) FROM CATALOGUELOCK WHERE ID = %1"_s.arg(HolderRow));
    select.open(read);
    QString holder, work, started;
    if (select.fetch()) {
        holder = select.getText(0).trimmed();
        work = select.getText(1);
        started = select.getText(2);
    }
    select.close();
    read.commit();
    const QDateTime time = QDateTime::fromString(started.left(19), u"yyyy-MM-dd HH:mm:ss"_s);
    QString sentence = u"Каталог сейчас обновляет "_s + (holder.isEmpty() ? u"другой пользователь"_s : holder);
    if (!work.isEmpty())
        sentence += u" ("_s + work + (time.isValid() ? u", "_s + StartedWord(work) + u" в "_s + time.toString(u"HH:mm"_s) : QString()) + u")"_s;
    return CatalogueBusy(sentence, conflict.message());
}

} // namespace

QString CatalogueLock::PriceListImport() { return u"импорт прайс-листа"_s; }
QString CatalogueLock::UpdateLoad() { return u"загрузка обновления"_s; }
QString CatalogueLock::Publishing() { return u"выгрузка пакета"_s; }
QString CatalogueLock::Recompression() { return u"пересжатие изображений"_s; }

CatalogueLock::CatalogueLock(const QString &path, const QString &work)
{
    m_database.connect(path);
    if (!EnsureCatalogueLockTable(m_database))
        return;   // nothing to lock with: the work runs as before
    auto hold = std::make_unique<FbTransaction>(m_database, FbTransaction::Kind::Write);
    try {
        // NOWAIT: a lock conflict at once when another transaction holds the row.
        FbStatement lock(*hold, u"SELECT CURRENT_CONNECTION FROM CATALOGUELOCK WHERE ID = %1 WITH LOCK"_s.arg(LockRow));
        lock.open(*hold);
        if (lock.fetch())
            m_attachmentId = lock.getInt(0);
        lock.close();
    } catch (const DbError &e) {
        hold->rollback();
        if (!IsLockConflict(e))
            return;   // a user without the right to the table: the work runs unlocked, as on a read-only file
        const CatalogueBusy busy = BusyError(m_database, e);
        m_database.disconnect();
        throw busy;
    }
    // The lock is ours: say who holds it, committed so that others can read it.
    FbTransaction note(m_database, FbTransaction::Kind::Write);
    FbStatement update(note, u"UPDATE CATALOGUELOCK SET HOLDER = CURRENT_USER, WORK = ?, STARTED = CURRENT_TIMESTAMP WHERE ID = ?"_s);
    update.setText(0, work);
    update.setInt(1, HolderRow);
    update.execute(note);
    note.commit();
    m_hold = std::move(hold);
}

CatalogueLock::~CatalogueLock()
{
    try {
        if (m_hold)
            m_hold->rollback();
        m_hold.reset();
        m_database.disconnect();
    } catch (const DbError &) {
        // The engine releases the lock with the attachment in any case.
    }
}
