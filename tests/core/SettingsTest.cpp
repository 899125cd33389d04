#include "TestSupport.h"
#include "core/AppError.h"
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

class AppIniTest : public ::testing::Test {
protected:
    TestDir dir;
    const QString iniPath = dir.file(u"settings.ini"_s);

    // A hand-written settings file, as another program version or a user may leave it.
    // Each gets a new name: QSettings keeps files it has read in a process-wide
    // cache and trusts it while the size and modification time look unchanged.
    QString writeIni(const QByteArray &body)
    {
        const QString path = dir.file(u"hand%1.ini"_s.arg(++handWritten));
        WriteBytes(path, "[General]\n" + body);
        return path;
    }
    int handWritten = 0;
};

TEST_F(AppIniTest, FirstRunReadsDefaultsWithoutCreatingValues)
{
    const TAppIni ini(iniPath);
    EXPECT_TRUE(ini.ReadBoolDef(u"Flag"_s, true));
    EXPECT_FALSE(ini.ReadBoolDef(u"Flag"_s, false));
    EXPECT_EQ(ini.ReadIntegerDef(u"Count"_s, -17), -17);
    EXPECT_EQ(ini.ReadStringDef(u"Name"_s, u"по умолчанию"_s), u"по умолчанию"_s);

    for (const QString &name : {u"Flag"_s, u"Count"_s, u"Name"_s})
        EXPECT_FALSE(ini.ValueExists(name)) << name.toStdString();
    // Reading must not write anything, not even an empty file.
    EXPECT_FALSE(QFile::exists(iniPath));
}

TEST_F(AppIniTest, WrittenValuesReadBackInAFreshInstance)
{
    {
        TAppIni ini(iniPath);
        ini.WriteBool(u"Flag"_s, true);
        ini.WriteInteger(u"Count"_s, -42);
        ini.WriteString(u"Name"_s, u"Витрина"_s);
        EXPECT_TRUE(ini.ValueExists(u"Count"_s));
        // The writer itself sees the value, whatever the default says.
        EXPECT_EQ(ini.ReadIntegerDef(u"Count"_s, 0), -42);

        // A second instance open at the same time sees what the first wrote
        // after it was created, and its own writes are seen back.
        TAppIni other(iniPath);
        EXPECT_EQ(other.ReadIntegerDef(u"Count"_s, 0), -42);
        other.WriteInteger(u"Count"_s, 7);
        EXPECT_EQ(ini.ReadIntegerDef(u"Count"_s, 0), 7);
    }
    const TAppIni fresh(iniPath);
    EXPECT_TRUE(fresh.ValueExists(u"Flag"_s));
    EXPECT_TRUE(fresh.ReadBoolDef(u"Flag"_s, false));
    EXPECT_EQ(fresh.ReadIntegerDef(u"Count"_s, 0), 7);
    EXPECT_EQ(fresh.ReadStringDef(u"Name"_s, QString()), u"Витрина"_s);
}

TEST_F(AppIniTest, BooleansAreStoredAsOneAndZero)
{
    TAppIni ini(iniPath);
    ini.WriteBool(u"On"_s, true);
    ini.WriteBool(u"Off"_s, false);

    const QSettings raw(iniPath, QSettings::IniFormat);
    EXPECT_EQ(raw.value(u"On"_s).toString(), u"1"_s);
    EXPECT_EQ(raw.value(u"Off"_s).toString(), u"0"_s);
    const QByteArray text = ReadBytes(iniPath);
    EXPECT_TRUE(text.contains("On=1")) << text.constData();
    EXPECT_TRUE(text.contains("Off=0")) << text.constData();

    // Stored as 1 and 0, they read back as integers too.
    EXPECT_EQ(ini.ReadIntegerDef(u"On"_s, -1), 1);
    EXPECT_EQ(ini.ReadIntegerDef(u"Off"_s, -1), 0);
}

TEST_F(AppIniTest, StoredTextReadsAsBoolean)
{
    struct Case {
        QByteArray stored;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"1", true}, {"0", false}, {"2", true}, {"-1", true}, {"100000", true}, {" 0 ", false},
        // What QSettings itself writes for a QVariant(bool).
        {"true", true}, {"false", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.constData());
        const TAppIni ini(writeIni("Flag=" + c.stored + "\n"));
        // The default is the opposite, so a fallback to it shows.
        EXPECT_EQ(ini.ReadBoolDef(u"Flag"_s, !c.expected), c.expected);
    }
}

