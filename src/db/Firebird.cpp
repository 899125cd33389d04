/*
 * Wraps the Firebird object API into attachments (FbDatabase), transactions (FbTransaction),
 * prepared statements (FbStatement) and service-manager jobs (access mode, backup, restore,
 * compaction). Every engine call runs inside guarded with a Status that throws FbException, and
 * toDbError turns that into DbError; codes that mean a lost connection also bump a process-wide
 * counter that FbDatabase::connectionLost checks. A statement is prepared against a transaction
 * and lays out its input and output messages as byte buffers with per-field offsets: setters write
 * the input buffer, execute and open first write pending blobs and then send it, fetch fills the
 * output buffer, and getters read from it. Transactions start lazily on the first handle() call,
 * and destructors detach, roll back or close while swallowing errors. Paths that look like a
 * server address go to the network provider with the process-wide server login; all others go to
 * the embedded engine with the login given.
 */
#include "db/Firebird.h"

#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <firebird/Interface.h>
#include <ibase.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Firebird;

namespace {

// The embedded engine keeps its lock files in one folder shared by every process
// that opens the same database. Its default, /tmp/firebird, belongs to whichever
// user made it first and shuts everyone else out; a folder per user does not.
void chooseLockFolder()
{
#ifdef Q_OS_UNIX
    // A FIREBIRD_LOCK value set before the program starts wins over the per-user folder.
    if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        return;
    // For example, with user id 1000 and a temp path of /tmp, the folder is
    // /tmp/vitrella-firebird-1000.
    const QString folder = QDir::tempPath() + QStringLiteral("/vitrella-firebird-%1").arg(::getuid());
    QDir().mkpath(folder);
    // This is set before fb_get_master_interface is first called, because chooseLockFolder runs
    // only inside master's one-time initialiser.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(folder));
#endif
}

// The master interface is fetched once per process through a function-local static, so
// initialisation is thread-safe. Every engine object in this file is reached through it, which
// puts the lock-folder choice ahead of any engine call.
IMaster *master()
{
    static IMaster *m = [] {
        chooseLockFolder();
        return fb_get_master_interface();
    }();
    return m;
}

IUtil *util() { return master()->getUtilInterface(); }

// One status object per call; the wrapper throws FbException on any error.
class Status : public ThrowStatusWrapper {
public:
    // Each instance owns a fresh IStatus from the master and disposes it at scope end. Calls that
    // share one Status inside a lambda therefore share its error state.
    Status() : ThrowStatusWrapper(master()->getStatus()) {}
    ~Status() { dispose(); }
};

// Every lost-connection DbError carries this one sentence, whatever the engine code was; the
// engine's own text goes along as the third constructor argument.
const QString LostConnectionSentence =
    QStringLiteral("Связь с сервером каталога прервалась: изменения не записаны. Повторите, когда сервер снова будет доступен");

// The engine's ways of saying that the server or the connection to it went away; after
// the first of them the client calls the attachment's handle invalid.
bool IsConnectionLostCode(int code)
{
    switch (code) {
    case isc_bad_db_handle:
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_conn_lost:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
        return true;
    default:
        return false;
    }
}

// Lost connections met by any attachment of this process: an attachment made before the
// last of them asks the server whether it is still there.
std::atomic<quint64> lostConnections {0};

// Formats the status vector to text and takes the first GDS code as the error code. It then picks
// the user-facing message: the fixed lost-connection sentence, a no-privilege message naming the
// upper-cased server user, or the engine's own text.
DbError toDbError(const FbException &e, const QString &context = QString())
{
    char text[2048];
    util()->formatStatus(text, sizeof text, e.getStatus());
    const intptr_t *vector = e.getStatus()->getErrors();
    // The code is read only when the vector starts with isc_arg_gds; otherwise it is 0, which
    // matches none of the special cases below. For example, {isc_arg_gds, isc_network_error, …}
    // gives code isc_network_error.
    const int code = (vector && vector[0] == isc_arg_gds) ? int(vector[1]) : 0;
    QString message = QString::fromUtf8(text).trimmed();
    if (!context.isEmpty())
        message = context + u'\n' + message;
    if (IsConnectionLostCode(code)) {
        // The counter is global, so after this every attachment, not only the failing one, pings
        // on its next connectionLost check.
        ++lostConnections;
        return DbError(LostConnectionSentence, code, message);
    }
    if (code == isc_no_priv) {
        // A server's user whose role does not allow the change (a viewer writing).
        return DbError(QStringLiteral("Пользователю %1 сервер каталога не разрешает это изменение").arg(ServerLogin().user.toUpper()),
                       code, message);
    }
    // For all other errors the engine's text, with any context, is the message itself.
    return DbError(message, code);
}

// Runs body, turning the engine's exceptions into DbError.
template <typename Body>
auto guarded(const QString &context, Body body)
{
    // The return type follows the body, so values pass through, as in fetch and ReadBlob. Only
    // FbException is converted; a DbError thrown inside the body, for example by handle(),
    // propagates unchanged.
    try {
        return body();
    } catch (const FbException &e) {
        throw toDbError(e, context);
    }
}

// Only the embedded engine for a local file: a path is never taken for a server's address.
constexpr char EmbeddedOnly[] = "Providers=Engine12";
// Only the network client for a server's address: an address is never opened as a local file.
constexpr char RemoteOnly[] = "Providers=Remote";

// Process-wide login for server addresses; SetServerLogin replaces it, and attachParameters and
// CopyServerDatabase read it.
FbLogin &serverLogin()
{
    static FbLogin login;
    return login;
}

// Holds a parameter-block builder of the given kind and disposes it at scope end, so getBuffer
// results must be used before the Xpb goes away.
struct Xpb {
    IXpbBuilder *builder;
    Xpb(unsigned kind, Status &status) : builder(util()->getXpbBuilder(&status, kind, nullptr, 0)) {}
    ~Xpb() { builder->dispose(); }
};

// Fills a DPB. For a server address the login argument is ignored and serverLogin() is used
// instead; the role is added only when it is non-empty.
IXpbBuilder *attachParameters(Xpb &dpb, Status &status, const QString &path, const FbLogin &login,
                              FbCharset charset = FbCharset::Utf8)
{
    const bool server = IsServerAddress(path);
    const FbLogin &used = server ? serverLogin() : login;
    dpb.builder->insertString(&status, isc_dpb_user_name, used.user.toUtf8().constData());
    dpb.builder->insertString(&status, isc_dpb_password, used.password.toUtf8().constData());
    if (!used.role.isEmpty())
        dpb.builder->insertString(&status, isc_dpb_sql_role_name, used.role.toUtf8().constData());
    // The connection charset must match what encode and decode use for this attachment, since text
    // bytes travel in it.
    dpb.builder->insertString(&status, isc_dpb_lc_ctype, charset == FbCharset::Win1251 ? "WIN1251" : "UTF8");
    // The Providers config pins the dispatcher to a single provider, so the choice made by
    // IsServerAddress cannot fall back to the other provider.
    dpb.builder->insertString(&status, isc_dpb_config, server ? RemoteOnly : EmbeddedOnly);
    return dpb.builder;
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

} // namespace

// Matches two or more characters free of slash, backslash and colon, an optional /port of digits,
// then a colon. "host:/data/cat.fdb" and "host/3051:cat" match. "C:\\data" does not, because only
// one character comes before the colon, and "/data/x.fdb" fails at its first character.
bool IsServerAddress(const QString &path)
{
    static const QRegularExpression address(QStringLiteral("^[^/\\\\:]{2,}(/[0-9]+)?:"));
    return address.match(path).hasMatch();
}

// Splits at the first colon. For example, "host/3051:/data/cat.fdb" gives host "host/3051" and
// database "/data/cat.fdb".
FbServerAddress SplitServerAddress(const QString &address)
{
    const qsizetype colon = address.indexOf(u':');
    return {address.left(colon), address.mid(colon + 1)};
}

// Affects every later server attachment and server backup in the process.
void SetServerLogin(const FbLogin &login) { serverLogin() = login; }
const FbLogin &ServerLogin() { return serverLogin(); }

// Both engine codes count as a duplicate-key failure.
bool DbError::isUniqueViolation() const
{
    return m_engineCode == isc_unique_key_violation || m_engineCode == isc_no_dup;
}

// Uses the same code list that toDbError uses to pick the lost-connection sentence.
bool DbError::isConnectionLost() const { return IsConnectionLostCode(m_engineCode); }

// ---------------------------------------------------------------- FbDatabase

FbDatabase::~FbDatabase()
{
    // A destructor must not throw, so a failed detach is dropped; disconnect has already cleared
    // the handle by then.
    try {
        disconnect();
    } catch (...) {
    }
}

void FbDatabase::connect(const QString &path, const FbLogin &login, FbCharset charset)
{
    // A throw from this detach leaves the object unattached and stops connect.
    disconnect();
    noteChange();   // anything may have happened to the file while it was not attached
    guarded(QString(), [&] {
        Status status;
        Xpb dpb(IXpbBuilder::DPB, status);
        attachParameters(dpb, status, path, login, charset);
        // The dispatcher chooses the provider from the Providers config written into the DPB.
        IProvider *provider = master()->getDispatcher();
        m_attachment = provider->attachDatabase(&status, nativePath(path).constData(),
                                                dpb.builder->getBufferLength(&status),
                                                dpb.builder->getBuffer(&status));
        provider->release();
    });
    // Path and charset are recorded only after a successful attach. On failure m_attachment stays
    // null and m_path stays empty from disconnect.
    m_path = path;
    m_charset = charset;
    // Snapshot of the global counter; connectionLost compares against it.
    m_lostConnectionsAtConnect = lostConnections;
}

// Returns false without a round trip when no loss has been counted since connect or since the last
// good ping. Otherwise it pings: success means the loss belonged to another attachment, and a
// failure is judged by its code. A failing ping goes through toDbError and so bumps the counter
// again.
bool FbDatabase::connectionLost() const
{
    if (!m_attachment || lostConnections == m_lostConnectionsAtConnect)
        return false;
    try {
        Status status;
        m_attachment->ping(&status);
        // Written from a const method, so the member is mutable; later checks stay cheap until the
        // next counted loss.
        m_lostConnectionsAtConnect = lostConnections;   // another attachment's loss: this one is well
        return false;
    } catch (const FbException &e) {
        return toDbError(e).isConnectionLost();
    }
}

// Creates the file with the given page size, WIN1251 as the database charset and dialect 3. The
// connection itself uses UTF8 through attachParameters' default, which is why m_charset is set to
// Utf8.
void FbDatabase::create(const QString &path, int pageSize, const FbLogin &login)
{
    disconnect();
    guarded(QString(), [&] {
        Status status;
        Xpb dpb(IXpbBuilder::DPB, status);
        attachParameters(dpb, status, path, login);
        dpb.builder->insertInt(&status, isc_dpb_page_size, pageSize);
        dpb.builder->insertString(&status, isc_dpb_set_db_charset, "WIN1251");
        dpb.builder->insertInt(&status, isc_dpb_sql_dialect, 3);
        IProvider *provider = master()->getDispatcher();
        m_attachment = provider->createDatabase(&status, nativePath(path).constData(),
                                                dpb.builder->getBufferLength(&status),
                                                dpb.builder->getBuffer(&status));
        provider->release();
    });
    m_path = path;
    m_charset = FbCharset::Utf8;
}

void FbDatabase::disconnect()
{
    if (!m_attachment)
        return;
    // The handle is cleared before detaching, so a failed detach leaves nothing for the destructor
    // to try again.
    IAttachment *attachment = m_attachment;
    m_attachment = nullptr;
    m_path.clear();
    guarded(QString(), [&] {
        Status status;
        attachment->detach(&status);
    });
}

// Every engine call on the attachment goes through here, so using an unconnected database throws
// DbError instead of dereferencing null.
IAttachment *FbDatabase::handle() const
{
    if (!m_attachment)
        throw DbError(QStringLiteral("Нет подключения к базе данных"));
    return m_attachment;
}

QByteArray FbDatabase::encode(const QString &text) const
{
    // Text is converted to the connection charset chosen at connect.
    return m_charset == FbCharset::Win1251 ? EncodeWin1251(text) : text.toUtf8();
}

QString FbDatabase::decode(QByteArrayView bytes) const
{
    return m_charset == FbCharset::Win1251 ? DecodeWin1251(bytes) : QString::fromUtf8(bytes);
}

// Runs SQL in dialect 3 with no parameters or output. The transaction is started by its handle()
// if needed, and the SQL text becomes the error context.
void FbDatabase::executeImmediate(FbTransaction &transaction, const QString &sql)
{
    guarded(sql, [&] {
        Status status;
        handle()->execute(&status, transaction.handle(), 0, encode(sql).constData(), 3,
                          nullptr, nullptr, nullptr, nullptr);
    });
}

// ---------------------------------------------------------------- FbTransaction

FbTransaction::~FbTransaction()
{
    try {
        // Any transaction not yet ended is rolled back; errors are dropped because destructors
        // must not throw.
        rollback();
    } catch (...) {
    }
}

// The transaction starts on first use, so constructing an FbTransaction costs nothing until a
// statement needs it. It runs read committed with record versions and nowait, so a lock conflict
// fails at once instead of waiting. Read or write access follows m_kind.
ITransaction *FbTransaction::handle()
{
    if (m_transaction)
        return m_transaction;
    // Throws DbError when the database is not connected.
    IAttachment *attachment = m_database.handle();
    guarded(QString(), [&] {
        Status status;
        Xpb tpb(IXpbBuilder::TPB, status);
        tpb.builder->insertTag(&status, m_kind == Kind::Read ? isc_tpb_read : isc_tpb_write);
        tpb.builder->insertTag(&status, isc_tpb_nowait);
        tpb.builder->insertTag(&status, isc_tpb_rec_version);
        tpb.builder->insertTag(&status, isc_tpb_read_committed);
        m_transaction = attachment->startTransaction(&status, tpb.builder->getBufferLength(&status),
                                                     tpb.builder->getBuffer(&status));
    });
    return m_transaction;
}

void FbTransaction::commit()
{
    if (!m_transaction)
        return;
    if (m_kind == Kind::Write)
        m_database.noteChange();   // counted even when the commit fails: it may have gone through
    guarded(QString(), [&] {
        Status status;
        m_transaction->commit(&status);
    });
    // The handle is cleared only after a successful commit, so after a failure rollback or the
    // destructor can still end the transaction.
    m_transaction = nullptr;
}

// commitRetaining commits but keeps the same handle open for further work, so m_transaction is
// kept.
void FbTransaction::commitRetaining()
{
    if (!m_transaction)
        return;
    if (m_kind == Kind::Write)
        m_database.noteChange();
    guarded(QString(), [&] {
        Status status;
        m_transaction->commitRetaining(&status);
    });
}

void FbTransaction::rollback()
{
    if (!m_transaction)
        return;
    ITransaction *transaction = m_transaction;
    // Cleared before rolling back, as in disconnect, so a failed rollback is not tried again.
    m_transaction = nullptr;
    guarded(QString(), [&] {
        Status status;
        transaction->rollback(&status);
    });
}

// ---------------------------------------------------------------- FbStatement

struct FbStatement::Field {
    // For example, a nullable VARCHAR reported as 449 is stored as 448.
    unsigned type = 0;      // SQL_* without the nullable bit
    // Decimal scale: the real value is the stored integer × 10^scale, so NUMERIC(9,2) has scale
    // -2.
    int scale = 0;
    // Byte size of the field's data. For VARYING this is the maximum text bytes; the 2-byte length
    // prefix comes before them.
    unsigned length = 0;
    // Byte offsets of the value and of its short null indicator within the message buffer, as the
    // metadata reports them.
    unsigned offset = 0;
    unsigned nullOffset = 0;
    int blobIndex = -1;     // parameters only: index into m_pendingBlobs
};

// Prepares against the transaction, starting it if needed, and fetches both metadata objects. It
// then lays out the buffers and marks every parameter NULL, so any parameter left unset is sent as
// NULL.
FbStatement::FbStatement(FbTransaction &transaction, const QString &sql)
    : m_database(transaction.database()), m_sql(sql)
{
    guarded(sql, [&] {
        Status status;
        // PREPARE_PREFETCH_METADATA gets the input and output descriptions together with the
        // prepare.
        m_statement = m_database.handle()->prepare(&status, transaction.handle(), 0, m_database.encode(sql).constData(),
                                                   3, IStatement::PREPARE_PREFETCH_METADATA);
        try {
            m_inputMetadata = m_statement->getInputMetadata(&status);
            m_outputMetadata = m_statement->getOutputMetadata(&status);
        } catch (...) {
            // The destructor does not run for a half-made object.
            if (m_inputMetadata)
                m_inputMetadata->release();
            m_statement->release();
            throw;
        }
    });
    describe(m_inputMetadata, m_parameters, m_inputBuffer);
    describe(m_outputMetadata, m_columns, m_outputBuffer);
    for (size_t i = 0; i < m_parameters.size(); ++i)
        setNull(int(i));
}

// Closes the cursor first, then releases the metadata and the fetch status. The statement is freed
// last; if free fails, release still drops the reference.
FbStatement::~FbStatement()
{
    try {
        close();
    } catch (...) {
    }
    if (m_inputMetadata)
        m_inputMetadata->release();
    if (m_outputMetadata)
        m_outputMetadata->release();
    if (m_fetchStatus)
        m_fetchStatus->dispose();
    if (m_statement) {
        try {
            Status status;
            m_statement->free(&status);
        } catch (...) {
            m_statement->release();
        }
    }
}

// Copies each field's type, scale, length and offsets, then sizes the buffer to the message
// length, zero-filled.
void FbStatement::describe(IMessageMetadata *metadata, std::vector<Field> &fields, std::vector<unsigned char> &buffer)
{
    guarded(m_sql, [&] {
        Status status;
        const unsigned count = metadata->getCount(&status);
        fields.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            Field &f = fields[i];
            // The nullable bit is masked out; every field is read and written through its null
            // indicator anyway.
            f.type = metadata->getType(&status, i) & ~1u;
            f.scale = metadata->getScale(&status, i);
            f.length = metadata->getLength(&status, i);
            f.offset = metadata->getOffset(&status, i);
            f.nullOffset = metadata->getNullOffset(&status, i);
        }
        buffer.assign(metadata->getMessageLength(&status), 0);
    });
}

