/*
 * Tests the keyring wrapper against a private keyring daemon. Each test gets a shared session from
 * KeyringSession in SetUp and points the program at it with use(), then writes, reads and removes
 * entries through Keyring. key() prefixes each entry name with the running test's name, because
 * the sessions are shared across tests and entries would otherwise collide. Parameterised fixtures
 * move the program away from the keyring to check two things: every call fails with AppError and
 * leaves no password on disk, and a plain-text FTP password in the settings file is moved into the
 * keyring or dropped.
 */
#include "KeyringSession.h"
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/Keyring.h"
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Every test runs against a keyring daemon on a bus of its own; the sessions outlive the
// test, so each test names its entries after itself.
class KeyringTest : public ::testing::Test {
protected:
    // A null session carries its reason in problem, and the assertion stops the test before any
    // keyring call; use() then makes this session the current one for every Keyring call that
    // follows.
    void SetUp() override
    {
        QString problem;
        keyring = KeyringSession::Shared(KeyringSession::WithKeyring, problem);
        ASSERT_NE(keyring, nullptr) << problem.toStdString();
        keyring->use();
    }

    // Example: inside KeepsReplacesAndRemovesAPassword, key(u"site") gives
    // "KeepsReplacesAndRemovesAPassword/site".
    static QString key(const QString &name)
    {
        return QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + u'/' + name;
    }

    // Points the program at a bus without a keyring, or at none.
    void leaveTheKeyring(const QString &way)
    {
        // Only the exact text "no bus" selects useNone(); any other string, such as "bus without a
        // keyring", takes the shared session that has no keyring.
        if (way == u"no bus"_s) {
            KeyringSession::useNone();
            return;
        }
        QString problem;
        const KeyringSession *bare = KeyringSession::Shared(KeyringSession::WithoutKeyring, problem);
        ASSERT_NE(bare, nullptr) << problem.toStdString();
        bare->use();
    }

    // Set in SetUp and used again after a test has switched away, to point the program back at the
    // keyring.
    const KeyringSession *keyring = nullptr;
};

// Writing twice to one entry replaces the password, and removing an entry that is already gone
// must not throw; the Cyrillic text, ampersand and check mark check that the text survives the
// round trip unchanged.
TEST_F(KeyringTest, KeepsReplacesAndRemovesAPassword)
{
    ASSERT_TRUE(Keyring::IsAvailable());
    const QString entry = key(u"site"_s);
    // An entry never written reads as nullopt, not as an empty string.
    EXPECT_EQ(Keyring::Read(entry), std::nullopt);

    Keyring::Write(entry, u"первый пароль & ✓"_s);
    EXPECT_EQ(Keyring::Read(entry), u"первый пароль & ✓"_s);
    Keyring::Write(entry, u"второй"_s);
    EXPECT_EQ(Keyring::Read(entry), u"второй"_s);

    Keyring::Remove(entry);
    EXPECT_EQ(Keyring::Read(entry), std::nullopt);
    EXPECT_NO_THROW(Keyring::Remove(entry));
}

// The four accounts differ in only one of site, user or port, so a FtpPasswordKey that dropped any
// part of its input would make two of them share an entry and a read would return the other's
// password.
TEST_F(KeyringTest, EachSiteAndUserKeepsItsOwnPassword)
{
    const struct {
        QString site, user, password;
    } accounts[] = {
        {u"ftp.alpha.ru"_s, u"ivan"_s, u"a-ivan"_s},
        {u"ftp.beta.ru"_s, u"ivan"_s, u"b-ivan"_s},
        {u"ftp.alpha.ru"_s, u"petr"_s, u"a-petr"_s},
        {u"ftp.alpha.ru:2121"_s, u"ivan"_s, u"a2121-ivan"_s},
    };
    for (const auto &a : accounts)
        Keyring::Write(key(FtpPasswordKey(a.site, a.user)), a.password);
    for (const auto &a : accounts)
        EXPECT_EQ(Keyring::Read(key(FtpPasswordKey(a.site, a.user))), a.password) << a.password.toStdString();

    // Removing one account must leave the accounts that share its user or its site.
    Keyring::Remove(key(FtpPasswordKey(u"ftp.alpha.ru"_s, u"ivan"_s)));
    EXPECT_EQ(Keyring::Read(key(FtpPasswordKey(u"ftp.alpha.ru"_s, u"ivan"_s))), std::nullopt);
    EXPECT_EQ(Keyring::Read(key(FtpPasswordKey(u"ftp.beta.ru"_s, u"ivan"_s))), u"b-ivan"_s);
    EXPECT_EQ(Keyring::Read(key(FtpPasswordKey(u"ftp.alpha.ru"_s, u"petr"_s))), u"a-petr"_s);
}

