/*
 * Tests CurlFtpUploader through UploadFiles, UploadKeepingUiAlive and the Connect, Put and
 * Disconnect session calls, against a local FTP server, an FTP server with TLS and an SSH server
 * for SFTP. The servers' file lists and command and firewall logs show what reached them, so the
 * tests check file bytes and names, the number of logins, folder changes and uploads, the data
 * connection mode and the closing QUIT. Failures are matched on their UploadFailure kind, on a
 * fixed Russian text built from ConnectText or TransferText, and on a non-empty detail. TLS cases
 * trust a test CA through CURL_CA_BUNDLE, and SFTP cases write ~/.ssh/known_hosts and remove it in
 * TearDown.
 */
#include "FtpServer.h"
#include "TestSupport.h"
#include "net/SshTestServer.h"
#include "net/TlsTestServers.h"

#include "net/FtpUploader.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A port nothing listens on: bound for a moment, then given back.
quint16 UnusedPort()
{
    // Port 0 lets the system choose a free loopback port; the number read back is given up when
    // the socket closes, so connecting to it finds no listener.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    // ntohs turns the network-order port into the number used in site strings.
    return ntohs(address.sin_port);
}

// Fills size bytes from a linear congruential sequence started from the seed, so the same seed
// always gives the same bytes and tests can compare uploaded files with a fresh call.
QByteArray SomeBytes(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is multiplied and offset before the loop, so seed 0 still starts from state 1.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // x >> 24 keeps the highest eight bits of the 32-bit state for each byte.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Connection failures append their detail, or a fixed sentence, after this line, as the failure
// tests check with ConnectText + detail.
const QString ConnectText = u"Невозможно подключиться к серверу FTP.\r\n"_s;
// Missing local files, Puts after Disconnect and stopped uploads all give exactly this text, with
// any specifics left to detail.
const QString TransferText = u"Выгрузка данных не завершена"_s;

class UploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A non-empty string from start says why the server failed, and ASSERT stops the test
        // before any upload.
        const QString problem = server.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        WriteBytes(archive, archiveBytes);
        WriteBytes(picture, pictureBytes);
    }

    // Builds passive settings that log in as the server's test user, for any folder. Tests change
    // single fields on the copy they get.
    FtpSettings settings(const QString &folder = u"upload"_s) const
    {
        FtpSettings s;
        s.site = server.site();
        s.folder = folder;
        s.user = u"vitrella"_s;
        s.password = u"secret"_s;
        s.passive = true;
        return s;
    }

    FtpServer server;
    TestDir local;
    const QString archive = local.file(u"vitr.7z"_s);
    const QString picture = local.file(u"A 12.jpg"_s);   // picture names may hold blanks
    // The archive is 300 KiB and the picture 5000 bytes, with different seeds so the two contents
    // differ.
    const QByteArray archiveBytes = SomeBytes(300 * 1024, 1);
    const QByteArray pictureBytes = SomeBytes(5000, 2);
    CurlFtpUploader curl;
};

