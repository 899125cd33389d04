/*
 * Checks the Windows-1251 text helpers. It covers single-byte decoding and encoding, where
 * encoding refuses a character outside the code page and names the first such character. It also
 * covers splitting text at CR, LF and CR LF, reading and writing line files, and writing a whole
 * file atomically. The file tests watch for leftovers: Entries lists every entry in the test
 * folder, hidden ones too, so a temporary file left beside the target makes the comparison with
 * the expected names fail.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/TextFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Turns QStrings into UTF-8 std::strings so that gtest compares and prints a mismatch as readable
// text rather than as opaque QString objects.
std::vector<std::string> Utf8(const QStringList &lines)
{
    std::vector<std::string> result;
    for (const QString &line : lines)
        result.push_back(line.toStdString());
    return result;
}

// Everything in the folder, hidden files too: a leftover temporary file shows here.
QStringList Entries(const QString &folder)
{
    // Sorting by name keeps the list in a fixed order, so it can be compared with a plain expected
    // vector.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Each of the 128 upper bytes must map to a real character and back to the same byte. A byte with
// no character would show up as the replacement character or fail to round-trip.
TEST(TextFileTest, UpperHalfOfTheCodePageSurvivesDecodeAndEncode)
{
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const QByteArray bytes(1, char(byte));
        const QString text = DecodeWin1251(bytes);
        // ASSERT ends the whole test here, because text[0] below must not be read when decoding
        // gave no character.
        ASSERT_EQ(text.size(), 1);
        EXPECT_NE(text[0], QChar::ReplacementCharacter);
        EXPECT_EQ(EncodeWin1251(text), bytes);
    }
}

TEST(TextFileTest, KnownCharactersTakeTheirPlaces)
{
    struct Case {
        QString character;
        unsigned char byte;
    };
    // The Latin letter checks that the lower half passes through unchanged beside the Cyrillic and
    // punctuation bytes.
    const std::vector<Case> cases = {
        {u"€"_s, 0x88}, {u"№"_s, 0xB9}, {u"Ё"_s, 0xA8}, {u"ё"_s, 0xB8}, {u"А"_s, 0xC0},
        {u"я"_s, 0xFF}, {u"Ґ"_s, 0xA5}, {u"«"_s, 0xAB}, {u"—"_s, 0x97}, {u"A"_s, 0x41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.character.toStdString());
        EXPECT_EQ(EncodeWin1251(c.character), QByteArray(1, char(c.byte)));
    }
}

TEST(TextFileTest, EncodingRefusesAndNamesTheFirstCharacterOutsideTheCodePage)
{
    struct Case {
        QString text;
        QString culprit;
    };
    // The culprit is the first refused character in text order: in "x😀yā" the emoji is named,
    // although ā is refused too. The emoji is two UTF-16 units in a QString, so the message must
    // hold the whole pair.
    const std::vector<Case> cases = {
        {u"ā"_s, u"ā"_s},
        {u"😀"_s, u"😀"_s},
        {u"Цена 5 € ā 😀"_s, u"ā"_s},
        {u"x😀yā"_s, u"😀"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            EncodeWin1251(c.text);
            ADD_FAILURE() << "encoded without complaint";
        } catch (const AppError &error) {
            // The message quotes the character between « and ».
            EXPECT_TRUE(error.message().contains(u"«"_s + c.culprit + u"»"_s)) << error.what();
        }
    }
}

TEST(TextFileTest, SplitLinesAtEveryKindOfLineEnd)
{
    struct Case {
        QString text;
        std::vector<std::string> lines;
    };
    // CR LF counts as one line end, and a lone CR or LF counts as one each. "\n\r" is two ends and
    // leaves an empty line between. A final line end adds no empty line, so "a\n" gives one line,
    // while "a\n\n" gives "a" and "". Empty text gives no lines at all.
    const std::vector<Case> cases = {
        {u""_s, {}},
        {u"a"_s, {"a"}},
        {u"a\r\nb"_s, {"a", "b"}},
        {u"a\rb\nc"_s, {"a", "b", "c"}},
        {u"a\n"_s, {"a"}},
        {u"a\r\n"_s, {"a"}},
        {u"a\r"_s, {"a"}},
        {u"a\n\n"_s, {"a", ""}},
        {u"\r\n"_s, {""}},
        {u"a\r\r\nb"_s, {"a", "", "b"}},
        {u"a\n\rb"_s, {"a", "", "b"}},
        {u"\na"_s, {"", "a"}},
    };
    for (const Case &c : cases) {
        // PrintToString shows CR and LF as escapes in the trace, where they would otherwise be
        // invisible.
        SCOPED_TRACE(testing::PrintToString(c.text.toStdString()));
        EXPECT_EQ(Utf8(SplitLines(c.text)), c.lines);
    }
}

TEST(TextFileTest, ReadsWin1251WithMixedLineEnds)
{
    TestDir dir;
    const QString path = dir.file(u"mixed.txt"_s);
    // "Привет" CR LF "мир" CR "№ 5" LF "€" CR LF
    WriteBytes(path, QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\xec\xe8\xf0\r\xb9 5\n\x88\r\n"));
    // The three kinds of line end can follow one another in a single file, and the final CR LF
    // yields no trailing empty line.
    EXPECT_EQ(Utf8(ReadWin1251Lines(path)), (std::vector<std::string>{"Привет", "мир", "№ 5", "€"}));
}

TEST(TextFileTest, ReadingAMissingFileThrows)
{
    TestDir dir;
    const QString path = dir.file(u"missing.txt"_s);
    try {
        ReadWin1251Lines(path);
        ADD_FAILURE() << "no error";
    } catch (const AppError &error) {
        // Only the start is fixed, so the message may go on with the system's reason.
        EXPECT_TRUE(error.message().startsWith(u"Невозможно прочитать файл "_s + path)) << error.what();
    }
}

TEST(TextFileTest, WritesLinesInWin1251WithCrLf)
{
    TestDir dir;
    const QString path = dir.file(u"out.txt"_s);
    WriteWin1251Lines(path, {u"Привет"_s, u""_s, u"№ 5 €"_s});
    // Every line, the last included, ends in CR LF, and the empty middle line is a bare CR LF.
    EXPECT_EQ(ReadBytes(path), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\r\n\xb9 5 \x88\r\n"));
    EXPECT_EQ(Utf8(Entries(dir.path())), std::vector<std::string>{"out.txt"});
}

TEST(TextFileTest, RefusedCharacterLeavesTheOldFileAlone)
{
    TestDir dir;
    const QString path = dir.file(u"out.txt"_s);
    WriteBytes(path, QByteArray("old\r\n"));
    // One unencodable line fails the whole write, and the earlier bytes stay as they were.
    EXPECT_THROW(WriteWin1251Lines(path, {u"new"_s, u"ā"_s}), AppError);
    EXPECT_EQ(ReadBytes(path), QByteArray("old\r\n"));
}

TEST(TextFileTest, AtomicWriteCreatesAndReplaces)
{
    TestDir dir;
    const QString path = dir.file(u"data.bin"_s);
    // The three writes cover creating the file, replacing it with longer contents and emptying it.
    // Empty data still leaves an existing, zero-length file.
    WriteFileAtomically(path, QByteArray("first"));
    EXPECT_EQ(ReadBytes(path), QByteArray("first"));
    WriteFileAtomically(path, QByteArray("second, longer"));
    EXPECT_EQ(ReadBytes(path), QByteArray("second, longer"));
    WriteFileAtomically(path, QByteArray());
    EXPECT_EQ(ReadBytes(path), QByteArray());
    EXPECT_EQ(Utf8(Entries(dir.path())), std::vector<std::string>{"data.bin"});
}

TEST(TextFileTest, AtomicWriteIntoAMissingFolderThrows)
{
    TestDir dir;
    const QString path = dir.file(u"no such folder/data.bin"_s);
    try {
        WriteFileAtomically(path, QByteArray("data"));
        ADD_FAILURE() << "no error";
    } catch (const AppError &error) {
        EXPECT_TRUE(error.message().startsWith(u"Невозможно записать файл "_s + path + u": "_s)) << error.what();
    }
    // A failed write must not leave a temporary file or a half-made folder in the parent.
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

TEST(TextFileTest, AtomicWriteOverAFolderThrowsAndKeepsIt)
{
    TestDir dir;
    const QString path = dir.file(u"folder"_s);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
    WriteBytes(dir.file(u"folder/inside.txt"_s), QByteArray("kept"));
    // A folder at the target path is neither replaced nor emptied.
    EXPECT_THROW(WriteFileAtomically(path, QByteArray("data")), AppError);
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(ReadBytes(dir.file(u"folder/inside.txt"_s)), QByteArray("kept"));
    EXPECT_EQ(Utf8(Entries(dir.path())), std::vector<std::string>{"folder"});
}

TEST(TextFileTest, WriteFailingHalfwayKeepsTheOldContents)
{
    // A file size limit makes the write itself fail, even for root, who is not
    // stopped by permissions.
    TestDir dir;
    const QString path = dir.file(u"data.bin"_s);
    WriteBytes(path, QByteArray("old contents"));

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Only the soft limit is lowered, to 4096 bytes, and the hard limit is kept. The 1 MiB write
    // (1 << 20 bytes) then runs past the limit.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignoring it makes
    // the write fail with an error instead, which WriteFileAtomically must turn into an AppError.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        WriteFileAtomically(path, QByteArray(1 << 20, 'x'));
    } catch (const AppError &) {
        threw = true;
    }
    // The limit and the handler are restored right after the call and before any check, so gtest's
    // own output and later tests run without the 4096-byte cap.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadBytes(path), QByteArray("old contents"));
    EXPECT_EQ(Utf8(Entries(dir.path())), std::vector<std::string>{"data.bin"});
}

} // namespace
