/*
 * Keeps the per-user settings and the process-wide storage record of settings plus three folders,
 * which PrepareAppStorage fills and ReleaseAppStorage drops. Every accessor goes through
 * prepared(), so PrepareAppStorage must succeed before AppIni, ProgramDir, DocumentsDir,
 * AppDataDir or, usually, CataloguePath is called. Each write or removal runs keepPrivate(true),
 * changes QSettings, then store(), which syncs at once, checks the status and tightens the file
 * again. CataloguePath picks the catalogue from the command line, a saved setting, or files beside
 * the program or in the data folder.
 */
#include "core/Settings.h"

#include "core/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct AppStorage {
    std::unique_ptr<TAppIni> settings;
    QString programDir;
    QString documentsDir;
    QString appDataDir;
};

// Null before PrepareAppStorage and after ReleaseAppStorage; it is only ever replaced whole, never
// filled field by field.
std::unique_ptr<AppStorage> storage;

// The single gate for all storage accessors: calling any of them unprepared throws instead of
// dereferencing null.
AppStorage &prepared()
{
    if (!storage)
        throw AppError(QStringLiteral("Настройки программы не подготовлены"));
    return *storage;
}

AppError wrongType(const QString &name)
{
    return AppError(QStringLiteral("Значение «%1» в настройках имеет неверный тип").arg(name));
}

} // namespace

TAppIni::TAppIni() : m_settings(std::make_unique<QSettings>(QStringLiteral("Norvanta"), QStringLiteral("Vitrella")))
{
    // Only tightens a file that already exists; constructing never creates one.
    keepPrivate(false);
}

TAppIni::TAppIni(const QString &fileName) : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
    keepPrivate(false);
}

// Reading never makes the file; writing does, and makes it private first: QSettings
// writes through a new file that takes the permissions of the one it replaces.
void TAppIni::keepPrivate(bool makeFile) const
{
#ifdef Q_OS_WIN
    // The native format on Windows is the registry, so there is no file whose permissions could be
    // set.
    if (m_settings->format() == QSettings::NativeFormat)
        return; // the registry
#endif
    constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // The *User flags only repeat the owner's for the user running the program.
    constexpr QFile::Permissions ForThisUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    QFile file(m_settings->fileName());
    if (file.exists()) {
        // The user flags are masked off before comparing. A 0644 file still has the group and
        // other read bits and is set to 0600; a 0600 file compares equal and is left alone.
        if ((file.permissions() & ~ForThisUser) != OwnerOnly)
            file.setPermissions(OwnerOnly);
    } else if (makeFile && QDir().mkpath(QFileInfo(file).absolutePath())) {
        // Creating the empty file owner-only before QSettings writes means the file QSettings
        // swaps in inherits 0600 rather than the default mode.
        file.open(QIODevice::WriteOnly, OwnerOnly);
    }
}

bool TAppIni::ValueExists(const QString &name) const { return m_settings->contains(name); }

int TAppIni::ReadIntegerDef(const QString &name, int def) const
{
    const QVariant value = m_settings->value(name);
    if (!value.isValid())
        return def;
    // INI files hand back text; the registry hands back numbers.
    bool ok = false;
    // A stored " 42 " gives 42, while "abc" fails the conversion and throws rather than falling
    // back to def.
    const int number = value.typeId() == QMetaType::QString ? value.toString().trimmed().toInt(&ok) : value.toInt(&ok);
    if (!ok)
        throw wrongType(name);
    return number;
}

