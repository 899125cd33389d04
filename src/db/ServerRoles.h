#pragma once

#include "db/Firebird.h"

#include <QString>

#include <vector>

// The users of a catalogue on a Firebird server and the two roles through which they get
// their rights: an editor may change everything, a viewer only reads, and the engine
// itself refuses a viewer's writes. Users are the server's own (SQL user management,
// the Srp plugin); every function here attaches with the process's server login.

enum class ServerRole { None, Viewer, Editor };

inline constexpr char EditorRoleName[] = "VITRELLA_EDITOR";
inline constexpr char ViewerRoleName[] = "VITRELLA_VIEWER";

// The role's SQL name ("" for None).
QString ServerRoleName(ServerRole role);
// "editor" or "viewer" as vitrella-admin writes them, and back (None for anything else).
QString ServerRoleWord(ServerRole role);
ServerRole ServerRoleFromWord(const QString &word);

// Prepares the catalogue at address for its users, as its owner or SYSDBA: makes the
// tables the program would make when missing, the two roles when missing, and grants
// the editor all rights and the viewer SELECT on every table and view of the catalogue
// (the editor also the generators and procedures). Running it again changes nothing.
void SetUpServerCatalogue(const QString &address);

struct ServerUser {
    QString name;
    ServerRole role = ServerRole::None;
};

// A new user of the server with the password, granted the role in the catalogue at
// address. Throws AppError for a name that is not a plain identifier.
void AddServerUser(const QString &address, const QString &name, const QString &password, ServerRole role);
// Every user of the server, by name, with the role granted in the catalogue (editor
// before viewer when both are).
std::vector<ServerUser> ListServerUsers(const QString &address);
// Takes the user's roles in the catalogue away and removes the user from the server.
void DeleteServerUser(const QString &address, const QString &name);

// The role the attached user should take: editor when granted, else viewer, else None.
ServerRole GrantedServerRole(FbTransaction &transaction);

// Attaches to address with the process's server login to learn its user's role, and
// puts that role into the server login for every attachment to come. Throws DbError
// when the server refuses the login or has no such database.
ServerRole ChooseServerRole(const QString &address);

// Logs in to the catalogue at address as the program does before it opens it: the login
// becomes the process's server login, with the role its user is granted, and the
// catalogue is opened once to see that it can be. Throws CatalogueOpenError with the
// sentence for the user (a refused login, a server out of reach, no such catalogue).
ServerRole LogInToServerCatalogue(const QString &address, const FbLogin &login);

// Whether the database is a server's, attached as a viewer: the program shows it as
// a customer's catalogue, without any editing.
bool IsViewerAttachment(const FbDatabase &database);
bool IsViewerLogin();
