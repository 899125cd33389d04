#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// Handing an order to the user's mail program: the program never sends mail
// itself, it opens a filled-in message for the user to check and send.

struct MailMessage {
    QString to;        // no recipient when empty
    QString subject;
    QString body;
    QStringList attachments;   // full paths
};

// Why a message could not be handed over: what the user is told, and the handler's
// own words (the program's exit code and text) for whoever looks into it.
struct MailFailure {
    QString reason;   // Russian, to follow "Ошибка при отсылке сообщения: "
    QString detail;
};

class MailHandler {
public:
    virtual ~MailHandler() = default;
    // Opens the message in the user's mail program; nothing when it was handed over, else why not.
    virtual std::optional<MailFailure> Send(const MailMessage &message) = 0;
};

// The desktop's mail program through xdg-email (Debian package xdg-utils).
class XdgEmailHandler : public MailHandler {
public:
    // waitMs: how long to wait for the launcher's exit code; a launcher still
    // running after it has started the mail program and counts as success.
    explicit XdgEmailHandler(QString program = QStringLiteral("xdg-email"), int waitMs = 3000);
    std::optional<MailFailure> Send(const MailMessage &message) override;

    static QStringList Arguments(const MailMessage &message);
    // The reason for an exit code of xdg-email, as its manual lists them.
    static QString ExitReason(int exitCode);

private:
    QString m_program;
    int m_waitMs;
};

MailHandler &DefaultMailHandler();
// Tests stand in here; nullptr brings back the xdg-email handler. Not owned.
void SetDefaultMailHandler(MailHandler *handler);

// "Ошибка при отсылке сообщения: <reason>.\r\nЗаказ сохранён в файле «<path>», его можно
// отправить самостоятельно": what the user reads when the order could not be handed over.
QString OrderMailFailureText(const MailFailure &failure, const QString &orderPath);

// The order mail: subject "Заказ " + organisation; a body of three lines (CR LF,
// none at the end) with the date, the organisation, contact person and phone;
// the order file as the one attachment.
MailMessage OrderMailMessage(const QString &to, const QString &partner, const QString &touch, const QString &phone,
                             const QDate &date, const QString &orderPath);
