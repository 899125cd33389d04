#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// Handing an order to the user's mail program: the program never sends mail
// itself, it opens a filled-in message for the user to check and send.

struct MailMessage {
    QString to;        // no recipient when empty
    QString subject;
    QString body;
    QStringList attachments;   // full paths
};

class MailHandler {
public:
    virtual ~MailHandler() = default;
    // Opens the message in the user's mail program; false when no mail program could be started.
    virtual bool Send(const MailMessage &message) = 0;
};

// The desktop's mail program through xdg-email (Debian package xdg-utils).
class XdgEmailHandler : public MailHandler {
public:
    // waitMs: how long to wait for the launcher's exit code; a launcher still
    // running after it has started the mail program and counts as success.
    explicit XdgEmailHandler(QString program = QStringLiteral("xdg-email"), int waitMs = 3000);
    bool Send(const MailMessage &message) override;

    static QStringList Arguments(const MailMessage &message);

private:
    QString m_program;
    int m_waitMs;
};

MailHandler &DefaultMailHandler();
// Tests stand in here; nullptr brings back the xdg-email handler. Not owned.
void SetDefaultMailHandler(MailHandler *handler);

// The order mail: subject "Заказ " + organisation; a body of three lines (CR LF,
// none at the end) with the date, the organisation, contact person and phone;
// the order file as the one attachment.
MailMessage OrderMailMessage(const QString &to, const QString &partner, const QString &touch, const QString &phone,
                             const QDate &date, const QString &orderPath);
