#include "HttpServer.h"
#include "TestSupport.h"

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
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

QByteArray SomeJpeg()
{
    Bitmap bitmap{40, 30, 3, std::vector<uint8_t>(40 * 30 * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 7);
    return EncodeJpeg(bitmap, 90);
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.serve("/img/photo.jpg", HttpServer::Answer::Ok, jpeg);
        server.serve("/img/moved.jpg", HttpServer::Answer::Redirect, "/img/photo.jpg");
        server.serve("/img/slow.jpg", HttpServer::Answer::Gated, jpeg);
        server.serve("/img/cut.jpg", HttpServer::Answer::Truncated);
        server.serve("/img/drop.jpg", HttpServer::Answer::Dropped);
        WriteBytes(target, previous);
    }

    // Only the target is in the folder: no temporary file left behind.
    void expectNoLeftovers() const
    {
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"target.jpg"_s});
    }

    HttpServer server;
    TestDir dir;
    const QString target = dir.file(u"target.jpg"_s);
    const QByteArray previous = "previous contents";
    const QByteArray jpeg = SomeJpeg();
    CurlDownloader curl;
};

TEST_F(DownloaderTest, WritesTheExactBytesAndFollowsRedirects)
{
    for (const QByteArray path : {"/img/photo.jpg", "/img/moved.jpg"}) {
        SCOPED_TRACE(path.constData());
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
    ASSERT_TRUE(curl.Download(server.url("/img/photo.jpg"), target).ok);
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray head = requests.first().toLower();
    EXPECT_TRUE(head.startsWith("get /img/photo.jpg http/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nuser-agent: vitrella\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\ncache-control: no-cache\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\npragma: no-cache\r\n")) << head.constData();
}

TEST_F(DownloaderTest, FailuresLeaveTheTargetAsItWas)
{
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

TEST_F(DownloaderTest, KeepGoingFalseAborts)
{
    const DownloadResult result = curl.Download(server.url("/img/slow.jpg"), target, [](qint64) { return false; });
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(ReadBytes(target), previous);
    expectNoLeftovers();
}

TEST_F(DownloaderTest, AMissingTargetIsCreatedOnlyBySuccess)
{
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
        if (++ticks == 3)
            server.release();
    });
    timer.start(10);
    const DownloadResult result = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target);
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

    std::atomic<int> polls = 0;
    const DownloadResult stopped = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target,
                                                          [&](qint64) { return ++polls < 2; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(ReadBytes(target), previous);
}

} // namespace
