/*
 * Drives CurlDownloader against local HTTP and HTTPS test servers and checks what Download and
 * DownloadKeepingUiAlive return and leave on disk. Each fixture seeds the target with known bytes
 * before a download, so every failure case can show the target kept them and, through
 * expectNoLeftovers, that no other file stayed in the folder. The HTTP cases cover redirects,
 * request headers, status and transport failures, a progress callback that returns false, and the
 * Russian cause texts. The HTTPS fixture sets CURL_CA_BUNDLE in SetUp and clears it in TearDown,
 * and its cases check the certificate sentence, which is kept apart from curl's error text.
 */
#include "HttpServer.h"
#include "TestSupport.h"
#include "net/TlsTestServers.h"

#include "core/Picture.h"
#include "net/Downloader.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A port nothing listens on: bound for a moment, then given back.
quint16 FreePort()
{
    // Binding to port 0 on the loopback address lets the system pick a free port. getsockname
    // reads that port back, and closing the socket leaves it with no listener, so the
    // refused-connection cases can aim at it.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    // sin_port is in network byte order, so ntohs turns it into the plain number that goes into
    // the URL.
    return ntohs(address.sin_port);
}

QByteArray SomeJpeg()
{
    // A 40×30 bitmap with 3 channels holds 3600 bytes, each set to i*7 cut to eight bits, so the
    // served body is a real JPEG whose content is not uniform.
    Bitmap bitmap{40, 30, 3, std::vector<uint8_t>(40 * 30 * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 7);
    // The tests compare downloaded bytes with this exact encoding, so every fixture instance must
    // produce the same bytes.
    return EncodeJpeg(bitmap, 90);
}

// Members are initialised in declaration order before SetUp runs, so dir exists before target
// takes a path in it, and jpeg is ready before SetUp serves it.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The routes give a plain answer, a redirect to it, a body held back until release is
        // called, a body cut short and a dropped connection; paths with no route, such as
        // /img/missing.jpg, come back as 404 in the failure cases.
        server.serve("/img/photo.jpg", HttpServer::Answer::Ok, jpeg);
        server.serve("/img/moved.jpg", HttpServer::Answer::Redirect, "/img/photo.jpg");
        server.serve("/img/slow.jpg", HttpServer::Answer::Gated, jpeg);
        server.serve("/img/cut.jpg", HttpServer::Answer::Truncated);
        server.serve("/img/drop.jpg", HttpServer::Answer::Dropped);
        // Seeding the target with previous lets a failed download be told apart from one that
        // overwrote it.
        WriteBytes(target, previous);
    }

    // Only the target is in the folder: no temporary file left behind.
    void expectNoLeftovers() const
    {
        // The list is compared with exactly one name, so an extra file of any name fails the
        // check, not only one with a known suffix.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"target.jpg"_s});
    }

    HttpServer server;
    TestDir dir;
    const QString target = dir.file(u"target.jpg"_s);
    const QByteArray previous = "previous contents";
    const QByteArray jpeg = SomeJpeg();
    // One downloader serves every call in a test, so the loops below also check that one call's
    // state does not spill into the next.
    CurlDownloader curl;
};

TEST_F(DownloaderTest, WritesTheExactBytesAndFollowsRedirects)
{
    // Both paths must end with the same bytes, and the second can only reach them by following the
    // server's redirect.
    for (const QByteArray path : {"/img/photo.jpg", "/img/moved.jpg"}) {
        SCOPED_TRACE(path.constData());
        // The target is reset on each pass, so the second path cannot pass on the file the first
        // pass left.
        WriteBytes(target, previous);
        const DownloadResult result = curl.Download(server.url(path), target);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_EQ(ReadBytes(target), jpeg);
        expectNoLeftovers();
    }
}

TEST_F(DownloaderTest, AsksAsVitrellaWithoutCache)
{
    // ASSERT stops the test here, so the header checks never run against a failed request.
    ASSERT_TRUE(curl.Download(server.url("/img/photo.jpg"), target).ok);
    const QList<QByteArray> requests = server.requests();
    // Exactly one request reaches the server: no extra probe and no retry.
    ASSERT_EQ(requests.size(), 1);
    // Lowercasing makes the request line and header names match whatever case is sent, and the
    // leading \r\n in each search anchors it to the start of a header line.
    const QByteArray head = requests.first().toLower();
    EXPECT_TRUE(head.startsWith("get /img/photo.jpg http/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nuser-agent: vitrella\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\ncache-control: no-cache\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\npragma: no-cache\r\n")) << head.constData();
}