TEST_F(UploaderTest, UploadsEveryFileWholeInEachMode)
{
    // landsIn is where the files end up. upload, upload/ and /upload all land in upload/, and an
    // empty folder keeps the files in the login folder.
    const struct {
        const char *name;
        bool passive;
        bool firewall;
        QString folder;
        QString landsIn;   // relative to the login folder
    } cases[] = {
        {"passive", true, false, u"upload"_s, u"upload/"_s},
        {"active", false, false, u"upload/"_s, u"upload/"_s},
        {"login folder", true, false, QString(), QString()},
        {"passive through the firewall", true, true, u"/upload"_s, u"upload/"_s},
        {"active through the firewall", false, true, u"Обновления"_s, u"Обновления/"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files and logs are cleared for each case, so the lists and counts below cover only this
        // case.
        server.clearFiles();
        server.clearLogs();
        FtpSettings s = settings(c.folder);
        s.passive = c.passive;
        // The firewall settings point at the server's own firewall port on the same host.
        if (c.firewall) {
            s.firewall = u"127.0.0.1"_s;
            s.port = QString::number(server.firewallPort());
        }

        // The picture is given before the archive, so the server's sorted list reads the same
        // either way.
        const UploadResult result = UploadFiles(curl, s, {picture, archive});
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(result.error.isEmpty());
        // UploadFiles leaves no connection open, even after success.
        EXPECT_FALSE(curl.IsConnected());

        // Whole, under their own names, and no temporary file left behind.
        EXPECT_EQ(server.files(), (QStringList{c.landsIn + u"A 12.jpg"_s, c.landsIn + u"vitr.7z"_s}));
        EXPECT_EQ(ReadBytes(server.home(c.landsIn + u"vitr.7z"_s)), archiveBytes);
        EXPECT_EQ(ReadBytes(server.home(c.landsIn + u"A 12.jpg"_s)), pictureBytes);

        // One login and one folder change for both files, the data connections as
        // asked, and a goodbye at the end.
        const QStringList names = server.commandNames();
        EXPECT_EQ(names.count(u"USER"_s), 1) << names.join(u' ').toStdString();
        // Exactly one CWD when a folder is set and none when it is empty, however many files are
        // sent.
        EXPECT_EQ(names.count(u"CWD"_s), c.folder.isEmpty() ? 0 : 1) << names.join(u' ').toStdString();
        EXPECT_EQ(names.count(u"STOR"_s), 2);
        const qsizetype passiveCommands = names.count(u"EPSV"_s) + names.count(u"PASV"_s);
        const qsizetype activeCommands = names.count(u"EPRT"_s) + names.count(u"PORT"_s);
        // The mode is told by which data commands appear, extended or plain form: exactly one kind
        // must be present.
        EXPECT_EQ(passiveCommands > 0, c.passive) << names.join(u' ').toStdString();
        EXPECT_EQ(activeCommands > 0, !c.passive) << names.join(u' ').toStdString();
        // value gives an empty string for an out-of-range index, so an empty log fails this check
        // instead of crashing.
        EXPECT_EQ(names.value(names.size() - 1), u"QUIT"_s);
        // Active ones may try TLS first and then plain FTP (see TlsLevel), each through the firewall.
        const QStringList opens = server.firewallLog();
        EXPECT_EQ(opens.isEmpty(), !c.firewall);
        // count equals size only when every OPEN names the real site.
        EXPECT_EQ(opens.count(u"OPEN "_s + server.site()), opens.size()) << opens.join(u' ').toStdString();
    }
}

TEST_F(UploaderTest, ASessionKeepsOneConnectionUntilDisconnected)
{
    // Put before any Connect fails.
    EXPECT_FALSE(curl.Put(picture).ok) << "no connection yet";

    ASSERT_TRUE(curl.Connect(settings()).ok);
    EXPECT_TRUE(curl.IsConnected());
    const UploadResult first = curl.Put(picture);
    EXPECT_TRUE(first.ok) << first.detail.toStdString();
    const UploadResult second = curl.Put(archive);
    EXPECT_TRUE(second.ok) << second.detail.toStdString();
    EXPECT_EQ(server.files(), (QStringList{u"upload/A 12.jpg"_s, u"upload/vitr.7z"_s}));
    QStringList names = server.commandNames();
    EXPECT_EQ(names.count(u"USER"_s), 1);
    // No QUIT yet: the connection stays open between Puts.
    EXPECT_FALSE(names.contains(u"QUIT"_s));

    curl.Disconnect();
    EXPECT_FALSE(curl.IsConnected());
    // The first command after those logged before Disconnect must be QUIT.
    EXPECT_EQ(server.commandNames().value(names.size()), u"QUIT"_s);
    const UploadResult afterwards = curl.Put(picture);
    // After an explicit Disconnect, Put fails with the transfer text rather than logging in again,
    // unlike after the stop in the replace test below.
    EXPECT_FALSE(afterwards.ok);
    EXPECT_EQ(afterwards.failure, UploadFailure::Transfer);
    EXPECT_EQ(afterwards.error, TransferText);

    // A file that cannot be read fails the upload, the session goes on.
    ASSERT_TRUE(curl.Connect(settings()).ok);
    // A missing local file fails only that Put as Transfer, with the file name in detail, and the
    // next Put on the same session succeeds.
    const UploadResult missing = curl.Put(local.file(u"missing.jpg"_s));
    EXPECT_EQ(missing.failure, UploadFailure::Transfer);
    EXPECT_EQ(missing.error, TransferText);
    EXPECT_TRUE(missing.detail.contains(u"missing.jpg"_s)) << missing.detail.toStdString();
    EXPECT_TRUE(curl.Put(picture).ok);
}

TEST_F(UploaderTest, FailuresGiveTheWindowsTexts)
{
    const QString nowhere = u"127.0.0.1:"_s + QString::number(UnusedPort());
    const QString firewallPort = QString::number(server.firewallPort());
    // detailPart is looked for in detail: the 530 login reply, the bad port text itself, the word
    // Firewall, the firewall's 421, or nothing.
    const struct {
        const char *name;
        FtpSettings settings;
        UploadFailure failure;
        const char *detailPart;
    } cases[] = {
        {"wrong password", [&] { auto s = settings(); s.password = u"wrong"_s; return s; }(),
         UploadFailure::Connect, "530"},
        {"nothing listening", [&] { auto s = settings(); s.site = nowhere; return s; }(), UploadFailure::Connect, ""},
        {"site port not a number", [&] { auto s = settings(); s.site = u"127.0.0.1:ftp"_s; return s; }(),
         UploadFailure::Connect, "ftp"},
        {"no site", [&] { auto s = settings(); s.site = u"  "_s; return s; }(), UploadFailure::Connect, ""},
        {"missing folder", settings(u"nope"_s), UploadFailure::Folder, ""},
        {"firewall not listening",
         [&] { auto s = settings(); s.firewall = u"127.0.0.1"_s; s.port = QString::number(UnusedPort()); return s; }(),
         UploadFailure::Connect, "Firewall"},
        {"firewall port not a number",
         [&] { auto s = settings(); s.firewall = u"127.0.0.1"_s; s.port = u"12a"_s; return s; }(),
         UploadFailure::Connect, "12a"},
        {"firewall cannot reach the site",
         [&] { auto s = settings(); s.site = nowhere; s.firewall = u"127.0.0.1"_s; s.port = firewallPort; return s; }(),
         UploadFailure::Connect, "421"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLogs();
        const UploadResult result = UploadFiles(curl, c.settings, {picture, archive});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_FALSE(result.detail.isEmpty());
        EXPECT_TRUE(result.detail.contains(QLatin1String(c.detailPart))) << result.detail.toStdString();
        // A refused folder has its own text naming the folder; every other case here is
        // ConnectText followed by detail.
        if (c.failure == UploadFailure::Folder)
            EXPECT_EQ(result.error, u"Невозможно на сервере FTP зайти в директорию nope"_s);
        else
            EXPECT_EQ(result.error, ConnectText + result.detail);
        // No case may leave a connection, a file or a STOR command behind.
        EXPECT_FALSE(curl.IsConnected());
        EXPECT_EQ(server.files(), QStringList());
        EXPECT_FALSE(server.commandNames().contains(u"STOR"_s));
    }
    // After a refused folder the client says goodbye.
    server.clearLogs();
    UploadFiles(curl, settings(u"nope"_s), {picture});
    // Even when the folder is refused after login, the last command sent is QUIT.
    EXPECT_EQ(server.commandNames().value(server.commandNames().size() - 1), u"QUIT"_s);
}

// The server, like IIS, refuses to rename onto an existing file, so replacing
// one also checks the way round that.
TEST_F(UploaderTest, AFileOnTheSiteIsReplacedWholeOrNotAtAll)
{
    // Seeding the file on the site makes the upload replace an existing one.
    const QString onSite = server.home(u"upload/vitr.7z"_s);
    WriteBytes(onSite, "the previous package");
    ASSERT_TRUE(curl.Connect(settings()).ok);
    const UploadResult replaced = curl.Put(archive);
    ASSERT_TRUE(replaced.ok) << replaced.detail.toStdString();
    EXPECT_EQ(ReadBytes(onSite), archiveBytes);
    // Only vitr.7z is left: the .part name used during the upload is gone.
    EXPECT_EQ(server.files(), QStringList{u"upload/vitr.7z"_s});

    // Stopped halfway, once the server has some of the new bytes: the old file stays.
    const QString part = server.home(u"upload/vitr.7z.part"_s);
    // A 16 MiB archive keeps the upload running long enough for the callback to see the .part file
    // grow.
    WriteBytes(archive, SomeBytes(16 * 1024 * 1024, 3));
    bool sawPart = false;
    // The callback returns true until the .part file on the server holds bytes, then false from
    // then on, so the stop comes mid-transfer.
    const UploadResult stopped = curl.Put(archive, [&] {
        sawPart = sawPart || QFileInfo(part).size() > 0;
        return !sawPart;
    });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.failure, UploadFailure::Stopped);
    EXPECT_EQ(stopped.error, TransferText);
    EXPECT_TRUE(sawPart);
    // The bytes from the first replacement are still in place.
    EXPECT_EQ(ReadBytes(onSite), archiveBytes);

    // curl dropped the connection to stop; the next file logs in again by itself.
    const UploadResult again = curl.Put(archive);
    EXPECT_TRUE(again.ok) << again.detail.toStdString();
    // ReadBytes(archive) is now the 16 MiB content, so the whole new archive replaced the old one.
    EXPECT_EQ(ReadBytes(onSite), ReadBytes(archive));
    EXPECT_EQ(server.files(), QStringList{u"upload/vitr.7z"_s});
}

TEST_F(UploaderTest, ProgressComesBeforeEachFileAndFalseStops)
{
    const QString third = local.file(u"7.jpg"_s);
    WriteBytes(third, SomeBytes(100, 4));
    // -1 never equals done, so that pass runs to the end; 1 stops after the first file.
    for (const int stopAt : {-1, 1}) {
        SCOPED_TRACE(stopAt);
        server.clearFiles();
        server.clearLogs();
        QList<std::tuple<int, int, qsizetype>> calls;   // done, total, files on the server then
        const UploadResult result = UploadFiles(curl, settings(), {picture, third, archive}, [&](int done, int total) {
            calls.append({done, total, server.files().size()});
            // Returning false when done equals stopAt stops the upload before the next file.
            return done != stopAt;
        });
        if (stopAt < 0) {
            EXPECT_TRUE(result.ok) << result.detail.toStdString();
            // The callback runs before each file and once after the last. done counts finished
            // files, and the third value shows the server already held that many, so 3 files give
            // four calls from {0, 3, 0} to {3, 3, 3}.
            EXPECT_EQ(calls, (QList<std::tuple<int, int, qsizetype>>{{0, 3, 0}, {1, 3, 1}, {2, 3, 2}, {3, 3, 3}}));
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.failure, UploadFailure::Stopped);
            EXPECT_EQ(result.error, TransferText);
            // With stopAt 1 the second call returns false, so only the first file lands, the
            // result is Stopped and the session still ends with QUIT.
            EXPECT_EQ(calls, (QList<std::tuple<int, int, qsizetype>>{{0, 3, 0}, {1, 3, 1}}));
            EXPECT_EQ(server.files(), QStringList{u"upload/A 12.jpg"_s});
            EXPECT_EQ(server.commandNames().value(server.commandNames().size() - 1), u"QUIT"_s);
        }
    }
}

