#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The update package's archive: a 7z archive holding the exchange file as its only
// member, made and read in-process with libarchive. Every failure throws AppError.

// The largest member Extract7zMember writes; anything bigger is taken for a damaged
// or hostile archive.
inline constexpr qint64 MaxMemberSize = qint64(1) << 30;

// Packs the file at sourcePath into a new 7z archive at archivePath holding one member
// named memberName. The archive is written to a temporary file beside the target and
// renamed over it only when complete, so a failure leaves the old archive (or nothing).
// tick, when given, is called after every megabyte packed.
void Pack7z(const QString &sourcePath, const QString &archivePath,
            const QString &memberName = QStringLiteral("vitr.txt"), const std::function<void()> &tick = {});
// The same with the member's bytes taken from several files, one after another, as if they
// were one: a file written in parts is packed without being joined on the disk first.
void Pack7zParts(const QStringList &sourcePaths, const QString &archivePath,
                 const QString &memberName = QStringLiteral("vitr.txt"), const std::function<void()> &tick = {});

// Extracts only the regular member named exactly memberName (a bare name, no folder)
// into targetFolder under that name, replacing a file there atomically. Other members,
// members with a path, links and members larger than sizeLimit are never written, and
// nothing is written outside targetFolder. Throws when the archive cannot be read, is
// damaged, or holds no such member; the file already there then stays untouched.
void Extract7zMember(const QString &archivePath, const QString &targetFolder,
                     const QString &memberName = QStringLiteral("vitr.txt"),
                     qint64 sizeLimit = MaxMemberSize);