TEST_F(DownloaderTest, FailuresLeaveTheTargetAsItWas)
{
    // An empty errorPart always matches, because contains of an empty string is true, so only the
    // 404 case checks the error's wording.
    const struct {
        const char *name;
        QString url;
        const char *errorPart;
    } cases[] = {
        {"not found", server.url("/img/missing.jpg"), "404"},
        {"truncated", server.url("/img/cut.jpg"), ""},
        {"dropped", server.url("/img/drop.jpg"), ""},
        {"refused", u"http://127.0.0.1:"_s + QString::number(FreePort()) + u"/img/photo.jpg"_s, ""},
        // An empty base address leaves the bare file name: no host to guess.
        {"no scheme", u"photo.jpg"_s, ""},
    };
    // Every case must leave the seeded bytes in place and no file but the target.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadResult result = curl.Download(c.url, target);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.error.contains(QLatin1String(c.errorPart))) << result.error.toStdString();
        EXPECT_EQ(ReadBytes(target), previous);
        expectNoLeftovers();
    }
}

// Each failure says why in Russian words a user can act on, to follow "… не загружен: ".
TEST_F(DownloaderTest, FailuresSayTheirCauseInRussian)
{
    // These status routes are added after SetUp so the cases reach the 403, the 500 and the
    // other-status wording.
    server.serve("/img/forbidden.jpg", HttpServer::Answer::Status, "403 Forbidden");
    server.serve("/img/broken.jpg", HttpServer::Answer::Status, "500 Internal Server Error");
    server.serve("/img/teapot.jpg", HttpServer::Answer::Status, "418 I'm a teapot");
    const struct {
        const char *name;
        QString url;
        QString cause;
    } cases[] = {
        {"not found", server.url("/img/missing.jpg"), u"на сервере нет файла по этому адресу (HTTP 404)"_s},
        {"forbidden", server.url("/img/forbidden.jpg"), u"сервер не даёт доступа к файлу (HTTP 403)"_s},
        {"server error", server.url("/img/broken.jpg"), u"на сервере произошла ошибка (HTTP 500)"_s},
        {"other status", server.url("/img/teapot.jpg"), u"сервер отказал в файле (HTTP 418)"_s},
        {"host not found", u"http://no-such-host.invalid/img/photo.jpg"_s, u"сервер «no-such-host.invalid» не найден"_s},
        {"refused", u"http://127.0.0.1:"_s + QString::number(FreePort()) + u"/img/photo.jpg"_s,
         u"сервер «127.0.0.1» не принимает соединения"_s},
        {"dropped", server.url("/img/drop.jpg"), u"сервер закрыл соединение, ничего не ответив"_s},
        {"truncated", server.url("/img/cut.jpg"), u"соединение с сервером прервалось, файл получен не целиком"_s},
        {"no scheme", u"photo.jpg"_s, u"адрес записан неверно"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadResult result = curl.Download(c.url, target);
        EXPECT_FALSE(result.ok);
        // cause is compared exactly, while error is only searched for parts in the test above.
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(ReadBytes(target), previous);
    }
    // The worker thread's result carries it too, and a success has none.
    EXPECT_EQ(DownloadKeepingUiAlive(curl, server.url("/img/missing.jpg"), target).cause,
              u"на сервере нет файла по этому адресу (HTTP 404)"_s);
    // A successful download must leave cause empty.
    EXPECT_EQ(curl.Download(server.url("/img/photo.jpg"), target).cause, QString());
}

TEST_F(DownloaderTest, KeepGoingFalseAborts)
{
    // Nothing releases slow.jpg in this test, so only the callback's false answer can end the
    // download.
    const DownloadResult result = curl.Download(server.url("/img/slow.jpg"), target, [](qint64) { return false; });
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(ReadBytes(target), previous);
    expectNoLeftovers();
}

TEST_F(DownloaderTest, AMissingTargetIsCreatedOnlyBySuccess)
{
    // fresh does not exist beforehand, so a failed download must not create even an empty file
    // there.
    const QString fresh = dir.file(u"fresh.jpg"_s);
    EXPECT_FALSE(curl.Download(server.url("/img/missing.jpg"), fresh).ok);
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_TRUE(curl.Download(server.url("/img/photo.jpg"), fresh).ok);
    EXPECT_EQ(ReadBytes(fresh), jpeg);
}

// The server holds back half of the picture until a timer on this thread has
// ticked a few times: the download can only finish if the event loop runs.
TEST_F(DownloaderTest, TheEventLoopRunsDuringTheDownload)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The third tick releases the held half, and the timer can only tick while
        // DownloadKeepingUiAlive lets this thread's event loop run.
        if (++ticks == 3)
            server.release();
    });
    timer.start(10);
    const DownloadResult result = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target);
    // The count is read before stop, so it holds the ticks seen up to the download's return.
    const int ticksDuringDownload = ticks;
    timer.stop();
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_GE(ticksDuringDownload, 3);
    EXPECT_EQ(ReadBytes(target), jpeg);
}

