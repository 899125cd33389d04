#include "db/ChangeEvents.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <firebird/Interface.h>
#include <ibase.h>

using namespace Qt::StringLiterals;
using namespace Firebird;

namespace {

// Far longer than a delivery takes even from a busy server; only a server that cannot
// reach back to this client over its event connection comes near it.
constexpr int FirstDeliveryDeadline = 10000;

// A change's second event: its kind's name, this infix and the number of the connection
// that committed it.
constexpr char ByConnectionInfix[] = "_BY_";
// In the event block: the three kinds, the listener's own event, then the three kinds
// as the program's own connection posts them.
constexpr int OwnIndexOffset = 4;

struct Trigger {
    const char *name;
    const char *table;
    const char *event;
};

constexpr Trigger Triggers[] = {
    {"PRODUCTS_CHANGED", "PRODUCTS", ProductsChangedEvent},
    {"PRODUCTGROUPS_CHANGED", "PRODUCTGROUPS", GroupsChangedEvent},
    {"ENTERPRISE_CHANGED", "ENTERPRISE", CompanyChangedEvent},
};

// Whether the trigger exists in its present form: one that also names the connection
// that made the change, so that a program can tell its own changes from others'.
bool HasCurrentTrigger(FbTransaction &transaction, const char *name)
{
    FbStatement query(transaction, u"SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?"
                                   " AND RDB$TRIGGER_SOURCE CONTAINING 'CURRENT_CONNECTION'"_s);
    query.setText(0, QString::fromLatin1(name));
    query.open(transaction);
    const bool found = query.fetch();
    query.close();
    return found;
}

// An event parameter block: a version byte, then per event its name's length, the
// name and a four-byte count, least significant byte first.
QByteArray EventBlock(const QList<QByteArray> &names)
{
    QByteArray block(1, char(1));   // EPB_version1
    for (const QByteArray &name : names) {
        block.append(char(name.size()));
        block.append(name);
        block.append(4, '\0');
    }
    return block;
}

// The count of the index-th event of a block.
quint32 CountAt(const QByteArray &block, int index)
{
    int position = 1;
    for (int i = 0;; ++i) {
        if (position >= block.size())
            return 0;
        const int length = quint8(block[position]);
        position += 1 + length;
        if (i == index) {
            quint32 count = 0;
            for (int b = 3; b >= 0; --b)
                count = (count << 8) | quint8(block[position + b]);
            return count;
        }
        position += 4;
    }
}

// A status that only records errors, for calls whose failure is read afterwards.
struct QuietStatus : CheckStatusWrapper {
    QuietStatus() : CheckStatusWrapper(fb_get_master_interface()->getStatus()) {}
    ~QuietStatus() { dispose(); }
    bool failed() const { return isDirty() && (getState() & IStatus::STATE_ERRORS); }
    DbError error(const QString &context)
    {
        char text[1024];
        fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, this);
        return DbError(context + u'\n' + QString::fromUtf8(text).trimmed());
    }
};

} // namespace

bool EnsureChangeEvents(FbDatabase &database)
{
    try {
        FbTransaction transaction(database, FbTransaction::Kind::Write);
        if (IsDatabaseReadOnly(transaction))
            return false;
        bool made = false;
        for (const Trigger &trigger : Triggers) {
            if (HasCurrentTrigger(transaction, trigger.name))
                continue;
            database.executeImmediate(transaction,
                u"CREATE OR ALTER TRIGGER %1 FOR %2 ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 100"
                " AS BEGIN POST_EVENT '%3'; POST_EVENT '%3' || '%4' || CURRENT_CONNECTION; END"_s
                    .arg(QLatin1StringView(trigger.name), QLatin1StringView(trigger.table), QLatin1StringView(trigger.event),
                         QLatin1StringView(ByConnectionInfix)));
            made = true;
        }
        if (made)
            transaction.commit();
        return true;
    } catch (const DbError &) {
        // A read-only catalogue or a user who may not alter the tables: no events then.
        return false;
    }
}

