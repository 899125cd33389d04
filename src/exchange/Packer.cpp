#include "exchange/Packer.h"

#include "core/AppError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Chosen with bench_pack on demo publishes of 50 000 and 500 000 products: PPMd (libarchive
// writes it with order 6 and 16 MB only) makes the smallest archive of the methods libarchive
// writes, 0.75 and 0.78 of 7zz's (LZMA2 and bzip2 about 1.0 to 1.2, deflate 1.4), and packs
// about as fast as LZMA2 at its fastest level. The customer's whole update at 10 Mbit/s is
// the same as with that LZMA2 at 50 000 products and about 5 % longer at 500 000, where PPMd
// unpacks more slowly; LZMA2 at its level 6 would be 3 s quicker there but packs ten times
// slower. PPMd is one of 7-Zip's own methods: 7-Zip and libarchive both read it, and reading
// follows the method an archive names, so packages of other methods load as well.
constexpr const char *CompressionOptions = "7zip:compression=ppmd";

constexpr qint64 ChunkSize = 1 << 20;

struct ArchiveReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

QString Quoted(const QString &path)
{
    return u"«"_s + QDir::toNativeSeparators(path) + u"»"_s;
}

QString LibarchiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : u"неизвестная ошибка"_s;
}

// A bare file name: a folder part, "." or ".." would let a name reach outside the folder.
bool IsBareName(const QString &name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}

la_ssize_t WriteToSaveFile(archive *a, void *client, const void *buffer, size_t length)
{
    auto *file = static_cast<QSaveFile *>(client);
    if (file->write(static_cast<const char *>(buffer), qint64(length)) != qint64(length)) {
        archive_set_error(a, EIO, "%s", file->errorString().toLocal8Bit().constData());
        return -1;
    }
    return la_ssize_t(length);
}

} // namespace

void Pack7z(const QString &sourcePath, const QString &archivePath, const QString &memberName,
            const std::function<void()> &tick)
{
    Pack7zParts(QStringList{sourcePath}, archivePath, memberName, tick);
}

void Pack7zParts(const QStringList &sourcePaths, const QString &archivePath, const QString &memberName,
                 const std::function<void()> &tick)
{
    const QString named = sourcePaths.size() == 1 ? sourcePaths.first() : sourcePaths.join(u" + "_s);
    const auto failure = [&](const QString &reason) {
        return AppError(u"Не удалось упаковать файл "_s + Quoted(named) + u" в архив "_s
                        + Quoted(archivePath) + u": "_s + reason);
    };
    if (!IsBareName(memberName))
        throw failure(u"имя файла в архиве «"_s + memberName + u"» недопустимо"_s);
    if (sourcePaths.isEmpty())
        throw failure(u"нечего упаковывать"_s);

    // All opened first: the entry's size goes into the header before any data.
    std::vector<std::unique_ptr<QFile>> sources;
    qint64 size = 0;
    qint64 modified = 0;
    for (const QString &path : sourcePaths) {
        auto source = std::make_unique<QFile>(path);
        if (!source->open(QIODevice::ReadOnly))
            throw failure(source->errorString());
        size += source->size();
        modified = qMax(modified, QFileInfo(*source).lastModified().toSecsSinceEpoch());
        sources.push_back(std::move(source));
    }

    // Destroyed without commit() the temporary file goes, and the old archive stays.
    QSaveFile target(archivePath);
    if (!target.open(QIODevice::WriteOnly))
        throw failure(target.errorString());

    const std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    archive *a = writer.get();
    if (!a)
        throw failure(u"недостаточно памяти"_s);
    if (archive_write_set_format_7zip(a) != ARCHIVE_OK || archive_write_set_options(a, CompressionOptions) != ARCHIVE_OK
        // No padding after the archive: 7-Zip warns about trailing bytes.
        || archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK
        || archive_write_open2(a, &target, nullptr, WriteToSaveFile, nullptr, nullptr) != ARCHIVE_OK)
        throw failure(LibarchiveError(a));

    const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_copy_pathname_w(entry.get(), memberName.toStdWString().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), modified, 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        throw failure(LibarchiveError(a));

    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (const std::unique_ptr<QFile> &source : sources) {
        for (;;) {
            const qint64 got = source->read(chunk.data(), chunk.size());
            if (got < 0)
                throw failure(source->errorString());
            if (got == 0)
                break;
            total += got;
            // The entry's size is already in the header; a growing file would be cut short.
            if (total > size)
                throw failure(u"файл изменился во время упаковки"_s);
            if (archive_write_data(a, chunk.constData(), size_t(got)) != la_ssize_t(got))
                throw failure(LibarchiveError(a));
            if (tick)
                tick();
        }
    }
    if (total != size)
        throw failure(u"файл изменился во время упаковки"_s);
    if (archive_write_close(a) != ARCHIVE_OK)
        throw failure(LibarchiveError(a));
    if (!target.commit())
        throw failure(target.errorString());
}

