/*
 * Runs the server-setup and user commands for a catalogue on a Firebird server. Each command first
 * takes the server address from args[1] through addressArgument, then calls the server-role
 * functions with it. user add reads the new user's password from the first line of standard input,
 * and only after its arguments and role have been checked.
 */
#include "ServerCommands.h"

#include "core/AppError.h"
#include "db/Firebird.h"
#include "db/ServerRoles.h"

#include <QTextStream>

#include <cstdio>

namespace {

QString addressArgument(const QStringList &args)
{
    // Only a server address is taken here: a local path in args[1] is refused with the expected
    // forms of the address.
    if (args.size() < 2 || !IsServerAddress(args[1]))
        throw AppError(QStringLiteral("Укажите адрес каталога на сервере: сервер:/путь/каталог.fdb или сервер:псевдоним"));
    return args[1];
}

// The new user's password is read from the standard input (its first line), so that it
// never shows in the list of processes or the shell's history.
QString passwordFromInput()
{
    QTextStream in(stdin);
    // An empty first line, or no input at all, gives an empty string and the refusal below.
    const QString password = in.readLine();
    if (password.isEmpty())
        throw AppError(QStringLiteral("Пароль нового пользователя не задан: он читается из стандартного ввода"));
    return password;
}

int addUser(const QString &address, const QStringList &args)
{
    // The expected layout is: user ADDRESS add NAME --role WORD. A missing role word, or a word
    // ServerRoleFromWord does not know, leaves the role at None.
    const qsizetype roleAt = args.indexOf(QStringLiteral("--role"));
    const ServerRole role = roleAt > 0 && roleAt + 1 < args.size() ? ServerRoleFromWord(args[roleAt + 1]) : ServerRole::None;
    // roleAt == 3 means "--role" stands where NAME belongs. For example, "user h:alias add --role
    // editor" is refused rather than adding a user named "--role".
    if (args.size() < 4 || role == ServerRole::None || roleAt == 3)
        throw AppError(QStringLiteral("Укажите имя пользователя и роль: user ADDRESS add NAME --role editor|viewer"));
    // The password is read only after the checks above, so a malformed command fails without
    // waiting on standard input.
    AddServerUser(address, args[3], passwordFromInput(), role);
    return 0;
}

} // namespace

int serverSetupCommand(const QStringList &args)
{
    const QString address = addressArgument(args);
    SetUpServerCatalogue(address);
    QTextStream(stdout) << "Каталог подготовлен: роли " << EditorRoleName << " и " << ViewerRoleName << Qt::endl;
    return 0;
}

int userCommand(const QStringList &args)
{
    const QString address = addressArgument(args);
    const QString command = args.value(2);
    if (command == u"add")
        return addUser(address, args);
    if (command == u"list") {
        QTextStream out(stdout);
        for (const ServerUser &user : ListServerUsers(address))
            out << user.name << '\t' << ServerRoleWord(user.role) << '\n';
        return 0;
    }
    // delete needs NAME at index 3; without it the command falls through to the usage message.
    if (command == u"delete" && args.size() > 3) {
        DeleteServerUser(address, args[3]);
        return 0;
    }
    throw AppError(QStringLiteral("Неизвестная команда user: add NAME --role editor|viewer, list или delete NAME"));
}
