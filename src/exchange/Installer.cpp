#include "exchange/Installer.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "exchange/PackageSignature.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

QString InstallerText(const QString &text)
{
    QString clean = text;
    for (QChar &c : clean)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return clean.trimmed();
}

QString InstallerApplicationName(const QString &mainCaption)
{
    return InstallerText(StripForbiddenChars(mainCaption));
}

namespace {

// A text in setup.iss, where "{" opens one of Inno Setup's constants: a brace of the text is written twice.
QString InnoText(const QString &text)
{
    return InstallerText(text).replace(u'{', u"{{"_s);
}

// A text as an argument of a constant ("{cm:LaunchProgram,NAME}"), where commas, bars and
// braces end or open something: they go %-encoded, as Inno Setup decodes them there.
QString InnoConstantArgument(const QString &text)
{
    QString encoded;
    for (const QChar c : InstallerText(text)) {
        switch (c.unicode()) {
        case u'%': encoded += u"%25"_s; break;
        case u',': encoded += u"%2c"_s; break;
        case u'|': encoded += u"%7c"_s; break;
        case u'{': encoded += u"%7b"_s; break;
        case u'}': encoded += u"%7d"_s; break;
        default: encoded += c;
        }
    }
    return encoded;
}

} // namespace

QStringList SetupScriptLines(const QString &applicationName, const QString &companyName, const QString &programDir,
                             const QString &installerPath)
{
    // The path may be a Windows one on any system: either separator ends the folder.
    const qsizetype slash = std::max(installerPath.lastIndexOf(u'/'), installerPath.lastIndexOf(u'\\'));
    const QString outputDir = installerPath.left(slash + 1);
    QString baseName = installerPath.mid(slash + 1);
    if (baseName.endsWith(u".exe"_s, Qt::CaseInsensitive))
        baseName.chop(4);
    // The name went through InstallerApplicationName; here it is only quoted for the script.
    const QString name = InnoText(applicationName);
    const QString argument = InnoConstantArgument(applicationName);
    QStringList lines{
        u"[Setup]"_s,
        u"AppName="_s + name,
        u"AppVerName="_s + name,
        u"AppPublisher="_s + InnoText(companyName),
        u"DefaultDirName={pf}\\VitrellaGoods"_s,
        u"DefaultGroupName="_s + name,
        u"OutputDir="_s + outputDir,
        u"OutputBaseFilename="_s + baseName,
        u"PrivilegesRequired=poweruser"_s,
        u"InternalCompressLevel=max"_s,
        QString(),
        u"[Tasks]"_s,
        u"Name: \"desktopicon\"; Description: \"{cm:CreateDesktopIcon}\"; GroupDescription: \"{cm:AdditionalIcons}\"; Flags: unchecked"_s,
        QString(),
        u"[Files]"_s,
    };
    const QString files[] = {
        u"Vitrella.exe\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"Vitrella.chm\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"intl\\*\"; DestDir: \"{app}\\intl\"; Flags: ignoreversion recursesubdirs createallsubdirs"_s,
        u"udf\\*\"; DestDir: \"{app}\\udf\"; Flags: ignoreversion recursesubdirs createallsubdirs"_s,
        u"fbclient.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"gds32.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"ib_util.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"icudt30.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"icuin30.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"Vitrella.bak\"; DestDir: \"{app}\"; Flags: onlyifdoesntexist; DestName: Vitrella.fdb"_s,
        u"icuuc30.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"firebird.msg\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"firebird.conf\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"msvcp80.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"msvcr80.dll\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"7z.exe\"; DestDir: \"{app}\"; Flags: ignoreversion"_s,
        u"Codecs\\LZMA.dll\"; DestDir: {app}\\Codecs; Flags: ignoreversion"_s,
        u"Formats\\7z.dll\"; DestDir: {app}\\Formats; Flags: ignoreversion"_s,
    };
    for (const QString &file : files)
        lines << u"Source: \""_s + programDir + file;
    lines << QString() << u"[Icons]"_s
          << u"Name: \"{group}\\"_s + name + u"\"; Filename: \"{app}\\Vitrella.exe\"; WorkingDir: \"{app}\""_s
          << u"Name: \"{group}\\Справка\"; Filename: \"{app}\\Vitrella.chm\";"_s
          << u"Name: \"{group}\\{cm:UninstallProgram,"_s + argument + u"}\"; Filename: \"{uninstallexe}\""_s
          << u"Name: \"{userdesktop}\\"_s + name +
                 u"\"; Filename: \"{app}\\Vitrella.exe\"; WorkingDir: \"{app}\"; Tasks: desktopicon"_s
          << QString() << u"[Run]"_s
          << u"Filename: \"{app}\\Vitrella.exe\"; Description: \"{cm:LaunchProgram,"_s + argument +
                 u"}\"; Flags: nowait postinstall skipifsilent"_s;
    return lines;
}