// The server holds the upload until a timer on this thread has ticked a few
// times: the upload can only finish if the event loop runs.
TEST_F(UploaderTest, TheEventLoopRunsDuringTheUpload)
{
    // While this file exists in the server's log folder the server holds the upload; removing it
    // on the third tick lets the upload go on.
    const QString hold = server.logs(u"hold"_s);
    // Writing empty bytes creates the file.
    WriteBytes(hold, {});
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3)
            QFile::remove(hold);
    });
    timer.start(10);
    std::optional<bool> progressOnThisThread;
    const UploadResult result = UploadKeepingUiAlive(curl, settings(), {picture}, [&](int, int) {
        // Records whether progress ran on the timer's thread; the expected false shows the
        // callback comes from another thread.
        progressOnThisThread = QThread::currentThread() == timer.thread();
        return true;
    });
    const int ticksDuringUpload = ticks;
    timer.stop();
    EXPECT_TRUE(result.ok) << result.detail.toStdString();
    EXPECT_GE(ticksDuringUpload, 3);
    EXPECT_EQ(progressOnThisThread, std::optional<bool>(false));
    EXPECT_EQ(ReadBytes(server.home(u"upload/A 12.jpg"_s)), pictureBytes);

    FtpSettings wrong = settings();
    wrong.password = u"wrong"_s;
    // A refused login through the same call still reports Connect, with the connection text first.
    const UploadResult refused = UploadKeepingUiAlive(curl, wrong, {picture});
    EXPECT_EQ(refused.failure, UploadFailure::Connect);
    EXPECT_TRUE(refused.error.startsWith(ConnectText));
}

