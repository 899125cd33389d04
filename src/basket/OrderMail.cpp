#include "basket/OrderMail.h"

#include "basket/OrderFile.h"

#include <QCoreApplication>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

MailHandler *standIn = nullptr;

} // namespace

XdgEmailHandler::XdgEmailHandler(QString program, int waitMs) : m_program(std::move(program)), m_waitMs(waitMs) {}

QStringList XdgEmailHandler::Arguments(const MailMessage &message)
{
    QStringList arguments{u"--utf8"_s};
    if (!message.subject.isEmpty())
        arguments << u"--subject"_s << message.subject;
    if (!message.body.isEmpty())
        arguments << u"--body"_s << message.body;
    for (const QString &attachment : message.attachments)
        arguments << u"--attach"_s << attachment;
    if (!message.to.isEmpty())
        arguments << message.to;
    return arguments;
}

bool XdgEmailHandler::Send(const MailMessage &message)
{
    // Owned by the application, not by this call: a launcher that keeps running
    // (some start the mail program in the foreground) must not be killed when we return.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(m_program);
    process->setArguments(Arguments(message));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    if (process->waitForFinished(m_waitMs)) {
        const bool sent = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        delete process;
        return sent;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return true;
}

MailHandler &DefaultMailHandler()
{
    static XdgEmailHandler xdgEmail;
    return standIn ? *standIn : xdgEmail;
}

void SetDefaultMailHandler(MailHandler *handler) { standIn = handler; }

MailMessage OrderMailMessage(const QString &to, const QString &partner, const QString &touch, const QString &phone,
                             const QDate &date, const QString &orderPath)
{
    MailMessage message;
    message.to = to;
    message.subject = u"Заказ "_s + partner;
    message.body = u"Заказ от "_s + OrderDateText(date) + u"\r\n"_s + u"Организация: "_s + partner + u"\r\n"_s +
                   u"Контактное лицо и телефон: "_s + touch + u' ' + phone;
    message.attachments = QStringList{orderPath};
    return message;
}
