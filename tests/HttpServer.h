#pragma once

// A small HTTP server on 127.0.0.1 for the tests that download: its own thread,
// plain sockets (the program does not link QtNetwork).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// 200 with the bytes kept for a path, a dropped connection for a path marked so,
// 404 for any other.
class HttpServer {
public:
    HttpServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~HttpServer()
    {
        m_stopping = true;
        m_thread.join();
        close(m_listener);
    }

    // The address of a folder on the server, ending with '/'.
    QString base(const QString &folder = QStringLiteral("/img/")) const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + folder;
    }

    void serve(const QByteArray &path, const QByteArray &body)
    {
        std::lock_guard lock(m_mutex);
        m_files[path] = body;
    }
    // Called on the server's thread with every path asked for, before the answer.
    void onRequest(std::function<void(const QByteArray &path)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    // The connection asking for this path is closed without an answer.
    void drop(const QByteArray &path)
    {
        std::lock_guard lock(m_mutex);
        m_dropped.insert(path);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_files.clear();
        m_dropped.clear();
        m_hook = nullptr;
        m_requested.clear();
    }
    QList<QByteArray> requested() const
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

private:
    void run()
    {
        while (!m_stopping) {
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
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n")) {
            pollfd waiting{connection, POLLIN, 0};
            if (poll(&waiting, 1, 10000) <= 0)
                return;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, n);
        }
        const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
        std::function<void(const QByteArray &)> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_hook;
        }
        if (hook)
            hook(path);
        QByteArray reply;
        {
            std::lock_guard lock(m_mutex);
            m_requested.append(path);
            if (m_dropped.contains(path))
                return;
            if (m_files.contains(path))
                reply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_files[path].size()) +
                        "\r\nConnection: close\r\n\r\n" + m_files[path];
            else
                reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 22\r\n"
                        "Connection: close\r\n\r\n<html>Not Found</html>";
        }
        for (qsizetype sent = 0; sent < reply.size();) {
            const ssize_t n = send(connection, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;
    QMap<QByteArray, QByteArray> m_files;
    QSet<QByteArray> m_dropped;
    std::function<void(const QByteArray &)> m_hook;
    QList<QByteArray> m_requested;
};