// FTP over TLS against pyftpdlib's TLS handler, which refuses any login outside TLS
// and puts data connections in TLS after PROT P; its certificates come from a test CA
// trusted through CURL_CA_BUNDLE.
class SecureUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = certificates.make();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        // Every upload in these tests trusts the test CA until TearDown removes the variable.
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.ca()));
        WriteBytes(archive, archiveBytes);
        WriteBytes(picture, pictureBytes);
    }
    void TearDown() override { qunsetenv("CURL_CA_BUNDLE"); }

    void start(FtpServer &server, const std::optional<TestCertificates::Pair> &tls)
    {
        // With a pair the server starts with TLS from its certificate and key; without one it
        // serves plain FTP.
        const QString problem = tls ? server.start(tls->certificate, tls->key) : server.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    // Static and tied to a given server, because several tests create their own server instead of
    // a fixture member.
    static FtpSettings settings(const FtpServer &server, bool secureOnly)
    {
        FtpSettings s;
        s.site = server.site();
        s.folder = u"upload"_s;
        s.user = u"vitrella"_s;
        s.password = u"secret"_s;
        s.passive = true;
        s.secureOnly = secureOnly;
        return s;
    }

    TestCertificates certificates;
    TestDir local;
    const QString archive = local.file(u"vitr.7z"_s);
    const QString picture = local.file(u"A 12.jpg"_s);
    const QByteArray archiveBytes = SomeBytes(300 * 1024, 1);
    const QByteArray pictureBytes = SomeBytes(5000, 2);
    CurlFtpUploader curl;
    // libcurl 7.87 and 7.88 lose TLS on active data connections.
    const bool activeDataCannotBeSecure = [] {
        // curl_version_info reports the libcurl loaded at run time, so the expectations follow the
        // library actually in use.
        const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
        return version >= 0x075700 && version < 0x080000;
    }();
};

