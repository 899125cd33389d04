#pragma once

#include "db/Firebird.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Firebird {
class IEvents;
}

// Every program that has the catalogue open learns of a change committed by another
// one through Firebird events: triggers on the products, the groups and the company
// row post them, and the engine delivers them once per committed transaction, however
// many rows it changed.

// The names of the events the triggers post.
inline constexpr char ProductsChangedEvent[] = "VITRELLA_PRODUCTS";
inline constexpr char GroupsChangedEvent[] = "VITRELLA_GROUPS";
inline constexpr char CompanyChangedEvent[] = "VITRELLA_COMPANY";

// Makes the triggers that post the events where they are missing, in a transaction of
// its own. True when the catalogue has them afterwards; false, and nothing changed,
// when it cannot get them (a read-only file, a user without the right to alter the
// tables): the catalogue then works as before, without telling others of changes.
bool EnsureChangeEvents(FbDatabase &database);

// The engine's number of the database's connection, which the triggers name in the
// events of the changes committed on it.
qint64 OwnConnection(FbDatabase &database);

// Listens for the events on an attachment of its own and emits a signal for each kind
// of change others made, on the thread it lives on. A transaction that changed products
// and groups raises both signals once; one the program committed on its own connection
// raises none (it shows its own changes itself).
class CatalogueEvents : public QObject {
    Q_OBJECT
public:
    explicit CatalogueEvents(QObject *parent = nullptr);
    ~CatalogueEvents() override;

    // Attaches to the catalogue at path (a file or a server's address, as FbDatabase
    // opens it), makes the triggers where missing and allowed (EnsureChangeEvents) and
    // starts listening. ownConnection is the program's own connection (OwnConnection):
    // its changes are left out. Throws DbError when it cannot attach or listen.
    void start(const QString &path, qint64 ownConnection = 0, const FbLogin &login = FbLogin());
    // Stops listening and detaches; no signal comes after it. Harmless when not started.
    void stop();
    bool isListening() const { return m_events != nullptr; }

signals:
    void productsChanged();
    void groupsChanged();
    void companyChanged();

private:
    class Callback;
    void queue();
    void delivered(const QByteArray &block);
    void takeFirstDelivery();

    FbDatabase m_database;
    QByteArray m_block;        // the event names with their counts as last delivered
    QByteArray m_ownEvent;     // this listener's private event, posted once on start
    Firebird::IEvents *m_events = nullptr;
    Callback *m_callback = nullptr;
};