namespace {

// A copy that replaces an older one only when it is complete: a full disk or a
// folder that cannot be written leaves the older copy as it was.
void CopyFileAtomically(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw AppError(u"Невозможно прочитать файл "_s + from + u": "_s + source.errorString());
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw AppError(u"Невозможно создать файл "_s + to + u": "_s + target.errorString());
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0)
            throw AppError(u"Невозможно прочитать файл "_s + from + u": "_s + source.errorString());
        if (got == 0)
            break;
        if (target.write(chunk.constData(), got) != got)
            throw AppError(u"Невозможно записать файл "_s + to + u": "_s + target.errorString());
    }
    if (!target.commit())
        throw AppError(u"Невозможно записать файл "_s + to + u": "_s + target.errorString());
}

void PostCatalogueMode(TDM &dm, qint16 readOnly, const QDate &datePrices)
{
    EnterpriseRow row = dm.qryEnterprise.Row();
    row.readOnly = readOnly;
    row.datePrices = datePrices;
    dm.qryEnterprise.Post(row);
}

} // namespace

namespace {

// Marks the local database file at path as a customer's copy with the given price date.
void MarkCustomerCopy(const QString &path, const QDate &datePrices)
{
    TDM copy;
    copy.DatabaseName = path;
    copy.Connect();
    PostCatalogueMode(copy, 1, datePrices);
    copy.Disconnect();   // commits
}

// A catalogue on a server stays the supplier's throughout, for everybody working on it:
// the copy is a local file the embedded engine restores from the server's backup, and
// is marked there.
void MakeCustomerCopyOfServerCatalogue(TDM &dm, const QString &copyPath)
{
    PrepareSignedPackage(dm, SupplierKeyPath(), false);
    dm.CommitWrite();
    const QDate today = QDate::currentDate();
    try {
        // Beside the copy: on the same disk, and nothing of it left behind.
        QTemporaryDir work(QFileInfo(copyPath).absolutePath() + u"/.Vitrella-XXXXXX"_s);
        if (!work.isValid())
            throw AppError(u"Невозможно создать файл "_s + copyPath + u": "_s + work.errorString());
        const QString restored = work.filePath(u"Vitrella.fdb"_s);
        CopyServerDatabase(dm.DatabaseName, restored);
        MarkCustomerCopy(restored, today);
        CopyFileAtomically(restored, copyPath);
    } catch (const DbError &e) {   // the engine's text: behind the details
        throw AppError(u"Копия каталога не создана: сервер каталога не отдал его копию"_s, e.message());
    } catch (const AppError &e) {
        throw AppError(u"Копия каталога не создана. "_s + e.message(), e.detail());
    }
    PostCatalogueMode(dm, 0, today);
    dm.CommitWrite();
}

} // namespace

