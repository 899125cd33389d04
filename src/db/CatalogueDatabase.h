#pragma once

#include "db/EnterpriseData.h"
#include "db/Firebird.h"
#include "db/ProductData.h"
#include "db/ProductGroupsData.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

// A row of the group choice list of lookup boxes.
struct ListGroupRow {
    qint32 code = 0;
    QString name;
    qint32 parentCode = 0;
};

// The data module: the one connection to the catalogue, its two transactions,
// the shared data and a scratch query. All of it lives on the user-interface thread.
// A catalogue that cannot be opened: one sentence for the user ("Каталог уже открыт
// другой копией программы", "Файл … не является каталогом", …) and the engine's
// own text for whoever looks into it.
class CatalogueOpenError : public AppError {
public:
    CatalogueOpenError(const QString &message, const QString &engineText) : AppError(message, engineText) {}
    const QString &engineText() const { return detail(); }
};

// The sentence for an engine error met while opening the catalogue at path.
QString CatalogueOpenFailure(const QString &path, const QString &engineText);
// The error for an engine error met while opening the catalogue at path: its sentence, and the engine's text.
CatalogueOpenError CatalogueOpenFailed(const QString &path, const DbError &error);
// The sentence for an engine error met while creating a catalogue at path.
QString CatalogueCreateFailure(const QString &path, const QString &engineText);

class TDM {
public:
    TDM();
    ~TDM();
    TDM(const TDM &) = delete;
    TDM &operator=(const TDM &) = delete;

    // The database file; set before Connect.
    QString DatabaseName;
    // True when the file was read-only (no write permission at all) at connection time.
    bool DatabaseFileReadOnly = false;

    // Makes a writable file read-write in the engine, attaches, reads the company
    // row and the groups, then calls afterConnect. Throws DbError with the engine's
    // message when the database cannot be opened.
    void Connect();
    // Commits what is pending, detaches and puts a writable file back into the
    // engine's read-only mode. Detaches even when the commit fails, then throws.
    void Disconnect();
    bool IsConnected() const { return dbMain.isConnected(); }
    // Attaches again when the server of the catalogue went away or broke the connection
    // since the last attachment (a save that met it said so): called before a save and
    // before every command of the main window, so the user's next try goes through once
    // the server is back. Costs nothing while no connection was lost. Throws
    // CatalogueOpenError while the server still cannot be reached, keeping the lost one.
    void EnsureConnection();

    // Runs after every connection: window caption, product list, edit mode.
    std::function<void()> afterConnect;
    // Runs before every disconnection, while the catalogue is still attached.
    std::function<void()> beforeDisconnect;
    // The main window's caption: the company's name followed by " - электронный каталог".
    QString MainCaption() const;
    // The catalogue may be edited exactly when READONLY is 0.
    bool IsEditable() const { return qryEnterprise.Row().readOnly == 0; }

    // One statement in a transaction of its own, committed at once; false on any error.
    bool ExecuteStatement(const QString &sql);
    // The scratch query: runs a complete select and returns its first row (empty when it has none).
    QVariantList qryCommand(const QString &sql);
    // The largest group code plus one (1 for an empty table).
    qint32 NextGroupCode();
    // The group choice list: "Нет" (code 0) first when any group exists, then every group in order.
    std::vector<ListGroupRow> qryListProductGroups();

    // Commits the write transaction, keeping its context.
    void CommitWrite() { trWrite.commitRetaining(); }

    FbDatabase dbMain;
    FbTransaction trRead{dbMain, FbTransaction::Kind::Read};
    FbTransaction trWrite{dbMain, FbTransaction::Kind::Write};
    ProductGroupsData qryProductGroups{trRead, trWrite};
    EnterpriseData qryEnterprise{trRead, trWrite};
    ProductData qryProduct{trRead, trWrite};

private:
    void releaseStatements();
};

// Whether a file counts as read-only: missing, or without any write permission bit.
bool IsFileReadOnly(const QString &path);

// The program's one data module (null while none exists).
extern TDM *DM;

// The company row of the open catalogue, read when still unread; null without a catalogue.
const EnterpriseRow *CurrentCompanyRow();