TEST_F(DownloaderTest, KeepingUiAliveReportsFailures)
{
    const DownloadResult notFound = DownloadKeepingUiAlive(curl, server.url("/img/missing.jpg"), target);
    EXPECT_FALSE(notFound.ok);
    EXPECT_TRUE(notFound.error.contains(u"404"_s)) << notFound.error.toStdString();

    // The callback may run on the worker thread. It returns true on the first poll (polls becomes
    // 1) and false from the second on (2 < 2 fails).
    std::atomic<int> polls = 0;
    const DownloadResult stopped = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target,
                                                          [&](qint64) { return ++polls < 2; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(ReadBytes(target), previous);
}

// Real HTTPS servers on 127.0.0.1 whose certificates a test CA signed, trusted
// through CURL_CA_BUNDLE as the program honours it.
class HttpsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // make creates the CA and the certificate pairs; a non-empty return says why it failed,
        // and ASSERT stops the test there.
        const QString problem = certificates.make();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        // site is the folder the HTTPS server serves from, as start(site.path(), …) shows, so the
        // package is reachable as /vitr.7z.
        WriteBytes(site.file(u"vitr.7z"_s), package);
        // Every download in these tests trusts the test CA through this variable until TearDown
        // removes it.
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.ca()));
    }
    void TearDown() override { qunsetenv("CURL_CA_BUNDLE"); }

    TestCertificates certificates;
    TestDir site;
    TestDir dir;
    const QString target = dir.file(u"vitr.7z"_s);
    const QByteArray package = "the package, 7z bytes";
    CurlDownloader curl;
};

TEST_F(HttpsDownloadTest, ATrustedCertificateDownloads)
{
    HttpsServer server;
    const QString problem = server.start(site.path(), certificates.good());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // The good certificate must pass the check both for the address and for the name localhost.
    for (const QString host : {u"127.0.0.1"_s, u"localhost"_s}) {
        SCOPED_TRACE(host.toStdString());
        // Removing the target first means the bytes checked afterwards can only come from this
        // pass.
        QFile::remove(target);
        const DownloadResult result = curl.Download(server.url(u"/vitr.7z"_s, host), target);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        // A successful download carries no certificate sentence.
        EXPECT_TRUE(result.sentence.isEmpty());
        EXPECT_EQ(ReadBytes(target), package);
    }
}

TEST_F(HttpsDownloadTest, ACertificateThatFailsTheCheckIsRefusedNamingTheSite)
{
    const struct {
        const char *name;
        TestCertificates::Pair pair;
        QString host;
        bool trustTheCa;   // false: CURL_CA_BUNDLE unset, the system's store alone
    } cases[] = {
        {"signed by an unknown CA", certificates.untrusted(), u"127.0.0.1"_s, true},
        {"made for another name", certificates.wrongName(), u"localhost"_s, true},
        {"the test CA not trusted", certificates.good(), u"127.0.0.1"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        const QString problem = server.start(site.path(), c.pair);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        // Only the case that must not trust the test CA drops the variable, leaving the system
        // store alone.
        if (!c.trustTheCa)
            qunsetenv("CURL_CA_BUNDLE");
        WriteBytes(target, "previous");
        const DownloadResult result = curl.Download(server.url(u"/vitr.7z"_s, c.host), target);
        // The bundle is restored right after the download, before the checks, so later cases start
        // from the trusted setup.
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.ca()));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.sentence, u"Сертификат сайта «"_s + c.host + u"» не прошёл проверку: соединение небезопасно"_s);
        // curl's own words stay apart, for the details.
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_FALSE(result.error.contains(u"Сертификат"_s)) << result.error.toStdString();
        EXPECT_EQ(ReadBytes(target), "previous");
    }
}

// A redirect from a trusted site to one that is not: the refused one is named.
TEST_F(HttpsDownloadTest, TheSiteNamedIsTheOneThatFailed)
{
    HttpServer plain;
    HttpsServer refused;
    ASSERT_TRUE(refused.start(site.path(), certificates.wrongName()).isEmpty());
    // The plain server redirects to the HTTPS one under localhost, where the wrongName certificate
    // fails. The sentence must name localhost, not the host of the first request.
    plain.serve("/vitr.7z", HttpServer::Answer::Redirect, refused.url(u"/vitr.7z"_s, u"localhost"_s).toUtf8());
    const DownloadResult result = curl.Download(plain.url("/vitr.7z"), target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.sentence, u"Сертификат сайта «localhost» не прошёл проверку: соединение небезопасно"_s);
}

TEST_F(HttpsDownloadTest, OtherFailuresHaveNoSentenceOfTheirOwn)
{
    HttpsServer server;
    ASSERT_TRUE(server.start(site.path(), certificates.good()).isEmpty());
    // A 404 over HTTPS is an ordinary failure: the status shows in error and the sentence stays
    // empty.
    const DownloadResult result = curl.Download(server.url(u"/missing.7z"_s), target);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(u"404"_s)) << result.error.toStdString();
    EXPECT_TRUE(result.sentence.isEmpty());
}

} // namespace