int FbStatement::parameterCount() const { return int(m_parameters.size()); }
int FbStatement::columnCount() const { return int(m_columns.size()); }

// Out-of-range indexes throw DbError naming the index and the SQL.
FbStatement::Field &FbStatement::parameter(int index)
{
    if (index < 0 || size_t(index) >= m_parameters.size())
        throw DbError(QStringLiteral("Нет параметра %1 в запросе: %2").arg(index).arg(m_sql));
    return m_parameters[size_t(index)];
}

const FbStatement::Field &FbStatement::column(int index) const
{
    if (index < 0 || size_t(index) >= m_columns.size())
        throw DbError(QStringLiteral("Нет столбца %1 в запросе: %2").arg(index).arg(m_sql));
    return m_columns[size_t(index)];
}

namespace {

// memcpy writes the value's bytes at any offset, whatever its alignment in the byte vector.
template <typename T>
void put(std::vector<unsigned char> &buffer, unsigned offset, T value)
{
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

template <typename T>
T get(const std::vector<unsigned char> &buffer, unsigned offset)
{
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

double pow10(int exponent) { return std::pow(10.0, exponent); }

// Uses the engine's own date encoding through IUtil.
ISC_DATE encodeDate(const QDate &date)
{
    return util()->encodeDate(unsigned(date.year()), unsigned(date.month()), unsigned(date.day()));
}

QDate decodeDate(ISC_DATE value)
{
    unsigned y = 0, m = 0, d = 0;
    util()->decodeDate(value, &y, &m, &d);
    return QDate(int(y), int(m), int(d));
}

} // namespace

// A null indicator of -1 means NULL and 0 means a value. Dropping the blob link makes writeBlobs
// skip this parameter; the old entry stays in m_pendingBlobs.
void FbStatement::setNull(int index)
{
    Field &f = parameter(index);
    put<short>(m_inputBuffer, f.nullOffset, -1);
    f.blobIndex = -1;
}

// Integers are scaled to the field by 10^-scale. For example, 5 into NUMERIC(9,2) on SQL_LONG with
// scale -2 stores 500. Float and text fields hand off to setDouble or setText, which set the null
// indicator themselves, hence the early returns.
void FbStatement::setInt(int index, qint64 value)
{
    Field &f = parameter(index);
    switch (f.type) {
    case SQL_SHORT: put<qint16>(m_inputBuffer, f.offset, qint16(value * std::llround(pow10(-f.scale)))); break;
    case SQL_LONG: put<qint32>(m_inputBuffer, f.offset, qint32(value * std::llround(pow10(-f.scale)))); break;
    case SQL_INT64: put<qint64>(m_inputBuffer, f.offset, value * std::llround(pow10(-f.scale))); break;
    // Any non-zero value stores 1.
    case SQL_BOOLEAN: put<unsigned char>(m_inputBuffer, f.offset, value != 0); break;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT: return setDouble(index, double(value));
    case SQL_VARYING:
    case SQL_TEXT: return setText(index, QString::number(value));
    default: throw DbError(QStringLiteral("Параметр %1 не числовой: %2").arg(index).arg(m_sql));
    }
    put<short>(m_inputBuffer, f.nullOffset, 0);
}

// A double going into a scaled integer is rounded to the nearest unit, with halves away from zero.
// For example, 1.25 at scale -1 gives llround(12.5) = 13.
void FbStatement::setDouble(int index, double value)
{
    Field &f = parameter(index);
    switch (f.type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT: put<double>(m_inputBuffer, f.offset, value); break;
    case SQL_FLOAT: put<float>(m_inputBuffer, f.offset, float(value)); break;
    case SQL_SHORT: put<qint16>(m_inputBuffer, f.offset, qint16(std::llround(value * pow10(-f.scale)))); break;
    case SQL_LONG: put<qint32>(m_inputBuffer, f.offset, qint32(std::llround(value * pow10(-f.scale)))); break;
    case SQL_INT64: put<qint64>(m_inputBuffer, f.offset, std::llround(value * pow10(-f.scale))); break;
    default: throw DbError(QStringLiteral("Параметр %1 не числовой: %2").arg(index).arg(m_sql));
    }
    put<short>(m_inputBuffer, f.nullOffset, 0);
}

// An empty string becomes NULL, not an empty value. The length check compares encoded bytes, so a
// 3-letter Cyrillic word counts as 6 bytes on a UTF8 connection but 3 on WIN1251.
void FbStatement::setText(int index, const QString &value)
{
    if (value.isEmpty())
        return setNull(index);
    Field &f = parameter(index);
    if (f.type != SQL_VARYING && f.type != SQL_TEXT)
        throw DbError(QStringLiteral("Параметр %1 не текстовый: %2").arg(index).arg(m_sql));
    const QByteArray bytes = m_database.encode(value);
    if (unsigned(bytes.size()) > f.length)
        throw DbError(QStringLiteral("Текст «%1» длиннее допустимого").arg(value));
    // VARYING holds a 2-byte length followed by the bytes; TEXT is blank-padded to its full
    // length, matching the trimming done in getText.
    if (f.type == SQL_VARYING) {
        put<quint16>(m_inputBuffer, f.offset, quint16(bytes.size()));
        std::memcpy(m_inputBuffer.data() + f.offset + 2, bytes.constData(), size_t(bytes.size()));
    } else {
        std::memset(m_inputBuffer.data() + f.offset, ' ', f.length);
        std::memcpy(m_inputBuffer.data() + f.offset, bytes.constData(), size_t(bytes.size()));
    }
    put<short>(m_inputBuffer, f.nullOffset, 0);
}

// An invalid date becomes NULL, and a timestamp parameter gets midnight as its time part.
void FbStatement::setDate(int index, const QDate &value)
{
    if (!value.isValid())
        return setNull(index);
    Field &f = parameter(index);
    if (f.type == SQL_TYPE_DATE) {
        put<ISC_DATE>(m_inputBuffer, f.offset, encodeDate(value));
    } else if (f.type == SQL_TIMESTAMP) {
        put<ISC_TIMESTAMP>(m_inputBuffer, f.offset, ISC_TIMESTAMP{encodeDate(value), 0});
    } else {
        throw DbError(QStringLiteral("Параметр %1 не дата: %2").arg(index).arg(m_sql));
    }
    put<short>(m_inputBuffer, f.nullOffset, 0);
}

// An empty array becomes NULL. The content is only kept here; writeBlobs turns it into a blob at
// execute or open time. Setting the same parameter again reuses its slot.
void FbStatement::setBlob(int index, const QByteArray &value)
{
    if (value.isEmpty())
        return setNull(index);
    Field &f = parameter(index);
    if (f.type != SQL_BLOB)
        throw DbError(QStringLiteral("Параметр %1 не blob: %2").arg(index).arg(m_sql));
    if (f.blobIndex < 0) {
        f.blobIndex = int(m_pendingBlobs.size());
        m_pendingBlobs.push_back(value);
    } else {
        m_pendingBlobs[size_t(f.blobIndex)] = value;
    }
    put<short>(m_inputBuffer, f.nullOffset, 0);
}

// Dispatches on the variant's type. Bool goes through setInt, and every other type goes through
// toString and setText, so a value whose string is empty ends up NULL.
void FbStatement::setValue(int index, const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return setNull(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::Bool: return setInt(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return setDouble(index, value.toDouble());
    case QMetaType::QDate: return setDate(index, value.toDate());
    case QMetaType::QByteArray: return setBlob(index, value.toByteArray());
    default: return setText(index, value.toString());
    }
}

// For each parameter with pending content, this creates a blob in the transaction, writes it in
// segments and stores the blob id in the input buffer. It runs on every execute and open, so
// repeated runs write the same content again as new blobs.
void FbStatement::writeBlobs(FbTransaction &transaction)
{
    for (const Field &f : m_parameters) {
        if (f.blobIndex < 0)
            continue;
        const QByteArray &data = m_pendingBlobs[size_t(f.blobIndex)];
        ISC_QUAD id{};
        Status status;
        IBlob *blob = m_database.handle()->createBlob(&status, transaction.handle(), &id, 0, nullptr);
        try {
            constexpr qsizetype Segment = 32768;
            for (qsizetype at = 0; at < data.size(); at += Segment)
                blob->putSegment(&status, unsigned(std::min(Segment, data.size() - at)), data.constData() + at);
            blob->close(&status);
        } catch (...) {
            blob->release();
            throw;
        }
        put<ISC_QUAD>(m_inputBuffer, f.offset, id);
    }
}

// Closes any open cursor first. Output metadata and buffer are passed only when the statement has
// columns, for example INSERT … RETURNING, and the result then fills the buffer the getters read.
void FbStatement::execute(FbTransaction &transaction)
{
    close();
    guarded(m_sql, [&] {
        writeBlobs(transaction);
        Status status;
        m_statement->execute(&status, transaction.handle(), m_inputMetadata, m_inputBuffer.data(),
                             m_columns.empty() ? nullptr : m_outputMetadata,
                             m_columns.empty() ? nullptr : m_outputBuffer.data());
    });
}

// Remembers the transaction so getBlob can read blob columns in it; that transaction must outlive
// the cursor.
void FbStatement::open(FbTransaction &transaction)
{
    close();
    guarded(m_sql, [&] {
        writeBlobs(transaction);
        Status status;
        m_cursor = m_statement->openCursor(&status, transaction.handle(), m_inputMetadata, m_inputBuffer.data(),
                                           m_outputMetadata, 0);
    });
    m_cursorTransaction = &transaction;
}

// Returns false when no cursor is open or at end of data. One IStatus is kept for all fetches and
// reset before each row, so no status is created per row.
bool FbStatement::fetch()
{
    if (!m_cursor)
        return false;
    if (!m_fetchStatus)
        m_fetchStatus = master()->getStatus();
    return guarded(m_sql, [&] {
        m_fetchStatus->init();
        ThrowStatusWrapper status(m_fetchStatus);
        return m_cursor->fetchNext(&status, m_outputBuffer.data()) == IStatus::RESULT_OK;
    });
}

void FbStatement::close()
{
    if (!m_cursor)
        return;
    IResultSet *cursor = m_cursor;
    m_cursor = nullptr;
    m_cursorTransaction = nullptr;
    guarded(m_sql, [&] {
        Status status;
        cursor->close(&status);
    });
}

// Reads the null indicator of the current output row. Before any fetch the buffer is zero-filled,
// so every column reads as non-null.
bool FbStatement::isNull(int index) const
{
    return get<short>(m_outputBuffer, column(index).nullOffset) != 0;
}

// NULL gives 0. Scaled integers go through getDouble and round, so a stored 1250 at scale -2 is
// 12.5 and returns 13.
qint64 FbStatement::getInt(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return 0;
    switch (f.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        if (f.scale == 0) {
            if (f.type == SQL_SHORT)
                return get<qint16>(m_outputBuffer, f.offset);
            if (f.type == SQL_LONG)
                return get<qint32>(m_outputBuffer, f.offset);
            return get<qint64>(m_outputBuffer, f.offset);
        }
        return std::llround(getDouble(index));
    case SQL_BOOLEAN: return get<unsigned char>(m_outputBuffer, f.offset) != 0;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT: return std::llround(getDouble(index));
    default: throw DbError(QStringLiteral("Столбец %1 не числовой: %2").arg(index).arg(m_sql));
    }
}

// NULL gives 0. Scaled integers are multiplied by 10^scale: a stored 1250 at scale -2 gives 12.5.
double FbStatement::getDouble(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return 0;
    switch (f.type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return get<double>(m_outputBuffer, f.offset);
    case SQL_FLOAT: return get<float>(m_outputBuffer, f.offset);
    case SQL_SHORT: return get<qint16>(m_outputBuffer, f.offset) * pow10(f.scale);
    case SQL_LONG: return get<qint32>(m_outputBuffer, f.offset) * pow10(f.scale);
    case SQL_INT64: return double(get<qint64>(m_outputBuffer, f.offset)) * pow10(f.scale);
    case SQL_BOOLEAN: return get<unsigned char>(m_outputBuffer, f.offset) != 0;
    default: throw DbError(QStringLiteral("Столбец %1 не числовой: %2").arg(index).arg(m_sql));
    }
}

// Returns the raw bytes in the connection charset, as a view into the output buffer that the next
// fetch overwrites. TEXT is returned with its padding and NULL as an empty view.
QByteArrayView FbStatement::getBytes(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return QByteArrayView();
    const char *data = reinterpret_cast<const char *>(m_outputBuffer.data() + f.offset);
    switch (f.type) {
    case SQL_VARYING: return QByteArrayView(data + 2, get<quint16>(m_outputBuffer, f.offset));
    case SQL_TEXT: return QByteArrayView(data, f.length);
    default: throw DbError(QStringLiteral("Столбец %1 не текстовый: %2").arg(index).arg(m_sql));
    }
}

// Renders any column as text. TEXT loses trailing blanks, blobs are read and decoded, dates become
// ISO strings and floats get 17 significant digits. Every other type goes through getInt, which
// throws for non-numeric types.
QString FbStatement::getText(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return QString();
    const char *data = reinterpret_cast<const char *>(m_outputBuffer.data() + f.offset);
    switch (f.type) {
    case SQL_VARYING: return m_database.decode(QByteArrayView(data + 2, get<quint16>(m_outputBuffer, f.offset)));
    case SQL_TEXT: {
        // Fixed-length text comes padded with blanks.
        qsizetype length = f.length;
        while (length > 0 && data[length - 1] == ' ')
            --length;
        return m_database.decode(QByteArrayView(data, length));
    }
    // Needs a cursor opened with open, because getBlob reads through m_cursorTransaction.
    case SQL_BLOB: return m_database.decode(getBlob(index));
    case SQL_TYPE_DATE: return getDate(index).toString(Qt::ISODate);
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT: return QString::number(getDouble(index), 'g', 17);
    default: return QString::number(getInt(index));
    }
}

QDate FbStatement::getDate(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return QDate();
    if (f.type == SQL_TYPE_DATE)
        return decodeDate(get<ISC_DATE>(m_outputBuffer, f.offset));
    // A timestamp's time part is dropped.
    if (f.type == SQL_TIMESTAMP)
        return decodeDate(get<ISC_TIMESTAMP>(m_outputBuffer, f.offset).timestamp_date);
    throw DbError(QStringLiteral("Столбец %1 не дата: %2").arg(index).arg(m_sql));
}

// Blobs are read in the transaction the cursor was opened in. After execute, or once the cursor is
// closed, m_cursorTransaction is null and this throws.
QByteArray FbStatement::getBlob(int index) const
{
    if (isNull(index))
        return QByteArray();
    if (!m_cursorTransaction)
        throw DbError(QStringLiteral("Blob читается только из открытого запроса: %1").arg(m_sql));
    return ReadBlob(*m_cursorTransaction, getBlobId(index));
}

FbBlobId FbStatement::getBlobId(int index) const
{
    // The type is checked before NULL, so a non-blob column throws even when its value is NULL.
    const Field &f = column(index);
    if (f.type != SQL_BLOB)
        throw DbError(QStringLiteral("Столбец %1 не blob: %2").arg(index).arg(m_sql));
    if (isNull(index))
        return FbBlobId();
    const ISC_QUAD id = get<ISC_QUAD>(m_outputBuffer, f.offset);
    return FbBlobId{quint32(id.gds_quad_high), quint32(id.gds_quad_low)};
}

// Reads the whole blob in chunks of up to 65535 bytes. RESULT_SEGMENT means a partial segment with
// more to come; any other result except OK ends the loop.
QByteArray ReadBlob(FbTransaction &transaction, FbBlobId blobId)
{
    if (blobId.isNull())
        return QByteArray();
    ISC_QUAD id;
    // Rebuilds the engine's blob id from the two 32-bit halves that getBlobId split it into.
    id.gds_quad_high = ISC_LONG(blobId.high);
    id.gds_quad_low = ISC_ULONG(blobId.low);
    return guarded(QString(), [&] {
        Status status;
        IBlob *blob = transaction.database().handle()->openBlob(&status, transaction.handle(), &id, 0, nullptr);
        QByteArray data;
        try {
            char chunk[65535];
            for (;;) {
                unsigned got = 0;
                const int result = blob->getSegment(&status, sizeof chunk, chunk, &got);
                if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT)
                    break;
                data.append(chunk, got);
            }
            blob->close(&status);
        } catch (...) {
            blob->release();
            throw;
        }
        return data;
    });
}

// Unscaled integers become qint64 and scaled ones double; booleans become bool and timestamps keep
// only their date. Blobs are read as bytes and every other type becomes text.
QVariant FbStatement::value(int index) const
{
    const Field &f = column(index);
    if (isNull(index))
        return QVariant();
    switch (f.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return f.scale == 0 ? QVariant(getInt(index)) : QVariant(getDouble(index));
    case SQL_BOOLEAN: return QVariant(getInt(index) != 0);
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_D_FLOAT: return getDouble(index);
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP: return getDate(index);
    case SQL_BLOB: return getBlob(index);
    default: return getText(index);
    }
}

// ---------------------------------------------------------------- services

namespace {

// Attaches to the service manager named service ("service_mgr", "host/port:service_mgr")
// through the providers config allows.
IService *attachServiceManager(IProvider *provider, Status &status, const QByteArray &service,
                               const FbLogin &login, const char *config)
{
    // The SPB carries user, password and the Providers config, which decides whether the embedded
    // engine or the network client serves the request.
    Xpb attach(IXpbBuilder::SPB_ATTACH, status);
    attach.builder->insertString(&status, isc_spb_user_name, login.user.toUtf8().constData());
    attach.builder->insertString(&status, isc_spb_password, login.password.toUtf8().constData());
    attach.builder->insertString(&status, isc_spb_config, config);
    return provider->attachServiceManager(&status, service.constData(), attach.builder->getBufferLength(&status),
                                          attach.builder->getBuffer(&status));
}

// Reads a started service's output to its end, giving each piece to take; a failed
// service throws from the query that meets its end.
template <typename Take>
void readServiceOutput(IService *service, Status &status, Take take)
{
    // isc_info_svc_to_eof asks for as much output as fits. Each reply is the tag, a 2-byte length,
    // the data, then another tag. Reading stops when the reply does not begin with the tag, or
    // when an empty piece is followed by neither truncated nor data-not-ready: 0 followed by
    // data-not-ready asks again.
    const unsigned char request[] = {isc_info_svc_to_eof};
    std::vector<unsigned char> answer(16 * 1024);   // the wire carries less than 64 KB a reply
    for (;;) {
        service->query(&status, 0, nullptr, sizeof request, request, unsigned(answer.size()), answer.data());
        if (answer[0] != isc_info_svc_to_eof)
            break;
        const unsigned length = unsigned(isc_portable_integer(answer.data() + 1, 2));
        take(reinterpret_cast<const char *>(answer.data() + 3), length);
        // When the piece fills the buffer, no tag follows within it, so it counts as truncated and
        // reading goes on.
        const unsigned char after = 3 + length < answer.size() ? answer[3 + length] : isc_info_truncated;
        if (length == 0 && after != isc_info_truncated && after != isc_info_data_not_ready)
            break;
    }
}

// Runs the service that start describes on the service manager and reads its output to
// the end, giving it to take.
template <typename Take>
void runService(const QByteArray &serviceName, const FbLogin &login, const char *config, Xpb &start, Status &status,
                Take take)
{
    // The provider is released on both paths. On success the service is detached and its pointer
    // cleared, so the catch does not also release it.
    IProvider *provider = master()->getDispatcher();
    IService *service = nullptr;
    try {
        service = attachServiceManager(provider, status, serviceName, login, config);
        service->start(&status, start.builder->getBufferLength(&status), start.builder->getBuffer(&status));
        readServiceOutput(service, status, take);
        service->detach(&status);
        service = nullptr;
    } catch (...) {
        if (service)
            service->release();
        provider->release();
        throw;
    }
    provider->release();
}

} // namespace

// Runs the properties action on the embedded engine to switch the file read-only or read-write;
// the service's output is ignored.
void SetDatabaseAccessMode(const QString &path, bool readOnly, const FbLogin &login)
{
    guarded(QString(), [&] {
        Status status;
        Xpb start(IXpbBuilder::SPB_START, status);
        start.builder->insertTag(&status, isc_action_svc_properties);
        start.builder->insertString(&status, isc_spb_dbname, nativePath(path).constData());
        const unsigned char mode = readOnly ? isc_spb_prp_am_readonly : isc_spb_prp_am_readwrite;
        start.builder->insertBytes(&status, isc_spb_prp_access_mode, &mode, 1);
        runService("service_mgr", login, EmbeddedOnly, start, status, [](const char *, unsigned) {});
    });
    // The service's own attachment is closed by an engine thread after the service
    // reports its end; attaching once waits for that, so that no engine thread is
    // still busy with the file when the program goes on (or exits).
    FbDatabase settled;
    settled.connect(path, login);
    settled.disconnect();
}

namespace {

// Restores the backup file into the new local database file localPath, embedded.
void restoreBackup(const QString &backupPath, const QString &localPath, const FbLogin &login)
{
    // Restores with isc_spb_res_create through the embedded engine; the service's output is
    // ignored.
    guarded(QString(), [&] {
        Status status;
        Xpb start(IXpbBuilder::SPB_START, status);
        start.builder->insertTag(&status, isc_action_svc_restore);
        start.builder->insertString(&status, isc_spb_bkp_file, nativePath(backupPath).constData());
        start.builder->insertString(&status, isc_spb_dbname, nativePath(localPath).constData());
        start.builder->insertInt(&status, isc_spb_options, isc_spb_res_create);
        runService("service_mgr", login, EmbeddedOnly, start, status, [](const char *, unsigned) {});
    });
    // As after any service: one attachment waits for the service's own to be closed,
    // and fails where the restore made no database.
    FbDatabase settled;
    settled.connect(localPath, login);
    settled.disconnect();
}

} // namespace

// Backs up the server database, streamed to stdout and written into localPath plus ".fbk", then
// restores it embedded into localPath with localLogin. For /x/cat.fdb the backup is
// /x/cat.fdb.fbk. The scope guard removes the backup file whether this returns or throws.
void CopyServerDatabase(const QString &address, const QString &localPath, const FbLogin &localLogin)
{
    const FbServerAddress server = SplitServerAddress(address);
    // The backup passes through a local file: the restore service reads files only.
    const QString backupPath = localPath + QStringLiteral(".fbk");
    QFile backup(backupPath);
    if (!backup.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(QStringLiteral("Невозможно создать файл %1: %2").arg(backupPath, backup.errorString()));
    const auto removeBackup = qScopeGuard([&] {
        backup.close();
        QFile::remove(backupPath);
    });
    guarded(QString(), [&] {
        Status status;
        Xpb start(IXpbBuilder::SPB_START, status);
        start.builder->insertTag(&status, isc_action_svc_backup);
        start.builder->insertString(&status, isc_spb_dbname, server.database.toUtf8().constData());
        start.builder->insertString(&status, isc_spb_bkp_file, "stdout");   // streamed to this process
        bool written = true;
        // The service name is the host part, which may include /port, plus ":service_mgr", used
        // with the server login through the network provider only.
        runService((server.host + QStringLiteral(":service_mgr")).toUtf8(), serverLogin(), RemoteOnly, start, status,
                   [&](const char *data, unsigned length) { written = written && backup.write(data, length) == length; });
        if (!written || !backup.flush())
            throw DbError(QStringLiteral("Невозможно записать файл %1: %2").arg(backupPath, backup.errorString()));
    });
    backup.close();
    restoreBackup(backupPath, localPath, localLogin);
}

// Compacts the file by backup and restore into a temporary folder beside it, copying its
// permissions and renaming the result over the original. QTemporaryDir removes the folder and
// whatever is left in it when the function ends.
void CompactDatabaseFile(const QString &path, const FbLogin &login)
{
    // Beside the file, on its disk, so that the new file takes its place in one rename.
    QTemporaryDir work(QFileInfo(path).absolutePath() + QStringLiteral("/.Vitrella-compact-XXXXXX"));
    if (!work.isValid())
        throw DbError(QStringLiteral("Невозможно создать каталог рядом с файлом %1: %2").arg(path, work.errorString()));
    const QString backupPath = work.filePath(QStringLiteral("catalogue.fbk"));
    const QString restored = work.filePath(QStringLiteral("catalogue.fdb"));
    guarded(QString(), [&] {
        Status status;
        Xpb start(IXpbBuilder::SPB_START, status);
        start.builder->insertTag(&status, isc_action_svc_backup);
        start.builder->insertString(&status, isc_spb_dbname, nativePath(path).constData());
        start.builder->insertString(&status, isc_spb_bkp_file, nativePath(backupPath).constData());
        runService("service_mgr", login, EmbeddedOnly, start, status, [](const char *, unsigned) {});
    });
    restoreBackup(backupPath, restored, login);
    QFile::setPermissions(restored, QFile::permissions(path));
    std::error_code error;
    // Renaming replaces the original in one step only on the same disk, which is why the work
    // folder sits beside the file.
    std::filesystem::rename(QFile::encodeName(restored).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (error)
        throw DbError(QStringLiteral("Невозможно заменить файл %1: %2").arg(path, QString::fromStdString(error.message())));
}

// The name is compared as given, with no change of case.
bool TableExists(FbTransaction &transaction, const QString &table)
{
    FbStatement query(transaction, QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"));
    query.setText(0, table);
    query.open(transaction);
    const bool found = query.fetch();
    query.close();
    return found;
}

bool IsDatabaseReadOnly(FbTransaction &transaction)
{
    FbStatement query(transaction, QStringLiteral("SELECT MON$READ_ONLY FROM MON$DATABASE"));
    query.open(transaction);
    // MON$DATABASE has one row; any non-zero MON$READ_ONLY counts as read-only.
    return query.fetch() && query.getInt(0) != 0;
}

// Prepares only on the first call; later calls return the existing statement and ignore the
// transaction and SQL passed.
FbStatement &PrepareOnce(std::unique_ptr<FbStatement> &statement, FbTransaction &transaction, const QString &sql)
{
    if (!statement)
        statement = std::make_unique<FbStatement>(transaction, sql);
    return *statement;
}

// Asks the dispatcher to shut down, waiting up to 10000 ms, with the reason that the application
// stopped; an engine error is dropped.
void ShutdownDatabaseEngine()
{
    try {
        Status status;
        IProvider *provider = master()->getDispatcher();
        provider->shutdown(&status, 10000, fb_shutrsn_app_stopped);
        provider->release();
    } catch (const FbException &) {
    }
}

// Doubles each single quote and wraps the text in quotes, so O'Neil becomes 'O''Neil'.
QString QuotedSqlText(const QString &text)
{
    QString doubled = text;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}