TEST_F(AppIniTest, ValueOfTheWrongTypeThrowsNamingIt)
{
    struct Case {
        QByteArray stored;
        bool asBool;
    };
    const std::vector<Case> cases = {
        {"abc", false}, {"abc", true}, {"12abc", false}, {"1.5", false}, {"", false}, {"", true},
        {"99999999999", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.constData() + std::string(c.asBool ? " as bool" : " as integer"));
        const TAppIni ini(writeIni("Setting=" + c.stored + "\n"));
        try {
            if (c.asBool)
                ini.ReadBoolDef(u"Setting"_s, true);
            else
                ini.ReadIntegerDef(u"Setting"_s, 5);
            ADD_FAILURE() << "no AppError";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(u"Setting"_s)) << e.what();
        }
    }
}

TEST_F(AppIniTest, StringsReadBackExactly)
{
    // Texts the INI format has to quote or escape to keep them as they are.
    const std::vector<QString> texts = {
        u"Пётр Иванович"_s, u""_s,         u"  padded  "_s, u"a, b, c"_s,      u"semi;colon"_s,
        u"@Invalid()"_s,    u"@String(x)"_s, u"back\\slash"_s, u"\"quoted\""_s, u"line\nbreak"_s,
        u"key=value"_s,     u"#hash"_s,      u"123"_s,
    };
    {
        TAppIni ini(iniPath);
        for (size_t i = 0; i < texts.size(); ++i)
            ini.WriteString(u"Text%1"_s.arg(i), texts[i]);
    }
    const TAppIni fresh(iniPath);
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_TRUE(fresh.ValueExists(u"Text%1"_s.arg(i)));
        EXPECT_EQ(fresh.ReadStringDef(u"Text%1"_s.arg(i), u"default"_s), texts[i]);
    }
}

TEST_F(AppIniTest, WriteThatCannotBeStoredThrows)
{
    // A regular file where the settings file's folder has to be.
    WriteBytes(dir.file(u"blocker"_s), "x");
    TAppIni ini(dir.file(u"blocker/settings.ini"_s));
    try {
        ini.WriteInteger(u"Count"_s, 1);
        ADD_FAILURE() << "no AppError";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(u"Count"_s)) << e.what();
    }
}

// The settings may hold what others must not read: every write leaves the file its
// owner's alone, a new one included, and a file of an earlier version is tightened.
TEST_F(AppIniTest, FileIsReadableByItsOwnerOnly)
{
    using P = QFile::Permission;
    const QFile::Permissions ownerOnly = P::ReadOwner | P::WriteOwner;
    // Owner, group and others, as ls shows them.
    const auto mode = [](const QString &path) {
        return QFile::permissions(path) & ~QFile::Permissions(P::ReadUser | P::WriteUser | P::ExeUser);
    };
    struct Case {
        const char *name;
        std::optional<QFile::Permissions> before; // none: no file yet
    };
    const std::vector<Case> cases = {
        {"new file in a new folder", std::nullopt},
        {"0644 of an earlier version", P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther},
        {"0666", P::ReadOwner | P::WriteOwner | P::ReadGroup | P::WriteGroup | P::ReadOther | P::WriteOther},
        {"0600", ownerOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.before ? writeIni("Old=1\n") : dir.file(u"new%1/config/settings.ini"_s.arg(++handWritten));
        if (c.before)
            ASSERT_TRUE(QFile::setPermissions(path, *c.before));
        TAppIni ini(path);
        // Opening tightens an existing file and makes none.
        EXPECT_EQ(QFile::exists(path), c.before.has_value());
        if (c.before)
            EXPECT_EQ(mode(path), ownerOnly);

        ini.WriteString(u"Name"_s, u"Витрина"_s);
        EXPECT_EQ(mode(path), ownerOnly);
        ini.Remove(u"Old"_s);
        EXPECT_EQ(mode(path), ownerOnly);

        const TAppIni fresh(path);
        EXPECT_EQ(fresh.ReadStringDef(u"Name"_s, QString()), u"Витрина"_s);
        EXPECT_FALSE(fresh.ValueExists(u"Old"_s));
    }
}

TEST(AppIniJoinPathTest, AddsOneSeparatorOnly)
{
    const QString sep = QDir::separator();
    struct Case {
        QString folder;
        QString expected;
    };
    const std::vector<Case> cases = {
        {sep + u"data"_s, sep + u"data"_s + sep + u"a.txt"_s},
        {sep + u"data"_s + sep, sep + u"data"_s + sep + u"a.txt"_s},
        {QString(), sep + u"a.txt"_s},
        {sep, sep + u"a.txt"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(JoinPath(c.folder, u"a.txt"_s), c.expected);
    }
}

class AppIniStorageTest : public ::testing::Test {
protected:
    void SetUp() override { savedDataHome = qgetenv("XDG_DATA_HOME"); }
    void TearDown() override
    {
        ReleaseAppStorage();
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    QByteArray savedDataHome;
    TestDir dir;
};

TEST_F(AppIniStorageTest, NothingIsAvailableBeforePreparing)
{
    EXPECT_THROW(AppIni(), AppError);
    EXPECT_THROW(ProgramDir(), AppError);
    EXPECT_THROW(AppDataDir(), AppError);
}

TEST_F(AppIniStorageTest, FoldersComeFromTheProgramFileAndTheUserFolders)
{
    const QString sep = QDir::separator();
    const QString dataHome = QDir::toNativeSeparators(dir.file(u"deep/er/share"_s));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString program = QDir::toNativeSeparators(dir.file(u"bin/vitrella"_s));

    PrepareAppStorage(program);

    EXPECT_EQ(ProgramDir(), QDir::toNativeSeparators(dir.file(u"bin"_s)) + sep);
    EXPECT_TRUE(DocumentsDir().endsWith(sep)) << DocumentsDir().toStdString();
    EXPECT_FALSE(DocumentsDir().endsWith(sep + sep)) << DocumentsDir().toStdString();
    // Under the test's private home, never the real one.
    EXPECT_TRUE(DocumentsDir().startsWith(QDir::toNativeSeparators(QDir::homePath()))) << DocumentsDir().toStdString();

    const QString expectedData = dataHome + sep + u"Norvanta"_s + sep + u"Vitrella"_s + sep;
    EXPECT_EQ(AppDataDir(), expectedData);
    EXPECT_TRUE(QFileInfo(AppDataDir()).isDir());
}

TEST_F(AppIniStorageTest, ProgramDirEndsWithOneSeparator)
{
    const QString sep = QDir::separator();
    struct Case {
        QString programFile;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QDir::toNativeSeparators(dir.file(u"vitrella"_s)), QDir::toNativeSeparators(dir.path()) + sep},
        {QDir::toNativeSeparators(QDir::rootPath() + u"vitrella"_s), QDir::toNativeSeparators(QDir::rootPath())},
    };
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.file(u"share"_s)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.programFile.toStdString());
        PrepareAppStorage(c.programFile);
        EXPECT_EQ(ProgramDir(), c.expected);
        ReleaseAppStorage();
    }
}