void MakeCustomerCopy(TDM &dm, const QString &copyPath)
{
    if (IsServerAddress(dm.DatabaseName))
        return MakeCustomerCopyOfServerCatalogue(dm, copyPath);
    // The copy carries the supplier's public key and the catalogue's identity: it will
    // load only packages the supplier signed.
    PrepareSignedPackage(dm, SupplierKeyPath(), false);
    const QDate formerDate = dm.qryEnterprise.Row().datePrices;
    const QDate today = QDate::currentDate();
    PostCatalogueMode(dm, 1, today);
    dm.Disconnect();   // commits: the file now marks a customer's copy
    QString failure;
    try {
        CopyFileAtomically(dm.DatabaseName, copyPath);
    } catch (const AppError &e) {
        failure = e.message();
    }
    dm.Connect();   // the main window takes the customer's mode for the rest of the run
    // The supplier's catalogue is the supplier's again at once, not only at the next
    // commit: a crash before then would leave it opening as a customer's copy.
    PostCatalogueMode(dm, 0, failure.isEmpty() ? today : formerDate);
    dm.CommitWrite();
    if (!failure.isEmpty()) {
        dm.Connect();   // and the window its editing mode, since nothing was handed out
        throw AppError(u"Копия каталога не создана. "_s + failure);
    }
}

bool StartSetupCompiler(const QString &programDir)
{
    const QString compiler = QStandardPaths::findExecutable(u"ISCC.exe"_s);
    if (compiler.isEmpty())
        return false;
    return QProcess::startDetached(compiler, {u"setup.iss"_s}, programDir);
}

QString InstallerReport(const InstallerFiles &files)
{
    const auto shown = [](const QString &path) { return QDir::toNativeSeparators(path); };
    // Each path on a line of its own: a long one then breaks nowhere.
    QString report = u"Установщик каталога создан.\r\n\r\nДля Linux:\r\n"_s + shown(files.linuxInstaller)
                     + u"\r\nДля Windows — сценарий Inno Setup и копия каталога для него:\r\n"_s
                     + shown(files.setupScript) + u"\r\n"_s + shown(files.catalogueCopy) + u"\r\n\r\n"_s;
    report += files.windowsInstaller.isEmpty()
                  ? u"Установщик для Windows (catalog.exe) делает из сценария компилятор Inno Setup на компьютере"
                    " с Windows."_s
                  : u"Компилятор Inno Setup запущен, он запишет установщик для Windows: "_s
                        + shown(files.windowsInstaller) + u'.';
    return report;
}

QStringList RuntimePackages()
{
    // The libraries the program is linked with, the database engine it loads and Qt's
    // Russian texts; everything else comes with these.
    return {u"libqt6core6"_s,    u"libqt6gui6"_s,       u"libqt6widgets6"_s, u"libqt6printsupport6"_s,
            u"libfbclient2"_s,   u"firebird3.0-server-core"_s, u"libjpeg62-turbo"_s, u"libcurl4"_s,
            u"libarchive13"_s,   u"libxlsxwriter4"_s,   u"liborcus-0.17-0"_s, u"liborcus-parser-0.17-0"_s,
            u"libsodium23"_s,    u"libqt6keychain1"_s,  u"libqt6dbus6"_s,     u"libsecret-1-0"_s,
            u"qt6-translations-l10n"_s};
}

namespace {

// A text for a single-quoted shell word.
QString ShellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

// The shell part of the installer; the archive of the files, whose SHA-256 it checks,
// follows its last line.
QString InstallerScript(const QString &applicationName, const QByteArray &payloadSha256)
{
    QString script = uR"SCRIPT(#!/bin/sh
# Установщик электронного каталога для одного пользователя, без прав администратора.
#   sh catalog.run                     установить программу и каталог (или обновить программу)
#   sh catalog.run --uninstall         удалить программу; каталог и корзина остаются
#   sh catalog.run --uninstall --all   удалить программу, каталог, картинки, корзину и настройки
set -eu
app_name=@APP_NAME@
packages=@PACKAGES@
payload_sha256=@PAYLOAD_SHA256@
data="${XDG_DATA_HOME:-$HOME/.local/share}"
home_dir="$data/Norvanta/Vitrella"
program_dir="$home_dir/program"
entry="$data/applications/norvanta-vitrella.desktop"
documents="$HOME/Documents"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
dirs="$config/user-dirs.dirs"
if [ -r "$dirs" ]; then
    XDG_DOCUMENTS_DIR=""
    . "$dirs" 2>/dev/null || true
    [ -n "$XDG_DOCUMENTS_DIR" ] && documents="$XDG_DOCUMENTS_DIR"
fi

case "${1:-}" in
--uninstall)
    rm -rf "$program_dir" "$program_dir.new"
    rm -f "$entry"
    if [ "${2:-}" = "--all" ]; then
        # Everything of the customer's: the catalogue, the picture cache, the basket and the
        # settings with the customer's name and phone.
        rm -rf "$home_dir"
        rm -f "$documents/VitrellaOrder.txt" "$config/Norvanta/Vitrella.conf"
        rmdir "$data/Norvanta" "$config/Norvanta" 2>/dev/null || true
        echo "Программа, каталог, картинки, корзина и настройки удалены."
    else
        echo "Программа удалена. Каталог остался: $home_dir/Vitrella.fdb"
    fi
    exit 0
    ;;
"") ;;
*)
    echo "Запуск: sh $0 [--uninstall [--all]]" >&2
    exit 2
    ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
