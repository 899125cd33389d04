// vitrella-admin: the command-line companion of the catalogue program.

#include "DemoCatalogue.h"
#include "KeyCommand.h"
#include "ServerCommands.h"

#include "admin/CompanySettings.h"
#include "admin/GroupEditing.h"
#include "admin/PictureRecompression.h"
#include "admin/ProductEditing.h"
#include "basket/Basket.h"
#include "basket/BasketProducts.h"
#include "basket/OrderFile.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "core/NumericLocale.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"
#include "db/Schema.h"
#include "db/ServerRoles.h"
#include "browse/CataloguePdf.h"
#include "browse/GroupTree.h"
#include "browse/ProductSelection.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Installer.h"
#include "exchange/Loader.h"
#include "exchange/PackageSignature.h"
#include "exchange/PackageSource.h"
#include "exchange/Packer.h"
#include "exchange/PriceListImport.h"
#include "exchange/Publisher.h"
#include "exchange/SheetReadProcess.h"
#include "net/FtpUploader.h"
#include "net/Downloader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QStringList>
#include <QTextStream>

#include <map>
#include <memory>

#include <termios.h>
#include <unistd.h>

namespace {

// The usage text is printed on stdout for --help. It is printed on stderr, with exit code 2, when
// run, group, product or company does not recognise the command.
const char Usage[] =
    "Usage:\n"
    "  vitrella-admin --version | --help\n"
    "      Prints the version, or this text.\n"
    "  vitrella-admin create PATH [--demo [--products N] [--groups N] [--pictures N]]\n"
    "      Creates a new catalogue database at PATH (never overwrites a file).\n"
    "      --demo fills it with a demo company, groups and products with pictures.\n"
    "  vitrella-admin publish CATALOGUE DIR [--since YYYY-MM-DD]\n"
    "      Writes the catalogue's update package into DIR (pictures changed on or after the\n"
    "      date, by default the day of the last publish on this computer, before the first one\n"
    "      the first day of this month), making DIR when missing. DIR keeps its previous\n"
    "      package until the new one is whole.\n"
    "  vitrella-admin publish CATALOGUE ftp://USER@HOST[:PORT]/FOLDER [--since YYYY-MM-DD] [--secure-only]\n"
    "      Uploads the package to the site as the publishing window does (passive mode), also\n"
    "      ftps:// (implicit TLS) and sftp://. FOLDER is in the login folder, //FOLDER from\n"
    "      the root. FTP goes over TLS when the server offers it; --secure-only refuses a\n"
    "      server that does not. The password comes from VITRELLA_FTP_PASSWORD, else it is\n"
    "      asked on the terminal; CURL_CA_BUNDLE names a CA file to trust instead of the system's.\n"
    "  vitrella-admin load CATALOGUE DIR|URL [--no-images]\n"
    "      Loads the update package in DIR, or at the web address URL (http:// or https://,\n"
    "      the pictures beside it), into the catalogue and says what changed. A catalogue\n"
    "      that knows its supplier's key loads only packages signed by it and newer than the\n"
    "      last one loaded; one that does not learns the key from the first signed package.\n"
    "      A load that fails changes nothing and names the line of the package that failed.\n"
    "  vitrella-admin key show | export FILE | import FILE [--replace] | new\n"
    "      The supplier's signing key (kept in ~/.local/share/Norvanta/Vitrella/supplier.key,\n"
    "      made by the first publish): shows its fingerprint, copies it to FILE for a second\n"
    "      supplier PC or takes it from there, or makes a new one that the old one vouches\n"
    "      for in the packages to come.\n"
    "  vitrella-admin pdf CATALOGUE OUT.pdf [--search TEXT] [--group CODE] [--new]\n"
    "      Writes the products the search selects (the whole catalogue by default; GROUP with\n"
    "      its subgroups) as a PDF catalogue of cards, by price descending.\n"
    "  vitrella-admin changes CATALOGUE\n"
    "      Lists what the last load changed: a line a change, with the old and new value.\n"
    "  vitrella-admin group CATALOGUE list | add PARENT | up CODE | down CODE | parent CODE PARENT\n"
    "                     | code CODE NEWCODE | name CODE NAME | delete CODE\n"
    "      Edits the product groups as the group editor does (PARENT 0: top level);\n"
    "      list prints code, parent, sort number and name of every group.\n"
    "  vitrella-admin product CATALOGUE add CODE NAME GROUP [PRICE] | delete CODE | picture CODE FILE\n"
    "      Adds or deletes a product as the product dialog does, or gives it the picture in FILE.\n"
    "  vitrella-admin recompress CATALOGUE QUALITY [--compact]\n"
    "      Encodes the pictures of every product anew at QUALITY (1 to 100) and reports the\n"
    "      pictures done, their bytes and the file's size before and after, as the window does;\n"
    "      --compact then writes the file anew without the old pictures' space (backup-restore).\n"
    "  vitrella-admin company CATALOGUE show | set FIELD VALUE\n"
    "      Shows or sets the company details and options: name, address, phone, inn, email,\n"
    "      www, workingtime, comment, formatorder (0 text, 1 Excel), showchild (0, 1), inet,\n"
    "      imageinet, logo (a file).\n"
    "  vitrella-admin import CATALOGUE FILE [--columns code=1,name=2,...] [--first N] [--last N]\n"
    "                      [--append | --append-to GROUP] [--zero-stock]\n"
    "      Imports a price list (.xlsx, .ods, .xls or .csv) as the import window does: the\n"
    "      products found by code are updated; with --append missing ones are added to the\n"
    "      group their row names, with --append-to to GROUP where the row names none.\n"
    "      Columns are numbered from 1 (A); the names are code, name, group, price, pack,\n"
    "      description, maker, rest, barcode; 0 leaves a column out. By default 1 to 9 in\n"
    "      that order, rows from 1 to the last used one; a header row naming the columns\n"
    "      (Код, Наименование, Цена, ...) sets the columns it names and is printed.\n"
    "      Prints every row that is not imported with its reason, then the counts.\n"
    "      --zero-stock first sets the stock of every product to 0.\n"
    "  vitrella-admin order CATALOGUE BASKET OUT.txt|OUT.xlsx [--partner TEXT] [--touch TEXT] [--phone TEXT]\n"
    "      Writes the order file from a basket file as the program's \"Сохранить и отправить\n"
    "      заказ\" does; the organisation, contact and phone default to the basket file's own.\n"
    "  vitrella-admin order show FILE [CATALOGUE]\n"
    "      Prints code, quantity, price and sum of every line of an order file (.txt, .xlsx,\n"
    "      .xls) and the total; a text order holds no prices: they come from CATALOGUE.\n"
    "  vitrella-admin server-setup ADDRESS\n"
    "      Prepares a catalogue on a Firebird server (host:/path/file.fdb, host/port:/path,\n"
    "      host:alias) for its users, as SYSDBA (ISC_USER, ISC_PASSWORD): the tables the program\n"
    "      makes when missing, the roles VITRELLA_EDITOR (all rights) and VITRELLA_VIEWER (reading).\n"
    "  vitrella-admin user ADDRESS add NAME --role editor|viewer | list | delete NAME\n"
    "      Adds a user of the server with the role in the catalogue (the password is read from\n"
    "      the standard input), lists the users with their roles, or deletes one.\n";

// Returns def when the option is absent. A present option needs a non-negative integer right after
// it. "--products 20" gives 20. "--products" as the last argument, "--products x" and "--products
// -5" all throw.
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

QString catalogueArgument(const QStringList &args, int at, const QString &what)
{
    // `at` is the index where the argument must stand. When it is missing, or an option stands
    // there instead, the error names `what`.
    if (args.size() <= at || args[at].startsWith(u"--"))
        throw AppError(QStringLiteral("Не указан ") + what);
    // A server's address stands as it is; a file is named by its whole path.
    return IsServerAddress(args[at]) ? args[at] : QFileInfo(args[at]).absoluteFilePath();
}

int create(const QStringList &args)
{
    const QString path = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    const bool demo = args.contains(QStringLiteral("--demo"));
    try {
        // A DbError from creating the file becomes an AppError: the sentence is built for the
        // path, and the engine's text is kept as the detail.
        CreateCatalogue(path);
    } catch (const DbError &e) {
        throw AppError(CatalogueCreateFailure(path, e.engineText()), e.engineText());
    }
    if (demo) {
        DemoOptions options;
        // Each flag overrides the DemoOptions default; an absent flag keeps it.
        options.products = optionValue(args, QStringLiteral("--products"), options.products);
        options.groups = optionValue(args, QStringLiteral("--groups"), options.groups);
        options.pictures = optionValue(args, QStringLiteral("--pictures"), options.pictures);
        try {
            FillDemoCatalogue(path, options);
        } catch (...) {
            // When filling fails, the file just created is removed so no half-filled catalogue is
            // left. The rethrow then hands the original error to main.
            QFile::remove(path);
            throw;
        }
    }
    QTextStream(stdout) << (demo ? "Demo catalogue created: " : "Catalogue created: ") << path << Qt::endl;
    return 0;
}

// The site's password: VITRELLA_FTP_PASSWORD, else asked on the terminal without echo,
// else none. It goes nowhere but into the session.
QString FtpPassword()
{
    // A set variable wins even when it is empty: qEnvironmentVariableIsSet is true, and an empty
    // password is returned without a prompt.
    if (qEnvironmentVariableIsSet("VITRELLA_FTP_PASSWORD"))
        return qEnvironmentVariable("VITRELLA_FTP_PASSWORD");
    // When standard input is not a terminal (a pipe or a scheduled job), no password is asked for;
    // the session gets an empty one instead of a blocked read.
    if (!isatty(STDIN_FILENO))
        return {};
    // The prompt goes to stderr, so stdout keeps only the command's results.
    QTextStream(stderr) << "Пароль: " << Qt::flush;
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    // Only ECHO is cleared: the typed line is still read and edited as usual, it is just not
    // shown.
    silent.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards any input typed before the prompt, so stray keystrokes do not end up
    // in the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    const QString password = QTextStream(stdin).readLine();
    // The saved settings come back right after the line is read, so the terminal echoes again.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Echo was off, so the user's Enter left no newline on the screen; this one ends the prompt
    // line.
    QTextStream(stderr) << "\n" << Qt::flush;
    return password;
}

// Connects to the site of the address; the package is written into work and uploaded
// from there, as the publishing window does.
void PublishToSite(const QStringList &args, CurlFtpUploader &uploader, const QString &work, PublishOptions &options)
{
    FtpSettings settings;
    QString error;
    // args[2] is the site's URL. Its user, host, port, folder and scheme come from
    // FtpSettingsFromUrl, which reports a bad URL through `error`.
    if (!FtpSettingsFromUrl(args[2], settings, error))
        throw AppError(error);
    // Passive mode is fixed, as in the publishing window; --secure-only may appear anywhere among
    // the arguments.
    settings.passive = true;
    settings.secureOnly = args.contains(QStringLiteral("--secure-only"));
    settings.password = FtpPassword();
    // The connection is made before the package is built, so a wrong password or a refused server
    // fails before any work is done.
    const UploadResult result = ConnectForPublishing(uploader, settings, RunDirectly);
    if (!result.ok)
        throw AppError(result.error, result.detail);
    // The package goes into the temporary folder, and the upload step sends it from there.
    // `uploader` must stay alive until PublishPackage has finished; publish keeps it until it
    // returns.
    options.directory = work;
    options.upload = UploadStep(uploader, RunDirectly);
}

int publish(const QStringList &args)
{
    const QString catalogue = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    // A "://" in the third argument selects the site path; anything else is a local folder.
    const bool toSite = args.value(2).contains(QStringLiteral("://"));
    PublishOptions options;
    // For a site URL this is only the check that the argument is there: PublishToSite later
    // replaces the directory with the temporary folder.
    options.directory = catalogueArgument(args, 2, QStringLiteral("каталог для выгрузки"));
    // The storage must be prepared before DefaultPublishSince, which takes the day of the last
    // publish from it.
    PrepareAppStorage(QCoreApplication::applicationFilePath());   // where the last publish day is kept
    options.since = DefaultPublishSince();
    const int at = args.indexOf(QStringLiteral("--since"));
    if (at >= 0) {
        // The value must be an ISO date (year-month-day). A missing value gives an invalid date
        // and is refused like a malformed one.
        options.since = QDate::fromString(args.value(at + 1), Qt::ISODate);
        if (!options.since.isValid())
            throw AppError(QStringLiteral("Неверная дата: ") + args.value(at + 1));
    }
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    // An empty catalogue is refused before any site is contacted.
    if (!CatalogueHasProducts(dm))
        throw AppError(QStringLiteral("Нет данных для выгрузки"));
    CurlFtpUploader uploader;
    // The temporary folder exists only for a site publish. The pointer keeps it until publish
    // returns, which is after the upload.
    std::unique_ptr<QTemporaryDir> work;
    if (toSite) {
        work = std::make_unique<QTemporaryDir>();
        if (!work->isValid())
            throw AppError(QStringLiteral("Невозможно создать временный каталог"), work->errorString());
        PublishToSite(args, uploader, work->path(), options);
    }
    PublishSummary summary;
    try {
        summary = PublishPackage(dm, options);   // makes a missing folder
    } catch (const AppError &e) {
        // The failure is reworded as a publish failure; the detail is carried over unchanged.
        throw AppError(PublishFailedText(e.message()), e.detail());
    }
    QTextStream(stdout) << "Выгрузка данных успешно завершена: товаров " << summary.products << ", изображений "
                        << summary.pictures << Qt::endl;
    return 0;
}

// The working folders of loads: "vitrella-admin-<process>-XXXXXX" in the temporary
// folder. Those of processes that are gone (killed midway) are removed; so are those
// of earlier versions, named without the process, once they are an hour old.
QString LoadFolderTemplate()
{
    // Folders are told apart by the text after the prefix. For "vitrella-admin-1234-ab12cd", rest
    // is "1234-ab12cd": its first section parses as 1234 and it contains '-', so it is removed
    // when /proc/1234 does not exist. "vitrella-admin-ab12cd" does not parse, and neither does one
    // without a second '-'. Such folders fall back to the age test and are removed after more than
    // 3600 seconds.
    const QString prefix = QStringLiteral("vitrella-admin-");
    QDir temp(QDir::tempPath());
    for (const QFileInfo &folder : temp.entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString rest = folder.fileName().mid(prefix.size());
        bool numbered = false;
        const qint64 process = rest.section(u'-', 0, 0).toLongLong(&numbered);
        const bool gone = numbered && rest.contains(u'-') ? !QFileInfo::exists(QStringLiteral("/proc/%1").arg(process))
                                                          : folder.lastModified().secsTo(QDateTime::currentDateTime()) > 3600;
        if (gone)
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
    // QTemporaryDir replaces the trailing XXXXXX with random characters. The process id in front
    // is what the cleanup above reads back in later runs.
    return temp.filePath(prefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
}

// Says on stderr that an earlier load left the catalogue half done, when it did.
bool warnOfInterruptedLoad(const QString &catalogue, const QString &advice = QString())
{
    // The result tells load whether the catalogue was half done before this run, so it can say
    // afterwards that it is whole again.
    if (!LoadWasInterrupted(catalogue))
        return false;
    QTextStream(stderr) << "vitrella-admin: " << InterruptedLoadText() << '.' << advice << Qt::endl;
    return true;
}

bool isWebAddress(const QString &source)
{
    // Only http and https count as web addresses here, in any letter case; anything else is read
    // as a folder.
    return source.startsWith(u"http://", Qt::CaseInsensitive) || source.startsWith(u"https://", Qt::CaseInsensitive);
}

// The package's archive and signature in the working folder, downloaded from the address.
void downloadPackage(const QString &address, const QString &workFolder)
{
    // The address already ends with '/', because load adds it, so the file names are appended
    // directly.
    const DownloadResult archive =
        DefaultDownloader().Download(address + PackageArchiveName, JoinPath(workFolder, PackageArchiveName));
    // Without the archive there is nothing to load. The signature's download result is not
    // checked, so a missing signature leaves only the archive for CheckPackage to judge.
    if (!archive.ok)
        throw ArchiveNotDownloaded(archive);
    // A package without a signature is one; whether it may be loaded is decided by its check.
    DefaultDownloader().Download(address + PackageSignatureName, JoinPath(workFolder, PackageSignatureName));
}

int load(const QStringList &args)
{
    const QString catalogue = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    if (args.size() <= 2 || args[2].startsWith(u"--"))
        throw AppError(QStringLiteral("Не указан каталог для загрузки"));
    const bool web = isWebAddress(args[2]);
    const QString source = web ? (args[2].endsWith(u'/') ? args[2] : args[2] + u'/') : QFileInfo(args[2]).absoluteFilePath();
    // Checked before this load can change the state; the result is used again at the end.
    const bool halfDone = warnOfInterruptedLoad(catalogue);
    // One working folder serves both sources: it holds the downloads of a web package, and the
    // unpacked files of either.
    QTemporaryDir work(LoadFolderTemplate());
    const QString packageFolder = web ? work.path() : source;
    if (web)
        downloadPackage(source, work.path());
    // The signature is checked before anything is unpacked, and before the catalogue is
    // opened for writing: a refused package leaves its file as it was.
    const QString archive = JoinPath(packageFolder, PackageArchiveName);
    PackageVerdict verdict;
    // When no archive file is there, the verdict stays default-constructed and the absence is left
    // to UnpackPackage.
    if (QFileInfo(archive).isFile())
        verdict = CheckPackage(ReadPackageTrustOfFile(catalogue), ReadSignatureFile(JoinPath(packageFolder, PackageSignatureName)), archive);
    ExchangeData package;
    try {
        package = UnpackPackage(archive, work.path(), web ? source + PackageArchiveName : QString());
    } catch (const PackageError &e) {
        // A PackageError is printed as its own message, with its detail on the next line. Any
        // other AppError gets the load-failed sentence in front and keeps its detail separate.
        throw AppError(e.detail().isEmpty() ? e.message() : e.message() + QStringLiteral("\n") + e.detail());
    } catch (const AppError &e) {
        throw AppError(LoadFailedSentence + u' ' + e.message(), e.detail());
    }
    // The catalogue is opened only now, after the package has been checked and unpacked.
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    LoadOptions options;
    options.loadImages = !args.contains(QStringLiteral("--no-images"));
    int refusedPictures = 0;
    // The fetch captures work and source by reference. Both live until load returns, which covers
    // every call LoadPackage makes.
    const PictureFetch fetch = [&](const QString &name) {
        return web ? DownloadPicture(DefaultDownloader(), source, name, work.path())
                   : ReadFolderPicture(source, name, work.path());
    };
    // The raw fetch is wrapped together with the verdict, and the counter is passed by pointer.
    // Whatever it counts is reported as refused pictures after the load.
    options.fetchPicture = SignedPictureFetch(verdict, fetch, &refusedPictures);
    // The trust record goes to the load only when the verdict carries a manifest.
    if (verdict.manifest)
        options.trust = verdict.record;
    LoadSummary summary;
    try {
        summary = LoadPackage(dm, package, options);
    } catch (const AppError &e) {
        // The sentence names the package's line; the engine's text, if any, follows it.
        throw AppError(LoadFailedSentence + u' ' + e.message(), e.detail());
    }
    QTextStream out(stdout);
    out << "Загрузка успешно завершена. Всего обработано позиций: " << summary.processed
        << ". Из них новых позиций: " << summary.added << ". Обновлено изображений: " << summary.pictures
        << ".\nЧто изменилось: " << ChangeCountsText(summary.changes) << "." << Qt::endl;
    if (refusedPictures > 0)
        out << RefusedPicturesText(refusedPictures) << Qt::endl;
    if (verdict.adoptsKey)
        out << AdoptedKeyText(verdict) << Qt::endl;
    // The "whole again" line is printed only when an earlier interrupted load was reported above
    // and this load has cleared it.
    if (halfDone && !LoadWasInterrupted(catalogue))
        out << "Каталог снова цел." << Qt::endl;
    return 0;
}

int cataloguePdf(const QStringList &args)
{
    const QString catalogue = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    const QString out = catalogueArgument(args, 2, QStringLiteral("файл PDF"));
    // The value after a named option, or an empty string when the option or its value is missing.
    // at > 0 skips index 0, which holds the command word.
    const auto option = [&](const QString &name) {
        const qsizetype at = args.indexOf(name);
        return at > 0 ? args.value(at + 1) : QString();
    };
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    // The search starts from the --search text, no group lists, every maker and the --new flag; a
    // group is added below when one is named.
    ProductSearch search{option(QStringLiteral("--search")), {}, AllMakersText, args.contains(QStringLiteral("--new"))};
    QStringList selection;
    if (!search.text.isEmpty())
        selection << QStringLiteral("поиск «%1»").arg(search.text);
    if (const QString group = option(QStringLiteral("--group")); !group.isEmpty()) {
        // The tree is built from the catalogue's groups and product counts to find the node whose
        // code the user gave.
        const GroupTreeData tree = BuildGroupTreeData(dm.qryProductGroups.Rows(), ReadProductCounts(dm), true);
        const auto found = std::find_if(tree.nodes.begin(), tree.nodes.end(),
                                        [&](const GroupNode &node) { return QString::number(node.code) == group; });
        // The tree's first node is refused just like an unknown code.
        if (found == tree.nodes.end() || found == tree.nodes.begin())
            throw AppError(QStringLiteral("Группа ") + group + QStringLiteral(" не найдена"));
        // The node's code list is what the search filters by; Usage describes this as the group
        // together with its subgroups.
        search.groupCodeLists << found->codeList;
        // The group's name goes first in the caption, ahead of the search text and the new-only
        // note.
        selection.prepend(found->text);
    }
    if (search.newOnly)
        selection << QStringLiteral("только новинки");
    ProductList list(dm);
    list.Open(search);
    if (list.IsEmpty())
        throw AppError(QStringLiteral("Нет товаров для каталога"));
    // Only the visible products are written. When nothing narrows the selection, the caption is
    // the whole-catalogue wording.
    WriteProductListPdf(out, list, list.Visible(), dm.qryEnterprise.Row(),
                        selection.isEmpty() ? QStringLiteral("Весь товар") : selection.join(QStringLiteral(", ")), {});
    QTextStream(stdout) << "Каталог сохранён в файл " << out << ": товаров " << list.Visible().size() << ", страниц "
                        << CataloguePdfPageCount(int(list.Visible().size())) << "." << Qt::endl;
    dm.Disconnect();
    return 0;
}

int changes(const QStringList &args)
{
    const QString catalogue = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    // The warning carries advice to load the update again, since the recorded changes may belong
    // to a load that did not finish.
    warnOfInterruptedLoad(catalogue, QStringLiteral(" Загрузите обновление ещё раз."));
    const std::optional<LoadChanges> last = ReadLastLoadChanges(dm);
    QTextStream out(stdout);
    if (!last) {
        out << "Обновления в каталог ещё не загружались." << Qt::endl;
        return 0;
    }
    // Turns each change kind into its word. The trailing empty string covers a value outside the
    // listed kinds.
    const auto word = [](ChangeKind kind) {
        switch (kind) {
        case ChangeKind::Added: return QStringLiteral("новый");
        case ChangeKind::Removed: return QStringLiteral("удалён");
        case ChangeKind::Dearer: return QStringLiteral("подорожал");
        case ChangeKind::Cheaper: return QStringLiteral("подешевел");
        case ChangeKind::BackInStock: return QStringLiteral("снова в наличии");
        case ChangeKind::OutOfStock: return QStringLiteral("закончился");
        }
        return QString();
    };
    out << "Загрузка " << last->number << " от " << last->loaded.toString(QStringLiteral("dd.MM.yyyy HH:mm")) << ": "
        << ChangeCountsText(*last) << ".\n";
    for (const ProductChange &change : last->changes) {
        out << word(change.kind) << '\t' << change.code << '\t' << change.name;
        // Stock values are printed as plain numbers with up to 15 significant digits, so a stock
        // of 12 prints as "12". Price values go through Money formatting.
        const bool stock = change.kind == ChangeKind::BackInStock || change.kind == ChangeKind::OutOfStock;
        const auto value = [&](double v) { return stock ? QString::number(v, 'g', 15) : FormatMoneyDot(Money::fromDouble(v)); };
        // Added and removed products have no old and new value to show, so their line ends after
        // the name.
        if (change.kind != ChangeKind::Added && change.kind != ChangeKind::Removed)
            out << '\t' << value(change.oldValue) << " -> " << value(change.newValue);
        out << '\n';
    }
    out.flush();
    return 0;
}

// A missing argument parses as not ok and is refused, and so is a negative one. 0 passes, which is
// how PARENT names the top level.
qint32 numberArgument(const QStringList &args, int at)
{
    bool ok = false;
    const qint32 value = args.value(at).toInt(&ok);
    if (!ok || value < 0)
        throw AppError(QStringLiteral("Неверный код группы: ") + args.value(at));
    return value;
}

int group(const QStringList &args)
{
    const QString catalogue = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    const QString command = args.value(2);
    // The data module makes the file writable for the engine, and read-only again after.
    TDM dm;
    dm.DatabaseName = catalogue;
    dm.Connect();
    // Every group edit below goes through the data module's own database connection, so the file
    // handling noted above applies to them too.
    FbDatabase &database = dm.dbMain;
    GroupEditing groups(database);
    QTextStream out(stdout);
    int code = 0;
    if (command == u"list") {
        // The listing runs in a read transaction, committed once every row has been printed.
        FbTransaction read(database, FbTransaction::Kind::Read);
        FbStatement select(read, QStringLiteral("SELECT CODE, PARENTCODE, SORTNUMBER, NAME FROM PRODUCTGROUPS ORDER BY SORTNUMBER"));
        select.open(read);
        while (select.fetch())
            out << select.getInt(0) << '\t' << select.getInt(1) << '\t' << select.getInt(2) << '\t' << select.getText(3) << Qt::endl;
        select.close();
        read.commit();
    } else if (command == u"add") {
        // The value AddFirstChild returns is printed on its own line.
        out << groups.AddFirstChild(numberArgument(args, 3)) << Qt::endl;
    } else if (command == u"up" || command == u"down") {
        const qint32 group = numberArgument(args, 3);
        // A move with no neighbour on that side is reported, but the exit code stays 0.
        if (!(command == u"up" ? groups.MoveUp(group) : groups.MoveDown(group)))
            out << "Группа не перемещена: с этой стороны нет соседней группы" << Qt::endl;
    } else if (command == u"parent") {
        // A parent that is the group itself or one of its subgroups is refused by SetParent, and
        // this throws.
        if (!groups.SetParent(numberArgument(args, 3), numberArgument(args, 4)))
            throw AppError(QStringLiteral("Группа не может войти в саму себя или в свою подгруппу"));
    } else if (command == u"code") {
        if (!groups.SetCode(numberArgument(args, 3), numberArgument(args, 4)))
            throw AppError(QStringLiteral("Группа с таким кодом уже создана"));
    } else if (command == u"name") {
        groups.SetName(numberArgument(args, 3), args.value(4));
    } else if (command == u"delete") {
        // Each refusal is turned into its message; None means the group was deleted.
        switch (groups.Delete(numberArgument(args, 3))) {
        case GroupEditing::DeleteRefusal::HasProducts:
            throw AppError(QStringLiteral("Невозможно удалить группу, в которой есть товар"));
        case GroupEditing::DeleteRefusal::HasSubgroups:
            throw AppError(QStringLiteral("Невозможно удалить группу: группа содержит вложенные подгруппы"));
        case GroupEditing::DeleteRefusal::None:
            break;
        }
    } else {
        // An unknown subcommand prints the usage and returns 2; the catalogue is still
        // disconnected below.
        QTextStream(stderr) << Usage;
        code = 2;
    }
    dm.Disconnect();
    return code;
}

// The data module on the catalogue, writable for the engine while it is open.
std::unique_ptr<TDM> openCatalogue(const QStringList &args)
{
    // The caller owns the data module. It is connected already, and each command disconnects it
    // when it succeeds.
    auto dm = std::make_unique<TDM>();
    dm->DatabaseName = catalogueArgument(args, 1, QStringLiteral("путь к базе данных"));
    dm->Connect();
    return dm;
}

int product(const QStringList &args)
{
    const std::unique_ptr<TDM> dm = openCatalogue(args);
    const QString command = args.value(2);
    const QString code = args.value(3);
    if (command == u"add") {
        ProductRow row;
        row.code = code;
        row.name = args.value(4);
        // A group that is not a number becomes 0; CheckProduct judges the row as built.
        row.productGroupCode = args.value(5).toInt();
        // A new product gets a pack quantity of 1, since the command line has no argument for it.
        row.quantityPack = 1;
        if (args.size() > 6) {
            // The price is parsed only when a sixth argument is given; without one the row keeps
            // its default price.
            const std::optional<double> price = ParseTypedNumber(args.value(6));
            if (!price)
                throw AppError(QStringLiteral("Неверная цена: ") + args.value(6));
            row.price = *price;
        }
        // Every problem CheckProduct reports is turned into its own message before anything is
        // written.
        switch (CheckProduct(*dm, row, true)) {
        case ProductProblem::DuplicateCode: throw AppError(QStringLiteral("Номенклатура с таким кодом уже создана"));
        case ProductProblem::NoCode: throw AppError(QStringLiteral("Поле \"Код\" не заполнено"));
        case ProductProblem::NoName: throw AppError(QStringLiteral("Поле \"Наименование\" не заполнено"));
        case ProductProblem::NoGroup: throw AppError(QStringLiteral("Поле \"Группа\" не заполнено"));
        case ProductProblem::None: break;
        }
        // A value that cannot be stored in its field is refused, with the field named in front of
        // the message.
        if (const auto text = UnwritableText(row))
            throw AppError(text->field + QStringLiteral(": ") + text->message);
        // No old code is given: the row is saved as a new product.
        SaveProduct(*dm, std::nullopt, row);
    } else if (command == u"delete") {
        // The product's existence is checked first, so an unknown code gets a clear message before
        // DeleteProduct is called.
        if (!dm->qryProduct.Read(code))
            throw AppError(QStringLiteral("Товар ") + code + QStringLiteral(" не найден"));
        DeleteProduct(*dm, code);
    } else if (command == u"picture") {
        // The stamp first: another editor's change of the row meanwhile is refused, not overwritten.
        const RowStamp read = ProductStamp(*dm, code);
        std::optional<ProductRow> row = dm->qryProduct.Read(code);
        if (!row)
            throw AppError(QStringLiteral("Товар ") + code + QStringLiteral(" не найден"));
        // The picture is read from FILE in args[4] and applied to the row in memory; nothing is
        // stored until the save.
        ApplyPicture(*row, PictureFromFile(args.value(4)));
        SaveProduct(*dm, code, *row, read);
    } else {
        QTextStream(stderr) << Usage;
        return 2;
    }
    dm->Disconnect();
    return 0;
}

int recompress(const QStringList &args)
{
    const std::unique_ptr<TDM> dm = openCatalogue(args);
    bool ok = false;
    const int quality = args.value(2).toInt(&ok);
    // The quality must be a whole number from 1 to 100; "0", "101" and "high" are all refused.
    if (!ok || quality < 1 || quality > 100)
        throw AppError(QStringLiteral("Неверное качество картинок: ") + args.value(2));
    QStringList codes;
    // The codes of products with pictures are collected, and the select is closed, before any
    // picture is rewritten.
    FbStatement select(dm->trRead, QStringLiteral("SELECT CODE FROM PRODUCTS WHERE IMAGE IS NOT NULL ORDER BY CODE"));
    select.open(dm->trRead);
    while (select.fetch())
        codes << select.getText(0);
    select.close();
    // The size before is taken first; the report compares it with the size measured after
    // recompression.
    const qint64 fileBefore = CatalogueFileSize(*dm);
    const RecompressionReport report = RecompressPictures(*dm, codes, quality, {});
    QTextStream out(stdout);
    // Carriage returns are removed from the report text before it is printed on the console.
    out << QString(RecompressionReportText(report, fileBefore, CatalogueFileSize(*dm))).remove(u'\r') << Qt::endl;
    // The replaced pictures' space stays inside the file until it is compacted.
    if (args.contains(QStringLiteral("--compact")) && CatalogueFileSize(*dm) >= 0) {
        // Measured after recompression, so the "was" size still includes the replaced pictures'
        // space that compaction gives back.
        const qint64 grown = CatalogueFileSize(*dm);
        CompactCatalogue(*dm);
        out << "Файл каталога сжат: было " << StorageSizeText(grown) << ", стало " << StorageSizeText(CatalogueFileSize(*dm))
            << '.' << Qt::endl;
    }
    dm->Disconnect();
    return 0;
}

int company(const QStringList &args)
{
    const std::unique_ptr<TDM> dm = openCatalogue(args);
    const QString command = args.value(2);
    // The stamp with the row: another editor's change meanwhile is refused, not overwritten.
    const RowStamp read = ReadCompanyForEditing(*dm);
    // A copy of the company row: set changes this copy and saves it whole.
    EnterpriseRow row = dm->qryEnterprise.Row();
    if (command == u"show") {
        QTextStream out(stdout);
        out << "name\t" << row.name << "\naddress\t" << row.address << "\nphone\t" << row.phone << "\ninn\t" << row.inn
            << "\nemail\t" << row.email << "\nwww\t" << row.www << "\nworkingtime\t" << row.workingTime << "\ncomment\t"
            << row.comment << "\nformatorder\t" << row.formatOrder << "\nshowchild\t" << row.showChildGroupProducts
            << "\ninet\t" << row.inet << "\nimageinet\t" << row.imageInet << "\nlogo\t" << row.image.size() << " bytes"
            << Qt::endl;
    } else if (command == u"set" && args.size() > 4) {
        // The field name is one of those Usage lists for company set; SetCompanyField applies the
        // value to the copy.
        SetCompanyField(row, args.value(3), args.value(4));
        SaveCompanyRow(*dm, row, read);
    } else {
        QTextStream(stderr) << Usage;
        return 2;
    }
    dm->Disconnect();
    return 0;
}

// "code=1,name=2,price=0": the named columns changed, the rest as they were.
PriceListColumns parseColumns(const QString &text, PriceListColumns columns)
{
    // Maps each name accepted on the command line to the column field it sets; "pack" sets
    // quantityPack.
    const std::map<QString, int PriceListColumns::*> names{
        {QStringLiteral("code"), &PriceListColumns::code},
        {QStringLiteral("name"), &PriceListColumns::name},
        {QStringLiteral("group"), &PriceListColumns::group},
        {QStringLiteral("price"), &PriceListColumns::price},
        {QStringLiteral("pack"), &PriceListColumns::quantityPack},
        {QStringLiteral("description"), &PriceListColumns::description},
        {QStringLiteral("maker"), &PriceListColumns::maker},
        {QStringLiteral("rest"), &PriceListColumns::rest},
        {QStringLiteral("barcode"), &PriceListColumns::barcode},
    };
    // Empty parts are skipped, so "code=1,,name=2" and a trailing comma are accepted.
    for (const QString &pair : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = pair.section(u'=', 0, 0).trimmed();
        bool ok = false;
        // Everything after the first '=' is the number. "price=0" leaves the price column out.
        // "price" without '=' does not parse and is refused.
        const int column = pair.section(u'=', 1).trimmed().toInt(&ok);
        const auto field = names.find(name);
        // An unknown name, a non-number, a negative column and any column above 16384 are refused
        // with the offending pair.
        if (field == names.end() || !ok || column < 0 || column > 16384)
            throw AppError(QStringLiteral("Неверное описание колонки: ") + pair);
        columns.*(field->second) = column;
    }
    // Checked after every pair has been applied, so "--columns code=0" is refused even though the
    // defaults set a code column.
    if (columns.code == 0 || columns.name == 0)
        throw AppError(QStringLiteral("Необходимо указать колонки кода и наименования"));
    return columns;
}

// A database failure during an import: the sentence, then the engine's text for whoever looks into it.
int importFailure(const QString &sentence, const AppError &e)
{
    // Returns 1 instead of throwing: the sentence comes first and the database's message follows
    // on its own line.
    QTextStream(stderr) << "vitrella-admin: " << sentence << '\n' << e.message() << Qt::endl;
    return 1;
}

int importPriceList(const QStringList &args)
{
    if (args.size() < 3 || args[2].startsWith(u"--"))
        throw AppError(QStringLiteral("Не указан файл прайс-листа"));
    const QString file = args[2];
    PriceListColumns columns;
    // Without --columns the default columns stay. With it, only the named ones change.
    if (const int at = args.indexOf(QStringLiteral("--columns")); at >= 0)
        columns = parseColumns(args.value(at + 1), columns);
    // --first below 1 is raised to 1. --last defaults to 0, which Usage describes as the last used
    // row.
    columns.firstRow = std::max(1, optionValue(args, QStringLiteral("--first"), 1));
    columns.lastRow = optionValue(args, QStringLiteral("--last"), 0);
    PriceListImportOptions options;
    options.zeroStock = args.contains(QStringLiteral("--zero-stock"));
    // --append-to implies --append; its value is the group for rows that name none.
    options.append = args.contains(QStringLiteral("--append")) || args.contains(QStringLiteral("--append-to"));
    options.newProductGroup = optionValue(args, QStringLiteral("--append-to"), 0);

    const std::unique_ptr<TDM> dm = openCatalogue(args);
    // The target group is checked in the catalogue before the file is read.
    if (options.newProductGroup != 0 && !dm->qryProductGroups.Find(options.newProductGroup))
        throw AppError(QStringLiteral("Группа товара ") + QString::number(options.newProductGroup) +
                       QStringLiteral(" не существует"));
    // "--append-to 0" is refused: 0 would otherwise mean that no group was given.
    if (args.contains(QStringLiteral("--append-to")) && options.newProductGroup == 0)
        throw AppError(QStringLiteral("Группа товара 0 не существует"));
    if (!QFileInfo::exists(file))
        throw AppError(QStringLiteral("Файл с именем '") + file + QStringLiteral("' не существует"));
    PriceListPreview preview;
    try {
        // A DbError while comparing the file with the catalogue ends the command with exit code 1
        // and nothing imported.
        preview = ReadPriceListApart(file, columns, *dm, 0);
    } catch (const DbError &e) {
        return importFailure(QStringLiteral("Не удалось сверить прайс-лист с каталогом"), e);
    }
    QTextStream out(stdout);
    // The header note is printed before the failure check, so it shows even when reading failed.
    if (!preview.headerNote.isEmpty())
        out << preview.headerNote << Qt::endl;
    if (preview.failed)
        throw AppError(QStringLiteral("Данные из файла считаны некорректно: ") + preview.failure);
    for (PriceListRow &row : preview.rows)
        row.isSelect = true;
    PriceListImportSummary summary;
    try {
        summary = ImportPriceList(*dm, preview.rows, options, {}, preview.catalogueChanges);
    } catch (const DbError &e) {
        // On a database error the rows already marked as imported are counted, so the message says
        // how far the import got.
        const auto imported = std::count_if(preview.rows.begin(), preview.rows.end(),
                                            [](const PriceListRow &row) { return row.isImport; });
        return importFailure(QStringLiteral("Импорт прерван ошибкой базы данных; импортировано строк: ") +
                                 QString::number(imported),
                             e);
    }
    // The groups query is opened again after the import.
    dm->qryProductGroups.Open();
    for (const SkippedRow &skipped : summary.skipped)
        out << "Не импортирована строка " << skipped.sheetRow << " (код «" << VisibleCode(skipped.code)
            << "»): " << skipped.reason << Qt::endl;
    out << "Строк: " << preview.rows.size() << ", обновлено: " << summary.updated << ", добавлено: " << summary.added
        << ", не импортировано: " << summary.skipped.size() << Qt::endl;
    // The hint about --append is printed only when some row was skipped as a new product that was
    // not added.
    if (std::any_of(summary.skipped.begin(), summary.skipped.end(),
                    [](const SkippedRow &row) { return row.block == RowBlock::NewNotAdded; }))
        out << "Новые товары добавляются с ключом --append (в группу из строки) или --append-to ГРУППА." << Qt::endl;
    dm->Disconnect();
    return 0;
}

// An order workbook comes from outside: read by the reading process, as the program reads it.
WorkbookCells readOrderWorkbook(const QString &path)
{
    // Passed to ReadOrderFile as its workbook reader; only the rows of the read sheet are
    // returned.
    return ReadSheetFileApart(path).rows;
}

// The value after the option, else the fallback.
QString optionText(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = args.indexOf(name);
    // at > 0 keeps the command word at index 0 from counting. A trailing option with no value
    // gives the fallback.
    return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

// The order file of a basket file, written as the main window writes it.
int writeOrder(const QStringList &args)
{
    const std::unique_ptr<TDM> dm = openCatalogue(args);
    // The catalogue is at index 1, the basket at 2 and the output at 3; the catalogue is opened
    // before the basket is checked.
    const QString basketFile = catalogueArgument(args, 2, QStringLiteral("файл корзины"));
    const QString out = catalogueArgument(args, 3, QStringLiteral("файл заказа"));
    if (!QFileInfo(basketFile).isFile())
        throw AppError(QStringLiteral("Файл с именем ") + basketFile + QStringLiteral(" не существует"));
    // The basket is rebuilt from a copy: a rebuild may write its file, the user's stays as it is.
    QTemporaryDir work;
    const QString copy = work.filePath(QStringLiteral("VitrellaOrder.txt"));
    // The copy is given a fixed name inside a fresh temporary folder, which is removed when
    // writeOrder returns.
    if (!work.isValid() || !QFile::copy(basketFile, copy))
        throw AppError(QStringLiteral("Невозможно прочитать файл ") + basketFile);
    Basket basket(copy);
    // Each basket line's product is looked up in the catalogue. A returned text means the basket
    // could not be read in full, and is shown to the user.
    if (const std::optional<QString> failure =
            basket.Reload([&dm](const QString &code) { return ReadBasketProduct(*dm, code); }))
        throw AppError(QStringLiteral("Файл корзины прочитан не полностью: ") + *failure);
    if (basket.Lines().empty())
        throw AppError(QStringLiteral("Корзина пуста"));
    // A command-line option overrides the basket's own entry. The organisation is the one value
    // that must end up non-empty.
    const QString partner = optionText(args, QStringLiteral("--partner"), basket.Entries().Value(QStringLiteral("Partner")));
    if (partner.isEmpty())
        throw AppError(QStringLiteral("Необходимо ввести наименование организации (--partner)"));
    // The order's date in the program's short format.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    WriteOrderFile(out, basket.Lines(), partner, QDate::currentDate(),
                   optionText(args, QStringLiteral("--touch"), basket.Entries().Value(QStringLiteral("Touch"))),
                   optionText(args, QStringLiteral("--phone"), basket.Entries().Value(QStringLiteral("Phone"))));
    // The count and sum printed come from the rebuilt basket, not from the file just written.
    const BasketTotals totals = basket.Totals();
    QTextStream(stdout) << "Заказ сохранён в файл " << out << ": позиций " << totals.lineCount << ", сумма "
                        << FormatMoneyDot(totals.amountTotal) << " руб." << Qt::endl;
    dm->Disconnect();
    return 0;
}

// Every line of an order file with its price and sum, tab-separated, and the total.
int showOrder(const QStringList &args)
{
    if (args.size() < 3 || args[2].startsWith(u"--"))
        throw AppError(QStringLiteral("Не указан файл заказа"));
    // The file's type decides how it is read; workbook orders are read through readOrderWorkbook.
    const OrderFileContent order = ReadOrderFile(args[2], readOrderWorkbook);
    std::unique_ptr<TDM> dm;
    // The catalogue is optional: only a fourth argument opens one, to price lines the file gives
    // no price for.
    if (args.size() > 3) {
        dm = std::make_unique<TDM>();
        dm->DatabaseName = catalogueArgument(args, 3, QStringLiteral("путь к базе данных"));
        dm->Connect();
    }
    QTextStream out(stdout);
    const NameValueList &entries = order.entries;
    out << "Заказ от " << entries.Value(QStringLiteral("Date")) << '\n'
        << "Организация: " << entries.Value(QStringLiteral("Partner")) << '\n';
    if (const QString touch = entries.Value(QStringLiteral("Touch")); !touch.isEmpty())
        out << "Контактное лицо: " << touch << '\n';
    if (const QString phone = entries.Value(QStringLiteral("Phone")); !phone.isEmpty())
        out << "Телефон: " << phone << '\n';
    out << "Код\tКол-во\tЦена\tСумма\n";
    Money pieces, amount;
    int unpriced = 0;
    for (const OrderFileLine &line : order.lines) {
        // A price stored in the file wins; the catalogue is consulted only for lines without one.
        std::optional<Money> price = line.price;
        if (!price && dm) {
            if (const std::optional<BasketProduct> product = ReadBasketProduct(*dm, line.code))
                price = Money::fromDouble(product->price);
        }
        out << line.code << '\t' << line.quantity.toString() << '\t';
        if (price) {
            // A line priced at 10.50 with a quantity of 3 prints a sum of 31.50 and adds it to the
            // total.
            const Money sum = *price * line.quantity;
            out << FormatMoneyDot(*price) << '\t' << FormatMoneyDot(sum);
            amount += sum;
        } else {
            // An empty price and sum keep the tab layout, so the columns stay aligned with the
            // header.
            out << '\t';
            ++unpriced;
        }
        out << '\n';
        // The quantity total counts every line, priced or not; the amount counts only priced
        // lines.
        pieces += line.quantity;
    }
    out << "Итого\t" << pieces.toString() << "\t\t" << FormatMoneyDot(amount) << '\n';
    if (unpriced > 0)
        out << "Строк без цены: " << unpriced
            << (dm ? " (товаров нет в каталоге)" : " (в текстовом заказе цен нет: укажите каталог)") << '\n';
    out.flush();
    if (dm)
        dm->Disconnect();
    return 0;
}

int order(const QStringList &args)
{
    // "show" in the second place selects reading an order; anything else is taken as a catalogue
    // for writing one.
    return args.value(1) == u"show" ? showOrder(args) : writeOrder(args);
}

int installer(const QStringList &args)
{
    // The storage must be prepared before DocumentsDir, which gives the default output folder.
    PrepareAppStorage(QCoreApplication::applicationFilePath());   // the documents folder
    const std::unique_ptr<TDM> dm = openCatalogue(args);
    QString out = DocumentsDir();
    // --out replaces the documents folder and is created when missing, parents included.
    if (const int at = args.indexOf(QStringLiteral("--out")); at >= 0) {
        out = QFileInfo(args.value(at + 1)).absoluteFilePath();
        if (!QDir().mkpath(out))
            throw AppError(QStringLiteral("Невозможно создать каталог ") + out);
    }
    // A catalogue on a server has no folder here: its script and copy go with the installers.
    const QString folder = IsServerAddress(dm->DatabaseName) ? out : QFileInfo(dm->DatabaseName).absolutePath();
    const QString installerPath = JoinPath(out, QStringLiteral("catalog.exe"));
    const QString linuxInstallerPath = JoinPath(out, QStringLiteral("catalog.run"));
    const QString script = JoinPath(folder, QStringLiteral("setup.iss"));
    const QString copy = JoinPath(folder, QStringLiteral("Vitrella.bak"));
    const QString applicationName = InstallerApplicationName(dm->MainCaption());
    // The program and its help come from beside this tool, where the build puts them.
    const QString programDir = QCoreApplication::applicationDirPath();
    // The setup script is written in Windows-1251, and names the catalogue folder with native
    // separators and a trailing one.
    WriteWin1251Lines(script, SetupScriptLines(applicationName, dm->qryEnterprise.Row().name,
                                               QDir::toNativeSeparators(folder + u'/'), installerPath));
    // The customer copy is made before the Linux installer, which takes its path as one of its
    // parts.
    MakeCustomerCopy(*dm, copy);
    // The program and its help are taken from this tool's own folder.
    WriteLinuxInstaller(linuxInstallerPath, {applicationName, JoinPath(programDir, QStringLiteral("Vitrella")),
                                             HelpFolder(programDir), copy});
    dm->Disconnect();
    // The script, the copy and the Linux installer's path are printed one per line.
    QTextStream(stdout) << script << '\n' << copy << '\n' << linuxInstallerPath << Qt::endl;
    return 0;
}

int run(const QStringList &args)
{
    // --version and --help are recognised only as the sole argument.
    if (args.size() == 1 && args[0] == u"--version") {
        QTextStream(stdout) << "vitrella-admin " << VITRELLA_VERSION << Qt::endl;
        return 0;
    }
    if (args.size() == 1 && args[0] == u"--help") {
        QTextStream(stdout) << Usage;
        return 0;
    }
    // The first argument picks the command; each handler receives the full list, with the command
    // word at index 0.
    if (!args.isEmpty() && args[0] == u"installer")
        return installer(args);
    if (!args.isEmpty() && args[0] == u"import")
        return importPriceList(args);
    if (!args.isEmpty() && args[0] == u"product")
        return product(args);
    if (!args.isEmpty() && args[0] == u"recompress")
        return recompress(args);
    if (!args.isEmpty() && args[0] == u"company")
        return company(args);
    if (!args.isEmpty() && args[0] == u"group")
        return group(args);
    if (!args.isEmpty() && args[0] == u"create")
        return create(args);
    if (!args.isEmpty() && args[0] == u"publish")
        return publish(args);
    if (!args.isEmpty() && args[0] == u"load")
        return load(args);
    if (!args.isEmpty() && args[0] == u"key")
        return keyCommand(args);
    if (!args.isEmpty() && args[0] == u"changes")
        return changes(args);
    if (!args.isEmpty() && args[0] == u"pdf")
        return cataloguePdf(args);
    if (!args.isEmpty() && args[0] == u"order")
        return order(args);
    if (!args.isEmpty() && args[0] == u"server-setup")
        return serverSetupCommand(args);
    if (!args.isEmpty() && args[0] == u"user")
        return userCommand(args);
    // Empty or unknown arguments print the usage on stderr and exit with 2.
    QTextStream(stderr) << Usage;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing a PDF needs fonts: that command runs as a graphical application without a screen.
    const bool drawing = argc > 1 && qstrcmp(argv[1], "pdf") == 0;
    // A platform the user has set is kept; offscreen is used only when none is set.
    if (drawing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only pdf pays for a graphical application; every other command runs on a plain core
    // application.
    const std::unique_ptr<QCoreApplication> application =
        drawing ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    // The application object took the user's locale for the C library too; numbers
    // that libraries write into files keep their point.
    UseCNumericLocale();
    // A catalogue on a server is opened with the login Firebird's own tools take.
    SetServerLogin({qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")), qEnvironmentVariable("ISC_PASSWORD")});
    const QStringList arguments = app.arguments().mid(1);
    // An editor's or a viewer's rights come through their role, chosen as the program does.
    if (arguments.size() > 1 && IsServerAddress(arguments[1])) {
        try {
            ChooseServerRole(arguments[1]);
        } catch (const DbError &) {
            // The command meets the same refusal and says it in its words.
        }
    }
    // The exit code stays 1 unless run returns normally.
    int code = 1;
    try {
        code = run(arguments);
    } catch (const AppError &e) {
        // The sentence first; what was found after it, for whoever looks into it.
        QTextStream err(stderr);
        err << "vitrella-admin: " << e.message() << '\n';
        if (!e.detail().isEmpty())
            err << e.detail() << '\n';
        code = 1;
    } catch (const std::exception &e) {
        QTextStream(stderr) << "vitrella-admin: Команда не выполнена из-за непредвиденной ошибки\n" << e.what() << Qt::endl;
        code = 1;
    }
    // The settings go while Qt is whole: at the end of the process its caches of settings
    // files are gone before our storage would be, and writing into them crashed a publish.
    ReleaseAppStorage();
    // The engine is shut down last, after every data module that run created has been destroyed.
    ShutdownDatabaseEngine();
    return code;
}
