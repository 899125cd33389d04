#include "db/CatalogueDatabase.h"
#include "db/RowVersions.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

TDM *DM = nullptr;

bool IsFileReadOnly(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    // Judged from the permission bits, not from access(): the program may run as a
    // user for whom every file is writable.
    constexpr auto AnyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return (info.permissions() & AnyWrite) == 0;
}

TDM::TDM()
{
    if (!DM)
        DM = this;
}

TDM::~TDM()
{
    try {
        Disconnect();
    } catch (...) {
    }
    if (DM == this)
        DM = nullptr;
}

namespace {

// The sentence for an engine error met while attaching to a server's database.
QString ServerOpenFailure(const QString &address, const QString &engineText)
{
    const FbServerAddress server = SplitServerAddress(address);
    if (engineText.contains(u"user name and password"_s))
        return u"Сервер каталога отказал во входе: неверное имя пользователя или пароль"_s;
    // A refused connection too: what answered on the port was no server of this catalogue
    // (a client connected to its own port where nothing listens, as TCP allows, says so).
    if (engineText.contains(u"network request"_s) || engineText.contains(u"establish a connection"_s) ||
        engineText.contains(u"connection rejected"_s))
        return u"Сервер каталога «"_s + server.host + u"» недоступен"_s;
    if (engineText.contains(u"No such file"_s) || engineText.contains(u"Error while trying to open file"_s))
        return u"На сервере «"_s + server.host + u"» нет каталога «"_s + server.database + u"»"_s;
    if (engineText.contains(u"not a valid database"_s) || engineText.contains(u"Table unknown"_s))
        return u"«"_s + server.database + u"» на сервере «"_s + server.host + u"» не является каталогом"_s;
    return u"Не удалось открыть каталог "_s + address;
}

} // namespace

QString CatalogueCreateFailure(const QString &path, const QString &engineText)
{
    if (!IsServerAddress(path))
        return u"Не удалось создать каталог "_s + path;
    const FbServerAddress server = SplitServerAddress(path);
    if (engineText.contains(u"File exists"_s))
        return u"На сервере «"_s + server.host + u"» уже есть файл «"_s + server.database + u"»"_s;
    if (engineText.contains(u"create file"_s))
        return u"Сервер «"_s + server.host + u"» не может создать файл «"_s + server.database + u"»"_s;
    return ServerOpenFailure(path, engineText);   // the login or the server itself
}

QString CatalogueOpenFailure(const QString &path, const QString &engineText)
{
    if (IsServerAddress(path))
        return ServerOpenFailure(path, engineText);
    const QFileInfo file(path);
    if (!file.exists())
        return u"Файл каталога "_s + path + u" не найден"_s;
    if (file.isDir() || file.size() == 0 || engineText.contains(u"not a valid database"_s) ||
        engineText.contains(u"less than expected"_s) || engineText.contains(u"on-disk structure"_s) ||
        engineText.contains(u"Table unknown"_s))
        return u"Файл "_s + path + u" не является каталогом"_s;
    if (engineText.contains(u"lock"_s) || engineText.contains(u"already opened"_s) ||
        engineText.contains(u"in use"_s))
        return u"Каталог уже открыт другой копией программы"_s;
    if (engineText.contains(u"Permission denied"_s) || engineText.contains(u"read-only"_s))
        return u"Нет доступа к файлу каталога "_s + path;
    return u"Не удалось открыть каталог "_s + path;
}

CatalogueOpenError CatalogueOpenFailed(const QString &path, const DbError &error)
{
    return CatalogueOpenError(CatalogueOpenFailure(path, error.engineText()), error.engineText());
}

void TDM::Connect()
{
    Disconnect();
    // A server's database is the server's: no file here to look at or switch.
    const bool server = IsServerAddress(DatabaseName);
    DatabaseFileReadOnly = !server && IsFileReadOnly(DatabaseName);
    if (!DatabaseFileReadOnly && !server) {
        // A failed switch is no reason not to try connecting.
        try {
            SetDatabaseAccessMode(DatabaseName, false);
        } catch (const AppError &) {
        }
    }
    try {
        dbMain.connect(DatabaseName);
        EnsureRowVersions(dbMain);   // before any statement is prepared: editors' saves compare versions
        qryEnterprise.Open();
        qryProductGroups.Open();
    } catch (const DbError &e) {
        Disconnect();
        throw CatalogueOpenFailed(DatabaseName, e);
    } catch (...) {
        Disconnect();
        throw;
    }
    if (afterConnect)
        afterConnect();
}