qint64 OwnConnection(FbDatabase &database)
{
    FbTransaction read(database, FbTransaction::Kind::Read);
    FbStatement query(read, u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
    query.open(read);
    const qint64 connection = query.fetch() ? query.getInt(0) : 0;
    query.close();
    read.commit();
    return connection;
}

// ---------------------------------------------------------------- CatalogueEvents

// Called by the engine on a thread of its own: it hands the counts to the listener's
// thread, as long as the listener still wants them.
class CatalogueEvents::Callback : public IEventCallbackImpl<Callback, ThrowStatusWrapper> {
public:
    explicit Callback(CatalogueEvents *listener) : m_listener(listener) {}

    void forget()
    {
        QMutexLocker lock(&m_mutex);
        m_listener = nullptr;
    }

    // The first delivery's block, waited for up to deadline milliseconds; empty when none came.
    QByteArray firstDelivery(int deadline)
    {
        QMutexLocker lock(&m_mutex);
        if (m_first.isNull())
            m_arrived.wait(&m_mutex, QDeadlineTimer(deadline));
        m_takingFirst = false;
        return m_first;
    }

    void eventCallbackFunction(unsigned length, const unsigned char *events) override
    {
        const QByteArray block(reinterpret_cast<const char *>(events), qsizetype(length));
        QMutexLocker lock(&m_mutex);
        if (m_takingFirst) {
            if (length > 0) {
                m_first = block;
                m_takingFirst = false;
                m_arrived.wakeAll();
            }
            return;
        }
        if (!m_listener)
            return;
        CatalogueEvents *listener = m_listener;
        QMetaObject::invokeMethod(listener, [listener, block] { listener->delivered(block); }, Qt::QueuedConnection);
    }

    void addRef() override { m_references.ref(); }
    int release() override
    {
        if (!m_references.deref()) {
            delete this;
            return 0;
        }
        return 1;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_arrived;
    CatalogueEvents *m_listener;
    bool m_takingFirst = true;
    QByteArray m_first;
    QAtomicInt m_references{1};
};

CatalogueEvents::CatalogueEvents(QObject *parent) : QObject(parent) {}

CatalogueEvents::~CatalogueEvents() { stop(); }

void CatalogueEvents::start(const QString &path, qint64 ownConnection, const FbLogin &login)
{
    stop();
    static QAtomicInt listeners;
    m_ownEvent = "VITRELLA_LISTENER_" + QByteArray::number(QCoreApplication::applicationPid()) + '_'
                 + QByteArray::number(listeners.fetchAndAddRelaxed(1));
    const auto own = [ownConnection](const char *event) -> QByteArray { return event + QByteArray(ByConnectionInfix) + QByteArray::number(ownConnection); };
    m_block = EventBlock({ProductsChangedEvent, GroupsChangedEvent, CompanyChangedEvent, m_ownEvent, own(ProductsChangedEvent),
                          own(GroupsChangedEvent), own(CompanyChangedEvent)});
    try {
        m_database.connect(path, login);
        EnsureChangeEvents(m_database);
        m_callback = new Callback(this);
        queue();
        takeFirstDelivery();
    } catch (const DbError &) {
        stop();
        throw;
    }
}

// The engine delivers at once the counts as they stand when they differ from those
// queued, so a first delivery may report changes made long before; and how it counts
// differs between the embedded engine and a server. The first delivery is therefore
// only the starting point, and this listener's own event, posted after queueing,
// makes sure it comes before start() returns.
void CatalogueEvents::takeFirstDelivery()
{
    bool posted = true;
    FbTransaction transaction(m_database, FbTransaction::Kind::Write);
    try {
        m_database.executeImmediate(transaction, u"EXECUTE BLOCK AS BEGIN POST_EVENT '%1'; END"_s.arg(QString::fromLatin1(m_ownEvent)));
        transaction.commit();
    } catch (const DbError &) {
        posted = false;   // a read-only catalogue, which nobody changes: the counts start from nothing
    }
    const QByteArray first = m_callback->firstDelivery(posted ? FirstDeliveryDeadline : 0);
    if (first.size() != m_block.size())
        return;
    m_block = first;
    queue();
}

void CatalogueEvents::stop()
{
    if (m_callback)
        m_callback->forget();
    if (m_events) {
        QuietStatus status;
        m_events->cancel(&status);   // a failure leaves nothing to undo: the attachment goes next
        m_events->release();
        m_events = nullptr;
    }
    if (m_callback) {
        m_callback->release();
        m_callback = nullptr;
    }
    try {
        m_database.disconnect();
    } catch (const DbError &) {
        // Nothing more comes from a detached attachment either way.
    }
}

void CatalogueEvents::queue()
{
    // A delivered request is spent; released first, since the network client may give
    // its number to the next one, which releasing it afterwards would cancel.
    if (m_events) {
        m_events->release();
        m_events = nullptr;
    }
    QuietStatus status;
    IEvents *events = m_database.handle()->queEvents(&status, m_callback, unsigned(m_block.size()),
                                                     reinterpret_cast<const unsigned char *>(m_block.constData()));
    if (status.failed())
        throw status.error(u"Не удалось подписаться на изменения каталога"_s);
    m_events = events;
}

void CatalogueEvents::delivered(const QByteArray &block)
{
    if (!m_events || block.size() != m_block.size())
        return;
    const QByteArray before = m_block;
    m_block = block;
    try {
        queue();
    } catch (const DbError &) {
        // The attachment is gone (a server shut down): no more events until the next start.
        stop();
    }
    // Changes of a kind beyond those the program's own connection made: others' changes.
    const auto changed = [&](int index) {
        const quint32 all = CountAt(block, index) - CountAt(before, index);
        const quint32 own = CountAt(block, OwnIndexOffset + index) - CountAt(before, OwnIndexOffset + index);
        return all > own;
    };
    if (changed(0))
        emit productsChanged();
    if (changed(1))
        emit groupsChanged();
    if (changed(2))
        emit companyChanged();
}
