#pragma once

#include <QString>
#include <exception>

// The one exception type of the program's logic. Windows catch it and show
// message() with the standard dialogs; the text is ready to be shown as it stands.
// detail() is what was found (an engine's or a library's own text, a record, a limit),
// for whoever looks into it behind "Подробнее >>"; often empty.
class AppError : public std::exception {
public:
    explicit AppError(QString message, QString detail = {})
        : m_message(std::move(message)), m_detail(std::move(detail)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const QString &detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_detail;
    QByteArray m_utf8;
};
