#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// A thin layer over the Firebird OO API: one attachment to a local database
// through the embedded engine, transactions, prepared statements with bound
// parameters, and blobs. No data-set framework: callers bind, run and read.
//
// Text travels as UTF-8 on the connection, so the engine transliterates into the
// catalogue's Windows-1251 columns and refuses what that code page cannot hold;
// an attachment may ask for the catalogue's own bytes instead.

namespace Firebird {
class IStatus;
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
}

// An error of the database engine, carrying the engine's own message. A lost connection
// to a server is said in one Russian sentence instead, the engine's text kept as detail.
class DbError : public AppError {
public:
    DbError(QString message, int engineCode = 0, QString detail = {})
        : AppError(std::move(message), std::move(detail)), m_engineCode(engineCode)
    {
    }
    // The first error code of the engine's status vector (0 when not from the engine).
    int engineCode() const { return m_engineCode; }
    // The engine's own text (with the statement it came from), whatever message() says.
    const QString &engineText() const { return detail().isEmpty() ? message() : detail(); }
    bool isUniqueViolation() const;
    // The server went away or broke the connection: nothing of the transaction was
    // committed, and the attachment is of no further use.
    bool isConnectionLost() const;

private:
    int m_engineCode;
};

class FbTransaction;

// The identity of a stored blob, to read it later without fetching its row again.
struct FbBlobId {
    quint32 high = 0;
    quint32 low = 0;
    bool isNull() const { return high == 0 && low == 0; }
};

// The catalogue's administrator login (the embedded engine checks no password,
// but other copies of the program attach with it).
struct FbLogin {
    QString user = QStringLiteral("SYSDBA");
    QString password = QStringLiteral("plumbtree");
    // The SQL role to attach with (a server's users get their rights through one); empty: none.
    QString role;
};

// A catalogue is a local file, opened by the embedded engine, or a database on a Firebird
// server given by its address: "host:/path/file.fdb", "host/port:/path/file.fdb" or
// "host:alias" (a host of two characters or more, so that "C:\\..." stays a file).
bool IsServerAddress(const QString &path);

// A server address's two halves: the host as written (with "/port" if given) and the
// database's path or alias on the server.
struct FbServerAddress {
    QString host;
    QString database;
};
FbServerAddress SplitServerAddress(const QString &address);

// The user and password with which every attachment to a server address is made, in
// this process (the login window's, or ISC_USER / ISC_PASSWORD for vitrella-admin).
// Local files are opened by the embedded engine with the login the caller gives.
void SetServerLogin(const FbLogin &login);
const FbLogin &ServerLogin();

// How text travels on an attachment.
enum class FbCharset {
    Utf8,      // transliterated by the engine to and from the catalogue's code page
    Win1251,   // the catalogue's own bytes, untouched: cheaper where a whole table is read
};

class FbDatabase {
public:
    FbDatabase() = default;
    ~FbDatabase();
    FbDatabase(const FbDatabase &) = delete;
    FbDatabase &operator=(const FbDatabase &) = delete;

    // Attaches to the database file at path through the embedded engine.
    void connect(const QString &path, const FbLogin &login = FbLogin(), FbCharset charset = FbCharset::Utf8);
    // Creates a new database file (dialect 3, default character set WIN1251) and attaches to it.
    void create(const QString &path, int pageSize = 16384, const FbLogin &login = FbLogin());
    // Detaches. Transactions must have been ended by their owners first.
    void disconnect();
    bool isConnected() const { return m_attachment != nullptr; }
    // Whether the server of this attachment is gone or broke the connection. Asks the
    // server only after some attachment of this process has met a lost connection.
    bool connectionLost() const;
    const QString &path() const { return m_path; }

    // Runs one statement without parameters or results (DDL, SAVEPOINT ...).
    void executeImmediate(FbTransaction &transaction, const QString &sql);

    Firebird::IAttachment *handle() const;

    // Text as the attachment carries it, both ways (statements, parameters, columns).
    QByteArray encode(const QString &text) const;
    QString decode(QByteArrayView bytes) const;

    // Grows with every commit of a write transaction and every attachment: while it
    // stays the same, the data read before is still what the file holds (the embedded
    // engine lets no other process write the file while this one has it open).
    quint64 changeCount() const { return m_changes; }
    void noteChange() { ++m_changes; }

private:
    Firebird::IAttachment *m_attachment = nullptr;
    QString m_path;
    FbCharset m_charset = FbCharset::Utf8;
    quint64 m_changes = 0;
    mutable quint64 m_lostConnectionsAtConnect = 0;
};

class FbTransaction {
public:
    enum class Kind {
        Read,   // read, nowait, rec_version, read_committed
        Write,  // write, nowait, rec_version, read_committed
    };

    FbTransaction(FbDatabase &database, Kind kind) : m_database(database), m_kind(kind) {}
    ~FbTransaction();
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    // Starts the transaction on first use.
    Firebird::ITransaction *handle();
    bool isActive() const { return m_transaction != nullptr; }
    FbDatabase &database() const { return m_database; }