line=$(awk '/^__VITRELLA_FILES_BELOW__$/ { print NR + 1; exit }' "$0")
# A file cut short or changed on its way changes nothing here.
if [ -z "$line" ] || [ "$(tail -n +"$line" "$0" | sha256sum | cut -d' ' -f1)" != "$payload_sha256" ]; then
    echo "Установщик повреждён (файл неполон или изменён); получите его у поставщика заново. Ничего не изменено." >&2
    exit 1
fi
tail -n +"$line" "$0" | tar -xJf - -C "$work"

mkdir -p "$home_dir" "$data/applications"
rm -rf "$program_dir.new"
cp -R "$work/program" "$program_dir.new"
rm -rf "$program_dir"
mv "$program_dir.new" "$program_dir"

# A catalogue that is there already is the customer's own: never replaced.
if [ -e "$home_dir/Vitrella.fdb" ]; then
    echo "Каталог уже установлен и сохранён: $home_dir/Vitrella.fdb"
else
    cp "$work/Vitrella.fdb" "$home_dir/Vitrella.fdb.new"
    mv "$home_dir/Vitrella.fdb.new" "$home_dir/Vitrella.fdb"
    echo "Каталог установлен: $home_dir/Vitrella.fdb"
fi

exec_path=$(printf '%s' "$program_dir/Vitrella" | sed 's/[\\"`$]/\\&/g')
{
    echo "[Desktop Entry]"
    echo "Type=Application"
    echo "Version=1.0"
    printf 'Name=%s\n' "$app_name"
    echo "Comment=Электронный каталог товаров"
    printf 'Exec="%s"\n' "$exec_path"
    printf 'Path=%s\n' "$program_dir"
    echo "Icon=x-office-address-book"
    echo "Terminal=false"
    echo "Categories=Office;"
} > "$entry.new"
mv "$entry.new" "$entry"
echo "Программа установлена: $program_dir/Vitrella"

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
if [ -n "$missing" ]; then
    echo "Для работы программы не хватает пакетов:$missing; установите их командой: sudo apt-get install$missing"
fi
exit 0
__VITRELLA_FILES_BELOW__
)SCRIPT"_s;
    // The name is data: no line breaks (InstallerText), and a backslash as the menu entry
    // format writes one.
    script.replace(u"@APP_NAME@"_s, ShellQuoted(InstallerText(applicationName).replace(u'\\', u"\\\\"_s)));
    script.replace(u"@PAYLOAD_SHA256@"_s, QString::fromLatin1(payloadSha256.toHex()));
    script.replace(u"@PACKAGES@"_s, ShellQuoted(RuntimePackages().join(u' ')));
    return script;
}

struct ArchiveWriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Where the archive goes: a file, and the checksum the script checks it against.
struct ArchiveTarget {
    QIODevice &file;
    QCryptographicHash &checksum;
};

la_ssize_t WriteToTarget(archive *a, void *target, const void *buffer, size_t length)
{
    auto *to = static_cast<ArchiveTarget *>(target);
    const char *bytes = static_cast<const char *>(buffer);
    if (to->file.write(bytes, qint64(length)) != qint64(length)) {
        archive_set_error(a, EIO, "%s", to->file.errorString().toLocal8Bit().constData());
        return -1;
    }
    to->checksum.addData(QByteArrayView(bytes, qsizetype(length)));
    return la_ssize_t(length);
}

