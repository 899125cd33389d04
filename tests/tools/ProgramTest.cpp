// The program itself, run as a user would run it.

#include "TestSupport.h"

#include "db/CatalogueDatabase.h"
#include "exchange/Installer.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Starts the program, waits while it runs until ready() holds (at most a minute), then
// ends it as the end of the session does (SIGTERM): success when it ended within a
// minute on its own terms, normally and with exit code 0.
::testing::AssertionResult RunUntilTheSessionEnds(const QString &program, const QProcessEnvironment &environment,
                                                  const std::function<bool()> &ready, const char *awaited)
{
    QProcess vitrella;
    vitrella.setProcessEnvironment(environment);
    vitrella.start(program);
    if (!vitrella.waitForStarted())
        return ::testing::AssertionFailure() << "the program did not start: " << vitrella.errorString().toStdString();
    const QDeadlineTimer deadline(60000);
    while (!ready()) {
        if (vitrella.waitForFinished(20))
            return ::testing::AssertionFailure() << "the program ended before " << awaited << ": "
                                                 << vitrella.readAllStandardError().toStdString();
        if (deadline.hasExpired())
            return ::testing::AssertionFailure() << awaited << " did not come within a minute";
    }
    vitrella.terminate();
    if (!vitrella.waitForFinished(60000))
        return ::testing::AssertionFailure() << "the program ran on a minute after the end of the session";
    if (vitrella.exitStatus() != QProcess::NormalExit || vitrella.exitCode() != 0)
        return ::testing::AssertionFailure() << "the program ended with " << vitrella.exitCode() << ": "
                                             << vitrella.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

// The program's settings file exists: it runs its own code, which takes the signal
// first of all; from then on the signal may come at any moment of the start.
std::function<bool()> SettingsWritten(const QString &home)
{
    return [file = QString(home + QStringLiteral("/.config/Norvanta/Vitrella.conf"))] { return QFile::exists(file); };
}

} // namespace

