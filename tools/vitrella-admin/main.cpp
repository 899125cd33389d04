// vitrella-admin: the command-line companion of the catalogue program.

#include "DemoCatalogue.h"

#include "app/AppError.h"
#include "db/Firebird.h"
#include "db/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

namespace {

const char Usage[] =
    "Usage:\n"
    "  vitrella-admin create PATH [--demo [--products N] [--groups N] [--pictures N]]\n"
    "      Creates a new catalogue database at PATH (never overwrites a file).\n"
    "      --demo fills it with a demo company, groups and products with pictures.\n";

int optionValue(const QStringList &args, const QString &name, int def)
{
    const int at = args.indexOf(name);
    if (at < 0)
        return def;
    bool ok = false;
    const int value = at + 1 < args.size() ? args[at + 1].toInt(&ok) : 0;
    if (!ok || value < 0)
        throw AppError(QStringLiteral("Неверное значение параметра ") + name);
    return value;
}

int create(const QStringList &args)
{
    if (args.size() < 2 || args[1].startsWith(u"--"))
        throw AppError(QStringLiteral("Не указан путь к базе данных"));
    const QString path = QFileInfo(args[1]).absoluteFilePath();
    const bool demo = args.contains(QStringLiteral("--demo"));
    CreateCatalogue(path);
    if (demo) {
        DemoOptions options;
        options.products = optionValue(args, QStringLiteral("--products"), options.products);
        options.groups = optionValue(args, QStringLiteral("--groups"), options.groups);
        options.pictures = optionValue(args, QStringLiteral("--pictures"), options.pictures);
        try {
            FillDemoCatalogue(path, options);
        } catch (...) {
            QFile::remove(path);
            throw;
        }
    }
    QTextStream(stdout) << (demo ? "Demo catalogue created: " : "Catalogue created: ") << path << Qt::endl;
    return 0;
}

int run(const QStringList &args)
{
    if (!args.isEmpty() && args[0] == u"create")
        return create(args);
    QTextStream(stderr) << Usage;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int code = 1;
    try {
        code = run(app.arguments().mid(1));
    } catch (const AppError &e) {
        QTextStream(stderr) << "vitrella-admin: " << e.message() << Qt::endl;
        code = 1;
    }
    ShutdownDatabaseEngine();
    return code;
}