[[noreturn]] void ThrowArchiveError(archive *a)
{
    throw AppError(u"Невозможно создать архив установщика: "_s + QString::fromLocal8Bit(archive_error_string(a)));
}

// The files as an xz-compressed tar archive, as `tar -xJf` reads it on every Debian
// system (xz-utils is part of each). The customer downloads it once per installer,
// the supplier packs it once: the strongest preset pays, and its 64 MB dictionary
// finds a picture that several products share. Read and written a piece at a time,
// so a large catalogue costs no memory of its size.
void WriteFilesArchive(const std::vector<std::pair<QString, QString>> &files, ArchiveTarget target,
                       const InstallerProgress &progress)
{
    qint64 total = 0, done = 0;
    for (const auto &file : files)
        total += QFileInfo(file.second).size();
    const std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    archive *a = writer.get();
    if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK || archive_write_add_filter_xz(a) != ARCHIVE_OK
        || archive_write_set_filter_option(a, "xz", "compression-level", "9") != ARCHIVE_OK
        || archive_write_open2(a, &target, nullptr, WriteToTarget, nullptr, nullptr) != ARCHIVE_OK)
        ThrowArchiveError(a);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (const auto &[name, source] : files) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(u"Невозможно прочитать файл "_s + source + u": "_s + file.errorString());
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), QFileInfo(source).isExecutable() ? 0755 : 0644);
        archive_entry_set_size(entry.get(), file.size());
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
            ThrowArchiveError(a);
        for (qint64 left = file.size(); left > 0;) {
            const qint64 got = file.read(chunk.data(), std::min<qint64>(chunk.size(), left));
            if (got <= 0)
                throw AppError(u"Невозможно прочитать файл "_s + source + u": "_s + file.errorString());
            if (archive_write_data(a, chunk.constData(), size_t(got)) != got)
                ThrowArchiveError(a);
            left -= got;
            done += got;
            if (progress)
                progress(done, total);
        }
    }
    if (archive_write_close(a) != ARCHIVE_OK)
        ThrowArchiveError(a);
}

} // namespace

void WriteLinuxInstaller(const QString &path, const LinuxInstallerContent &content, const InstallerProgress &progress)
{
    std::vector<std::pair<QString, QString>> files{{u"program/Vitrella"_s, content.programFile},
                                                   {u"Vitrella.fdb"_s, content.catalogueCopy}};
    QDirIterator help(content.helpFolder, QDir::Files, QDirIterator::Subdirectories);
    while (help.hasNext()) {
        const QString file = help.next();
        files.emplace_back(u"program/help/"_s + QDir(content.helpFolder).relativeFilePath(file), file);
    }
    // A new account may have no documents folder yet.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(u"Невозможно создать каталог "_s + folder);
    // The archive goes first to a file beside the installer, since the script before it
    // carries its checksum.
    QTemporaryFile payload(folder + u"/.catalog-XXXXXX"_s);
    if (!payload.open())
        throw AppError(u"Невозможно создать файл в "_s + folder + u": "_s + payload.errorString());
    QCryptographicHash checksum(QCryptographicHash::Sha256);
    WriteFilesArchive(files, {payload, checksum}, progress);
    if (!payload.flush() || !payload.seek(0))
        throw AppError(u"Невозможно записать файл "_s + payload.fileName() + u": "_s + payload.errorString());

    QSaveFile installer(path);
    if (!installer.open(QIODevice::WriteOnly))
        throw AppError(u"Невозможно создать файл "_s + path + u": "_s + installer.errorString());
    const QByteArray script = InstallerScript(content.applicationName, checksum.result()).toUtf8();
    bool written = installer.write(script) == script.size();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (written) {
        const qint64 got = payload.read(chunk.data(), chunk.size());
        if (got <= 0) {
            written = got == 0;
            break;
        }
        written = installer.write(chunk.constData(), got) == got;
    }
    if (!written || !installer.commit())
        throw AppError(u"Невозможно записать файл "_s + path + u": "_s + installer.errorString());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther |
                                    QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}