TEST_F(SecureUploaderTest, UploadsOverTlsWheneverTheServerOffersIt)
{
    FtpServer server;
    start(server, certificates.good());
    const struct {
        const char *name;
        bool secureOnly;
        bool passive;
        bool firewall;
    } cases[] = {
        {"offered", false, true, false},
        {"required by the settings", true, true, false},
        {"active data connections", false, false, false},
        {"through the firewall, the site's certificate", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFiles();
        server.clearLogs();
        FtpSettings s = settings(server, c.secureOnly);
        s.passive = c.passive;
        if (c.firewall) {
            s.firewall = u"127.0.0.1"_s;
            s.port = QString::number(server.firewallPort());
        }
        // Each case uses the same server; files and logs were cleared above.
        const UploadResult result = UploadFiles(curl, s, {picture, archive});
        ASSERT_TRUE(result.ok) << result.error.toStdString() << " " << result.detail.toStdString();
        EXPECT_EQ(ReadBytes(server.home(u"upload/vitr.7z"_s)), archiveBytes);
        EXPECT_EQ(ReadBytes(server.home(u"upload/A 12.jpg"_s)), pictureBytes);
        EXPECT_EQ(server.files(), (QStringList{u"upload/A 12.jpg"_s, u"upload/vitr.7z"_s}));
        // TLS before the login, and data connections in TLS, but where this libcurl
        // cannot secure active ones.
        const QStringList commands = server.commands();
        // The first command must be AUTH.
        EXPECT_EQ(server.commandNames().value(0), u"AUTH"_s) << commands.join(u' ').toStdString();
        // Data is private for passive connections, and for active ones only where this libcurl can
        // secure them.
        const bool privateData = c.passive || !activeDataCannotBeSecure;
        EXPECT_EQ(commands.contains(u"PROT P"_s), privateData) << commands.join(u' ').toStdString();
        // The protection command must come before the first STOR, which goes to the .part name.
        EXPECT_LT(commands.indexOf(privateData ? u"PROT P"_s : u"PROT C"_s), commands.indexOf(u"STOR A 12.jpg.part"_s));
    }
}

TEST_F(SecureUploaderTest, APlainServerServesOnlyWhenTlsIsNotRequired)
{
    FtpServer server;
    start(server, std::nullopt);
    for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    server.clearFiles();
    server.clearLogs();
    FtpSettings s = settings(server, false);
    s.passive = passive;
    // With TLS not required, the plain server takes the upload in both modes.
    const UploadResult plain = UploadFiles(curl, s, {picture});
    EXPECT_TRUE(plain.ok) << plain.detail.toStdString();
    EXPECT_EQ(ReadBytes(server.home(u"upload/A 12.jpg"_s)), pictureBytes);

    server.clearFiles();
    server.clearLogs();
    // With TLS required, the client asks AUTH first and gives up when the plain server refuses it.
    s.secureOnly = true;
    const UploadResult refused = UploadFiles(curl, s, {picture});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(server.commandNames().value(0), u"AUTH"_s) << server.commands().join(u' ').toStdString();
    EXPECT_EQ(refused.failure, UploadFailure::Connect);
    // This failure puts a fixed sentence after ConnectText instead of detail.
    EXPECT_EQ(refused.error, ConnectText + u"Сервер не предлагает защищённого соединения"_s);
    EXPECT_FALSE(refused.detail.isEmpty());
    // Neither the name nor the password went out in the clear.
    EXPECT_FALSE(server.commandNames().contains(u"USER"_s)) << server.commands().join(u' ').toStdString();
    EXPECT_FALSE(server.commandNames().contains(u"PASS"_s));
    EXPECT_EQ(server.files(), QStringList());
    }
}