bool TAppIni::ReadBoolDef(const QString &name, bool def) const
{
    const QVariant value = m_settings->value(name);
    if (!value.isValid())
        return def;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed();
    if (text.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    // Any other text must be a number: "0" gives false, "2" gives true, and "yes" throws from
    // ReadIntegerDef. Its def of 0 is never used, because the value exists.
    return ReadIntegerDef(name, 0) != 0;
}

QString TAppIni::ReadStringDef(const QString &name, const QString &def) const
{
    const QVariant value = m_settings->value(name);
    return value.isValid() ? value.toString() : def;
}

// Stored as 1 or 0 so that ReadIntegerDef can read a boolean too.
void TAppIni::WriteBool(const QString &name, bool value) { write(name, value ? 1 : 0); }
void TAppIni::WriteInteger(const QString &name, int value) { write(name, value); }
void TAppIni::WriteString(const QString &name, const QString &value) { write(name, value); }

void TAppIni::Remove(const QString &name)
{
    // An absent value returns before keepPrivate, so removing it never creates the file.
    if (!m_settings->contains(name))
        return;
    keepPrivate(true);
    m_settings->remove(name);
    store(name);
}

void TAppIni::write(const QString &name, const QVariant &value)
{
    keepPrivate(true);
    m_settings->setValue(name, value);
    store(name);
}

void TAppIni::store(const QString &name)
{
    m_settings->sync();
    // The status is only meaningful after sync, which is what actually writes the file.
    if (m_settings->status() != QSettings::NoError)
        throw AppError(QStringLiteral("Невозможно сохранить настройку «%1»").arg(name));
    // Whichever way QSettings wrote, the file ends its owner's alone.
    keepPrivate(false);
}

// The examples assume "/" as the separator. ("/a/", "b") gives "/a/b", and ("", "b") gives "/b".
// An empty name with "/a" gives "/a/", which is how PrepareAppStorage adds the trailing separator.
QString JoinPath(const QString &folder, const QString &name)
{
    const QChar separator = QDir::separator();
    if (folder.isEmpty() || !folder.endsWith(separator))
        return folder + separator + name;
    return folder + name;
}

namespace {

// path beside the program when it is there, else installed under the prefix.
QString BesideOrInstalled(const QString &programDir, const QString &name, const QString &installed)
{
    const QString beside = QDir(programDir).filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    // With programDir "/usr/bin" and no "help" beside it, this gives "/usr/share/vitrella/help".
    return QDir::cleanPath(QDir(programDir).filePath(QStringLiteral("../") + installed));
}

} // namespace

QString HelpFolder(const QString &programDir)
{
    return BesideOrInstalled(programDir, QStringLiteral("help"), QStringLiteral("share/vitrella/help"));
}

QString HelperProgram(const QString &programDir, const QString &name)
{
    return BesideOrInstalled(programDir, name, QStringLiteral("libexec/vitrella/") + name);
}

void PrepareAppStorage(const QString &programDir, const QString &documentsDir, const QString &dataDir,
                       std::unique_ptr<TAppIni> settings)
{
    // The record is built completely and assigned only after mkpath succeeds, so a failure leaves
    // any earlier storage in place.
    auto prepared = std::make_unique<AppStorage>();
    prepared->settings = std::move(settings);
    prepared->programDir = JoinPath(QDir::toNativeSeparators(programDir), QString());
    prepared->documentsDir = JoinPath(QDir::toNativeSeparators(documentsDir), QString());
    // The data folder gains two nested subfolders and ends with the separator, as the other two
    // folders do.
    prepared->appDataDir = JoinPath(QDir::toNativeSeparators(dataDir),
                                    QStringLiteral("Norvanta") + QDir::separator() + QStringLiteral("Vitrella") + QDir::separator());
    if (!QDir().mkpath(prepared->appDataDir))
        throw AppError(QStringLiteral("Невозможно создать каталог ") + prepared->appDataDir);
    storage = std::move(prepared);
}

void PrepareAppStorage(const QString &programFilePath)
{
    PrepareAppStorage(QFileInfo(programFilePath).absolutePath(),
                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                      std::make_unique<TAppIni>());
}

// Destroys the settings object; every accessor throws again until the next PrepareAppStorage.
void ReleaseAppStorage() { storage.reset(); }

TAppIni &AppIni() { return *prepared().settings; }
const QString &ProgramDir() { return prepared().programDir; }

namespace {
// Empty means no catalogue was given for this run.
QString givenCatalogue;
}

void SetGivenCatalogue(const QString &pathOrAddress) { givenCatalogue = pathOrAddress; }

QString CataloguePath()
{
    // A given catalogue returns before any settings read, so this branch works even when storage
    // is unprepared.
    if (!givenCatalogue.isEmpty())
        return givenCatalogue;
    const QString lastAddress = AppIni().ReadStringDef(QString::fromLatin1(LastServerCatalogue), QString());
    if (!lastAddress.isEmpty())
        return lastAddress;
    const QString besideProgram = JoinPath(ProgramDir(), QStringLiteral("Vitrella.fdb"));
    const QString installed = JoinPath(AppDataDir(), QStringLiteral("Vitrella.fdb"));
    // If only the data-folder file exists, that one is returned. If neither exists, the path
    // beside the program is returned.
    if (!QFileInfo::exists(besideProgram) && QFileInfo::exists(installed))
        return installed;
    return besideProgram;
}
const QString &DocumentsDir() { return prepared().documentsDir; }
const QString &AppDataDir() { return prepared().appDataDir; }
