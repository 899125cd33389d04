/*
 * GoogleTest checks of CurlDownloader and DownloadKeepingUiAlive against a local HTTP server whose
 * answer for each path is chosen in SetUp: the picture, a redirect to it, the picture held back
 * halfway, a body cut short and a dropped connection. Before each test target.jpg holds known
 * bytes, so a failed download can be shown to leave the file as it was and to add no other file to
 * the folder. The server records the head of each request, so the headers sent can be checked as
 * well.
 */
#include "TestSupport.h"

#include "app/Downloader.h"
#include "app/Picture.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A tiny HTTP/1.1 server on 127.0.0.1 with a thread of its own, so it answers
// whatever the test's thread is doing. Plain sockets: the tests do not link QtNetwork.
class TestHttpServer {
public:
    enum class Answer {
        Ok,          // 200 with the body and its Content-Length
        NotFound,    // 404 with an HTML page
        Gated,       // 200; half the body, then the rest once release() is called
        Truncated,   // Content-Length 10000, then 100 bytes and the connection closed
        Dropped,     // the connection closed without an answer
        Redirect,    // 302 to the path held in the body
    };

    TestHttpServer()
    {
        // Port 0 in the zeroed address lets the system choose a free port; getsockname reads the
        // chosen port back into address for url().
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        // Started last, once m_listener and m_port are set, since run and url use them.
        m_thread = std::thread([this] { run(); });
    }