TEST_F(SecureUploaderTest, ACertificateThatFailsTheCheckRefusesTheServer)
{
    const struct {
        const char *name;
        TestCertificates::Pair pair;
        bool trustTheCa;
    } cases[] = {
        {"signed by an unknown CA", certificates.untrusted(), true},
        {"made for another name", certificates.wrongName(), true},
        {"the test CA not trusted", certificates.good(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        // A fresh server for each case, started with that case's certificate pair.
        start(server, c.pair);
        if (!c.trustTheCa)
            qunsetenv("CURL_CA_BUNDLE");
        // Offered TLS is taken, and a bad certificate never falls back to plain FTP.
        const UploadResult result = UploadFiles(curl, settings(server, false), {picture});
        // The bundle is restored before the checks so later cases start trusting the test CA
        // again.
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.ca()));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, UploadFailure::Connect);
        EXPECT_EQ(result.error,
                  ConnectText + u"Сертификат сайта «127.0.0.1» не прошёл проверку: соединение небезопасно"_s);
        EXPECT_FALSE(result.detail.isEmpty());
        // No USER reached the server, so the login never went out over plain FTP.
        EXPECT_FALSE(server.commandNames().contains(u"USER"_s)) << server.commands().join(u' ').toStdString();
        EXPECT_EQ(server.files(), QStringList());
    }
}

// SFTP against a real sshd: the site's key must be in ~/.ssh/known_hosts, the login is by key.
class SftpUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The SSH server listens on a port found free just before.
        const QString problem = server.start(UnusedPort());
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        // ~/.ssh is created in the real home folder so known_hosts can be written there.
        QDir().mkpath(QDir::homePath() + u"/.ssh"_s);
        knowHost(true);
        WriteBytes(archive, archiveBytes);
        WriteBytes(picture, pictureBytes);
    }
    // Removing known_hosts leaves no host line from this test for the next one.
    void TearDown() override { QFile::remove(knownHosts); }

    // ownKey true records the server's own key; false writes a different key, the changed-key case
    // below.
    void knowHost(bool ownKey) const { WriteBytes(knownHosts, server.knownHostsLine(ownKey)); }

    FtpSettings settings() const
    {
        FtpSettings s;
        s.site = server.site();
        s.folder = server.folder();   // from the root: the login folder is the user's real home
        s.user = SshServer::user();
        s.privateKey = server.loginKey();
        return s;
    }

    // Hidden files are listed too, so a hidden leftover on the server would show up.
    QStringList filesOnServer() const { return QDir(server.folder()).entryList(QDir::Files | QDir::Hidden); }

    SshServer server;
    const QString knownHosts = QDir::homePath() + u"/.ssh/known_hosts"_s;
    TestDir local;
    const QString archive = local.file(u"vitr.7z"_s);
    const QString picture = local.file(u"A 12.jpg"_s);
    const QByteArray archiveBytes = SomeBytes(300 * 1024, 1);
    const QByteArray pictureBytes = SomeBytes(5000, 2);
    CurlFtpUploader curl;
};