void TDM::EnsureConnection()
{
    if (!dbMain.isConnected() || !dbMain.connectionLost())
        return;
    // The lost attachment stays until a new one can be made: until then every use of it
    // says that the connection broke, not that no catalogue is open.
    try {
        FbDatabase probe;
        probe.connect(DatabaseName);
    } catch (const DbError &e) {
        throw CatalogueOpenFailed(DatabaseName, e);
    }
    // Nothing of the lost attachment can be committed or ended any more: only let go of it.
    try {
        Disconnect();
    } catch (const DbError &) {
    }
    Connect();
}

void TDM::Disconnect()
{
    if (!dbMain.isConnected())
        return;
    if (beforeDisconnect)
        beforeDisconnect();
    releaseStatements();
    std::optional<DbError> failure;
    for (FbTransaction *transaction : {&trWrite, &trRead}) {
        try {
            transaction->commit();
        } catch (const DbError &e) {
            if (!failure)
                failure = e;
            try {
                transaction->rollback();
            } catch (const DbError &) {
            }
        }
    }
    try {
        dbMain.disconnect();
    } catch (const DbError &e) {
        if (!failure)
            failure = e;
    }
    if (!DatabaseFileReadOnly && !IsServerAddress(DatabaseName)) {
        try {
            SetDatabaseAccessMode(DatabaseName, true);
        } catch (const AppError &) {
        }
    }
    if (failure)
        throw *failure;
}

void TDM::releaseStatements()
{
    qryProductGroups.ReleaseStatements();
    qryProductGroups.Close();
    qryEnterprise.ReleaseStatements();
    qryProduct.ReleaseStatements();
}

QString TDM::MainCaption() const
{
    return qryEnterprise.Row().name + QStringLiteral(" - электронный каталог");
}

bool TDM::ExecuteStatement(const QString &sql)
{
    try {
        FbTransaction own(dbMain, FbTransaction::Kind::Write);
        dbMain.executeImmediate(own, sql);
        own.commit();
        return true;
    } catch (const AppError &) {
        return false;
    }
}

QVariantList TDM::qryCommand(const QString &sql)
{
    FbStatement query(trRead, sql);
    query.open(trRead);
    QVariantList row;
    if (query.fetch()) {
        for (int i = 0; i < query.columnCount(); ++i)
            row.append(query.value(i));
    }
    query.close();
    return row;
}

qint32 TDM::NextGroupCode()
{
    const QVariantList row = qryCommand(QStringLiteral("SELECT MAX(Code) FROM ProductGroups"));
    return (row.isEmpty() ? 0 : row.first().toInt()) + 1;
}

std::vector<ListGroupRow> TDM::qryListProductGroups()
{
    FbStatement query(trRead, QStringLiteral(
        "SELECT CODE, NAME, PARENTCODE FROM ("
        " SELECT 0 AS PLACE, 0 AS CODE, CAST('Нет' AS VARCHAR(300)) AS NAME, 0 AS PARENTCODE, 0 AS SORTNUMBER"
        "  FROM RDB$DATABASE WHERE EXISTS (SELECT * FROM PRODUCTGROUPS)"
        " UNION ALL"
        " SELECT 1, CODE, NAME, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS)"
        " ORDER BY PLACE, SORTNUMBER"));
    std::vector<ListGroupRow> rows;
    query.open(trRead);
    while (query.fetch())
        rows.push_back({qint32(query.getInt(0)), query.getText(1), qint32(query.getInt(2))});
    query.close();
    return rows;
}

const EnterpriseRow *CurrentCompanyRow()
{
    if (!DM)
        return nullptr;
    if (!DM->qryEnterprise.IsOpen())
        DM->qryEnterprise.Open();
    return &DM->qryEnterprise.Row();
}