    void commit();
    // Commits and keeps the transaction's context open.
    void commitRetaining();
    void rollback();

private:
    FbDatabase &m_database;
    Kind m_kind;
    Firebird::ITransaction *m_transaction = nullptr;
};

// A prepared statement. Parameters are numbered from 0 and keep their values
// between runs; columns are numbered from 0.
class FbStatement {
public:
    FbStatement(FbTransaction &transaction, const QString &sql);
    ~FbStatement();
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    int parameterCount() const;
    void setNull(int index);
    void setInt(int index, qint64 value);
    void setDouble(int index, double value);
    // The catalogue keeps empty text as NULL: an empty text binds NULL.
    void setText(int index, const QString &value);
    // An invalid date binds NULL.
    void setDate(int index, const QDate &value);
    // Empty data binds NULL.
    void setBlob(int index, const QByteArray &value);
    // Binds by the variant's type; a null or invalid variant binds NULL.
    void setValue(int index, const QVariant &value);

    // Runs a statement that returns no rows.
    void execute(FbTransaction &transaction);

    // Opens the rows of a select; fetch() moves to the next row.
    void open(FbTransaction &transaction);
    bool fetch();
    void close();
    bool isOpen() const { return m_cursor != nullptr; }

    int columnCount() const;
    bool isNull(int column) const;
    // NULL numbers read as 0, NULL text as an empty text, a NULL date as an invalid date.
    qint64 getInt(int column) const;
    double getDouble(int column) const;
    QString getText(int column) const;
    // A text column's bytes as they come, unconverted (for a column selected as
    // CHARACTER SET OCTETS); empty for NULL, valid until the next fetch.
    QByteArrayView getBytes(int column) const;
    QDate getDate(int column) const;
    // Reads the whole blob in the transaction the rows were opened in.
    QByteArray getBlob(int column) const;
    // The blob's identity only, without reading it (a null id for NULL).
    FbBlobId getBlobId(int column) const;
    QVariant value(int column) const;

private:
    struct Field;
    void describe(Firebird::IMessageMetadata *metadata, std::vector<Field> &fields, std::vector<unsigned char> &buffer);
    Field &parameter(int index);
    const Field &column(int index) const;
    void writeBlobs(FbTransaction &transaction);

    FbDatabase &m_database;
    QString m_sql;
    Firebird::IStatement *m_statement = nullptr;
    Firebird::IMessageMetadata *m_inputMetadata = nullptr;
    Firebird::IMessageMetadata *m_outputMetadata = nullptr;
    std::vector<Field> m_parameters;
    std::vector<Field> m_columns;
    std::vector<unsigned char> m_inputBuffer;
    std::vector<unsigned char> m_outputBuffer;
    std::vector<QByteArray> m_pendingBlobs;   // blob parameters, written when the statement runs
    Firebird::IResultSet *m_cursor = nullptr;
    FbTransaction *m_cursorTransaction = nullptr;
    Firebird::IStatus *m_fetchStatus = nullptr;   // one for every fetch: a large walk makes no object per row
};

// Reads a whole blob by its identity.
QByteArray ReadBlob(FbTransaction &transaction, FbBlobId id);

// Switches a database file between the engine's read-only and read-write access
// modes through the embedded service manager. The file must not be attached.
void SetDatabaseAccessMode(const QString &path, bool readOnly,
                           const FbLogin &login = FbLogin());

// Copies the database at a server's address into the new local file localPath through
// the engine's backup and restore: the server streams a backup of it (with the process's
// server login), the embedded engine restores that at localPath. The copy is a database
// of its own, for the embedded engine, whatever happens on the server afterwards.
void CopyServerDatabase(const QString &address, const QString &localPath, const FbLogin &localLogin = FbLogin());

// Writes the local database file anew through the engine's backup and restore, which
// leaves out the space freed pages hold (the file shrinks after large deletions or
// rewritten pictures). Nobody may have it attached. The file is replaced only by a
// whole restore; otherwise it stays as it was and DbError says why.
void CompactDatabaseFile(const QString &path, const FbLogin &login = FbLogin());

// Whether the catalogue has a table of this name: tables the program adds when it first
// needs them are looked for with it.
bool TableExists(FbTransaction &transaction, const QString &table);

// Whether the engine has the database open in read-only mode.
bool IsDatabaseReadOnly(FbTransaction &transaction);

// Prepares sql into statement on first use and returns it; later calls reuse it.
FbStatement &PrepareOnce(std::unique_ptr<FbStatement> &statement, FbTransaction &transaction, const QString &sql);

// Stops the embedded engine's threads; every program that used the database
// calls it before it exits, or an engine thread may outlive the process's data.
void ShutdownDatabaseEngine();

// A text value for statement text: in single quotes, inner single quotes doubled.
// Every value spliced into a statement goes through here (or is a bound parameter).
QString QuotedSqlText(const QString &text);
