/*
 * Hands an order to the user's mail program by running xdg-email with the message as command-line
 * arguments, and builds the order message and the failure text around it. Send starts the launcher
 * and waits a bounded time for its exit code. A failed start, a crash or a nonzero code becomes a
 * MailFailure; a launcher still running at the deadline is left alone and counts as handed over.
 * DefaultMailHandler returns the xdg-email handler unless SetDefaultMailHandler has put another in
 * its place through the shared standIn pointer.
 */
#include "basket/OrderMail.h"

#include "basket/OrderFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// Set by SetDefaultMailHandler and read on each DefaultMailHandler call; null means the built-in
// xdg-email handler.
MailHandler *standIn = nullptr;

} // namespace

XdgEmailHandler::XdgEmailHandler(QString program, int waitMs) : m_program(std::move(program)), m_waitMs(waitMs) {}

QStringList XdgEmailHandler::Arguments(const MailMessage &message)
{
    // Options come first and the recipient last, with each empty part left out: a subject, no body
    // and one attachment give --utf8 --subject <subject> --attach <path> <to>.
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

QString XdgEmailHandler::ExitReason(int exitCode)
{
    // Codes 1 to 5 get their own reason; any other nonzero code gets the general one.
    switch (exitCode) {
    case 1: return u"программа xdg-email не приняла параметры письма"_s;
    case 2: return u"файл заказа не найден"_s;
    case 3: return u"на компьютере не найдена почтовая программа"_s;
    case 4: return u"почтовая программа не смогла открыть письмо"_s;
    case 5: return u"нет прав на чтение файла заказа"_s;
    default: return u"программа xdg-email завершилась с ошибкой"_s;
    }
}

std::optional<MailFailure> XdgEmailHandler::Send(const MailMessage &message)
{
    // Owned by the application, not by this call: a launcher that keeps running
    // (some start the mail program in the foreground) must not be killed when we return.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(m_program);
    process->setArguments(Arguments(message));
    // Standard output is discarded so it never fills a pipe; standard error stays readable for the
    // failure detail.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start();
    // On a failed start the process is deleted at once, since no finished signal will ever come to
    // clean it up.
    if (!process->waitForStarted()) {
        MailFailure failure{u"не найдена программа xdg-email (пакет xdg-utils), которая передаёт письма почтовой программе"_s,
                            m_program + u": "_s + process->errorString()};
        delete process;
        return failure;
    }
    // Within m_waitMs the launcher has exited, so its status decides: a crash or a nonzero code is
    // a failure, exit code 0 gives nothing.
    if (process->waitForFinished(m_waitMs)) {
        // Its own words, the last of them when it says much.
        const QString said = QString::fromLocal8Bit(process->readAllStandardError()).trimmed().right(4000);
        std::optional<MailFailure> failure;
        if (process->exitStatus() != QProcess::NormalExit)
            failure = MailFailure{u"программа xdg-email завершилась аварийно"_s, m_program + u": "_s + process->errorString()};
        else if (process->exitCode() != 0)
            failure = MailFailure{ExitReason(process->exitCode()),
                                  m_program + u": код завершения "_s + QString::number(process->exitCode())};
        if (failure && !said.isEmpty())
            failure->detail += u"\n"_s + said;
        delete process;
        return failure;
    }
    // Still running: the mail program has the message. What it says from now on is not kept.
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return std::nullopt;
}

MailHandler &DefaultMailHandler()
{
    // Built on first use and kept for the life of the program.
    static XdgEmailHandler xdgEmail;
    return standIn ? *standIn : xdgEmail;
}

void SetDefaultMailHandler(MailHandler *handler) { standIn = handler; }

QString OrderMailFailureText(const MailFailure &failure, const QString &orderPath)
{
    // The reason is followed by a full stop and CR LF, so it reads as one sentence on the first
    // line.
    return u"Ошибка при отсылке сообщения: "_s + failure.reason + u".\r\nЗаказ сохранён в файле «"_s
           + QDir::toNativeSeparators(orderPath) + u"», его можно отправить самостоятельно"_s;
}

MailMessage OrderMailMessage(const QString &to, const QString &partner, const QString &touch, const QString &phone,
                             const QDate &date, const QString &orderPath)
{
    MailMessage message;
    message.to = to;
    message.subject = u"Заказ "_s + partner;
    message.body = u"Заказ от "_s + OrderDateText(date) + u"\r\n"_s + u"Организация: "_s + partner + u"\r\n"_s +
                   u"Контактное лицо и телефон: "_s + touch + u' ' + phone;
    // The order file is the only attachment.
    message.attachments = QStringList{orderPath};
    return message;
}