    ~TestHttpServer()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock so run and a gated wait see it; the notify then wakes a wait that
            // is holding back a gated answer.
            m_stopping = true;
        }
        m_changed.notify_all();
        // Joined before the listener closes, so run never polls a closed socket.
        m_thread.join();
        close(m_listener);
    }

    void serve(const QByteArray &path, Answer answer, const QByteArray &body = {})
    {
        std::lock_guard lock(m_mutex);
        // Replaces any earlier route for the same path; a path never served answers 404.
        m_routes[path] = {answer, body};
    }

    QString url(const QByteArray &path) const
    {
        return u"http://127.0.0.1:"_s + QString::number(m_port) + QString::fromLatin1(path);
    }

    // Lets a gated answer finish.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    struct Route {
        Answer answer;
        QByteArray body;
    };

    void run()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
            }
            pollfd waiting{m_listener, POLLIN, 0};
            // A 50 ms timeout makes run check m_stopping at least that often when no client comes;
            // connections are answered one at a time on this thread.
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            answer(connection);
            close(connection);
        }
    }

    void answer(int connection)
    {
        const QByteArray head = readHead(connection);
        // The second word of the request line: "GET /img/photo.jpg HTTP/1.1" gives
        // "/img/photo.jpg", and a head with no request line gives an empty path and so the default
        // 404.
        const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
        Route route{Answer::NotFound, {}};
        {
            std::lock_guard lock(m_mutex);
            // Kept before the route is chosen, so requests for unknown paths are recorded too.
            m_requests.append(head);
            route = m_routes.value(path, route);
        }
        const QByteArray length = QByteArray::number(route.body.size());
        switch (route.answer) {
        case Answer::Ok:
            send(connection, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + length +
                                 "\r\nConnection: close\r\n\r\n" + route.body);
            break;
        case Answer::NotFound: {
            const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>";
            send(connection, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                                 QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            break;
        }
        case Answer::Gated: {
            // A 1001-byte body goes as 500 bytes now and 501 bytes after release.
            const qsizetype half = route.body.size() / 2;
            send(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n" +
                                 route.body.left(half));
            std::unique_lock lock(m_mutex);
            // Generous: a client that never gets going still ends the test.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released || m_stopping; });
            // Unlocked before the rest is sent, so serve, release and requests are not held up by
            // a slow send.
            lock.unlock();
            send(connection, route.body.mid(half));
            break;
        }
        case Answer::Truncated:
            // The head promises 10000 bytes, but only 100 follow before run closes the connection.
            send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n" +
                                 QByteArray(100, 'x'));
            break;
        case Answer::Dropped:
            // Nothing is sent, and run closes the connection right away.
            break;
        case Answer::Redirect:
            // The body holds the path that the Location header points to.
            send(connection, "HTTP/1.1 302 Found\r\nLocation: " + route.body +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
    }

    // Reads until the blank line that ends the head or until 64 KiB, waiting at most 10 s for each
    // chunk; on a timeout or a closed connection it returns what has come so far.
    static QByteArray readHead(int connection)
    {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            pollfd waiting{connection, POLLIN, 0};
            if (poll(&waiting, 1, 10000) <= 0)
                break;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, n);
        }
        return head;
    }

    static void send(int connection, const QByteArray &data)
    {
        // No SIGPIPE when the client has already gone.
        for (qsizetype sent = 0; sent < data.size();) {
            // Gives up quietly on an error, leaving the client with part of the answer.
            const ssize_t n = ::send(connection, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    // mutable so that the const requests() can lock it; it guards m_stopping, m_released, m_routes
    // and m_requests.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    // Never reset once release sets it, so any later gated answer in the same test goes through at
    // once.
    bool m_released = false;
    QMap<QByteArray, Route> m_routes;
    QList<QByteArray> m_requests;
};

// A port nothing listens on: bound for a moment, then given back.
quint16 FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 and reading the port back gives one the system had free; the socket is
    // then closed, so a connection to that port is expected to be refused.
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

QByteArray SomeJpeg()
{
    // A 40 by 30 picture with varied pixels, encoded at quality 90.
    Bitmap bitmap{40, 30, 3, std::vector<uint8_t>(40 * 30 * 3)};
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t(i * 7);
    return EncodeJpeg(bitmap, 90);
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paths are set before any download; /img/missing.jpg is left out, so it answers 404.
        server.serve("/img/photo.jpg", TestHttpServer::Answer::Ok, jpeg);
        server.serve("/img/moved.jpg", TestHttpServer::Answer::Redirect, "/img/photo.jpg");
        server.serve("/img/slow.jpg", TestHttpServer::Answer::Gated, jpeg);
        server.serve("/img/cut.jpg", TestHttpServer::Answer::Truncated);
        server.serve("/img/drop.jpg", TestHttpServer::Answer::Dropped);
        WriteBytes(target, previous);
    }

    // Only the target is in the folder: no temporary file left behind.
    void expectNoLeftovers() const
    {
        // Lists plain files only; the single name expected is the target's.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"target.jpg"_s});
    }

    TestHttpServer server;
    TestDir dir;
    // Members are built in the order they are declared, so dir exists before target takes a path
    // in it, and the server is listening before SetUp adds routes.
    const QString target = dir.file(u"target.jpg"_s);
    const QByteArray previous = "previous contents";
    const QByteArray jpeg = SomeJpeg();
    CurlDownloader curl;
};

TEST_F(DownloaderTest, WritesTheExactBytesAndFollowsRedirects)
{
    for (const QByteArray path : {"/img/photo.jpg", "/img/moved.jpg"}) {
        SCOPED_TRACE(path.constData());
        // Restored on each pass, so the redirect pass also has to overwrite the old bytes.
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
    // One request in all: the download does not ask twice.
    ASSERT_EQ(requests.size(), 1);
    // Lowercased, so header names and values are matched here without regard to case.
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
    // The gated answer is never released here; the server's wait ends when the server is
    // destroyed, since the destructor sets m_stopping and notifies the wait.
    const DownloadResult result = curl.Download(server.url("/img/slow.jpg"), target, [](qint64) { return false; });
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(ReadBytes(target), previous);
    expectNoLeftovers();
}

TEST_F(DownloaderTest, AMissingTargetIsCreatedOnlyBySuccess)
{
    const QString fresh = dir.file(u"fresh.jpg"_s);
    // A 404 for a target that does not exist yet must not create it.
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
        // The third tick releases the half of the picture that was held back.
        if (++ticks == 3)
            server.release();
    });
    timer.start(10);
    const DownloadResult result = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target);
    // Taken before the timer stops, so it counts only ticks during the download.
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
    // ++polls < 2 is true on the first call and false on the second, so the download is stopped
    // after it has begun.
    const DownloadResult stopped = DownloadKeepingUiAlive(curl, server.url("/img/slow.jpg"), target,
                                                          [&](qint64) { return ++polls < 2; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(ReadBytes(target), previous);
}

} // namespace