// The end of the session closes the program even while another of its windows (here
// the splash of the first start) is still open, and its settings are kept.
TEST(ProgramTest, EndOfSessionEndsTheProgramWithItsSplashStillOpen)
{
    TestDir dir;
    const QString program = dir.file(QStringLiteral("Vitrella"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VITRELLA_PROGRAM), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    QProcess create;
    create.start(QStringLiteral(VITRELLA_ADMIN), {QStringLiteral("create"), dir.file(QStringLiteral("Vitrella.fdb")),
                                                   QStringLiteral("--demo")});
    ASSERT_TRUE(create.waitForFinished(120000));
    ASSERT_EQ(create.exitCode(), 0);

    const QString home = dir.file(QStringLiteral("home"));
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ASSERT_TRUE(RunUntilTheSessionEnds(program, environment, SettingsWritten(home), "the settings file"));
    const QByteArray settings = ReadBytes(home + QStringLiteral("/.config/Norvanta/Vitrella.conf"));
    EXPECT_TRUE(settings.contains("IsShowSplash=0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("TMainFormWidth=")) << settings.toStdString();
}

namespace {

struct ProcessRun {
    int exitCode = -1;
    QString out, err;
};

ProcessRun RunProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(180000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// A customer's account: a home of its own and nothing else of the user's.
QProcessEnvironment CustomerEnvironment(const QString &home)
{
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A demo catalogue of a supplier at path, made by vitrella-admin; false when it cannot be.
bool MakeSupplierCatalogue(const QString &path, int products, int pictures)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return RunProcess(QStringLiteral(VITRELLA_ADMIN),
                      {QStringLiteral("create"), path, QStringLiteral("--demo"), QStringLiteral("--products"),
                       QString::number(products), QStringLiteral("--pictures"), QString::number(pictures)},
                      QProcessEnvironment::systemEnvironment())
               .exitCode == 0;
}

} // namespace

// The supplier makes the installer; a customer installs it without root, runs the
// program on the installed catalogue in the customer's mode, installs again without
// losing the catalogue's changes, and removes the program.
TEST(ProgramTest, TheLinuxInstallerInstallsForOneUserAndKeepsTheCatalogue)
{
    TestDir dir;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString admin = QStringLiteral(VITRELLA_ADMIN);
    const QString supplier = dir.file(QStringLiteral("supplier/Vitrella.fdb"));
    ASSERT_TRUE(MakeSupplierCatalogue(supplier, 60, 3));
    const ProcessRun made = RunProcess(admin, {QStringLiteral("installer"), supplier, QStringLiteral("--out"), dir.file(QStringLiteral("out"))},
                                system);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString installer = dir.file(QStringLiteral("out/catalog.run"));
    EXPECT_EQ(made.out.split(u'\n', Qt::SkipEmptyParts),
              (QStringList{dir.file(QStringLiteral("supplier/setup.iss")), dir.file(QStringLiteral("supplier/Vitrella.bak")), installer}));
    EXPECT_TRUE(RunProcess(admin, {QStringLiteral("company"), supplier, QStringLiteral("show")}, system).out.contains(QStringLiteral("name\t")));

    const QString home = dir.file(QStringLiteral("customer"));
    const QProcessEnvironment customer = CustomerEnvironment(home);
    const QString installed = home + QStringLiteral("/.local/share/Norvanta/Vitrella/");
    const QString program = installed + QStringLiteral("program/Vitrella");
    const ProcessRun first = RunProcess(QStringLiteral("sh"), {installer}, customer);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("Каталог установлен: ") + installed + QStringLiteral("Vitrella.fdb"))) << first.out.toStdString();
    EXPECT_TRUE(QFile::exists(installed + QStringLiteral("program/help/index.html")));
    const QByteArray entry = ReadBytes(home + QStringLiteral("/.local/share/applications/norvanta-vitrella.desktop"));
    EXPECT_TRUE(entry.contains(QByteArray("Exec=\"" + program.toUtf8() + "\""))) << entry.toStdString();
    EXPECT_TRUE(entry.contains("Type=Application"));

    const ProcessRun which = RunProcess(program, {QStringLiteral("--which-catalogue")}, customer);
    EXPECT_EQ(which.out, installed + QStringLiteral("Vitrella.fdb\nпокупатель\n")) << which.err.toStdString();

    // The installed program starts on it and ends with the session.
    EXPECT_TRUE(RunUntilTheSessionEnds(program, customer, SettingsWritten(home), "the settings file"));

    // A second installation keeps what the customer's catalogue holds now.
    ASSERT_EQ(RunProcess(admin, {QStringLiteral("company"), installed + QStringLiteral("Vitrella.fdb"), QStringLiteral("set"),
                                 QStringLiteral("comment"), QStringLiteral("мой каталог")}, system).exitCode, 0);
    const ProcessRun again = RunProcess(QStringLiteral("sh"), {installer}, customer);
    EXPECT_TRUE(again.out.contains(QStringLiteral("Каталог уже установлен и сохранён"))) << again.out.toStdString();
    EXPECT_TRUE(RunProcess(admin, {QStringLiteral("company"), installed + QStringLiteral("Vitrella.fdb"), QStringLiteral("show")}, system)
                    .out.contains(QStringLiteral("comment\tмой каталог")));

    // A customer without one of the packages is told which and how to get it.
    const QString tools = dir.file(QStringLiteral("tools"));
    QDir().mkpath(tools);
    WriteBytes(tools + QStringLiteral("/dpkg-query"),
               "#!/bin/sh\n[ \"$3\" = libxlsxwriter4 ] && exit 1\nexec /usr/bin/dpkg-query \"$@\"\n");
    QFile::setPermissions(tools + QStringLiteral("/dpkg-query"), QFile::ReadOwner | QFile::ExeOwner);
    QProcessEnvironment lacking = customer;
    lacking.insert(QStringLiteral("PATH"), tools + u':' + system.value(QStringLiteral("PATH")));
    const ProcessRun told = RunProcess(QStringLiteral("sh"), {installer}, lacking);
    EXPECT_EQ(told.exitCode, 0);
    EXPECT_TRUE(told.out.contains(QStringLiteral("не хватает пакетов: libxlsxwriter4; установите их командой: sudo apt-get install libxlsxwriter4")))
        << told.out.toStdString();
    EXPECT_FALSE(again.out.contains(QStringLiteral("не хватает")));

    // Removing the program keeps the catalogue unless asked.
    EXPECT_EQ(RunProcess(QStringLiteral("sh"), {installer, QStringLiteral("--uninstall")}, customer).exitCode, 0);
    EXPECT_FALSE(QFile::exists(program));
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/.local/share/applications/norvanta-vitrella.desktop")));
    EXPECT_TRUE(QFile::exists(installed + QStringLiteral("Vitrella.fdb")));
    EXPECT_EQ(RunProcess(QStringLiteral("sh"), {installer, QStringLiteral("--uninstall"), QStringLiteral("--all")}, customer).exitCode, 0);
    EXPECT_FALSE(QFile::exists(installed + QStringLiteral("Vitrella.fdb")));
}

// Texts of the catalogue are data in the installer: a company name with a line break and
// a written "\\n" gives one clean menu entry (a backslash is no character of a name). A
// catalog.run cut short changes nothing, and removing everything leaves nothing of the
// customer's behind.
TEST(ProgramTest, TheLinuxInstallerTakesTextsAsDataAndChecksItself)
{
    TestDir dir;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString admin = QStringLiteral(VITRELLA_ADMIN);
    const QString supplier = dir.file(QStringLiteral("supplier/Vitrella.fdb"));
    ASSERT_TRUE(MakeSupplierCatalogue(supplier, 20, 1));
    const QString name = QStringLiteral("Acme\nExec=touch X\\nExec=touch Y");
    ASSERT_EQ(RunProcess(admin, {QStringLiteral("company"), supplier, QStringLiteral("set"), QStringLiteral("name"), name},
                         system).exitCode, 0);
    ASSERT_EQ(RunProcess(admin, {QStringLiteral("installer"), supplier, QStringLiteral("--out"), dir.file(QStringLiteral("out"))},
                         system).exitCode, 0);
    const QString installer = dir.file(QStringLiteral("out/catalog.run"));
    const QString home = dir.file(QStringLiteral("customer"));
    const QProcessEnvironment customer = CustomerEnvironment(home);
    const QString installed = home + QStringLiteral("/.local/share/Norvanta/Vitrella");
    const QString entryPath = home + QStringLiteral("/.local/share/applications/norvanta-vitrella.desktop");

    // Cut short on its way: refused before anything is changed.
    const QString cut = dir.file(QStringLiteral("cut.run"));
    const QByteArray whole = ReadBytes(installer);
    WriteBytes(cut, whole.left(whole.size() - 1000));
    const ProcessRun refused = RunProcess(QStringLiteral("sh"), {cut}, customer);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Установщик повреждён"))) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_FALSE(QFileInfo::exists(entryPath));

    ASSERT_EQ(RunProcess(QStringLiteral("sh"), {installer}, customer).exitCode, 0);
    const QStringList entry = QString::fromUtf8(ReadBytes(entryPath)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(entry.filter(QRegularExpression(QStringLiteral("^Exec="))).size(), 1) << entry.join(u'\n').toStdString();
    EXPECT_EQ(entry.filter(QRegularExpression(QStringLiteral("^Name="))),
              QStringList{QStringLiteral("Name=Acme Exec=touch XnExec=touch Y - электронный каталог")});
    const ProcessRun valid = RunProcess(QStringLiteral("desktop-file-validate"), {entryPath}, system);
    EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.err.toStdString();
    const QString script = QString::fromUtf8(ReadBytes(dir.file(QStringLiteral("supplier/setup.iss"))));
    EXPECT_FALSE(script.contains(QStringLiteral("\nExec=touch X"))) << script.toStdString();

    // The program leaves its settings and pictures; removing everything takes them too.
    const QString settings = home + QStringLiteral("/.config/Norvanta/Vitrella.conf");
    QDir().mkpath(QFileInfo(settings).absolutePath());
    WriteBytes(settings, "[General]\nInformationName=Покупатель\n");
    WriteBytes(installed + QStringLiteral("/NV-00001.jpg"), "picture");
    ASSERT_EQ(RunProcess(QStringLiteral("sh"), {installer, QStringLiteral("--uninstall"), QStringLiteral("--all")}, customer).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(settings));
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_FALSE(QFileInfo::exists(entryPath));
}

// The installer names the packages a customer must have; every library the program is
// linked with comes from one of them (or from the C and C++ runtimes every system has).
TEST(ProgramTest, TheInstallersPackageListCoversTheProgramsLibraries)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString program = QStringLiteral(VITRELLA_PROGRAM);
    const ProcessRun needed = RunProcess(QStringLiteral("readelf"), {QStringLiteral("-d"), program}, system);
    ASSERT_EQ(needed.exitCode, 0);
    const ProcessRun linked = RunProcess(QStringLiteral("ldd"), {program}, system);
    QStringList packages = RuntimePackages();
    packages << QStringLiteral("libc6") << QStringLiteral("libstdc++6") << QStringLiteral("libgcc-s1");
    int checked = 0;
    for (const QString &line : needed.out.split(u'\n')) {
        if (!line.contains(QStringLiteral("(NEEDED)")))
            continue;
        const QString library = line.section(u'[', 1).section(u']', 0, 0);
        if (library.startsWith(QStringLiteral("ld-linux")))
            continue;
        QString path;
        for (const QString &row : linked.out.split(u'\n'))
            if (row.trimmed().startsWith(library + QStringLiteral(" => ")))
                path = row.section(QStringLiteral(" => "), 1).section(u' ', 0, 0);
        ProcessRun owner = RunProcess(QStringLiteral("dpkg"), {QStringLiteral("-S"), path}, system);
        if (owner.exitCode != 0)
            owner = RunProcess(QStringLiteral("dpkg"), {QStringLiteral("-S"), QStringLiteral("/usr") + path}, system);
        const QString package = owner.out.section(u':', 0, 0);
        EXPECT_TRUE(packages.contains(package)) << library.toStdString() << " comes from " << package.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

namespace {

// Xvfb on a display number it chooses itself, for as long as the object lives. It never
// resets: a reset after the last client left would refuse the program's connection.
class PrivateXServer {
public:
    PrivateXServer()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-noreset")});
        // It writes the number once it accepts clients.
        const QDeadlineTimer deadline(60000);
        while (!m_server.canReadLine() && m_server.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_name = u':' + QString::fromLatin1(number);
    }
    ~PrivateXServer()
    {
        m_server.terminate();
        m_server.waitForFinished(30000);
    }

    bool running() const { return !m_name.isEmpty(); }
    QString failure() const { return QStringLiteral("Xvfb: ") + m_server.errorString() + u' ' + QString::fromLocal8Bit(m_server.readAllStandardError()); }
    QString name() const { return m_name; }

    // Whether a window of the display has exactly this title.
    bool hasWindow(const QString &title) const
    {
        QProcess search;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), u'^' + title + u'$'});
        return search.waitForFinished(30000) && search.exitStatus() == QProcess::NormalExit && search.exitCode() == 0;
    }

private:
    mutable QProcess m_server;
    QString m_name;
};

} // namespace

// The end of the session also ends a start that waits for an answer: a customer's
// catalogue with old prices asks at once whether to load an update.
TEST(ProgramTest, EndOfSessionEndsAStartThatWaitsForAnAnswer)
{
    TestDir dir;
    const QString program = dir.file(QStringLiteral("Vitrella"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VITRELLA_PROGRAM), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    const QString catalogue = dir.file(QStringLiteral("Vitrella.fdb"));
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    ASSERT_EQ(RunProcess(QStringLiteral(VITRELLA_ADMIN), {QStringLiteral("create"), catalogue}, system).exitCode, 0);
    {
        TDM dm;
        dm.DatabaseName = catalogue;
        dm.Connect();
        EnterpriseRow company = dm.qryEnterprise.Row();
        company.readOnly = 1;
        company.datePrices = QDate::currentDate().addDays(-60);
        dm.qryEnterprise.Post(company);
        dm.Disconnect();
    }
    // On an X server of its own, where the question's window can be looked for by its title.
    const PrivateXServer display;
    ASSERT_TRUE(display.running()) << display.failure().toStdString();
    QProcessEnvironment environment = CustomerEnvironment(dir.file(QStringLiteral("home")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    EXPECT_TRUE(RunUntilTheSessionEnds(program, environment, [&display] { return display.hasWindow(QStringLiteral("Подтверждение")); },
                                       "the question"));
}
