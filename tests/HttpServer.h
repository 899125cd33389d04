#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

// A tiny HTTP/1.1 server on 127.0.0.1 with a thread of its own, so it answers
// whatever the test's thread is doing. Plain sockets: the program does not link QtNetwork.
class HttpServer {
public:
    enum class Answer {
        Ok,          // 200 with the body and its Content-Length
        NotFound,    // 404 with an HTML page
        Gated,       // 200; half the body, then the rest once release() is called
        Truncated,   // Content-Length 10000, then 100 bytes and the connection closed
        Dropped,     // the connection closed without an answer
        Redirect,    // 302 to the path held in the body
        Status,      // the status held in the body ("403 Forbidden") with a small HTML page
    };

    HttpServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~HttpServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
        close(m_listener);
    }

    void serve(const QByteArray &path, Answer answer, const QByteArray &body = {})
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = {answer, body};
    }

    void serve(const QByteArray &path, const QByteArray &body) { serve(path, Answer::Ok, body); }
    void drop(const QByteArray &path) { serve(path, Answer::Dropped); }

    // Called on the server's thread with every path asked for, before the answer.
    void onRequest(std::function<void(const QByteArray &path)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    // Forgets the routes, the requests and the hook.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_routes.clear();
        m_requests.clear();
        m_hook = nullptr;
    }

    // The address of a folder on the server, ending with '/'.
    QString base(const QString &folder = QStringLiteral("/img/")) const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + folder;
    }

    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + QString::fromLatin1(path);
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

    // Every request's head, in order.
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The path of every request, in order.
    QList<QByteArray> requested() const
    {
        QList<QByteArray> paths;
        for (const QByteArray &head : requests())
            paths.append(pathOf(head));
        return paths;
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
        const QByteArray path = pathOf(head);
        Route route{Answer::NotFound, {}};
        std::function<void(const QByteArray &)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(head);
            route = m_routes.value(path, route);
            hook = m_hook;
        }
        if (hook)
            hook(path);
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
            const qsizetype half = route.body.size() / 2;
            send(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n" +
                                 route.body.left(half));
            std::unique_lock lock(m_mutex);
            // Generous: a client that never gets going still ends the test.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released || m_stopping; });
            lock.unlock();
            send(connection, route.body.mid(half));
            break;
        }
        case Answer::Truncated:
            send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n" +
                                 QByteArray(100, 'x'));
            break;
        case Answer::Dropped:
            break;
        case Answer::Status: {
            const QByteArray page = "<html><body><h1>" + route.body + "</h1></body></html>";
            send(connection, "HTTP/1.1 " + route.body + "\r\nContent-Type: text/html\r\nContent-Length: " +
                                 QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            break;
        }
        case Answer::Redirect:
            send(connection, "HTTP/1.1 302 Found\r\nLocation: " + route.body +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
    }

    static QByteArray pathOf(const QByteArray &head) { return head.left(head.indexOf("\r\n")).split(' ').value(1); }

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
            const ssize_t n = ::send(connection, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    QMap<QByteArray, Route> m_routes;
    QList<QByteArray> m_requests;
    std::function<void(const QByteArray &)> m_hook;
};
