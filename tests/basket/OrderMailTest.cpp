// The order mail: the message, and handing it to the mail program through xdg-email.

#include "TestSupport.h"

#include "basket/OrderMail.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QDate OrderDay(2014, 12, 10);

// Dates in the Russian short format ("10.12.2014") whatever the machine's locale.
class OrderMailTest : public ::testing::Test {
protected:
    // SetUp switches the process-wide default locale, so every test in the fixture formats dates
    // the same way. TearDown puts back m_saved, so later tests see the locale they had before.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void TearDown() override { QLocale::setDefault(m_saved); }

    TestDir dir;

private:
    // m_saved is built by QLocale's default constructor when the fixture is constructed, before
    // SetUp runs. It therefore holds the default locale that was in force before the test changed
    // it.
    QLocale m_saved;
};

// A stand-in for xdg-email that records its arguments (NUL-separated) and ends as tail says.
QString FakeLauncher(const TestDir &dir, const QByteArray &tail)
{
    // The script writes each of its arguments, followed by a NUL, into "<script path>.args",
    // because $0 is the script's own path. It then runs tail, and tail's exit code or signal
    // decides what the handler sees. NUL separators keep arguments that contain CR/LF intact.
    const QString path = dir.file(u"xdg-email"_s);
    WriteBytes(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args\"\n" + tail + "\n");
    // The owner needs execute permission here, or QProcess could not start the script as a
    // program.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// AnyMessage serves the tests where only the outcome of running the launcher matters, not the
// message content.
const MailMessage AnyMessage{u"a@b"_s, u"s"_s, u"b"_s, {}};

} // namespace

TEST_F(OrderMailTest, OrderMailMessage)
{
    // The arguments are the recipient, organisation, contact person, phone, date and attachment
    // path. The subject is built from the organisation, and the body lines are joined with CRLF.
    const MailMessage message = OrderMailMessage(u"shop@example.com"_s, u"ООО Ромашка"_s, u"Иванов"_s,
                                                 u"123-45-67"_s, OrderDay, u"/home/u/Заказ.txt"_s);
    EXPECT_EQ(message.to, u"shop@example.com"_s);
    EXPECT_EQ(message.subject, u"Заказ ООО Ромашка"_s);
    EXPECT_EQ(message.body, u"Заказ от 10.12.2014\r\nОрганизация: ООО Ромашка\r\n"
                            u"Контактное лицо и телефон: Иванов 123-45-67"_s);
    EXPECT_EQ(message.attachments, QStringList{u"/home/u/Заказ.txt"_s});
    // The blank between contact person and phone stays when both are empty.
    EXPECT_TRUE(OrderMailMessage({}, u"П"_s, {}, {}, OrderDay, u"f"_s).body.endsWith(u"телефон:  "_s));
}

TEST_F(OrderMailTest, XdgEmailGetsTheMessage)
{
    const MailMessage message{u"shop@example.com"_s, u"Заказ ООО Ромашка"_s, u"Строка 1\r\nСтрока 2"_s,
                              {u"/tmp/Заказ.txt"_s}};
    const QString launcher = FakeLauncher(dir, "exit 0");
    XdgEmailHandler handler(launcher);
    // Send returns an optional failure, and an empty optional means the launcher was accepted.
    EXPECT_FALSE(handler.Send(message));   // no failure
    const QList<QByteArray> arguments = ReadBytes(launcher + u".args"_s).split('\0');
    QStringList received;
    // Every argument ends with a NUL, so split() leaves one empty piece at the end, which "i + 1
    // <" skips. For example, 8 arguments give 9 pieces.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        received << QString::fromUtf8(arguments[i]);
    // The expected order is --utf8, --subject, --body, then --attach for each attachment, and the
    // recipient comes last.
    EXPECT_EQ(received, (QStringList{u"--utf8"_s, u"--subject"_s, u"Заказ ООО Ромашка"_s, u"--body"_s,
                                     u"Строка 1\r\nСтрока 2"_s, u"--attach"_s, u"/tmp/Заказ.txt"_s,
                                     u"shop@example.com"_s}));

    // No address: no recipient argument at all.
    EXPECT_EQ(XdgEmailHandler::Arguments({QString(), u"S"_s, u"B"_s, {u"/f"_s}}).last(), u"/f"_s);
}