TEST_F(AppIniStorageTest, DefaultSettingsLiveUnderTheUsersConfigFolder)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.file(u"share"_s)));
    PrepareAppStorage(dir.file(u"vitrella"_s));
    AppIni().WriteInteger(u"AppIniStorageTestProbe"_s, 1234);

    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Norvanta/Vitrella.conf"_s;
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(ReadBytes(file).contains("AppIniStorageTestProbe=1234"));
    EXPECT_EQ(TAppIni().ReadIntegerDef(u"AppIniStorageTestProbe"_s, 0), 1234);
}

TEST_F(AppIniStorageTest, DataFolderThatCannotBeMadeThrows)
{
    const QString sep = QDir::separator();
    const QString dataHome = QDir::toNativeSeparators(dir.file(u"share"_s));
    ASSERT_TRUE(QDir().mkpath(dataHome));
    // A regular file where the company folder has to be.
    WriteBytes(dir.file(u"share/Norvanta"_s), "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

    const QString path = dataHome + sep + u"Norvanta"_s + sep + u"Vitrella"_s + sep;
    try {
        PrepareAppStorage(dir.file(u"vitrella"_s));
        ADD_FAILURE() << "no AppError";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), u"Невозможно создать каталог "_s + path);
    }
    // A failed start leaves nothing half prepared.
    EXPECT_THROW(AppIni(), AppError);
}

} // namespace

// The program's own files: beside it in a build folder, under the prefix once installed.
TEST(ProgramFilesTest, BesideTheProgramFirstThenUnderThePrefix)
{
    TestDir dir;
    const QString bin = dir.file(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Installed: nothing beside the program.
    EXPECT_EQ(HelpFolder(bin), dir.file(QStringLiteral("usr/share/vitrella/help")));
    EXPECT_EQ(HelperProgram(bin + u'/', QStringLiteral("vitrella-sheet-reader")),
              dir.file(QStringLiteral("usr/libexec/vitrella/vitrella-sheet-reader")));
    // A build folder: the help and the reader beside the program win.
    ASSERT_TRUE(QDir().mkpath(bin + QStringLiteral("/help")));
    WriteBytes(bin + QStringLiteral("/vitrella-sheet-reader"), "#!");
    EXPECT_EQ(HelpFolder(bin), bin + QStringLiteral("/help"));
    EXPECT_EQ(HelperProgram(bin + u'/', QStringLiteral("vitrella-sheet-reader")), bin + QStringLiteral("/vitrella-sheet-reader"));
}
