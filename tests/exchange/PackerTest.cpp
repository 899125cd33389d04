/*
 * Tests packing one file, or several parts, into a 7z archive and extracting one bare member from
 * it, against both the external 7z program and archives written with libarchive. SevenZip and
 * SevenZipRun find and run the program. Win1251Sample makes catalogue-like data that does not
 * compress away, and Snapshot records every entry with its size, so a failed call can be shown to
 * leave no stray or changed file. WriteWithLibarchive builds archives holding names and entry
 * kinds the program will not make. The extraction tests first put OldContent in target/vitr.txt,
 * so a refused extraction is seen to keep the old file.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "exchange/ExchangeFile.h"
#include "exchange/Packer.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The 7-Zip command-line program; Debian's package "7zip" installs it as 7zz
// (newer releases also as 7z).
QString SevenZip()
{
    // The first name found on the search path wins.
    for (const QString &name : {u"7z"_s, u"7zz"_s, u"7za"_s})
        if (const QString path = QStandardPaths::findExecutable(name); !path.isEmpty())
            return path;
    // Not finding the program throws, so tests that need it fail rather than skip.
    throw std::runtime_error("the 7z program is missing: install the Debian package 7zip");
}

// Exit code and the program's combined standard output and error.
struct ProgramRun {
    int exitCode;
    QString output;
};

// Runs in `folder` so that relative names resolve there. A hang past 60 s or a crash throws, while
// a nonzero exit code is returned for the caller to judge.
ProgramRun SevenZipRun(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(SevenZip(), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("the 7z program did not finish");
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

// Windows-1251 catalogue text with every upper-half byte in it and random bytes between
// the lines, so the data neither compresses to nothing nor is ASCII only.
QByteArray Win1251Sample(qsizetype size, unsigned seed = 1)
{
    // Bytes 0x80 to 0xFF open the sample, all 128 of them, so any sample of at least 128 bytes
    // holds every upper-half byte.
    QByteArray upperHalf;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        upperHalf += char(byte);
    const QByteArray line = EncodeWin1251(
        u"NV-00001;12;Норванта;10;1916.60;0;1;12345678;Надёжное качество для дома<SEMICOLON> ёЁ№;"
        "Болт шестигранный М8 (стандарт);399;4600000000015;0\r\n"_s);
    // A fixed seed gives the same bytes on every run, and a different seed gives different content
    // of the same size.
    std::mt19937 random(seed);
    QByteArray data = upperHalf;
    // Each round adds one encoded line plus 16 random bytes, keeping the low eight bits of each
    // draw, until the size is reached.
    while (data.size() < size) {
        data += line;
        for (int i = 0; i < 16; ++i)
            data += char(random());
    }
    // Cut to exactly `size`, which may end partway through a line or the random bytes.
    data.truncate(size);
    return data;
}

// Every file and folder under root, hidden ones too, with its size: a stray or
// leftover file shows as a difference.
std::map<QString, qint64> Snapshot(const QString &root)
{
    std::map<QString, qint64> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Keys are paths relative to root, so the map compares across runs; folders get -1 so that
        // they differ from empty files.
        entries[QDir(root).relativeFilePath(it.filePath())] = it.fileInfo().isDir() ? -1 : it.fileInfo().size();
    }
    return entries;
}

QStringList Entries(const QString &folder)
{
    // Sorted by name with hidden entries included, so the result compares directly with a
    // QStringList.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

struct Member {
    QString name;
    QByteArray data; // a link's target for a link
    // One of libarchive's AE_IF* kinds; regular file unless a case sets another.
    mode_t type = AE_IFREG;
};

// Writes members with libarchive, which stores names and kinds the 7z program will not make.
void WriteWithLibarchive(const QString &archivePath, const std::vector<Member> &members, bool zip = false)
{
    archive *a = archive_write_new();
    // The zip format lets a test offer a non-7z archive that holds the right member.
    if (zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_7zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(archivePath).constData()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const Member &m : members) {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, m.name.toUtf8().constData());
        archive_entry_set_filetype(entry, m.type);
        archive_entry_set_perm(entry, m.type == AE_IFDIR ? 0755 : 0644);
        if (m.type == AE_IFLNK)
            archive_entry_copy_symlink(entry, m.data.constData());
        // Only regular files carry data; links and folders are written with size zero.
        archive_entry_set_size(entry, m.type == AE_IFREG ? m.data.size() : 0);
        // A short write counts as a failure just as a header error does.
        if (archive_write_header(a, entry) != ARCHIVE_OK
            || (m.type == AE_IFREG && archive_write_data(a, m.data.constData(), m.data.size()) != m.data.size()))
            throw std::runtime_error(archive_error_string(a));
        archive_entry_free(entry);
    }
    if (archive_write_close(a) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    archive_write_free(a);
}

// Writes the members (names may hold folders) and packs them with the 7z program.
void WriteWithSevenZip(const QString &archivePath, const std::vector<Member> &members,
                       const QStringList &switches = {})
{
    // Files are staged in a temporary folder, with subfolders made for names that contain them,
    // because the program takes names relative to its working folder.
    TestDir stage;
    QStringList names;
    for (const Member &m : members) {
        QDir(stage.path()).mkpath(QFileInfo(m.name).path());
        WriteBytes(stage.file(m.name), m.data);
        names << m.name;
    }
    const ProgramRun run =
        SevenZipRun(stage.path(), QStringList{u"a"_s, u"-t7z"_s} + switches + QStringList{archivePath} + names);
    if (run.exitCode != 0)
        throw std::runtime_error(run.output.toStdString());
}

// Bytes put where a file should be either replaced or kept, so the test can tell which happened.
const QByteArray OldContent = "the previous exchange file\r\n";

TEST(PackerTest, RoundTripGivesTheSameBytesAndReplacesTheOldFile)
{
    // Empty content, a short text, and 3 MiB (3 << 20 bytes).
    const std::vector<QByteArray> contents = {QByteArray(), EncodeWin1251(u"VITRELLA1.5\r\n###\r\nЁлка;ё\r\n"_s),
                                              Win1251Sample(3 << 20)};
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(testing::Message() << content.size() << " bytes");
        TestDir dir;
        QDir().mkpath(dir.file(u"target"_s));
        WriteBytes(dir.file(u"vitr.txt"_s), content);
        // target already holds an older vitr.txt, which extraction must overwrite.
        WriteBytes(dir.file(u"target/vitr.txt"_s), OldContent);

        // The member is named vitr.txt whatever the source file is called, and the two-argument
        // extraction looks for that name.
        Pack7z(dir.file(u"vitr.txt"_s), dir.file(u"vitr.7z"_s));
        Extract7zMember(dir.file(u"vitr.7z"_s), dir.file(u"target"_s));

        EXPECT_EQ(ReadBytes(dir.file(u"target/vitr.txt"_s)), content);
        // No temporary or extra file may remain, either in target or beside the archive.
        EXPECT_EQ(Entries(dir.file(u"target"_s)), QStringList{u"vitr.txt"_s});
        EXPECT_EQ(Entries(dir.path()), (QStringList{u"target"_s, u"vitr.7z"_s, u"vitr.txt"_s}));
    }
}

TEST(PackerTest, PartsArePackedAsOneMemberInTheirOrder)
{
    // Parts larger than a read chunk, an empty one between them, and a part of one byte.
    const std::vector<QByteArray> parts = {Win1251Sample((1 << 20) + 17, 2), QByteArray(), Win1251Sample(5000, 3),
                                           QByteArray("!")};
    TestDir dir;
    QStringList paths;
    QByteArray whole;
    for (size_t i = 0; i < parts.size(); ++i) {
        paths << dir.file(u"part%1"_s.arg(i));
        WriteBytes(paths.back(), parts[i]);
        whole += parts[i];
    }
    QDir().mkpath(dir.file(u"target"_s));
    // The parts go in as one member, vitr.txt, whose bytes are their concatenation in list order.
    Pack7zParts(paths, dir.file(u"vitr.7z"_s));
    Extract7zMember(dir.file(u"vitr.7z"_s), dir.file(u"target"_s));
    EXPECT_EQ(ReadBytes(dir.file(u"target/vitr.txt"_s)), whole);

    // A missing part packs nothing and leaves the archive there as it was.
    WriteBytes(dir.file(u"vitr.7z"_s), OldContent);
    // The first part exists but the second does not; the call throws AppError and the existing
    // archive keeps its old bytes.
    EXPECT_THROW(Pack7zParts({paths[0], dir.file(u"missing"_s)}, dir.file(u"vitr.7z"_s)), AppError);
    EXPECT_EQ(ReadBytes(dir.file(u"vitr.7z"_s)), OldContent);
}

TEST(PackerTest, APackageOfTheEarlierVersionStillUnpacksAndReads)
{
    // Published by vitrella-admin before the exchange file was streamed, from a demo catalogue
    // of 40 products in 5 groups: its archive names its own coder (PPMd, order 6), which
    // the reading follows whatever the packing of the day is.
    TestDir dir;
    // The fixture folder comes from a build-defined macro.
    Extract7zMember(QStringLiteral(VITRELLA_FIXTURES "/package-ppmd.7z"), dir.path());
    // Reading the extracted exchange file must give all 40 products, some groups, and a product
    // code.
    const ExchangeData data = ReadExchangeFile(dir.file(u"vitr.txt"_s));
    EXPECT_EQ(data.products.size(), 40u);
    EXPECT_FALSE(data.groups.empty());
    EXPECT_FALSE(data.products.front().code.isEmpty());
}

TEST(PackerTest, SevenZipProgramListsTestsAndExtractsOurArchive)
{
    TestDir dir;
    const QByteArray content = Win1251Sample(1 << 20, 2);
    WriteBytes(dir.file(u"source.txt"_s), content);
    // A file already at the archive path must be replaced whole by the packed archive.
    WriteBytes(dir.file(u"vitr.7z"_s), "an older archive, replaced whole");
    Pack7z(dir.file(u"source.txt"_s), dir.file(u"vitr.7z"_s));

    // "l -slt" lists each member as key = value lines.
    const ProgramRun list = SevenZipRun(dir.path(), {u"l"_s, u"-slt"_s, u"vitr.7z"_s});
    ASSERT_EQ(list.exitCode, 0) << list.output.toStdString();
    // Member blocks follow the dashed line; above it the archive itself is described.
    const QString members = list.output.section(u"\n----------\n"_s, 1);
    QStringList paths;
    // "Path = " is 7 characters long, so mid(7) leaves just the member name.
    for (const QString &line : members.split(u'\n'))
        if (line.startsWith(u"Path = "_s))
            paths << line.mid(7).trimmed();
    EXPECT_EQ(paths, QStringList{u"vitr.txt"_s});

    // 7z still exits with 0 on a warning, such as bytes after the archive's end.
    const ProgramRun test = SevenZipRun(dir.path(), {u"t"_s, u"vitr.7z"_s});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    // Because the exit code alone does not show warnings, the output must also lack the word.
    EXPECT_FALSE(test.output.contains(u"warning"_s, Qt::CaseInsensitive)) << test.output.toStdString();

    // "x -y -oout" extracts with paths into out and answers yes to any prompt.
    const ProgramRun extract = SevenZipRun(dir.path(), {u"x"_s, u"-y"_s, u"-oout"_s, u"vitr.7z"_s});
    ASSERT_EQ(extract.exitCode, 0) << extract.output.toStdString();
    EXPECT_EQ(Entries(dir.file(u"out"_s)), QStringList{u"vitr.txt"_s});
    EXPECT_EQ(ReadBytes(dir.file(u"out/vitr.txt"_s)), content);
}

TEST(PackerTest, ReadsArchivesTheSevenZipProgramMakes)
{
    const QByteArray content = Win1251Sample(1 << 20, 3);
    // The default, maximum, fastest and store levels, plus the PPMd, BZip2 and Deflate coders.
    const std::vector<QStringList> settings = {
        {}, {u"-mx=9"_s}, {u"-mx=1"_s}, {u"-mx=0"_s}, {u"-m0=PPMd"_s}, {u"-m0=BZip2"_s}, {u"-m0=Deflate"_s},
    };
    for (const QStringList &switches : settings) {
        SCOPED_TRACE(switches.join(u' ').toStdString());
        TestDir dir;
        QDir().mkpath(dir.file(u"target"_s));
        WriteWithSevenZip(dir.file(u"vitr.7z"_s), {{u"vitr.txt"_s, content}}, switches);
        Extract7zMember(dir.file(u"vitr.7z"_s), dir.file(u"target"_s));
        EXPECT_EQ(ReadBytes(dir.file(u"target/vitr.txt"_s)), content);
    }
}

TEST(PackerTest, ExtractsOnlyTheBareMemberAndNeverWritesElsewhere)
{
    const QByteArray wanted = EncodeWin1251(u"VITRELLA1.5\r\n###\r\nнужный файл\r\n"_s);
    const QByteArray other = "something else";
    using Maker = std::function<void(const QString &archive, const QString &work)>;
    // These makers ignore the work folder; only the absolute-path case needs it.
    const auto bySevenZip = [](std::vector<Member> members) -> Maker {
        return [members](const QString &archive, const QString &) { WriteWithSevenZip(archive, members); };
    };
    const auto byLibarchive = [](std::vector<Member> members) -> Maker {
        return [members](const QString &archive, const QString &) { WriteWithLibarchive(archive, members); };
    };
    // A sound archive from 7z, then spoiled by the function given.
    const auto spoiled = [](std::function<void(QByteArray &)> spoil) -> Maker {
        return [spoil](const QString &archive, const QString &) {
            // 256 KiB of sample data, large enough that a third of the way in falls within the
            // packed data.
            WriteWithSevenZip(archive, {{u"vitr.txt"_s, Win1251Sample(256 << 10, 4)}});
            QByteArray bytes = ReadBytes(archive);
            spoil(bytes);
            WriteBytes(archive, bytes);
        };
    };
    struct Case {
        const char *what;
        Maker make;
        std::optional<QByteArray> extracted; // nothing: the call throws
        // Member size limit given to the extraction, lowered to 32 KiB for the last two cases.
        qint64 limit = MaxMemberSize;
    };
    // Only a regular member named exactly vitr.txt, with no folder, dot or absolute part and in
    // matching case, in a 7z archive, is taken.
    const std::vector<Case> cases = {
        {"only a member in a folder", bySevenZip({{u"sub/vitr.txt"_s, wanted}}), {}},
        {"only ../vitr.txt", byLibarchive({{u"../vitr.txt"_s, wanted}}), {}},
        {"only ./vitr.txt", byLibarchive({{u"./vitr.txt"_s, wanted}}), {}},
        {"only an absolute path into the work folder",
         [wanted](const QString &archive, const QString &work) {
             // Names the work folder itself, so an extractor honouring absolute paths would create
             // work/vitr.txt, which the snapshot would show.
             WriteWithLibarchive(archive, {{work + u"/vitr.txt"_s, wanted}});
         },
         {}},
        {"only another name", bySevenZip({{u"other.txt"_s, wanted}}), {}},
        {"the name in other case", bySevenZip({{u"VITR.TXT"_s, wanted}}), {}},
        {"another member and vitr.txt", bySevenZip({{u"other.txt"_s, other}, {u"vitr.txt"_s, wanted}}), wanted},
        {"vitr.txt and another member", byLibarchive({{u"vitr.txt"_s, wanted}, {u"zz.txt"_s, other}}), wanted},
        // Older libarchive fails to skip a member of exactly 64 KiB in front of the wanted one.
        {"a 64 KiB member before vitr.txt",
         byLibarchive({{u"a.txt"_s, QByteArray(64 << 10, 'x')}, {u"vitr.txt"_s, wanted}}), wanted},
        {"a foldered vitr.txt before the bare one",
         byLibarchive({{u"sub/vitr.txt"_s, other}, {u"vitr.txt"_s, wanted}}), wanted},
        {"a link named vitr.txt", byLibarchive({{u"vitr.txt"_s, "../escaped.txt", AE_IFLNK}}), {}},
        {"a folder named vitr.txt", byLibarchive({{u"vitr.txt"_s, {}, AE_IFDIR}}), {}},
        {"a zip file holding vitr.txt",
         [wanted](const QString &archive, const QString &) {
             WriteWithLibarchive(archive, {{u"vitr.txt"_s, wanted}}, true);
         },
         {}},
        {"random bytes",
         [](const QString &archive, const QString &) {
             QByteArray bytes(4096, Qt::Uninitialized);
             // A fixed seed gives the same 4096 bytes each run.
             std::mt19937 random(5);
             for (char &c : bytes)
                 c = char(random());
             WriteBytes(archive, bytes);
         },
         {}},
        {"an empty file", [](const QString &archive, const QString &) { WriteBytes(archive, {}); }, {}},
        {"no archive at all", [](const QString &, const QString &) {}, {}},
        {"a truncated archive", spoiled([](QByteArray &bytes) { bytes.truncate(bytes.size() / 2); }), {}},
        {"a damaged byte in the packed data", spoiled([](QByteArray &bytes) { bytes[bytes.size() / 3] ^= 0x55; }),
         {}},
        {"vitr.txt larger than the limit", bySevenZip({{u"vitr.txt"_s, Win1251Sample(64 << 10)}}), {}, 32 << 10},
        {"a large member before vitr.txt",
         byLibarchive({{u"big.txt"_s, QByteArray(48 << 10, 'x')}, {u"vitr.txt"_s, wanted}}), {}, 32 << 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestDir work;
        const QString archive = work.file(u"vitr.7z"_s), target = work.file(u"target"_s);
        QDir().mkpath(target);
        WriteBytes(work.file(u"target/vitr.txt"_s), OldContent);
        c.make(archive, work.path());
        // The snapshot is taken after the archive is made, so only the extraction's changes can
        // show.
        const std::map<QString, qint64> before = Snapshot(work.path());

        if (c.extracted) {
            EXPECT_NO_THROW(Extract7zMember(archive, target, u"vitr.txt"_s, c.limit));
        } else {
            try {
                Extract7zMember(archive, target, u"vitr.txt"_s, c.limit);
                ADD_FAILURE() << "extracted without complaint";
            } catch (const AppError &error) {
                // Every refusal begins with the same sentence naming vitr.txt and the archive.
                EXPECT_TRUE(error.message().startsWith(u"Не удалось распаковать файл vitr.txt из архива «"_s))
                    << error.what();
            }
        }

        EXPECT_EQ(Entries(target), QStringList{u"vitr.txt"_s});
        // On success the new bytes, on refusal the old ones.
        EXPECT_EQ(ReadBytes(work.file(u"target/vitr.txt"_s)), c.extracted.value_or(OldContent));
        std::map<QString, qint64> after = Snapshot(work.path());
        // The size of target/vitr.txt may change on success, so its entry is set back; every other
        // entry must match, which rules out temporaries and writes outside target.
        after[u"target/vitr.txt"_s] = before.at(u"target/vitr.txt"_s);
        EXPECT_EQ(after, before);
    }
}

#ifdef Q_OS_UNIX
TEST(PackerTest, ExtractionReplacesALinkInTheTargetRatherThanWritingThroughIt)
{
    TestDir dir;
    QDir().mkpath(dir.file(u"target"_s));
    WriteBytes(dir.file(u"outside.txt"_s), OldContent);
    // target/vitr.txt is a link pointing to a file outside target.
    ASSERT_TRUE(QFile::link(dir.file(u"outside.txt"_s), dir.file(u"target/vitr.txt"_s)));
    const QByteArray content = EncodeWin1251(u"новый файл"_s);
    WriteBytes(dir.file(u"source.txt"_s), content);
    Pack7z(dir.file(u"source.txt"_s), dir.file(u"vitr.7z"_s));

    Extract7zMember(dir.file(u"vitr.7z"_s), dir.file(u"target"_s));

    // The linked file keeps its old bytes, and the link itself is replaced by a regular file
    // holding the new content.
    EXPECT_EQ(ReadBytes(dir.file(u"outside.txt"_s)), OldContent);
    EXPECT_FALSE(QFileInfo(dir.file(u"target/vitr.txt"_s)).isSymLink());
    EXPECT_EQ(ReadBytes(dir.file(u"target/vitr.txt"_s)), content);
}
#endif

TEST(PackerTest, FailedPackingLeavesNothingNewAndTheOldArchiveAsItWas)
{
    struct Case {
        const char *what;
        QString source, archive;
    };
    // One case fails on the archive's folder and one on the source.
    const std::vector<Case> cases = {
        {"a folder that does not exist", u"vitr.txt"_s, u"missing/vitr.7z"_s},
        {"a source that does not exist", u"missing.txt"_s, u"vitr.7z"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        WriteBytes(dir.file(u"vitr.txt"_s), Win1251Sample(4096));
        WriteBytes(dir.file(u"vitr.7z"_s), "the archive published before");
        const std::map<QString, qint64> before = Snapshot(dir.path());
        try {
            Pack7z(dir.file(c.source), dir.file(c.archive));
            ADD_FAILURE() << "packed without complaint";
        } catch (const AppError &error) {
            EXPECT_TRUE(error.message().startsWith(u"Не удалось упаковать файл «"_s)) << error.what();
        }
        // No partial archive or temporary is left, and the archive published before keeps its
        // bytes.
        EXPECT_EQ(Snapshot(dir.path()), before);
        EXPECT_EQ(ReadBytes(dir.file(u"vitr.7z"_s)), "the archive published before");
    }
}

} // namespace
