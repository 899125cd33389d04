#include "core/Keyring.h"

#include "core/AppError.h"
#include "core/Settings.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <memory>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#define VITRELLA_KEYRING_ON_DBUS
#endif

using namespace Qt::StringLiterals;

namespace {

const QString Service = u"Vitrella"_s;
const QString NoKeyring = u"Хранилище паролей недоступно"_s;

#ifdef VITRELLA_KEYRING_ON_DBUS
// The services QtKeychain can keep passwords with on a Linux desktop.
const QStringList KeyringServices = {u"org.freedesktop.secrets"_s, u"org.kde.kwalletd5"_s, u"org.kde.kwalletd6"_s};

bool SessionBusHasKeyring()
{
    // A connection of its own to the bus of this moment: Qt's shared session bus keeps
    // the first address it saw for the whole process.
    const QString name = u"vitrella-keyring-probe"_s;
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    bool found = false;
    {
        const QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                                      : QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            const QDBusConnectionInterface *names = bus.interface();
            const QStringList startable = names->activatableServiceNames().value();
            for (const QString &service : KeyringServices)
                found = found || names->isServiceRegistered(service).value() || startable.contains(service);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return found;
}
#endif

// Owns a job while it is waited for; one that outlived the deadline deletes itself when
// it ends at last.
struct JobRelease {
    void operator()(QKeychain::Job *job) const
    {
        if (!job->autoDelete())
            delete job;
    }
};
template <class Job>
using JobPtr = std::unique_ptr<Job, JobRelease>;

template <class Job>
JobPtr<Job> MakeJob(const QString &key)
{
    JobPtr<Job> job(new Job(Service));
    job->setAutoDelete(false);
    // Never the plain-text file QtKeychain would otherwise fall back to.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for its answer; throws AppError(failure, ...) when none comes
// in time or it is an error other than the accepted one.
void Run(QKeychain::Job &job, const QString &failure, QKeychain::Error accepted = QKeychain::NoError)
{
    if (!Keyring::IsAvailable())
        throw AppError(NoKeyring);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(Keyring::DeadlineMs, &loop, &QEventLoop::quit);
    job.start();
    // A job may end inside start(), before the loop runs.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        job.setAutoDelete(true);
        throw AppError(failure, u"The keyring gave no answer within %1 s"_s.arg(Keyring::DeadlineMs / 1000));
    }
    if (job.error() != QKeychain::NoError && job.error() != accepted)
        throw AppError(failure, job.errorString());
}

} // namespace

bool Keyring::IsAvailable()
{
#ifdef VITRELLA_KEYRING_ON_DBUS
    return SessionBusHasKeyring();
#else
    return true; // the system's own credential store
#endif
}

std::optional<QString> Keyring::Read(const QString &key)
{
    const auto job = MakeJob<QKeychain::ReadPasswordJob>(key);
    Run(*job, u"Не удалось прочитать пароль из хранилища паролей"_s, QKeychain::EntryNotFound);
    if (job->error() == QKeychain::EntryNotFound)
        return std::nullopt;
    return job->textData();
}

void Keyring::Write(const QString &key, const QString &password)
{
    const auto job = MakeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(password);
    Run(*job, u"Не удалось сохранить пароль в хранилище паролей"_s);
}

void Keyring::Remove(const QString &key)
{
    const auto job = MakeJob<QKeychain::DeletePasswordJob>(key);
    Run(*job, u"Не удалось удалить пароль из хранилища паролей"_s, QKeychain::EntryNotFound);
}

QString FtpPasswordKey(const QString &site, const QString &user)
{
    return u"ftp://%1@%2"_s.arg(user.trimmed(), site.trimmed());
}

bool MoveOldFtpPasswordToKeyring(TAppIni &ini)
{
    const QString oldPassword = QString::fromLatin1(FtpSetting::OldPassword);
    if (!ini.ValueExists(oldPassword))
        return false;
    const QString password = ini.ReadStringDef(oldPassword, QString());
    bool kept = false;
    if (!password.isEmpty() && Keyring::IsAvailable()) {
        try {
            Keyring::Write(FtpPasswordKey(ini.ReadStringDef(QString::fromLatin1(FtpSetting::Site), QString()),
                                          ini.ReadStringDef(QString::fromLatin1(FtpSetting::User), QString())),
                           password);
            kept = true;
        } catch (const AppError &) {
            // Typed again at the next publish: better than plain text left behind.
        }
    }
    if (kept)
        ini.WriteBool(QString::fromLatin1(FtpSetting::RememberPassword), true);
    ini.Remove(oldPassword);
    return kept;
}