// Without a keyring nothing is kept anywhere: not in the keyring, not in a file of
// QtKeychain's own.
class NoKeyringTest : public KeyringTest, public ::testing::WithParamInterface<const char *> {};

// Runs once per way of leaving the keyring; in each, IsAvailable reports false and Write, Read and
// Remove each throw AppError with the same message.
TEST_P(NoKeyringTest, IsSaidAndNothingIsWritten)
{
    leaveTheKeyring(QString::fromLatin1(GetParam()));
    EXPECT_FALSE(Keyring::IsAvailable());
    const QString entry = key(u"site"_s);
    // Each call gets its own try, so one that fails to throw is reported without hiding the
    // others.
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [&] { Keyring::Write(entry, u"never-kept-4711"_s); }, [&] { Keyring::Read(entry); },
             [&] { Keyring::Remove(entry); }}) {
        try {
            call();
            ADD_FAILURE() << "no error without a keyring";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), u"Хранилище паролей недоступно"_s);
        }
    }
    // The whole home directory is searched for the password text, so a fallback that stored it in
    // any plain file would show up here.
    EXPECT_EQ(FilesHolding(QDir::homePath(), "never-kept-4711"), QStringList());
    // Back on the keyring, the read shows that the refused Write left nothing there either.
    keyring->use();
    EXPECT_EQ(Keyring::Read(entry), std::nullopt);
}

// Test names may not contain spaces, so the generator maps parameter index 0 and 1 to identifier
// names.
INSTANTIATE_TEST_SUITE_P(Ways, NoKeyringTest, ::testing::Values("bus without a keyring", "no bus"),
                         [](const auto &info) { return info.index == 0 ? "BusWithoutKeyring" : "NoBus"; });

// A settings file as an earlier version left it: the FTP account with its password in
// plain text, readable by others.
class OldPasswordTest : public KeyringTest, public ::testing::WithParamInterface<bool> {
protected:
    // The site goes through key(), so its keyring entry belongs to this test alone.
    void SetUp() override
    {
        KeyringTest::SetUp();
        site = key(u"ftp.example.ru"_s);
        WriteBytes(iniPath, "[General]\nedtFTPSite=" + site.toUtf8() + "\nedtFTPUser=supplier\nedtFTPDir=upd\n"
                            "edtFTPPassword=old-Secret-7781\n");
        // Group and other read bits are set so the test can see that the move narrows the file's
        // permissions.
        QFile::setPermissions(iniPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    TestDir dir;
    // dir is declared before iniPath, and members are initialised in declaration order, so dir
    // exists when dir.file() runs.
    const QString iniPath = dir.file(u"Vitrella.conf"_s);
    QString site;
};

TEST_P(OldPasswordTest, LeavesTheSettingsFileForTheKeyring)
{
    // true keeps the keyring; false moves to a bus without one before the settings are opened.
    const bool withKeyring = GetParam();
    if (!withKeyring)
        leaveTheKeyring(u"bus without a keyring"_s);
    {
        TAppIni ini(iniPath);
        // Returns true only when the password went into the keyring; without one, the password
        // still leaves the file, but the call returns false.
        EXPECT_EQ(MoveOldFtpPasswordToKeyring(ini), withKeyring);
        // Done once: a second start finds nothing to move.
        EXPECT_FALSE(MoveOldFtpPasswordToKeyring(ini));
    }
    EXPECT_EQ(FilesHolding(dir.path(), "old-Secret-7781"), QStringList());
    EXPECT_EQ(FilesHolding(QDir::homePath(), "old-Secret-7781"), QStringList());
    const TAppIni ini(iniPath);
    EXPECT_FALSE(ini.ValueExists(u"edtFTPPassword"_s));
    EXPECT_EQ(ini.ReadStringDef(u"edtFTPUser"_s, QString()), u"supplier"_s);
    EXPECT_EQ(ini.ReadStringDef(u"edtFTPDir"_s, QString()), u"upd"_s);
    // Offered again at the next publish only when it is in the keyring.
    EXPECT_EQ(ini.ReadBoolDef(u"chkFTPRememberPassword"_s, false), withKeyring);
    // ReadUser and WriteUser are masked out, leaving only owner, group and other bits; group and
    // other read must be gone.
    EXPECT_EQ(QFile::permissions(iniPath) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);

    keyring->use();
    // No key() here: site already carries the test's name.
    EXPECT_EQ(Keyring::Read(FtpPasswordKey(site, u"supplier"_s)),
              withKeyring ? std::optional(u"old-Secret-7781"_s) : std::nullopt);
}

// ::testing::Bool() gives false then true, named WithoutKeyring and WithKeyring.
INSTANTIATE_TEST_SUITE_P(Ways, OldPasswordTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "WithKeyring" : "WithoutKeyring"; });

} // namespace