TEST_F(SftpUploaderTest, UploadsAndReplacesFilesWhole)
{
    // ASSERT stops the test if the first upload fails, because the replacement check depends on
    // it.
    const UploadResult first = UploadFiles(curl, settings(), {picture, archive});
    ASSERT_TRUE(first.ok) << first.error.toStdString() << " " << first.detail.toStdString();
    EXPECT_EQ(filesOnServer(), (QStringList{u"A 12.jpg"_s, u"vitr.7z"_s}));
    EXPECT_EQ(ReadBytes(server.folder(u"vitr.7z"_s)), archiveBytes);
    EXPECT_EQ(ReadBytes(server.folder(u"A 12.jpg"_s)), pictureBytes);

    // OpenSSH renames onto no existing file: a new package replaces the old one all the same.
    const QByteArray next = SomeBytes(200 * 1024, 5);
    WriteBytes(archive, next);
    // Only the archive goes up the second time, so the picture from the first run must still be
    // there.
    const UploadResult second = UploadFiles(curl, settings(), {archive});
    ASSERT_TRUE(second.ok) << second.error.toStdString() << " " << second.detail.toStdString();
    EXPECT_EQ(ReadBytes(server.folder(u"vitr.7z"_s)), next);
    EXPECT_EQ(filesOnServer(), (QStringList{u"A 12.jpg"_s, u"vitr.7z"_s}));
}

TEST_F(SftpUploaderTest, AHostKeyNotKnownOrChangedIsRefused)
{
    const struct {
        const char *name;
        std::optional<bool> ownKey;   // none: no line for the site at all
        QString sentenceStart;
    } cases[] = {
        {"unknown", std::nullopt, u"Ключ сервера «127.0.0.1» неизвестен"_s},
        {"changed", false, u"Ключ сервера «127.0.0.1» не совпадает с записанным"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No value removes known_hosts; a value writes a line with either the server's key or
        // another one.
        if (c.ownKey)
            knowHost(*c.ownKey);
        else
            QFile::remove(knownHosts);
        const UploadResult result = UploadFiles(curl, settings(), {picture});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, UploadFailure::Connect);
        // startsWith is used because the sentence may go on after the part checked.
        EXPECT_TRUE(result.error.startsWith(ConnectText + c.sentenceStart)) << result.error.toStdString();
        EXPECT_FALSE(result.detail.isEmpty());
        EXPECT_EQ(filesOnServer(), QStringList());
    }
}

TEST_F(SftpUploaderTest, AMissingFolderOrAWrongKeyFails)
{
    FtpSettings missing = settings();
    missing.folder = server.folder(u"nope"_s);
    const UploadResult folder = UploadFiles(curl, missing, {picture});
    EXPECT_EQ(folder.failure, UploadFailure::Folder);
    // The folder failure names the folder exactly as given in the settings, here a full path.
    EXPECT_EQ(folder.error, u"Невозможно на сервере FTP зайти в директорию "_s + missing.folder);

    FtpSettings stranger = settings();
    // A key file that does not exist fails the login as Connect, with detail after ConnectText.
    stranger.privateKey = local.file(u"no-such-key"_s);
    const UploadResult login = UploadFiles(curl, stranger, {picture});
    EXPECT_EQ(login.failure, UploadFailure::Connect);
    EXPECT_EQ(login.error, ConnectText + login.detail);
    EXPECT_EQ(filesOnServer(), QStringList());
}

} // namespace
