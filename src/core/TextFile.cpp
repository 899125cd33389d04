/*
 * Converts between QString and Windows-1251 and reads and writes CR LF text files. Encoding goes
 * through QStringEncoder and throws when a character has no byte in the code page. Decoding and
 * comparison use a 256-entry table that is built once. ReadWin1251Lines decodes the whole file and
 * then splits it; WriteWin1251Lines joins the lines, encodes them completely and then replaces the
 * file through QSaveFile.
 */
#include "core/TextFile.h"

#include "core/AppError.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr const char *CodePage = "windows-1251";

QStringEncoder MakeEncoder()
{
    QStringEncoder encoder(CodePage);
    if (!encoder.isValid())
        throw AppError(u"Кодировка Windows-1251 недоступна"_s);
    return encoder;
}

// The first character (a surrogate pair counts as one) the code page cannot hold.
QString FirstUnencodable(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            length = 2;
        const QString character = text.sliced(i, length);
        // A fresh encoder for each character means each check starts with no state left by earlier
        // characters.
        QStringEncoder encoder = MakeEncoder();
        // encode() is lazy: the conversion happens only when the result becomes bytes.
        const QByteArray bytes = encoder.encode(character);
        if (encoder.hasError())
            return character;
        // Skips the low half of a surrogate pair so it is not tested on its own.
        i += length - 1;
    }
    return QString();
}

} // namespace

QByteArray EncodeWin1251(const QString &text)
{
    QStringEncoder encoder = MakeEncoder();
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        // Only now look for the culprit: the message has to say which character it is.
        const QString character = FirstUnencodable(text);
        // A character like U+0103, which the code page cannot hold, becomes "U+0103": number()
        // gives "103" and rightJustified pads it to four digits. The code stays empty when no
        // single character fails alone.
        const QString code = character.isEmpty()
            ? QString()
            : u"U+"_s + QString::number(character.toUcs4().value(0), 16).toUpper().rightJustified(4, u'0');
        throw AppError(u"Символ «"_s + character + u"» ("_s + code + u") нельзя сохранить в кодировке Windows-1251"_s);
    }
    return bytes;
}

namespace {

// Every byte of the code page is one UTF-16 unit: a table decodes it.
const std::array<char16_t, 256> &UnicodeOfWin1251()
{
    // The static is initialised once. If initialisation throws, C++ retries it on the next call.
    static const std::array<char16_t, 256> table = [] {
        QStringDecoder decoder(CodePage);
        if (!decoder.isValid())
            throw AppError(u"Кодировка Windows-1251 недоступна"_s);
        std::array<char16_t, 256> unicode{};
        for (int byte = 0; byte < 256; ++byte) {
            const QString character = decoder.decode(QByteArray(1, char(byte)));
            // A byte that does not decode to exactly one UTF-16 unit maps to U+FFFD.
            unicode[size_t(byte)] = character.size() == 1 ? character[0].unicode() : u'\uFFFD';
        }
        return unicode;
    }();
    return table;
}

} // namespace

QString DecodeWin1251(QByteArrayView bytes)
{
    const std::array<char16_t, 256> &unicodeOf = UnicodeOfWin1251();
    // One QChar per byte, so the text is exactly as long as the input.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(unicodeOf[uchar(bytes[i])]);
    return text;
}

bool Win1251Equals(QByteArrayView bytes, QStringView text)
{
    const std::array<char16_t, 256> &unicodeOf = UnicodeOfWin1251();
    // The length test is exact because each byte maps to one UTF-16 unit.
    if (bytes.size() != text.size())
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (unicodeOf[uchar(bytes[i])] != text[i].unicode())
            return false;
    return true;
}

// "a\r\nb\rc\n" gives ["a","b","c"], "a\n\nb" gives ["a","","b"], and empty text gives an empty
// list.
QStringList SplitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        // CR followed by LF counts as one line end, not two.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Keeps text after the last line end.
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

QStringList ReadWin1251Lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(u"Невозможно прочитать файл "_s + path + u": "_s + file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll has no error return, so a failed read is caught only here.
    if (file.error() != QFileDevice::NoError)
        throw AppError(u"Невозможно прочитать файл "_s + path + u": "_s + file.errorString());
    return SplitLines(DecodeWin1251(bytes));
}

void WriteWin1251Lines(const QString &path, const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + u"\r\n";
    // Encoded in full before the file is touched, so a refused character changes nothing.
    WriteFileAtomically(path, EncodeWin1251(text));
}

void WriteFileAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    const auto failure = [&] {
        return AppError(u"Невозможно записать файл "_s + path + u": "_s + file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failure();
    // A short write is also a failure.
    if (file.write(data) != data.size()) {
        // The message is taken before cancelWriting, so it reports the write that failed.
        const AppError error = failure();
        // Discards the temporary file so the target stays as it was.
        file.cancelWriting();
        throw error;
    }
    if (!file.commit())
        throw failure();
}
