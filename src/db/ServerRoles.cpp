/*
 * Manages the users of a server catalogue and the two roles that carry their rights.
 * SetUpServerCatalogue makes the program's tables and creates whichever role is missing. It then
 * grants the editor everything and the viewer SELECT on every non-system relation, each batch
 * committed in its own write transaction. Adding and deleting users run the name through
 * UserIdentifier first, because it is spliced into statements unquoted. Roles are read back from
 * the membership rows of RDB$USER_PRIVILEGES, with the editor outranking the viewer, and
 * ChooseServerRole stores the result in the process's server login so that later attachments take
 * it.
 */
#include "db/ServerRoles.h"

#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/ChangeEvents.h"
#include "db/LoadHistory.h"
#include "db/PackageTrust.h"
#include "db/RowVersions.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>

namespace {

// A user name goes into statements as an identifier, so only a plain one is taken;
// the server keeps it in capitals.
QString UserIdentifier(const QString &name)
{
    // The name is a letter followed by up to 30 letters, digits, _ or $, so 1 to 31 characters:
    // "anna_2" passes and becomes ANNA_2, while "2anna" or "an-na" throw.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,30}$"));
    if (!plain.match(name).hasMatch())
        throw AppError(QStringLiteral("Имя пользователя должно состоять из латинских букв, цифр и знака «_» "
                                      "и начинаться с буквы: ")
                       + name);
    return name.toUpper();
}

QStringList ReadNames(FbTransaction &transaction, const QString &sql)
{
    FbStatement select(transaction, sql);
    select.open(transaction);
    QStringList names;
    while (select.fetch())
        names << select.getText(0).trimmed();
    select.close();
    return names;
}

// Runs each statement in one write transaction, committed at the end.
void ExecuteAll(FbDatabase &database, const QStringList &statements)
{
    // An empty list still opens and commits a transaction, as happens when both roles already
    // exist.
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    for (const QString &sql : statements)
        database.executeImmediate(transaction, sql);
    transaction.commit();
}

// The tables, columns and triggers the program adds to a catalogue when it first needs
// them: made here by the owner, so that the roles' grants cover them and no user ever
// needs the right to alter the catalogue.
void EnsureProgramSchema(FbDatabase &database)
{
    EnsureLoadHistoryTable(database);
    EnsurePackageTrustTable(database);
    EnsurePictureDigestTable(database);
    EnsureRowVersions(database);
    EnsureChangeEvents(database);
    EnsureCatalogueLockTable(database);
}

QStringList MissingRoles(FbDatabase &database)
{
    FbTransaction read(database, FbTransaction::Kind::Read);
    const QStringList existing = ReadNames(read, QStringLiteral("SELECT RDB$ROLE_NAME FROM RDB$ROLES"));
    QStringList statements;
    for (const char *role : {EditorRoleName, ViewerRoleName})
        if (!existing.contains(QLatin1String(role)))
            statements << QStringLiteral("CREATE ROLE ") + QLatin1String(role);
    return statements;
}

QStringList Grants(FbDatabase &database)
{
    FbTransaction read(database, FbTransaction::Kind::Read);
    const QString editor = QLatin1String(EditorRoleName);
    const QString viewer = QLatin1String(ViewerRoleName);
    QStringList statements;
    const QStringList relations = ReadNames(
        read, QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    for (const QString &relation : relations) {
        // RDB$RELATIONS holds views as well as tables, so both roles get them. Names are quoted so
        // they are used exactly as stored.
        statements << QStringLiteral("GRANT ALL ON \"%1\" TO ROLE %2").arg(relation, editor);
        statements << QStringLiteral("GRANT SELECT ON \"%1\" TO ROLE %2").arg(relation, viewer);
    }
    const QStringList generators = ReadNames(
        read, QStringLiteral("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    // Generators and procedures go to the editor only; the viewer gets no rights on them.
    for (const QString &generator : generators)
        statements << QStringLiteral("GRANT USAGE ON GENERATOR \"%1\" TO ROLE %2").arg(generator, editor);
    const QStringList procedures = ReadNames(
        read, QStringLiteral("SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
                             " AND RDB$PACKAGE_NAME IS NULL"));
    for (const QString &procedure : procedures)
        statements << QStringLiteral("GRANT EXECUTE ON PROCEDURE \"%1\" TO ROLE %2").arg(procedure, editor);
    return statements;
}

// The catalogue's roles granted to each user, editor before viewer.
std::map<QString, ServerRole> RolesOfUsers(FbTransaction &transaction)
{
    FbStatement select(transaction,
                       QStringLiteral("SELECT TRIM(RDB$USER), TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES"
                                      " WHERE RDB$PRIVILEGE = 'M' AND RDB$USER_TYPE = 8"));
    select.open(transaction);
    std::map<QString, ServerRole> roles;
    while (select.fetch()) {
        const QString role = select.getText(1);
        const ServerRole found = role == QLatin1String(EditorRoleName)   ? ServerRole::Editor
                                 : role == QLatin1String(ViewerRoleName) ? ServerRole::Viewer
                                                                         : ServerRole::None;
        // A new entry starts as None, the first enumerator, and max keeps the highest in
        // declaration order, None < Viewer < Editor. Rows VIEWER then EDITOR, or EDITOR then
        // VIEWER, both leave Editor. A role with any other name maps to None and lowers nothing.
        ServerRole &kept = roles[select.getText(0)];
        kept = std::max(kept, found);
    }
    select.close();
    return roles;
}

} // namespace

QString ServerRoleName(ServerRole role)
{
    switch (role) {
    case ServerRole::Editor: return QLatin1String(EditorRoleName);
    case ServerRole::Viewer: return QLatin1String(ViewerRoleName);
    // None falls out of the switch to the empty name, which ChooseServerRole stores as no role.
    case ServerRole::None: break;
    }
    return {};
}

QString ServerRoleWord(ServerRole role)
{
    switch (role) {
    case ServerRole::Editor: return QStringLiteral("editor");
    case ServerRole::Viewer: return QStringLiteral("viewer");
    case ServerRole::None: break;
    }
    return QStringLiteral("-");
}

ServerRole ServerRoleFromWord(const QString &word)
{
    // The match is exact and case-sensitive: "Editor" gives None.
    if (word == u"editor")
        return ServerRole::Editor;
    if (word == u"viewer")
        return ServerRole::Viewer;
    return ServerRole::None;
}

void SetUpServerCatalogue(const QString &address)
{
    FbDatabase database;
    database.connect(address);
    EnsureProgramSchema(database);
    // The roles must exist before anything is granted to them, and the schema must be in place
    // before its tables can be included in the grants.
    ExecuteAll(database, MissingRoles(database));
    ExecuteAll(database, Grants(database));
    database.disconnect();
}

void AddServerUser(const QString &address, const QString &name, const QString &password, ServerRole role)
{
    const QString user = UserIdentifier(name);
    // This is checked before any attachment, so a missing role leaves the server untouched.
    if (role == ServerRole::None)
        throw AppError(QStringLiteral("Не указана роль пользователя: editor или viewer"));
    FbDatabase database;
    database.connect(address);
    // One transaction: a user whose role cannot be granted (a catalogue not prepared) is not made.
    ExecuteAll(database, {QStringLiteral("CREATE USER %1 PASSWORD %2 USING PLUGIN Srp").arg(user, QuotedSqlText(password)),
                          QStringLiteral("GRANT %1 TO USER %2").arg(ServerRoleName(role), user)});
    database.disconnect();
}

std::vector<ServerUser> ListServerUsers(const QString &address)
{
    FbDatabase database;
    database.connect(address);
    std::vector<ServerUser> users;
    {
        FbTransaction read(database, FbTransaction::Kind::Read);
        const std::map<QString, ServerRole> roles = RolesOfUsers(read);
        // A server user with no membership in this catalogue is listed with None.
        for (const QString &name : ReadNames(read, QStringLiteral("SELECT SEC$USER_NAME FROM SEC$USERS ORDER BY 1"))) {
            const auto found = roles.find(name);
            users.push_back({name, found == roles.end() ? ServerRole::None : found->second});
        }
        read.commit();
    }
    database.disconnect();
    return users;
}

void DeleteServerUser(const QString &address, const QString &name)
{
    const QString user = UserIdentifier(name);
    FbDatabase database;
    database.connect(address);
    QStringList revokes;
    {
        FbTransaction read(database, FbTransaction::Kind::Read);
        FbStatement select(read, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES"
                                                " WHERE RDB$PRIVILEGE = 'M' AND RDB$USER_TYPE = 8 AND RDB$USER = ?"));
        select.setText(0, user);
        select.open(read);
        // Every role the user holds in this catalogue is revoked, not only the program's two.
        while (select.fetch())
            revokes << QStringLiteral("REVOKE \"%1\" FROM USER %2").arg(select.getText(0), user);
        select.close();
        read.commit();
    }
    // The revokes commit before the drop, in a separate transaction: a failing DROP USER leaves
    // the user without roles.
    ExecuteAll(database, revokes);
    ExecuteAll(database, {QStringLiteral("DROP USER %1 USING PLUGIN Srp").arg(user)});
    database.disconnect();
}

ServerRole GrantedServerRole(FbTransaction &transaction)
{
    FbStatement select(transaction, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES"
                                                   " WHERE RDB$PRIVILEGE = 'M' AND RDB$USER_TYPE = 8"
                                                   " AND RDB$USER = CURRENT_USER"));
    select.open(transaction);
    ServerRole granted = ServerRole::None;
    while (select.fetch()) {
        const QString role = select.getText(0);
        // Editor wins whatever the row order; viewer is taken only while nothing better has been
        // found.
        if (role == QLatin1String(EditorRoleName))
            granted = ServerRole::Editor;
        else if (role == QLatin1String(ViewerRoleName) && granted == ServerRole::None)
            granted = ServerRole::Viewer;
    }
    select.close();
    return granted;
}

ServerRole ChooseServerRole(const QString &address)
{
    FbLogin login = ServerLogin();
    // The role is cleared and stored before attaching, so the attachment that asks for the role is
    // made without one.
    login.role.clear();
    SetServerLogin(login);
    ServerRole role = ServerRole::None;
    {
        FbDatabase database;
        database.connect(address);
        {
            FbTransaction read(database, FbTransaction::Kind::Read);
            role = GrantedServerRole(read);
            read.commit();
        }
        database.disconnect();
    }
    // login is the copy made above, so the stored login stays the same with only the role filled
    // in.
    login.role = ServerRoleName(role);
    SetServerLogin(login);
    return role;
}

ServerRole LogInToServerCatalogue(const QString &address, const FbLogin &login)
{
    SetServerLogin(login);
    ServerRole role = ServerRole::None;
    try {
        // A DbError from the role lookup becomes CatalogueOpenFailed. The stored server login then
        // stays as given here, but with an empty role.
        role = ChooseServerRole(address);
    } catch (const DbError &e) {
        throw CatalogueOpenFailed(address, e);
    }
    TDM trial;
    // The trial attachment runs with the login and role just stored. Its errors are not caught
    // here and leave that login in place.
    trial.DatabaseName = address;
    trial.Connect();
    trial.Disconnect();
    return role;
}

// This is true only after a login has been stored with the viewer role name, which
// ChooseServerRole sets.
bool IsViewerLogin() { return ServerLogin().role == QLatin1String(ViewerRoleName); }

bool IsViewerAttachment(const FbDatabase &database)
{
    // When IsServerAddress rejects the path, the stored login is not consulted.
    return IsServerAddress(database.path()) && IsViewerLogin();
}