// Each way xdg-email can fail gives a Russian reason; its exit code and its own
// words are kept for the details.
TEST_F(OrderMailTest, XdgEmailFailuresSayWhy)
{
    // Each case gives the script tail, the expected reason and the expected detail. An empty
    // detail marks the run that is killed by a signal and so has no exit code.
    const struct {
        const char *tail;
        QString reason;
        QString detail;
    } cases[] = {
        {"echo \"xdg-email: no method available for opening 'mailto:a@b'\" >&2; exit 3",
         u"на компьютере не найдена почтовая программа"_s,
         u"xdg-email: код завершения 3\nxdg-email: no method available for opening 'mailto:a@b'"_s},
        {"echo \"xdg-email: file '/x' does not exist\" >&2; exit 2", u"файл заказа не найден"_s,
         u"xdg-email: код завершения 2\nxdg-email: file '/x' does not exist"_s},
        {"exit 4", u"почтовая программа не смогла открыть письмо"_s, u"xdg-email: код завершения 4"_s},
        {"exit 5", u"нет прав на чтение файла заказа"_s, u"xdg-email: код завершения 5"_s},
        {"exit 1", u"программа xdg-email не приняла параметры письма"_s, u"xdg-email: код завершения 1"_s},
        {"exit 9", u"программа xdg-email завершилась с ошибкой"_s, u"xdg-email: код завершения 9"_s},
        {"kill -9 $$", u"программа xdg-email завершилась аварийно"_s, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        const QString launcher = FakeLauncher(dir, c.tail);
        const std::optional<MailFailure> failure = XdgEmailHandler(launcher).Send(AnyMessage);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, c.reason);
        if (c.detail.isEmpty()) {
            // A killed run has no exit code to report. Only the "<launcher>: " prefix is checked,
            // and the wording after it is not.
            EXPECT_TRUE(failure->detail.startsWith(launcher + u": "_s)) << failure->detail.toStdString();
        } else {
            // The handler names the program by the path it ran, so "xdg-email: код" in the
            // expected text is rewritten to the launcher path. The stderr line keeps "xdg-email:"
            // because the script echoes it literally.
            EXPECT_EQ(failure->detail, QString(c.detail).replace(u"xdg-email: код"_s, launcher + u": код"_s));
        }
    }

    // A path that does not exist means the process never starts. That failure gets its own reason
    // naming the package, and its detail still starts with the path.
    const QString absent = dir.file(u"no-such-program"_s);
    const std::optional<MailFailure> missing = XdgEmailHandler(absent).Send(AnyMessage);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->reason, u"не найдена программа xdg-email (пакет xdg-utils), которая передаёт письма почтовой программе"_s);
    EXPECT_TRUE(missing->detail.startsWith(absent + u": "_s)) << missing->detail.toStdString();
}

TEST_F(OrderMailTest, XdgEmailStillRunningAfterTheWaitCountsAsStartedAndIsLeftRunning)
{
    // It runs until the test lets it end, however long the handler's wait takes.
    const QString launcher = FakeLauncher(dir, "echo working >&2; while [ ! -e \"$0.go\" ]; do sleep 0.05; done");
    // The second constructor argument is the wait the handler allows. The script keeps running
    // past it until the ".go" file appears.
    XdgEmailHandler slow(launcher, 100);
    EXPECT_FALSE(slow.Send(AnyMessage));
    // After Send returns, the handler leaves its QProcess as a child of the application object,
    // and exactly one such child must be found still running.
    const QList<QProcess *> running = QCoreApplication::instance()->findChildren<QProcess *>();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first()->state(), QProcess::Running);
    // Creating the ".go" file ends the script's polling loop. waitForFinished then allows up to
    // 60000 ms for it to exit.
    WriteBytes(launcher + u".go"_s, "");
    EXPECT_TRUE(running.first()->waitForFinished(60000));
    EXPECT_EQ(running.first()->exitCode(), 0);   // it ran to its end, nobody killed it
}

TEST_F(OrderMailTest, TheFailureTextSaysWhyAndWhereTheOrderIs)
{
    // The failure text uses the reason and the file path, but not the detail. The reason ends with
    // a period, then CRLF, then the quoted path.
    EXPECT_EQ(OrderMailFailureText({u"на компьютере не найдена почтовая программа"_s, u"xdg-email: код завершения 3"_s},
                                   u"/home/u/Документы/Заказ.txt"_s),
              u"Ошибка при отсылке сообщения: на компьютере не найдена почтовая программа.\r\n"
              u"Заказ сохранён в файле «/home/u/Документы/Заказ.txt», его можно отправить самостоятельно"_s);
}