void Extract7zMember(const QString &archivePath, const QString &targetFolder, const QString &memberName,
                     qint64 sizeLimit)
{
    const auto failure = [&](const QString &reason) {
        return AppError(u"Не удалось распаковать файл "_s + memberName + u" из архива "_s + Quoted(archivePath)
                        + u": "_s + reason);
    };
    if (!IsBareName(memberName))
        throw failure(u"имя файла недопустимо"_s);
    if (!QFileInfo::exists(archivePath))
        throw failure(u"архив не существует"_s);

    const std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
    archive *a = reader.get();
    if (!a)
        throw failure(u"недостаточно памяти"_s);
    archive_read_support_format_7zip(a);
    archive_read_support_filter_all(a);
#ifdef Q_OS_WIN
    const int opened = archive_read_open_filename_w(a, archivePath.toStdWString().c_str(), ChunkSize);
#else
    const int opened = archive_read_open_filename(a, QFile::encodeName(archivePath).constData(), ChunkSize);
#endif
    if (opened != ARCHIVE_OK)
        throw failure(u"архив повреждён или не является архивом 7z ("_s + LibarchiveError(a) + u")"_s);

    // Passing a member in a solid block means unpacking it, so the members before ours
    // count against the limit too: a bomb placed in front of it costs no more than one in it.
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    qint64 declaredSoFar = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            throw failure(u"в архиве нет такого файла"_s);
        if (r < ARCHIVE_WARN)
            throw failure(u"архив повреждён или не является архивом 7z ("_s + LibarchiveError(a) + u")"_s);
        if (archive_entry_size_is_set(entry))
            declaredSoFar += qMax<qint64>(archive_entry_size(entry), 0);
        if (declaredSoFar > sizeLimit)
            throw failure(u"распакованные данные больше допустимых %1 байт"_s.arg(sizeLimit));

        const wchar_t *name = archive_entry_pathname_w(entry);
        // Only the bare regular member: a path, a link or a folder of that name is not it.
        if (name && QString::fromWCharArray(name) == memberName && archive_entry_filetype(entry) == AE_IFREG
            && !archive_entry_hardlink(entry) && !archive_entry_symlink(entry))
            break;
        // Read through, not skipped: libarchive before 3.7.5 fails to skip a member whose size
        // is a multiple of 64 KiB and then reports the next one as truncated.
        for (la_ssize_t got; (got = archive_read_data(a, chunk.data(), size_t(chunk.size()))) != 0;)
            if (got < 0)
                throw failure(u"архив повреждён ("_s + LibarchiveError(a) + u")"_s);
    }

    // The temporary file lies in the target folder, so the rename below never crosses a disk
    // and a failure leaves the old file as it was; it goes away by itself unless renamed.
    QTemporaryFile temporary(QDir(targetFolder).filePath(memberName + u".XXXXXX"_s));
    if (!temporary.open())
        throw failure(u"не удалось создать файл в папке "_s + Quoted(targetFolder) + u": "_s
                      + temporary.errorString());

    qint64 total = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(a, chunk.data(), size_t(chunk.size()));
        // A checksum mismatch comes as a warning, negative too: a damaged file is never taken.
        if (got < 0)
            throw failure(u"архив повреждён ("_s + LibarchiveError(a) + u")"_s);
        if (got == 0)
            break;
        total += got;
        if (total > sizeLimit)
            throw failure(u"файл в архиве больше допустимых %1 байт"_s.arg(sizeLimit));
        if (temporary.write(chunk.constData(), got) != got)
            throw failure(u"не удалось записать файл в папку "_s + Quoted(targetFolder) + u": "_s
                          + temporary.errorString());
    }
    const QString temporaryPath = temporary.fileName();
    if (!temporary.flush())
        throw failure(temporary.errorString());
    temporary.close();

    // A plain rename replaces whatever has the name, a link too, rather than writing
    // through it (QSaveFile would follow a link out of the folder).
    const QString finalPath = QDir(targetFolder).filePath(memberName);
    std::error_code error;
    std::filesystem::rename(QFileInfo(temporaryPath).filesystemFilePath(), QFileInfo(finalPath).filesystemFilePath(),
                            error);
    if (error)
        throw failure(u"не удалось записать файл "_s + Quoted(finalPath) + u": "_s
                      + QString::fromLocal8Bit(error.message()));
    temporary.setAutoRemove(false);
}
